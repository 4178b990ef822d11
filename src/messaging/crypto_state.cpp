/*
 * Converts a CryptoState to and from its JSON record. Secrets go out as base64url text, while
 * public keys, signatures and the ratchet are written as held. Reading relies on at() and get(),
 * which throw on a missing or mistyped member, and it turns the prekey map's text keys back into
 * numbers. Each map's members are written in the map's key order.
 */
#include "messaging/crypto_state.h"

#include <charconv>
#include <stdexcept>

#include "crypto/encoding.h"

namespace vorna {
namespace {

std::string secretText(const SecretBytes& secret) {
  return base64UrlEncode(secret);
}

// Throws when the member is not a string; per the header, text that is not base64url fails too.
SecretBytes secretFrom(const nlohmann::ordered_json& text) {
  return SecretBytes(base64UrlDecode(text.get<std::string>()));
}

// Accepts only a whole decimal uint32: "12" gives 12, "12a" stops short of the text's end, and
// "4294967296" is out of range, so both of the latter throw, as does an empty key.
std::uint32_t prekeyIndexFrom(const std::string& text) {
  std::uint32_t index = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), index);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    throw std::runtime_error("crypto record: bad prekey index");
  }
  return index;
}

// at() throws when the member is missing; any non-object value fails with "crypto record: bad
// <name>".
const nlohmann::ordered_json& objectAt(const nlohmann::ordered_json& json, const char* name) {
  const auto& member = json.at(name);
  if (!member.is_object()) throw std::runtime_error(std::string("crypto record: bad ") + name);
  return member;
}

}  // namespace

nlohmann::ordered_json toJson(const CryptoState& state) {
  using Json = nlohmann::ordered_json;
  // ordered_json keeps insertion order, so members appear exactly in the order they are set below.
  Json json = Json::object();
  json["version"] = state.version;
  json["identitySecret"] = secretText(state.identitySecret);
  json["identityPublic"] = state.identityPublic;
  Json spk = Json::object();
  spk["index"] = state.signedPreKey.index;
  spk["public"] = state.signedPreKey.publicKey;
  spk["secret"] = secretText(state.signedPreKey.secret);
  spk["sig"] = state.signedPreKey.sig;
  spk["createdAt"] = state.signedPreKey.createdAt;
  json["signedPreKey"] = std::move(spk);
  Json retired = Json::object();
  for (const auto& [publicKey, secret] : state.retiredSignedPreKeys) {
    retired[publicKey] = secretText(secret);
  }
  json["retiredSignedPreKeys"] = std::move(retired);
  Json prekeys = Json::object();
  for (const auto& [index, secret] : state.prekeys) {
    // JSON keys must be text, so indices become decimal strings; the map iterates numerically, so
    // "10" follows "9" here.
    prekeys[std::to_string(index)] = secretText(secret);
  }
  json["prekeys"] = std::move(prekeys);
  json["nextPrekeyIndex"] = state.nextPrekeyIndex;
  Json sessions = Json::object();
  for (const auto& [deviceId, session] : state.sessions) {
    Json entry = Json::object();
    entry["peerIdentityPublic"] = session.peerIdentityPublic;
    entry["ratchet"] = session.ratchet;
    sessions[deviceId] = std::move(entry);
  }
  json["sessions"] = std::move(sessions);
  Json lastDevices = Json::object();
  for (const auto& [username, deviceId] : state.lastDeviceByUser) {
    lastDevices[username] = deviceId;
  }
  json["lastDeviceByUser"] = std::move(lastDevices);
  return json;
}

CryptoState cryptoStateFromJson(const nlohmann::ordered_json& json) {
  if (!json.is_object()) throw std::runtime_error("crypto record: not an object");
  CryptoState state;
  // A record without "version" reads as 1.
  state.version = json.value("version", std::int64_t{1});
  state.identitySecret = secretFrom(json.at("identitySecret"));
  state.identityPublic = json.at("identityPublic").get<std::string>();
  const auto& spk = objectAt(json, "signedPreKey");
  state.signedPreKey.index = spk.at("index").get<std::uint32_t>();
  state.signedPreKey.publicKey = spk.at("public").get<std::string>();
  state.signedPreKey.secret = secretFrom(spk.at("secret"));
  state.signedPreKey.sig = spk.at("sig").get<std::string>();
  state.signedPreKey.createdAt = spk.at("createdAt").get<std::string>();
  for (const auto& [publicKey, secret] : objectAt(json, "retiredSignedPreKeys").items()) {
    state.retiredSignedPreKeys.emplace(publicKey, secretFrom(secret));
  }
  for (const auto& [index, secret] : objectAt(json, "prekeys").items()) {
    // The std::map re-sorts the keys numerically whatever their order in the record.
    state.prekeys.emplace(prekeyIndexFrom(index), secretFrom(secret));
  }
  state.nextPrekeyIndex = json.at("nextPrekeyIndex").get<std::uint64_t>();
  for (const auto& [deviceId, entry] : objectAt(json, "sessions").items()) {
    // Each session entry must be an object before its members are read.
    if (!entry.is_object()) throw std::runtime_error("crypto record: bad session");
    // The ratchet is taken over as raw JSON, unchecked here.
    state.sessions.emplace(deviceId, PeerSession{entry.at("peerIdentityPublic").get<std::string>(),
                                                 entry.at("ratchet")});
  }
  for (const auto& [username, deviceId] : objectAt(json, "lastDeviceByUser").items()) {
    state.lastDeviceByUser.emplace(username, deviceId.get<std::string>());
  }
  return state;
}

}  // namespace vorna
