/*
 * Wraps the presence endpoints, each as a single request through the RelayClient. The setters send
 * small JSON bodies and discard the answer; get and typingIndicators return it unparsed, which is
 * nothing for a 204.
 */
#include "relay/presence_api.h"

#include "relay/relay_client.h"
#include "relay/url_encoding.h"

namespace vorna {

Task<void> PresenceApi::setEnabled(bool enabled) {
  RequestOptions options;
  options.body = Json{{"enabled", enabled}};
  co_await client_.request("PATCH", "/presence/me", std::move(options));
}

// The state text is sent as given, with no check of its value here.
Task<void> PresenceApi::setState(std::string state) {
  RequestOptions options;
  options.body = Json{{"state", state}};
  co_await client_.request("POST", "/presence", std::move(options));
}

// The username is placed into the path with encodePathComponent rather than checkedPathId.
Task<std::optional<Json>> PresenceApi::get(std::string username) {
  co_return co_await client_.request("GET", "/presence/" + encodePathComponent(username));
}

Task<void> PresenceApi::typing(std::string recipientUsername, std::string kind) {
  RequestOptions options;
  options.body = Json{{"recipient_username", recipientUsername}, {"kind", kind}};
  co_await client_.request("POST", "/presence/typing", std::move(options));
}

Task<std::optional<Json>> PresenceApi::typingIndicators() {
  co_return co_await client_.request("GET", "/presence/typing");
}

}  // namespace vorna
