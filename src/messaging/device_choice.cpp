/*
 * Picks the target device of a new session by its prekey stock, and builds the 404 error used when
 * a user has no device.
 */
#include "messaging/device_choice.h"

#include <algorithm>

namespace vorna {

RelayError noDevicesError(std::string_view username) {
  return RelayError(404, "NO_DEVICES", "user " + std::string(username) + " has no active devices");
}

const DeviceKeyBundle& chooseDevice(const std::vector<DeviceKeyBundle>& devices,
                                    const std::optional<std::string>& preferred,
                                    std::string_view username) {
  if (devices.empty()) throw noDevicesError(username);
  // Example: stocks 3, 7 and 7, with the preferred id on the third, give most = 7. The second
  // device is remembered as first, and the third is returned as the preferred one.
  auto most = std::max_element(devices.begin(), devices.end(), [](const auto& a, const auto& b) {
                return a.availablePrekeys < b.availablePrekeys;
              })->availablePrekeys;
  const DeviceKeyBundle* first = nullptr;
  for (const auto& device : devices) {
    if (device.availablePrekeys != most) continue;
    if (preferred && device.id == *preferred) return device;
    if (first == nullptr) first = &device;
  }
  return *first;
}

}  // namespace vorna
