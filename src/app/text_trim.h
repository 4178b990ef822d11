#pragma once
// Trimming as the client applies it to everything the user types: white space
// is tab, line feed, vertical tab, form feed, carriage return, space, U+00A0,
// U+FEFF, U+2028, U+2029 and every other Unicode space separator.
#include <string>
#include <string_view>

namespace vorna {

std::string trimText(std::string_view text);
// Trimmed and lower-cased (ASCII: usernames allow nothing else).
std::string normaliseUsername(std::string_view text);

}  // namespace vorna
