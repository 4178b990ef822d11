/*
 * Sends envelopes to a recipient device's queue and polls this account's queue through the
 * RelayClient. send hands back the relay's answer unparsed, while poll builds its path with
 * pollPath and reads each queued message from the answer's "messages" array.
 */
#include "relay/messages_api.h"

#include "relay/relay_client.h"
#include "relay/url_encoding.h"

namespace vorna {

// Limit 20 with device id "d1" gives "/messages?limit=20&device_id=" followed by the form encoding
// of "d1"; a limit of 0 is still sent, since only an absent limit is left out.
std::string pollPath(const PollOptions& options) {
  std::string query;
  if (options.limit) query = "limit=" + std::to_string(*options.limit);
  if (!options.deviceId.empty()) {
    if (!query.empty()) query += '&';
    query += "device_id=" + formEncode(options.deviceId);
  }
  return query.empty() ? "/messages" : "/messages?" + query;
}

Task<std::optional<Json>> MessagesApi::send(OutgoingMessage message) {
  RequestOptions options;
  options.body = Json{{"recipient_username", message.recipientUsername},
                      {"recipient_device_id", message.recipientDeviceId},
                      {"sender_device_id", message.senderDeviceId},
                      {"envelope", message.envelope}};
  co_return co_await client_.request("POST", "/messages", std::move(options));
}

Task<std::vector<QueuedMessage>> MessagesApi::poll(PollOptions options) {
  auto answer = co_await client_.request("GET", pollPath(options));
  std::vector<QueuedMessage> messages;
  // Only sender_device_id is read with optionalText; id, sender_username and ciphertext are
  // required texts, and one malformed entry fails the whole poll.
  for (const Json& entry : relayjson::array(relayjson::object(answer), "messages")) {
    const Json& message = relayjson::object(entry, "a message");
    messages.push_back({relayjson::text(message, "id"), relayjson::text(message, "sender_username"),
                        relayjson::optionalText(message, "sender_device_id"),
                        relayjson::text(message, "ciphertext")});
  }
  co_return messages;
}

}  // namespace vorna
