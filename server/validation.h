#pragma once
// The account rules the client also applies: e-mail, username, password and
// six-digit codes. The relay checks them again; the client is not trusted.
#include <optional>
#include <string>
#include <string_view>

namespace vorna::relay {

// Length in UTF-16 code units, or nothing when the text is not valid UTF-8.
std::optional<std::size_t> utf16Length(std::string_view utf8);

// Trims white space (ASCII and the Unicode blanks) and lower-cases ASCII.
std::string normalizeIdentifier(std::string_view text);
std::string trim(std::string_view text);

bool isValidEmail(std::string_view email);
bool isValidUsername(std::string_view username);
bool isReservedUsername(std::string_view username);
bool isValidPassword(std::string_view password);
bool isSixDigitCode(std::string_view code);

}  // namespace vorna::relay
