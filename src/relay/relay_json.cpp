/*
 * Converts request bodies to JSON text and answer bodies to Json, recasting the library's
 * exceptions as std::runtime_error with plain text. It also provides the relayjson readers, which
 * check a member's presence and type before reading it. Every reader failure goes through fail, so
 * callers see a single message form.
 */
#include "relay/relay_json.h"

#include <cmath>
#include <stdexcept>

namespace vorna {

// With the default strict handler, dump throws on invalid UTF-8; any library exception from it is
// reported as this one message.
std::string jsonText(const Json& value) {
  try {
    return value.dump();
  } catch (const nlohmann::json::exception&) {
    throw std::runtime_error("request body is not valid UTF-8");
  }
}

Json parseJson(ByteView body) {
  try {
    return Json::parse(body.begin(), body.end());
  } catch (const nlohmann::json::exception& error) {
    // Drop the library's "[json.exception.parse_error.101] " tag.
    std::string_view text = error.what();
    // Only the first "] " is cut, so the rest of the text stays intact. A message without that
    // separator is passed through whole.
    if (text.starts_with("[json.exception.")) {
      auto tagEnd = text.find("] ");
      if (tagEnd != std::string_view::npos) text.remove_prefix(tagEnd + 2);
    }
    throw std::runtime_error(std::string(text));
  }
}

namespace relayjson {

void fail(std::string_view what) {
  throw std::runtime_error("unexpected relay answer: " + std::string(what));
}

// An absent answer, such as request returns for status 204, fails as "no body" before any type
// check.
const Json& object(const std::optional<Json>& answer) {
  if (!answer) fail("no body");
  return object(*answer, "the answer");
}

const Json& object(const Json& value, std::string_view where) {
  if (!value.is_object()) fail(std::string(where) + " is not an object");
  return value;
}

namespace {

// Null means the key is missing; a member holding JSON null is returned as a pointer, and callers
// tell the two apart themselves.
const Json* member(const Json& object, std::string_view key) {
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

}  // namespace

const Json& array(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (!value || !value->is_array()) fail(std::string(key) + " is not a list");
  return *value;
}

std::string text(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (!value || !value->is_string()) fail(std::string(key) + " is not text");
  return value->get<std::string>();
}

std::string textOr(const Json& object, std::string_view key, std::string fallback) {
  const Json* value = member(object, key);
  // JSON null counts as missing, so {"name": null} yields the fallback while {"name": 5} fails.
  if (!value || value->is_null()) return fallback;
  if (!value->is_string()) fail(std::string(key) + " is not text");
  return value->get<std::string>();
}

std::optional<std::string> optionalText(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (!value || value->is_null()) return std::nullopt;
  if (!value->is_string()) fail(std::string(key) + " is not text");
  return value->get<std::string>();
}

// Accepts signed integers, unsigned ones up to INT64_MAX, and floats that are whole and below 9e15
// in magnitude (under 2^53, so exactly representable). For example, 3.0 gives 3, while 3.5, 1e16
// and 18446744073709551615 fail.
std::int64_t integer(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (value) {
    // is_number_integer is also true for unsigned values, hence the exclusion here and the
    // separate range check below.
    if (value->is_number_integer() && !value->is_number_unsigned()) {
      return value->get<std::int64_t>();
    }
    if (value->is_number_unsigned() && value->get<std::uint64_t>() <= INT64_MAX) {
      return std::int64_t(value->get<std::uint64_t>());
    }
    if (value->is_number_float()) {
      double number = value->get<double>();
      if (std::isfinite(number) && number == std::floor(number) && std::fabs(number) < 9.0e15) {
        return std::int64_t(number);
      }
    }
  }
  // fail is [[noreturn]], so no return statement follows it.
  fail(std::string(key) + " is not an integer");
}

}  // namespace relayjson
}  // namespace vorna
