/*
 * Builds and checks the container's JSON header and computes the sizes derived from it.
 * Serialisation is done by hand so the bytes are fixed; containerSize counts them and the writer
 * hashes them. Validation reads a parsed object member by member, accepts numbers in integer or
 * float form, and keeps unknown members. Text lengths are counted in UTF-16 units directly from
 * UTF-8 bytes.
 */
#include "files/container_header.h"

#include <cmath>
#include <optional>
#include <stdexcept>

#include "crypto/encoding.h"

namespace vorna {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void appendJsonText(std::string& out, std::string_view text) {
  out.push_back('"');
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // Bytes at 0x80 and above compare as unsigned here and are copied unchanged, so UTF-8
        // passes through.
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out.push_back(kHexDigits[(c >> 4) & 0x0f]);
          out.push_back(kHexDigits[c & 0x0f]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

// Returning null for a missing member lets each check treat absent and wrongly typed values alike.
const nlohmann::ordered_json* member(const nlohmann::ordered_json& object, std::string_view key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

bool isTextOfLength(const nlohmann::ordered_json* value, std::size_t min, std::size_t max) {
  if (value == nullptr || !value->is_string()) return false;
  const std::size_t length = utf16Length(value->get_ref<const std::string&>());
  return length >= min && length <= max;
}

// A JSON number whose value is a whole number within [min, max]; written as
// 1024, 1024.0 or 1.024e3 alike.
std::optional<std::uint64_t> wholeNumber(const nlohmann::ordered_json* value, std::uint64_t min,
                                         std::uint64_t max) {
  if (value == nullptr) return std::nullopt;
  std::uint64_t whole = 0;
  // nlohmann stores a nonnegative integer literal as unsigned and a negative one as signed, so
  // both branches are needed.
  if (value->is_number_unsigned()) {
    whole = value->get<std::uint64_t>();
  } else if (value->is_number_integer()) {
    const auto signedValue = value->get<std::int64_t>();
    if (signedValue < 0) return std::nullopt;
    whole = static_cast<std::uint64_t>(signedValue);
  } else if (value->is_number_float()) {
    const double number = value->get<double>();
    // max is at most 2^53 - 1, so every whole number in range is exact.
    if (!std::isfinite(number) || std::floor(number) != number || number < 0 ||
        number > static_cast<double>(max)) {
      return std::nullopt;
    }
    whole = static_cast<std::uint64_t>(number);
  } else {
    return std::nullopt;
  }
  // The lower bound applies to all three number kinds; for example, a chunkSize of 512 fails here.
  if (whole < min || whole > max) return std::nullopt;
  return whole;
}

}  // namespace

std::size_t utf16Length(std::string_view utf8) {
  std::size_t units = 0;
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    // Continuation bytes (10xxxxxx) are skipped; a two-byte sequence counts 1 unit.
    if ((byte & 0xc0) != 0x80) ++units;  // every code point starts here
    // A four-byte sequence, whose lead byte is 0xf0 or above, counts 2 units in all.
    if (byte >= 0xf0) ++units;           // beyond U+FFFF: a surrogate pair
  }
  return units;
}

// Validity is defined by whether utf8Decode throws, so this stays in step with what readers
// decode.
bool isValidUtf8(std::string_view text) {
  try {
    utf8Decode(asBytes(text));
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

std::string serializeContainerHeader(const ContainerHeader& header) {
  if (!isValidUtf8(header.name) || !isValidUtf8(header.note)) {
    throw std::runtime_error("bad file name");
  }
  std::string out;
  out.reserve(64 + header.name.size() + header.note.size());
  out += "{\"name\":";
  appendJsonText(out, header.name);
  out += ",\"note\":";
  appendJsonText(out, header.note);
  out += ",\"size\":";
  // to_string gives plain decimal digits with no exponent, which wholeNumber accepts as an
  // integer.
  out += std::to_string(header.size);
  out += ",\"chunkSize\":";
  out += std::to_string(header.chunkSize);
  out += ",\"app\":";
  appendJsonText(out, header.app);
  out += '}';
  return out;
}

ContainerHeader validateContainerHeader(const nlohmann::ordered_json& value) {
  // Anything but an object has no `app` member.
  if (!value.is_object()) throw std::runtime_error("not a VORNA file");
  const nlohmann::ordered_json& object = value;
  const auto* app = member(object, "app");
  if (app == nullptr || !app->is_string() || app->get_ref<const std::string&>() != CONTAINER_APP) {
    throw std::runtime_error("not a VORNA file");
  }
  const auto* name = member(object, "name");
  if (!isTextOfLength(name, 1, MAX_NAME_LENGTH))
    throw std::runtime_error("bad file name in header");
  const auto* note = member(object, "note");
  if (!isTextOfLength(note, 0, MAX_NOTE_LENGTH)) throw std::runtime_error("bad note in header");
  // A missing member arrives as null and fails the same way as a wrong value.
  const auto size = wholeNumber(member(object, "size"), 0, MAX_CONTAINER_SIZE);
  if (!size) throw std::runtime_error("bad size in header");
  const auto chunkSize = wholeNumber(member(object, "chunkSize"), MIN_CHUNK_SIZE, MAX_CHUNK_SIZE);
  if (!chunkSize) throw std::runtime_error("bad chunk size in header");

  ContainerHeader header;
  header.name = name->get<std::string>();
  header.note = note->get<std::string>();
  header.size = *size;
  header.chunkSize = *chunkSize;
  header.app = std::string(CONTAINER_APP);
  // ordered_json keeps members in document order, so otherMembers keeps the order the reader
  // found.
  for (const auto& item : object.items()) {
    const std::string& key = item.key();
    if (key != "name" && key != "note" && key != "size" && key != "chunkSize" && key != "app") {
      header.otherMembers[key] = item.value();
    }
  }
  return header;
}

std::uint64_t containerChunkCount(std::uint64_t size, std::uint64_t chunkSize) {
  if (chunkSize == 0) throw std::invalid_argument("chunk size must be above 0");
  // Rounds up without computing size + chunkSize − 1, which could overflow; 2048 at chunk size
  // 1024 gives 2, and 2049 gives 3.
  return size == 0 ? 0 : (size - 1) / chunkSize + 1;
}

std::uint64_t containerSize(const ContainerHeader& header) {
  // With a 2500-byte file, chunk size 1024 and 80 bytes of JSON: 9 + 80 + 3 × 36 + 2500 = 2697.
  return CONTAINER_PREFIX_BYTES + serializeContainerHeader(header).size() +
         containerChunkCount(header.size, header.chunkSize) * CHUNK_OVERHEAD_BYTES + header.size;
}

}  // namespace vorna
