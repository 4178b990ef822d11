/*
 * Percent-encodes text for path segments and form fields, and rejects identifiers that would alter
 * a path. Bytes are handled one at a time, so a multi-byte UTF-8 character yields one %XX per
 * byte.
 */
#include "relay/url_encoding.h"

#include <cstring>
#include <stdexcept>

namespace vorna {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool isAlphaNumeric(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

void appendEscaped(std::string& out, unsigned char c) {
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

}  // namespace

std::string encodePathComponent(std::string_view text) {
  // For example, "." becomes "%2E" and ".." becomes "%2E%2E", while "a.b" keeps its dot. The empty
  // string is not dots-only and stays empty.
  const bool onlyDots = !text.empty() && text.find_first_not_of('.') == std::string_view::npos;
  std::string out;
  for (unsigned char c : text) {
    // strchr matches the terminating NUL when c is 0, so without the c != 0 test a zero byte would
    // pass through unescaped.
    if (!onlyDots && (isAlphaNumeric(c) || std::strchr("-_.!~*'()", c) != nullptr) && c != 0) {
      out += char(c);
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

std::string formEncode(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == ' ') {
      out += '+';
    } else if ((isAlphaNumeric(c) || std::strchr("*-._", c) != nullptr) && c != 0) {
      out += char(c);
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

const std::string& checkedPathId(const std::string& id, std::string_view what) {
  bool valid = !id.empty() && id != "." && id != "..";
  for (unsigned char c : id) {
    if (c <= 0x20 || c == 0x7f || std::strchr("/\\?#%", c) != nullptr) valid = false;
  }
  if (!valid) throw std::runtime_error("invalid " + std::string(what));
  return id;
}

}  // namespace vorna
