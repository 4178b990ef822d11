/*
 * Trims Unicode white space from both ends of UTF-8 text by decoding code points, and lower-cases
 * usernames after trimming.
 */
#include "app/text_trim.h"

#include <cctype>

namespace vorna {
namespace {

bool isSpace(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0xA0:
    case 0xFEFF:
    case 0x2028:
    case 0x2029:
    case 0x1680:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// The code point starting at `at` and its length; malformed bytes count as
// one non-space character.
std::pair<char32_t, size_t> decodeAt(std::string_view s, size_t at) {
  const auto b = static_cast<unsigned char>(s[at]);
  // The lead byte gives the length: below 0x80 one byte, 110xxxxx two, 1110xxxx three, 11110xxx
  // four; anything else is malformed.
  size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || at + len > s.size()) return {0xFFFD, 1};
  // Example: é is C3 A9; len 2 masks C3 with 1F to 03, then (03 << 6) | 29 gives E9.
  char32_t c = len == 1 ? b : b & (0x7F >> len);
  for (size_t i = 1; i < len; ++i) {
    const auto cont = static_cast<unsigned char>(s[at + i]);
    if ((cont & 0xC0) != 0x80) return {0xFFFD, 1};
    c = (c << 6) | (cont & 0x3F);
  }
  return {c, len};
}

}  // namespace

std::string trimText(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    auto [c, len] = decodeAt(text, begin);
    if (!isSpace(c)) break;
    begin += len;
  }
  size_t end = begin;
  // end tracks the byte just past the last non-space character, so inner spaces stay and a text of
  // only spaces becomes empty.
  for (size_t at = begin; at < text.size();) {
    auto [c, len] = decodeAt(text, at);
    at += len;
    if (!isSpace(c)) end = at;
  }
  return std::string(text.substr(begin, end - begin));
}

std::string normaliseUsername(std::string_view text) {
  std::string out = trimText(text);
  // Works byte by byte, so bytes of multi-byte characters are not treated as letters here.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace vorna
