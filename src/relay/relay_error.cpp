/*
 * Turns a failed relay answer into a RelayError. toRelayError reads at most 1 MiB of the body and
 * takes error.code and error.message from an object shaped like {"error": {...}}; otherwise it
 * falls back to the status text or "HTTP <status>" for the message, and to "HTTP_<status>" for the
 * code. The retry-after header goes through parseRetryAfter, which tries decimal seconds first and
 * an HTTP date second, measured against the clock value the caller passes in.
 */
#include "relay/relay_error.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "relay/http_date.h"

namespace vorna {
namespace {

// An error body is a small JSON object; anything bigger is not one.
constexpr std::size_t kMaxErrorBodyBytes = 1 << 20;

// Empty or all-blank text yields an empty view; otherwise the result runs from the first non-blank
// character to the last.
std::string_view trimSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  auto begin = text.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return {};
  auto end = text.find_last_not_of(kSpace);
  return text.substr(begin, end - begin + 1);
}

// Digits with an optional fraction ("120", "1.5", ".5", "2."); nothing else.
std::optional<double> parseDecimalSeconds(std::string_view text) {
  // The scan admits only digits and at most one point, so from_chars never sees a sign, an
  // exponent, "inf" or "nan". A lone "." fails the sawDigit check below.
  bool sawDigit = false;
  bool sawPoint = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      sawDigit = true;
    } else if (c == '.' && !sawPoint) {
      sawPoint = true;
    } else {
      return std::nullopt;
    }
  }
  if (!sawDigit) return std::nullopt;
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Values at or above 9e18 are pinned there, below INT64_MAX (about 9.22e18), so the cast stays
// defined; e.g. 1e300 seconds yields 9000000000000000000 ms.
std::int64_t clampToMs(double ms) {
  constexpr double kMax = 9.0e18;
  return ms >= kMax ? std::int64_t(kMax) : std::int64_t(ms);
}

struct ErrorBody {
  std::optional<std::string> code;
  std::optional<std::string> message;
};

// Parses with exceptions switched off. Any shape other than an object holding an object "error"
// leaves both fields empty. A code or message that is not a string is ignored on its own, without
// affecting the other.
ErrorBody readErrorBody(const Bytes& body) {
  ErrorBody result;
  auto parsed = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return result;
  auto error = parsed.find("error");
  if (error == parsed.end() || !error->is_object()) return result;
  if (auto code = error->find("code"); code != error->end() && code->is_string()) {
    result.code = code->get<std::string>();
  }
  if (auto message = error->find("message"); message != error->end() && message->is_string()) {
    result.message = message->get<std::string>();
  }
  return result;
}

}  // namespace

RelayError::RelayError(int status_, std::string code_, std::string message_,
                       std::optional<std::int64_t> retryAfterMs_)
    : std::runtime_error(message_),
      status(status_),
      code(std::move(code_)),
      message(std::move(message_)),
      retryAfterMs(retryAfterMs_) {}

std::optional<std::int64_t> parseRetryAfter(std::string_view value,
                                            std::chrono::system_clock::time_point now) {
  value = trimSpace(value);
  // Zero or a bare point fails here and falls through to the date parser. Example: "1.5" gives
  // 1500 ms; "0.0004" passes the > 0 test but rounds to 0 ms.
  if (auto seconds = parseDecimalSeconds(value);
      seconds && std::isfinite(*seconds) && *seconds > 0) {
    return clampToMs(std::round(*seconds * 1000.0));
  }
  if (auto date = parseHttpDate(value, now)) {
    // A date already passed gives a negative difference, which is clamped to 0 rather than
    // returned.
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(*date - now).count();
    return wait > 0 ? wait : 0;
  }
  return std::nullopt;
}

Task<RelayError> toRelayError(HttpResponse& response) {
  // For status 503 the fallback is "HTTP 503". It is used when the status text is empty, and again
  // below when the body supplies an empty message.
  const std::string fallback = "HTTP " + std::to_string(response.status);
  std::string code;
  std::string message = response.statusText.empty() ? fallback : response.statusText;

  std::optional<Bytes> body;
  try {
    body = co_await readBody(response, kMaxErrorBodyBytes);
  } catch (const std::exception&) {
    // Unreadable, too large or cut off by the time-out: built without it.
  }
  // A body value replaces a default only when it was present as a string. An empty-string code
  // from the body is replaced by "HTTP_<status>" further down.
  if (body) {
    ErrorBody fields = readErrorBody(*body);
    if (fields.code) code = *fields.code;
    if (fields.message) message = *fields.message;
  }

  std::optional<std::int64_t> retryAfterMs;
  // An empty header is skipped. A header that is present but cannot be parsed leaves retryAfterMs
  // empty, not zero.
  if (auto header = response.header("retry-after"); header && !header->empty()) {
    retryAfterMs = parseRetryAfter(*header, std::chrono::system_clock::now());
  }
  if (code.empty()) code = "HTTP_" + std::to_string(response.status);
  if (message.empty()) message = fallback;
  co_return RelayError(response.status, std::move(code), std::move(message), retryAfterMs);
}

}  // namespace vorna
