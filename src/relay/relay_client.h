#pragma once
// The client's one channel to the relay: base URL, bearer token, a time-out
// on every request, and failed answers turned into RelayError. The endpoint
// groups (auth, devices, keys, messages, files, presence) sit on top of it.
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/http_client.h"
#include "relay/auth_api.h"
#include "relay/devices_api.h"
#include "relay/files_api.h"
#include "relay/keys_api.h"
#include "relay/messages_api.h"
#include "relay/presence_api.h"
#include "relay/relay_error.h"
#include "relay/relay_json.h"

namespace vorna {

// Absent, a JSON value (sent as JSON text with content-type
// "application/json"), a byte string or a byte stream (both sent unchanged).
using RequestBody = std::variant<std::monostate, Json, Bytes, std::unique_ptr<ByteStream>>;

struct RequestOptions {
  RequestBody body;
  // Send the body unchanged and add no content type, even for a JSON value.
  bool binary = false;
  // Extra request headers, by lower-case name.
  HttpHeaders headers;
  // In place of the client's time-out for this call.
  std::optional<int> timeoutMs;
};

struct RelayClientOptions {
  std::string baseUrl;
  // Empty counts as absent.
  std::optional<std::string> token;
  int timeoutMs = 30000;
  // The HTTP transport; the platform's (curlFetch) when empty.
  HttpFetch fetchImpl;
};

class RelayClient {
 public:
  explicit RelayClient(RelayClientOptions options);
  // The same, spelled out (designated initializers that leave members out
  // draw a warning from g++ 12).
  explicit RelayClient(std::string baseUrl, HttpFetch fetchImpl = {}, int timeoutMs = 30000)
      : RelayClient(RelayClientOptions{std::move(baseUrl), std::nullopt, timeoutMs,
                                       std::move(fetchImpl)}) {}
  RelayClient(const RelayClient&) = delete;
  RelayClient& operator=(const RelayClient&) = delete;

  const std::string& baseUrl() const { return baseUrl_; }
  int timeoutMs() const { return timeoutMs_; }
  // Read when a request starts; a change affects only later requests.
  const std::optional<std::string>& token() const { return token_; }
  void setToken(std::optional<std::string> token);

  // One exchange; yields the response when its status is 200 to 299 (its body
  // not yet read and not timed), fails with RelayError otherwise, with
  // RelayError "TIMEOUT" when no status and headers came in time, and with the
  // transport's own error when there was no exchange.
  Task<HttpResponse> raw(std::string method, std::string path, RequestOptions options);
  // Without options. (Overloads rather than default arguments: g++ 12
  // mishandles default arguments of coroutines.)
  Task<HttpResponse> raw(std::string method, std::string path) {
    return raw(std::move(method), std::move(path), RequestOptions());
  }
  // raw, then the body parsed as JSON; nothing for status 204.
  Task<std::optional<Json>> request(std::string method, std::string path, RequestOptions options);
  Task<std::optional<Json>> request(std::string method, std::string path) {
    return request(std::move(method), std::move(path), RequestOptions());
  }
  // raw with GET and a binary body; the caller reads the body.
  Task<HttpResponse> requestBinary(std::string path);

  AuthApi& auth() { return auth_; }
  DevicesApi& devices() { return devices_; }
  KeysApi& keys() { return keys_; }
  MessagesApi& messages() { return messages_; }
  FilesApi& files() { return files_; }
  PresenceApi& presence() { return presence_; }

 private:
  HttpRequest buildRequest(std::string method, const std::string& path,
                           RequestOptions options) const;

  std::string baseUrl_;
  std::optional<std::string> token_;
  int timeoutMs_;
  HttpFetch fetch_;
  AuthApi auth_{*this};
  DevicesApi devices_{*this};
  KeysApi keys_{*this};
  MessagesApi messages_{*this};
  FilesApi files_{*this};
  PresenceApi presence_{*this};
};

}  // namespace vorna
