/*
 * Checks account input against fixed rules, using a strict UTF-8 decoder that refuses truncated,
 * overlong, surrogate and out-of-range sequences. utf16Length and trim walk the text one code
 * point at a time through decodeAt, and isBlank classifies each decoded point. The e-mail and
 * password checks count length in UTF-16 units, while the username, password-content and code
 * checks look only at single ASCII bytes.
 */
#include "server/validation.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace vorna::relay {
namespace {

// Decodes one UTF-8 sequence at `pos`; nothing when malformed.
std::optional<char32_t> decodeAt(std::string_view text, std::size_t& pos) {
  auto lead = static_cast<unsigned char>(text[pos]);
  // The lead byte gives the number of continuation bytes: 110xxxxx means one, 1110xxxx two and
  // 11110xxx three. A stray continuation byte, or a lead of 0xf8 or above, gives -1.
  int extra = lead < 0x80         ? 0
              : (lead >> 5) == 6  ? 1
              : (lead >> 4) == 14 ? 2
              : (lead >> 3) == 30 ? 3
                                  : -1;
  if (extra < 0 || pos + static_cast<std::size_t>(extra) >= text.size()) return std::nullopt;
  // Keeps only the lead's payload bits: with one extra byte the mask is 0x3f>>1 = 0x1f, five bits,
  // and with three it is 0x07.
  char32_t cp = extra == 0 ? lead : lead & (0x3f >> extra);
  for (int i = 1; i <= extra; ++i) {
    auto c = static_cast<unsigned char>(text[pos + static_cast<std::size_t>(i)]);
    if ((c & 0xc0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (c & 0x3f);
  }
  // These are the smallest values each length may encode. For example, 0xc1 0x81 decodes to 0x41,
  // which is below 0x80, so that overlong form is refused.
  static constexpr std::array<char32_t, 4> kMinimum{0, 0x80, 0x800, 0x10000};
  if (cp < kMinimum[static_cast<std::size_t>(extra)] || cp > 0x10ffff ||
      (cp >= 0xd800 && cp <= 0xdfff)) {
    return std::nullopt;
  }
  pos += static_cast<std::size_t>(extra) + 1;
  return cp;
}

bool isBlank(char32_t c) {
  return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ' || c == 0xa0 ||
         c == 0xfeff || c == 0x2028 || c == 0x2029 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) ||
         c == 0x202f || c == 0x205f || c == 0x3000;
}

}  // namespace

std::optional<std::size_t> utf16Length(std::string_view utf8) {
  std::size_t units = 0;
  for (std::size_t pos = 0; pos < utf8.size();) {
    auto cp = decodeAt(utf8, pos);
    if (!cp) return std::nullopt;
    // Code points above 0xffff need a surrogate pair, so each one counts as 2 units.
    units += *cp >= 0x10000 ? 2 : 1;
  }
  return units;
}

std::string trim(std::string_view text) {
  // Walk the code points once, remembering where the first and last non-blank lie.
  std::size_t begin = text.size(), end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    auto start = pos;
    auto cp = decodeAt(text, pos);
    // An undecodable byte is stepped over on its own and treated as a non-blank '?', so it stays
    // in the result.
    if (!cp) {
      pos = start + 1;
      cp = U'?';
    }
    if (!isBlank(*cp)) {
      begin = std::min(begin, start);
      end = pos;
    }
  }
  // Empty or all-blank input leaves begin at the text size and end at 0, which gives an empty
  // string.
  return begin >= end ? std::string() : std::string(text.substr(begin, end - begin));
}

std::string normalizeIdentifier(std::string_view text) {
  auto out = trim(text);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return out;
}

bool isValidEmail(std::string_view email) {
  auto length = utf16Length(email);
  if (!length || *length > 254) return false;
  auto at = email.find('@');
  if (at == std::string_view::npos || at == 0 ||
      email.find('@', at + 1) != std::string_view::npos) {
    return false;
  }
  for (std::size_t pos = 0; pos < email.size();) {
    // utf16Length has already accepted the whole text, so every decode here yields a value.
    if (isBlank(*decodeAt(email, pos))) return false;
  }
  auto domain = email.substr(at + 1);
  if (domain.size() < 3) return false;
  // A full stop with at least one character on either side.
  return domain.substr(1, domain.size() - 2).find('.') != std::string_view::npos;
}

bool isValidUsername(std::string_view username) {
  if (username.size() < 3 || username.size() > 32) return false;
  return std::all_of(username.begin(), username.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

bool isReservedUsername(std::string_view username) {
  static constexpr std::array<std::string_view, 22> kReserved{
      "admin",     "administrator", "root",      "system",     "support",   "help",
      "relay",     "vorna",         "vornatalk", "vorna_talk", "moderator", "security",
      "abuse",     "postmaster",    "noreply",   "no_reply",   "official",  "staff",
      "webmaster", "hostmaster",    "null",      "undefined"};
  return std::find(kReserved.begin(), kReserved.end(), username) != kReserved.end();
}

bool isValidPassword(std::string_view password) {
  auto length = utf16Length(password);
  // Only ASCII letters and digits count below, so a password of accented letters and digits still
  // needs one letter from a-z or A-Z.
  if (!length || *length < 8 || *length > 128) return false;
  bool letter = std::any_of(password.begin(), password.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
  bool digit =
      std::any_of(password.begin(), password.end(), [](char c) { return c >= '0' && c <= '9'; });
  return letter && digit;
}

bool isSixDigitCode(std::string_view code) {
  return code.size() == 6 &&
         std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace vorna::relay
