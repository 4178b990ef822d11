#pragma once
// The header of a "VRF1" file container: the JSON object that names the file,
// its exact serialised form (the container's size and hash depend on it byte
// for byte), and the checks a reader applies to it. The byte layout is in
// container_format.md.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace vorna {

inline constexpr std::string_view CONTAINER_MAGIC = "VRF1";
inline constexpr std::uint8_t CONTAINER_VERSION = 1;
inline constexpr std::string_view CONTAINER_APP = "VORNA";
inline constexpr std::uint64_t DEFAULT_CHUNK_SIZE = 1048576;
inline constexpr std::uint64_t MIN_CHUNK_SIZE = 1024;
inline constexpr std::uint64_t MAX_CHUNK_SIZE = 16777216;
inline constexpr std::uint64_t MAX_HEADER_BYTES = 1048576;
// Name and note lengths count UTF-16 code units.
inline constexpr std::size_t MAX_NAME_LENGTH = 255;
inline constexpr std::size_t MAX_NOTE_LENGTH = 4096;
inline constexpr std::string_view CHUNK_KEY_LABEL = "vrn:file-chunk-v1";

// The largest `size` a header may declare: 2^53 - 1, the largest whole number
// every JSON reader holds exactly.
inline constexpr std::uint64_t MAX_CONTAINER_SIZE = 9007199254740991;
// Fixed prefix: magic, version byte, 32-bit header length.
inline constexpr std::size_t CONTAINER_PREFIX_BYTES = 9;
// A chunk record adds its 64-bit length, a 12-byte IV and a 16-byte tag.
inline constexpr std::size_t CHUNK_LENGTH_BYTES = 8;
inline constexpr std::size_t CHUNK_IV_BYTES = 12;
inline constexpr std::size_t CHUNK_TAG_BYTES = 16;
inline constexpr std::size_t CHUNK_OVERHEAD_BYTES =
    CHUNK_LENGTH_BYTES + CHUNK_IV_BYTES + CHUNK_TAG_BYTES;

struct ContainerHeader {
  std::string name;  // UTF-8
  std::string note;  // UTF-8, empty when there is none
  std::uint64_t size = 0;
  std::uint64_t chunkSize = DEFAULT_CHUNK_SIZE;
  std::string app = std::string(CONTAINER_APP);
  // Members beyond the five, as a reader found them; kept, never written.
  nlohmann::ordered_json otherMembers = nlohmann::ordered_json::object();

  bool operator==(const ContainerHeader&) const = default;
};

// The header as the writer puts it into the container: compact JSON with
// exactly `name`, `note`, `size`, `chunkSize`, `app` in that order; only `"`
// and `\` and the control characters escaped (b f n r t, else \u00xx in
// lower case); everything else as UTF-8. A name or note that is not valid
// UTF-8 fails with "bad file name".
std::string serializeContainerHeader(const ContainerHeader& header);

// Checks a parsed header, in this order: `app` is "VORNA" ("not a VORNA
// file"), `name` is a text of 1 to 255 code units ("bad file name in
// header"), `note` a text of at most 4096 ("bad note in header"), `size` a
// whole number from 0 to 2^53 - 1 ("bad size in header"), `chunkSize` a whole
// number from 1024 to 16777216 ("bad chunk size in header").
ContainerHeader validateContainerHeader(const nlohmann::ordered_json& value);

// Chunk records of a file of `size` bytes: none for an empty file.
std::uint64_t containerChunkCount(std::uint64_t size, std::uint64_t chunkSize);

// The exact number of bytes writeContainer produces for this header.
std::uint64_t containerSize(const ContainerHeader& header);

// Length of UTF-8 text in UTF-16 code units, the unit name and note limits
// count in. The text must be valid UTF-8.
std::size_t utf16Length(std::string_view utf8);

// Whether the text is strict UTF-8 (what utf8Decode accepts).
bool isValidUtf8(std::string_view text);

}  // namespace vorna
