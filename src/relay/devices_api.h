#pragma once
// The signed-in account's devices: registration with public keys and
// one-time prekeys, listing, revocation and prekey top-up.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/task.h"

namespace vorna {

class RelayClient;

// One one-time prekey: its index and its public key as base64url text.
struct PrekeyEntry {
  std::uint32_t keyIndex = 0;
  std::string key;
};

// Keys and the signature as base64url text without padding.
struct DeviceRegistration {
  std::string name;
  std::string identityKey;
  std::string signedPreKey;
  std::string signedPreKeySig;
  std::vector<PrekeyEntry> prekeys;
};

struct OwnDevice {
  std::string id;
  std::int64_t availablePrekeys = 0;
};

class DevicesApi {
 public:
  explicit DevicesApi(RelayClient& client) : client_(client) {}

  // Yields the new device's id. ("register" is a C++ keyword.)
  Task<std::string> registerDevice(DeviceRegistration registration);
  Task<std::vector<OwnDevice>> list();
  Task<void> revoke(std::string deviceId);
  Task<void> topUpPrekeys(std::string deviceId, std::vector<PrekeyEntry> prekeys);

 private:
  RelayClient& client_;
};

}  // namespace vorna
