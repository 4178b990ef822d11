#pragma once
// What a poll yields for each queued message: the decoded payload, or a report
// of why it could not be handled.
#include <optional>
#include <string>

#include "protocol/payload.h"

namespace vorna {

struct IncomingMessage {
  std::string messageId;       // the relay's id of the queued message
  std::string username;        // its sender
  std::string senderDeviceId;  // empty when the relay gave none
  Payload payload{nlohmann::ordered_json::object()};
};

struct DecryptFailure {
  std::string messageId;
  std::string username;
  std::optional<std::string> senderDeviceId;
  std::string reason;  // the failure's message text
};

}  // namespace vorna
