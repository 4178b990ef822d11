/*
 * Backs the test helpers: it loads JSON vector files from a folder fixed at build time, turns hex
 * fields into bytes, matches strings against a simple shape pattern, and builds failure messages
 * from a test case's id and comment.
 */
#include "crypto/vectors.h"

#include <fstream>
#include <stdexcept>

#include "crypto/encoding.h"

namespace vorna::test {

nlohmann::json loadVectors(std::string_view relativePath) {
  // VORNA_VECTORS_DIR is supplied by the build.
  const std::string path = std::string(VORNA_VECTORS_DIR) + "/" + std::string(relativePath);
  std::ifstream in(path);
  // A missing file throws with the full path rather than parsing an empty stream.
  if (!in) throw std::runtime_error("missing vector file " + path);
  return nlohmann::json::parse(in);
}

Bytes hex(const nlohmann::json& field) {
  // The field must hold a JSON string, or the conversion throws.
  return hexDecode(field.get<std::string>());
}
Bytes hex(std::string_view text) {
  return hexDecode(text);
}

bool matchesShape(std::string_view text, std::string_view shape) {
  // Lengths must match exactly, since each shape character stands for one text character.
  if (text.size() != shape.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool isDigit = c >= '0' && c <= '9';
    // For example, the shape "9f-" accepts "3a-" but not "3A-", because only lower-case hex
    // letters match 'f'.
    const bool ok = shape[i] == '9'   ? isDigit
                    : shape[i] == 'f' ? isDigit || (c >= 'a' && c <= 'f')
                                      : c == shape[i];
    if (!ok) return false;
  }
  return true;
}

std::string describe(const nlohmann::json& test) {
  // A case without a tcId shows as -1.
  std::string text = "tcId " + std::to_string(test.value("tcId", -1));
  if (test.contains("comment")) text += " (" + test["comment"].get<std::string>() + ")";
  return text;
}

}  // namespace vorna::test
