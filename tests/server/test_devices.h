#pragma once
// Device registrations with real Ed25519 identity keys and signed prekeys.
#include <nlohmann/json.hpp>
#include <string>

#include "crypto/ed25519.h"
#include "crypto/encoding.h"
#include "crypto/random.h"
#include "server/relay_api.h"

namespace vorna::testing {

inline nlohmann::json prekeyEntries(std::int64_t first, int count) {
  auto list = nlohmann::json::array();
  for (int i = 0; i < count; ++i) {
    // The relay stores public halves only; random bytes stand in for them.
    list.push_back({{"key_index", first + i}, {"key", base64UrlEncode(randomBytes(32))}});
  }
  return list;
}

struct TestDevice {
  KeyPair identity = generateIdentityKeyPair();
  Bytes signedPreKey = randomBytes(32);

  nlohmann::json registration(std::int64_t firstPrekey = 0, int prekeys = 40) const {
    return {{"name", "Vorna Desktop"},
            {"identity_key", base64UrlEncode(identity.publicKey)},
            {"signed_pre_key", base64UrlEncode(signedPreKey)},
            {"signed_pre_key_sig", base64UrlEncode(signEd25519(identity.secretKey, signedPreKey))},
            {"prekeys", prekeyEntries(firstPrekey, prekeys)}};
  }
};

// Registers a device for the api's account; answers its id.
inline std::string registerDevice(RelayApi& api, const TestDevice& device = {}, int prekeys = 40) {
  auto r = api.post("/devices", device.registration(0, prekeys));
  if (r.status != 200) throw std::runtime_error("device registration failed: " + r.raw);
  return r.body["device_id"].get<std::string>();
}

}  // namespace vorna::testing
