#pragma once
// The error of every failed relay call, and how a failed answer becomes one.
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/http_client.h"

namespace vorna {

class RelayError : public std::runtime_error {
 public:
  RelayError(int status, std::string code, std::string message,
             std::optional<std::int64_t> retryAfterMs = std::nullopt);

  // The answer's HTTP status; 0 when the request timed out.
  int status;
  // The relay's error code, "HTTP_<status>" when it gave none, or one of the
  // client's own ("TIMEOUT", "NO_DEVICES", "NO_BODY").
  std::string code;
  // Text for people; also what().
  std::string message;
  // How long the relay asked us to wait, from its retry-after header.
  std::optional<std::int64_t> retryAfterMs;
};

// Builds the error for an answer whose status lies outside 200 to 299, reading
// its error body when it can (a body that cannot be read or parsed is ignored).
Task<RelayError> toRelayError(HttpResponse& response);

// The wait a retry-after value asks for: decimal seconds (fractions allowed,
// rounded to the millisecond) or an HTTP date (0 once passed); nothing for
// any other value.
std::optional<std::int64_t> parseRetryAfter(std::string_view value,
                                            std::chrono::system_clock::time_point now);

}  // namespace vorna
