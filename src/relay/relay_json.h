#pragma once
// JSON as the relay speaks it, and strict readers for the members the client
// relies on: a missing or mistyped member fails with a clear text instead of
// surfacing as a library exception deep inside a caller.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/bytes.h"

namespace vorna {

// Key order is kept: request bodies go out with their members in the order
// they were written.
using Json = nlohmann::ordered_json;

// The JSON text of a request body. Text that is not valid UTF-8 fails with
// "request body is not valid UTF-8".
std::string jsonText(const Json& value);

// Parses an answer body; a body that is not JSON fails with the parser's text.
Json parseJson(ByteView body);

namespace relayjson {

// Every reader fails with "unexpected relay answer: <what>".
[[noreturn]] void fail(std::string_view what);

const Json& object(const std::optional<Json>& answer);
const Json& object(const Json& value, std::string_view where);
const Json& array(const Json& object, std::string_view key);
std::string text(const Json& object, std::string_view key);
// Missing or null: the fallback; present with another type: a failure.
std::string textOr(const Json& object, std::string_view key, std::string fallback);
std::optional<std::string> optionalText(const Json& object, std::string_view key);
std::int64_t integer(const Json& object, std::string_view key);

}  // namespace relayjson
}  // namespace vorna
