// Devices, key bundles and one-time prekeys over HTTP.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

#include "server/test_devices.h"

namespace vorna::testing {
namespace {

using nlohmann::json;

using DeviceTest = TwoUserRelayTest;

// One device registered with the default 40 prekeys is checked three ways: in its owner's list, in
// the bundle another user fetches, and after a top-up that raises its count.
TEST_F(DeviceTest, RegisteredDeviceIsListedPublishedAndToppedUp) {
  TestDevice device;
  auto registration = device.registration(0, 40);
  auto id = registerDevice(asAlice, device);
  auto listed = asAlice.get("/devices");
  ASSERT_EQ(listed.status, 200);
  ASSERT_EQ(listed.body["devices"].size(), 1u);
  EXPECT_EQ(listed.body["devices"][0]["id"], id);
  EXPECT_EQ(listed.body["devices"][0]["available_prekeys"], 40);
  // Bob's list is empty although Alice has a device, so /devices returns only the caller's own
  // devices.
  EXPECT_TRUE(asBob.get("/devices").body["devices"].empty());

  auto bundles = asBob.get("/keys/alice");
  ASSERT_EQ(bundles.status, 200) << bundles.raw;
  ASSERT_EQ(bundles.body["devices"].size(), 1u);
  auto bundle = bundles.body["devices"][0];
  EXPECT_EQ(bundle["id"], id);
  EXPECT_EQ(bundle["identity_key"], base64UrlEncode(device.identity.publicKey));
  EXPECT_EQ(bundle["signed_pre_key"], base64UrlEncode(device.signedPreKey));
  EXPECT_EQ(bundle["available_prekeys"], 40);
  // The check uses only what the bundle returns, decoded from base64url: the signature must verify
  // under the returned identity key over the raw signed prekey bytes, so a peer can check the
  // bundle itself.
  EXPECT_TRUE(verifyEd25519(base64UrlDecode(bundle["identity_key"].get<std::string>()),
                            base64UrlDecode(bundle["signed_pre_key_sig"].get<std::string>()),
                            base64UrlDecode(bundle["signed_pre_key"].get<std::string>())));

  // The count is expected to go from 40 to 80, so a top-up with 40 new entries adds to the stored
  // prekeys and does not replace them.
  auto topUp = asAlice.post("/devices/" + id + "/prekeys", {{"prekeys", prekeyEntries(40, 40)}});
  ASSERT_EQ(topUp.status, 200) << topUp.raw;
  EXPECT_EQ(asAlice.get("/devices").body["devices"][0]["available_prekeys"], 80);
  // Usernames in paths are matched as the client sends them: lower-cased.
  EXPECT_EQ(asBob.get("/keys/ALICE").body["devices"][0]["available_prekeys"], 80);
  // An unknown username gets its own error code, USER_NOT_FOUND, and not an empty device list.
  EXPECT_EQ(asBob.get("/keys/nobody").code(), "USER_NOT_FOUND");
}

// Each case changes one member of an otherwise valid registration and must get 400
// VALIDATION_FAILED; the empty list afterwards shows no refused case stored a device.
TEST_F(DeviceTest, MalformedRegistrationsAreRefusedAndNothingIsStored) {
  TestDevice device;
  TestDevice other;
  // Produces a well-formed signature that is wrong for the registration, either because of the
  // signer or because of the signed key.
  auto sig = [&](const TestDevice& signer, ByteView key) {
    return base64UrlEncode(signEd25519(signer.identity.secretKey, key));
  };
  struct Case {
    const char* what;
    // Members to overwrite in the valid body; a null value means remove the member, which is how
    // the "missing" case is written.
    json changes;
  };
  // The sizes sit one byte off the 32-byte keys and 64-byte Ed25519 signatures that pass. "+/" are
  // standard base64 characters, so only the URL-safe alphabet is accepted. A repeated index inside
  // one upload is refused, although a later upload may replace an index.
  const Case cases[] = {
      {"identity key of 31 bytes", {{"identity_key", base64UrlEncode(randomBytes(31))}}},
      {"identity key as a number", {{"identity_key", 7}}},
      {"identity key missing", {{"identity_key", nullptr}}},
      {"signed prekey of 33 bytes", {{"signed_pre_key", base64UrlEncode(randomBytes(33))}}},
      {"signature of 63 bytes", {{"signed_pre_key_sig", base64UrlEncode(randomBytes(63))}}},
      {"signature by another identity", {{"signed_pre_key_sig", sig(other, device.signedPreKey)}}},
      {"signature over another key", {{"signed_pre_key_sig", sig(device, randomBytes(32))}}},
      {"key with '+' and '/'",
       {{"signed_pre_key", "+/" + base64UrlEncode(randomBytes(32)).substr(2)}}},
      {"prekeys not a list", {{"prekeys", "many"}}},
      {"prekey key too short", {{"prekeys", {{{"key_index", 0}, {"key", "AAAA"}}}}}},
      {"prekey index negative",
       {{"prekeys", {{{"key_index", -1}, {"key", base64UrlEncode(randomBytes(32))}}}}}},
      {"prekey index 2^32-1",
       {{"prekeys", {{{"key_index", 4294967295u}, {"key", base64UrlEncode(randomBytes(32))}}}}}},
      {"prekey index as text",
       {{"prekeys", {{{"key_index", "1"}, {"key", base64UrlEncode(randomBytes(32))}}}}}},
      {"prekey index twice",
       {{"prekeys",
         {{{"key_index", 3}, {"key", base64UrlEncode(randomBytes(32))}},
          {{"key_index", 3}, {"key", base64UrlEncode(randomBytes(32))}}}}}},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh valid body, so changes from earlier cases do not carry over.
    auto body = device.registration();
    for (const auto& [key, value] : c.changes.items()) {
      if (value.is_null()) {
        body.erase(key);
      } else {
        body[key] = value;
      }
    }
    auto r = asAlice.post("/devices", body);
    EXPECT_EQ(r.status, 400) << c.what << ": " << r.raw;
    EXPECT_EQ(r.code(), "VALIDATION_FAILED") << c.what;
  }
  EXPECT_TRUE(asAlice.get("/devices").body["devices"].empty());
  // A key written with trailing "=" is what the client decodes too.
  auto padded = device.registration();
  padded["identity_key"] = padded["identity_key"].get<std::string>() + "=";
  EXPECT_EQ(asAlice.post("/devices", padded).status, 200);
}

// Bob gets the same 404 DEVICE_NOT_FOUND as for an unknown id, and his top-up attempt leaves the
// count at 40. After Alice revokes the device, listing, bundles, prekey claims and top-ups all
// treat it as unknown.
TEST_F(DeviceTest, OnlyTheOwnerTopsUpOrRevokesADevice) {
  auto id = registerDevice(asAlice);
  auto topUp = asBob.post("/devices/" + id + "/prekeys", {{"prekeys", prekeyEntries(40, 5)}});
  EXPECT_EQ(topUp.status, 404);
  EXPECT_EQ(topUp.code(), "DEVICE_NOT_FOUND");
  EXPECT_EQ(asBob.del("/devices/" + id).status, 404);
  EXPECT_EQ(asAlice.get("/devices").body["devices"][0]["available_prekeys"], 40);

  ASSERT_EQ(asAlice.del("/devices/" + id).status, 200);
  EXPECT_TRUE(asAlice.get("/devices").body["devices"].empty());
  EXPECT_TRUE(asBob.get("/keys/alice").body["devices"].empty());
  EXPECT_EQ(asBob.post("/keys/" + id + "/prekey").code(), "DEVICE_NOT_FOUND");
  EXPECT_EQ(asAlice.post("/devices/" + id + "/prekeys", {{"prekeys", prekeyEntries(40, 5)}}).status,
            404);
}

// With 3 prekeys registered, the claims return indices 0, 1 and 2 in that order, each a 32-byte
// key. A fourth claim gets PREKEYS_EXHAUSTED and the bundle count reads 0.
TEST_F(DeviceTest, PrekeysAreHandedOutOnceInIndexOrderThenExhausted) {
  TestDevice device;
  auto id = registerDevice(asAlice, device, 3);
  for (int expected = 0; expected < 3; ++expected) {
    auto r = asBob.post("/keys/" + id + "/prekey");
    ASSERT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(r.body["key_index"], expected);
    EXPECT_EQ(base64UrlDecode(r.body["key"].get<std::string>()).size(), 32u);
  }
  auto none = asBob.post("/keys/" + id + "/prekey");
  EXPECT_EQ(none.code(), "PREKEYS_EXHAUSTED");
  EXPECT_EQ(asBob.get("/keys/alice").body["devices"][0]["available_prekeys"], 0);
  // An id of 32 hex digits that was never issued gives DEVICE_NOT_FOUND, not exhaustion.
  EXPECT_EQ(asBob.post("/keys/ffffffffffffffffffffffffffffffff/prekey").code(), "DEVICE_NOT_FOUND");
}

// The device holds one prekey. Uploading index 0 again with new bytes replaces it: the single
// claim returns the new key and the next claim finds none, so the count stayed 1 and did not
// become 2.
TEST_F(DeviceTest, ReuploadedIndexReplacesTheStoredKey) {
  auto id = registerDevice(asAlice, TestDevice{}, 1);
  auto fresh = prekeyEntries(0, 1);
  ASSERT_EQ(asAlice.post("/devices/" + id + "/prekeys", {{"prekeys", fresh}}).status, 200);
  auto consumed = asBob.post("/keys/" + id + "/prekey");
  EXPECT_EQ(consumed.body["key"], fresh[0]["key"]);
  EXPECT_EQ(asBob.post("/keys/" + id + "/prekey").code(), "PREKEYS_EXHAUSTED");
}

// Registering again with the same identity key retires the first id. A device with another
// identity is kept beside it, so replacement follows the identity key and not the owning account.
TEST_F(DeviceTest, SameMachineSigningInAgainReplacesItsOldDevice) {
  TestDevice machine;
  auto first = registerDevice(asAlice, machine);
  TestDevice renewed = machine;  // same identity key, new signed prekey
  renewed.signedPreKey = randomBytes(32);
  auto second = registerDevice(asAlice, renewed);
  auto other = registerDevice(asAlice, TestDevice{});
  auto listed = asAlice.get("/devices").body["devices"];
  std::set<std::string> ids;
  for (const auto& d : listed) ids.insert(d["id"].get<std::string>());
  EXPECT_EQ(ids, (std::set<std::string>{second, other}));
  EXPECT_EQ(asBob.post("/keys/" + first + "/prekey").code(), "DEVICE_NOT_FOUND");
}

// Six threads drain 60 prekeys at once. The lock is taken only after each request returns, so
// requests overlap while the shared multiset and counter stay consistent. The expected result is
// exactly 60 claims with 60 distinct indices, and each thread ending on exhaustion: no prekey is
// handed out twice or lost.
TEST_F(DeviceTest, ConcurrentConsumersNeverGetTheSamePrekey) {
  constexpr int kPrekeys = 60;
  // Zero prekeys at registration, so all 60 come from the single top-up.
  auto id = registerDevice(asAlice, TestDevice{}, 0);
  ASSERT_EQ(
      asAlice.post("/devices/" + id + "/prekeys", {{"prekeys", prekeyEntries(0, kPrekeys)}}).status,
      200);
  std::mutex mutex;
  std::multiset<std::int64_t> handedOut;
  int exhausted = 0;
  std::vector<std::thread> consumers;
  for (int t = 0; t < 6; ++t) {
    consumers.emplace_back([&] {
      RelayApi api(relay, bob.token);
      for (;;) {
        auto r = api.post("/keys/" + id + "/prekey");
        std::lock_guard lock(mutex);
        if (r.code() == "PREKEYS_EXHAUSTED") {
          ++exhausted;
          return;
        }
        ASSERT_EQ(r.status, 200) << r.raw;
        handedOut.insert(r.body["key_index"].get<std::int64_t>());
      }
    });
  }
  for (auto& c : consumers) c.join();
  EXPECT_EQ(exhausted, 6);
  ASSERT_EQ(handedOut.size(), static_cast<std::size_t>(kPrekeys));
  EXPECT_EQ(std::set<std::int64_t>(handedOut.begin(), handedOut.end()).size(), handedOut.size());
}

// Both a request without a token and one with an unknown token get 401 on listing, bundle lookup
// and registration.
TEST_F(DeviceTest, KeyEndpointsNeedASignedInCaller) {
  RelayApi anonymous(relay);
  RelayApi forged(relay, "not-a-token");
  for (auto* api : {&anonymous, &forged}) {
    EXPECT_EQ(api->get("/devices").code(), "UNAUTHORIZED");
    EXPECT_EQ(api->get("/keys/alice").status, 401);
    EXPECT_EQ(api->post("/devices", TestDevice{}.registration()).status, 401);
  }
}

}  // namespace
}  // namespace vorna::testing
