#pragma once
// The per-device queues of envelopes. The relay hands each queued message to
// one poll only, so the client never acknowledges.
#include <optional>
#include <string>
#include <vector>

#include "platform/task.h"
#include "relay/relay_json.h"

namespace vorna {

class RelayClient;

struct OutgoingMessage {
  std::string recipientUsername;
  std::string recipientDeviceId;
  std::string senderDeviceId;
  std::string envelope;  // standard base64 of the envelope bytes
};

struct PollOptions {
  std::optional<int> limit;
  std::string deviceId;  // empty: not sent
};

struct QueuedMessage {
  std::string id;
  std::string senderUsername;
  std::optional<std::string> senderDeviceId;
  std::string ciphertext;  // standard base64 of the envelope bytes
};

class MessagesApi {
 public:
  explicit MessagesApi(RelayClient& client) : client_(client) {}

  // Yields the relay's answer as it came. Fails with RelayError
  // "RECIPIENT_DEVICE_INVALID" when the device no longer takes messages.
  Task<std::optional<Json>> send(OutgoingMessage message);
  Task<std::vector<QueuedMessage>> poll(PollOptions options);
  // Without options. (An overload: g++ 12 mishandles default arguments of
  // coroutines.)
  Task<std::vector<QueuedMessage>> poll() { return poll(PollOptions()); }

 private:
  RelayClient& client_;
};

// "/messages?limit=<n>&device_id=<id>", each part only when given.
std::string pollPath(const PollOptions& options);

}  // namespace vorna
