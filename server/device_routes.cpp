// Devices of the signed-in account and the public key bundles of anyone's.
#include <set>

#include "crypto/ed25519.h"
#include "crypto/encoding.h"
#include "server/routes.h"
#include "server/security.h"
#include "server/validation.h"

namespace vorna::relay {
namespace {

// Limits on prekeys per upload request and on the total a device may hold.
constexpr std::size_t kMaxPrekeysPerUpload = 200;
constexpr std::int64_t kMaxPrekeyStock = 1000;
constexpr std::int64_t kMaxKeyIndex = 4294967294;  // below 2^32 - 1

// A base64url key field of exactly `length` bytes, decoded as the client
// decodes it.
Bytes keyBytes(const Json& body, const char* name, std::size_t length) {
  auto text = requireString(body, name, 256);
  try {
    auto bytes = base64UrlDecode(text);
    if (bytes.size() == length) return bytes;
  } catch (const std::runtime_error&) {
  }
  throw validationFailed(std::string(name) + " must be " + std::to_string(length) +
                         " bytes of base64url.");
}

// The canonical text (no padding) that the relay stores and hands out.
std::string keyField(const Json& body, const char* name, std::size_t length) {
  // Decoding and encoding again means the same key is stored as the same text, padded or not on
  // input.
  return base64UrlEncode(keyBytes(body, name, length));
}

std::vector<PrekeyEntry> prekeyList(const Json& body, bool required) {
  auto it = body.find("prekeys");
  // A missing or null list is empty unless the caller requires one.
  if (it == body.end() || it->is_null()) {
    if (required) throw validationFailed("prekeys is missing.");
    return {};
  }
  if (!it->is_array()) throw validationFailed("prekeys must be a list.");
  if (it->size() > kMaxPrekeysPerUpload) throw validationFailed("Too many prekeys at once.");
  std::vector<PrekeyEntry> out;
  std::set<std::int64_t> seen;
  for (const auto& entry : *it) {
    if (!entry.is_object()) throw validationFailed("Each prekey must be an object.");
    auto index = entry.find("key_index");
    // Non-integers such as 1.5 fail is_number_integer. Unsigned values need only the upper check,
    // while signed ones are also checked against 0. 4294967295 and -1 are both rejected.
    if (index == entry.end() || !index->is_number_integer() ||
        (index->is_number_unsigned()
             ? index->get<std::uint64_t>() > kMaxKeyIndex
             : index->get<std::int64_t>() < 0 || index->get<std::int64_t>() > kMaxKeyIndex)) {
      throw validationFailed("key_index must be a whole number from 0 to 4294967294.");
    }
    auto value = index->get<std::int64_t>();
    // Duplicates are detected only within this one upload.
    if (!seen.insert(value).second) throw validationFailed("A key_index appears twice.");
    out.push_back({value, keyField(entry, "key", 32)});
  }
  return out;
}

// A device of the caller that is still active, else 404.
DeviceRecord ownDevice(RelayContext& ctx, const Caller& caller, const std::string& deviceId) {
  auto device = ctx.store.device(deviceId);
  // A missing device, an inactive one and one owned by another account all give the same 404.
  if (!device || !device->active || device->userId != caller.user.id) {
    throw ApiError(404, "DEVICE_NOT_FOUND", "No such device on this account.");
  }
  return *device;
}

}  // namespace

void discardBody(const httplib::Request& req, const httplib::ContentReader& reader) {
  // A declared Content-Length over the limit is refused before reading. While reading, returning
  // false stops the reader once the running total passes kMaxJsonBody.
  if (req.get_header_value<std::uint64_t>("Content-Length") > kMaxJsonBody) {
    throw ApiError(413, "PAYLOAD_TOO_LARGE", "The request body is too large.");
  }
  std::size_t total = 0;
  reader([&](const char*, std::size_t length) {
    total += length;
    return total <= kMaxJsonBody;
  });
  if (total > kMaxJsonBody) {
    throw ApiError(413, "PAYLOAD_TOO_LARGE", "The request body is too large.");
  }
}

void addDeviceRoutes(httplib::Server& server, RelayContext& ctx) {
  server.Post("/devices", [&ctx](const httplib::Request& req, httplib::Response& res,
                                 const httplib::ContentReader& reader) {
    answer(res, [&] {
      auto body = readJsonBody(req, reader);
      auto caller = authenticate(ctx, req);
      DeviceRecord device;
      device.name = trim(optionalString(body, "name", 256));
      if (device.name.empty()) device.name = "Device";
      // The decoded bytes are kept for the signature check. The stored fields hold the canonical
      // text.
      auto identityKey = keyBytes(body, "identity_key", 32);
      auto signedPreKey = keyBytes(body, "signed_pre_key", 32);
      auto signature = keyBytes(body, "signed_pre_key_sig", 64);
      device.identityKey = base64UrlEncode(identityKey);
      device.signedPreKey = base64UrlEncode(signedPreKey);
      device.signedPreKeySig = base64UrlEncode(signature);
      auto prekeys = prekeyList(body, false);
      // Verifies the signature over the signed pre key's 32 raw bytes with the identity key. This
      // happens only after all fields and prekeys have parsed, and before anything is stored.
      if (!verifyEd25519(identityKey, signature, signedPreKey)) {
        throw validationFailed("signed_pre_key_sig does not verify under identity_key.");
      }
      device.id = newId();
      device.userId = caller.user.id;
      device.createdAt = nowMs();
      ctx.store.addDevice(device, prekeys);
      sendJson(res, 200, Json{{"device_id", device.id}});
    });
  });

  server.Get("/devices", [&ctx](const httplib::Request& req, httplib::Response& res) {
    answer(res, [&] {
      auto caller = authenticate(ctx, req);
      Json list = Json::array();
      for (const auto& d : ctx.store.activeDevices(caller.user.id)) {
        list.push_back(Json{{"id", d.id},
                            {"name", d.name},
                            {"created_at", d.createdAt},
                            {"available_prekeys", d.availablePrekeys}});
      }
      sendJson(res, 200, Json{{"devices", list}});
    });
  });

  server.Delete(R"(/devices/([^/]+))", [&ctx](const httplib::Request& req, httplib::Response& res,
                                              const httplib::ContentReader& reader) {
    answer(res, [&] {
      discardBody(req, reader);
      auto caller = authenticate(ctx, req);
      auto device = ownDevice(ctx, caller, req.matches[1]);
      ctx.store.revokeDevice(device.id, nowMs());
      sendJson(res, 200, Json{{"ok", true}});
    });
  });

  server.Post(R"(/devices/([^/]+)/prekeys)", [&ctx](const httplib::Request& req,
                                                    httplib::Response& res,
                                                    const httplib::ContentReader& reader) {
    answer(res, [&] {
      auto body = readJsonBody(req, reader);
      auto caller = authenticate(ctx, req);
      auto device = ownDevice(ctx, caller, req.matches[1]);
      auto prekeys = prekeyList(body, true);
      // The stock read earlier plus the upload may not exceed 1000. For example, 950 held plus 60
      // uploaded is 1010, which is refused.
      if (device.availablePrekeys + static_cast<std::int64_t>(prekeys.size()) > kMaxPrekeyStock) {
        throw validationFailed("The device already holds enough prekeys.");
      }
      auto stock = ctx.store.putPrekeys(device.id, prekeys);
      sendJson(res, 200, Json{{"ok", true}, {"available_prekeys", stock}});
    });
  });

  server.Get(R"(/keys/([^/]+))", [&ctx](const httplib::Request& req, httplib::Response& res) {
    answer(res, [&] {
      authenticate(ctx, req);
      // Any signed-in caller may look up any username. A disabled account answers with its
      // username and an empty device list.
      auto user = ctx.store.userByUsername(normalizeIdentifier(req.matches[1].str()));
      if (!user) throw ApiError(404, "USER_NOT_FOUND", "No user with that username.");
      Json list = Json::array();
      // A disabled account has no device anyone should write to.
      if (!user->disabled) {
        for (const auto& d : ctx.store.activeDevices(user->id)) {
          list.push_back(Json{{"id", d.id},
                              {"identity_key", d.identityKey},
                              {"signed_pre_key", d.signedPreKey},
                              {"signed_pre_key_sig", d.signedPreKeySig},
                              {"available_prekeys", d.availablePrekeys}});
        }
      }
      sendJson(res, 200, Json{{"username", user->username}, {"devices", list}});
    });
  });

  server.Post(R"(/keys/([^/]+)/prekey)", [&ctx](const httplib::Request& req, httplib::Response& res,
                                                const httplib::ContentReader& reader) {
    answer(res, [&] {
      discardBody(req, reader);
      authenticate(ctx, req);
      auto device = ctx.store.device(req.matches[1]);
      std::optional<UserRecord> owner;
      if (device && device->active) owner = ctx.store.userById(device->userId);
      // A missing or inactive device and a disabled owner give the same 404.
      if (!owner || owner->disabled) {
        throw ApiError(404, "DEVICE_NOT_FOUND", "No such device.");
      }
      // consumePrekey hands out one stored prekey. When none is left, the client gets
      // PREKEYS_EXHAUSTED instead.
      auto prekey = ctx.store.consumePrekey(device->id);
      if (!prekey) {
        throw ApiError(404, "PREKEYS_EXHAUSTED", "The device has no one-time prekeys left.");
      }
      sendJson(res, 200, Json{{"key_index", prekey->index}, {"key", prekey->key}});
    });
  });
}

}  // namespace vorna::relay
