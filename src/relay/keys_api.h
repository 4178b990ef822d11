#pragma once
// Other users' public keys: their devices' key bundles and one-time prekeys.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/task.h"

namespace vorna {

class RelayClient;

// Keys and signature as base64url text, decoded by their user.
struct DeviceKeyBundle {
  std::string id;
  std::string identityKey;
  std::string signedPreKey;
  std::string signedPreKeySig;
  std::int64_t availablePrekeys = 0;
};

struct ConsumedPrekey {
  std::uint32_t keyIndex = 0;  // below 4294967295
  std::string key;
};

class KeysApi {
 public:
  explicit KeysApi(RelayClient& client) : client_(client) {}

  // The user's active devices; empty when there are none.
  Task<std::vector<DeviceKeyBundle>> get(std::string username);
  // Fails with RelayError "PREKEYS_EXHAUSTED" when the device has none left.
  Task<ConsumedPrekey> consumePrekey(std::string deviceId);

 private:
  RelayClient& client_;
};

}  // namespace vorna
