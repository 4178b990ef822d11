#pragma once
// Online status and typing indicators.
#include <optional>
#include <string>

#include "platform/task.h"
#include "relay/relay_json.h"

namespace vorna {

class RelayClient;

class PresenceApi {
 public:
  explicit PresenceApi(RelayClient& client) : client_(client) {}

  // The settings toggle "Share online status".
  Task<void> setEnabled(bool enabled);
  Task<void> setState(std::string state);
  // The relay's answers, as they came.
  Task<std::optional<Json>> get(std::string username);
  Task<void> typing(std::string recipientUsername, std::string kind);
  Task<std::optional<Json>> typingIndicators();

 private:
  RelayClient& client_;
};

}  // namespace vorna
