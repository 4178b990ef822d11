#pragma once
// Loading of the public test vectors shipped beside the repository.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "crypto/bytes.h"

namespace vorna::test {

// Parses a vector file, given relative to the vectors folder.
nlohmann::json loadVectors(std::string_view relativePath);

// Hex text of a vector field as bytes.
Bytes hex(const nlohmann::json& field);
Bytes hex(std::string_view text);
inline Bytes hex(const char* text) {
  return hex(std::string_view(text));
}

// Whether `text` has the form of `shape`, where '9' stands for any decimal
// digit, 'f' for any lower-case hex digit and every other character for
// itself (std::regex trips a false warning under the sanitizer build).
bool matchesShape(std::string_view text, std::string_view shape);

// "tcId 12 (comment)" for failure messages.
std::string describe(const nlohmann::json& test);

}  // namespace vorna::test
