#include "crypto/vectors.h"

#include <fstream>
#include <stdexcept>

#include "crypto/encoding.h"

namespace vorna::test {

nlohmann::json loadVectors(std::string_view relativePath) {
  const std::string path = std::string(VORNA_VECTORS_DIR) + "/" + std::string(relativePath);
  std::ifstream in(path);
  if (!in) throw std::runtime_error("missing vector file " + path);
  return nlohmann::json::parse(in);
}

Bytes hex(const nlohmann::json& field) {
  return hexDecode(field.get<std::string>());
}
Bytes hex(std::string_view text) {
  return hexDecode(text);
}

std::string describe(const nlohmann::json& test) {
  std::string text = "tcId " + std::to_string(test.value("tcId", -1));
  if (test.contains("comment")) text += " (" + test["comment"].get<std::string>() + ")";
  return text;
}

}  // namespace vorna::test
