#pragma once
// Which of a user's devices a new session goes to.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "relay/relay_client.h"

namespace vorna {

// The device with the most one-time prekeys in stock; among equals the
// preferred device when it is one of them, else the first in the relay's
// order. An empty list fails with RelayError 404 "NO_DEVICES".
const DeviceKeyBundle& chooseDevice(const std::vector<DeviceKeyBundle>& devices,
                                    const std::optional<std::string>& preferred,
                                    std::string_view username);

// The RelayError for a user without an active device.
RelayError noDevicesError(std::string_view username);

}  // namespace vorna
