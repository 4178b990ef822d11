/*
 * Writes and reads the chunked, encrypted container. The writer turns the options into a header,
 * takes the size from the source and serialises the header. It then sends the prefix and one
 * AES-GCM record per chunk through HashingWriter, which hashes each piece, forwards it at the
 * running offset and reports progress. The reader checks the prefix, parses the header, and for
 * each chunk the header implies, reads the length field and then the IV, ciphertext and tag as one
 * view. It decrypts that view with the key for that index and forwards the plaintext. Because each
 * index has its own key, a record read at another position fails authentication.
 */
#include "files/container.h"

#include <algorithm>
#include <stdexcept>

#include "crypto/aead.h"
#include "crypto/encoding.h"
#include "crypto/kdf.h"
#include "crypto/sha256.h"

namespace vorna {
namespace {

constexpr std::size_t kFileKeyBytes = 32;

void requireFileKey(ByteView fileKey) {
  if (fileKey.size() != kFileKeyBytes) throw std::runtime_error("file key must be 32 bytes");
}

// Hands pieces to the sink in order, hashing each one before the sink owns it
// and reporting progress once the sink has it.
class HashingWriter {
 public:
  HashingWriter(ByteSink& sink, std::uint64_t total, const ContainerProgress& onProgress)
      : sink_(sink), total_(total), onProgress_(onProgress) {}

  Task<void> put(Bytes piece) {
    // Hashed before the move below, which leaves `piece` unusable; the length is saved for the
    // same reason.
    hash_.update(piece);
    const std::uint64_t length = piece.size();
    // written_ is the sum of all earlier lengths, which is the offset a ByteSink requires.
    co_await sink_.write(written_, std::move(piece));
    written_ += length;
    if (onProgress_) onProgress_(written_, total_);
  }

  std::string hexDigest() const { return hash_.hexDigest(); }

 private:
  ByteSink& sink_;
  std::uint64_t total_;
  // A reference to the options member in writeContainer's coroutine frame, which outlives this
  // writer.
  const ContainerProgress& onProgress_;
  Sha256 hash_;
  std::uint64_t written_ = 0;
};

// Magic (4 bytes), version (1 byte), the JSON length as a 32-bit big-endian value, then the JSON;
// an 80-byte header gives an 89-byte piece.
Bytes containerPrefix(std::string_view headerJson) {
  Bytes prefix;
  prefix.reserve(CONTAINER_PREFIX_BYTES + headerJson.size());
  const ByteView magic = asBytes(CONTAINER_MAGIC);
  prefix.insert(prefix.end(), magic.begin(), magic.end());
  prefix.push_back(CONTAINER_VERSION);
  // The JSON size fits 32 bits because writeContainer refuses anything above MAX_HEADER_BYTES
  // before calling this.
  const Bytes length = u32BE(headerJson.size());
  prefix.insert(prefix.end(), length.begin(), length.end());
  const ByteView json = asBytes(headerJson);
  prefix.insert(prefix.end(), json.begin(), json.end());
  return prefix;
}

ContainerHeader headerFor(const ContainerWriteOptions& options) {
  const bool nameOk = isValidUtf8(options.name) && isValidUtf8(options.note);
  // Invalid UTF-8 in either text makes the name length 0, so both cases fail as "bad file name",
  // and utf16Length never sees invalid input.
  const std::size_t nameLength = nameOk ? utf16Length(options.name) : 0;
  if (nameLength < 1 || nameLength > MAX_NAME_LENGTH) throw std::runtime_error("bad file name");
  // A longer note would give a container that no reader accepts.
  if (utf16Length(options.note) > MAX_NOTE_LENGTH) throw std::runtime_error("bad note");
  if (options.chunkSize < MIN_CHUNK_SIZE || options.chunkSize > MAX_CHUNK_SIZE) {
    throw std::runtime_error("bad chunk size");
  }
  ContainerHeader header;
  header.name = options.name;
  header.note = options.note;
  header.chunkSize = options.chunkSize;
  return header;
}

ContainerHeader parseHeader(ByteView bytes) {
  nlohmann::ordered_json value;
  try {
    value = nlohmann::ordered_json::parse(utf8Decode(bytes));
  } catch (const nlohmann::json::exception&) {  // syntax, or a number out of range
    throw std::runtime_error("file header is not valid JSON");
  }
  return validateContainerHeader(value);
}

}  // namespace

SecretBytes chunkKey(ByteView fileKey, std::uint64_t index) {
  return hkdf(fileKey, std::nullopt, ByteView(concatBytes(asBytes(CHUNK_KEY_LABEL), u64BE(index))),
              32);
}

Task<ContainerWriteResult> writeContainer(SizedByteSource& source, ContainerWriteOptions options,
                                          ByteSink& sink) {
  requireFileKey(options.fileKey);
  ContainerHeader header = headerFor(options);
  header.size = co_await source.size();
  const std::string headerJson = serializeContainerHeader(header);
  if (headerJson.size() > MAX_HEADER_BYTES) throw std::runtime_error("file header too large");

  const std::uint64_t chunkCount = containerChunkCount(header.size, header.chunkSize);
  // The progress total re-serialises the header, so it equals exactly the bytes the loop below
  // will write.
  HashingWriter out(sink, containerSize(header), options.onProgress);
  co_await out.put(containerPrefix(headerJson));

  for (std::uint64_t index = 0; index < chunkCount; ++index) {
    const std::uint64_t offset = index * header.chunkSize;
    // The last chunk is the remainder. For example, size 2500 with chunk size 1024 gives 3 chunks,
    // and index 2 starts at 2048 with length 452.
    const auto length = static_cast<std::size_t>(std::min(header.chunkSize, header.size - offset));
    // The view is valid only until the next call on the source, so it is encrypted before the next
    // read.
    const ByteView plaintext = co_await source.read(offset, length);
    if (plaintext.size() != length) {
      throw std::runtime_error("short read at offset " + std::to_string(offset));
    }
    GcmOutput sealed = aesGcmEncrypt(chunkKey(options.fileKey, index), plaintext);
    // The record goes out as three pieces (length and IV, ciphertext, tag)
    // so the ciphertext reaches the sink without being copied.
    co_await out.put(concatBytes(u64BE(length), sealed.iv));
    co_await out.put(std::move(sealed.ct));
    co_await out.put(std::move(sealed.tag));
  }
  co_return ContainerWriteResult{std::move(header), chunkCount, out.hexDigest()};
}

Task<ContainerReadResult> readContainer(ByteSource& source, ByteView fileKey, ByteSink& sink,
                                        ContainerProgress onProgress) {
  requireFileKey(fileKey);
  const ByteView prefix = co_await source.read(0, CONTAINER_PREFIX_BYTES);
  if (prefix.size() < CONTAINER_PREFIX_BYTES) throw std::runtime_error("file too short");
  if (!std::equal(CONTAINER_MAGIC.begin(), CONTAINER_MAGIC.end(), prefix.begin())) {
    throw std::runtime_error("bad VRF1 magic");
  }
  if (prefix[4] != CONTAINER_VERSION) throw std::runtime_error("unsupported VRF1 version");
  // The header length sits after the 4 magic bytes and the version byte.
  const std::uint32_t headerLength = readU32BE(prefix, 5);
  // Refused before reading, so a large declared length never causes a large read.
  if (headerLength > MAX_HEADER_BYTES) throw std::runtime_error("file header too large");

  const ByteView headerBytes = co_await source.read(CONTAINER_PREFIX_BYTES, headerLength);
  if (headerBytes.size() < headerLength) throw std::runtime_error("truncated header");
  ContainerHeader header = parseHeader(headerBytes);

  const std::uint64_t chunkCount = containerChunkCount(header.size, header.chunkSize);
  // position is always the next unread offset, which keeps reads strictly forward for sources that
  // cannot seek.
  std::uint64_t position = CONTAINER_PREFIX_BYTES + headerLength;
  std::uint64_t written = 0;
  Sha256 hash;
  for (std::uint64_t index = 0; index < chunkCount; ++index) {
    const ByteView lengthField = co_await source.read(position, CHUNK_LENGTH_BYTES);
    if (lengthField.size() < CHUNK_LENGTH_BYTES) throw std::runtime_error("truncated chunk header");
    const std::uint64_t length = readU64BE(lengthField, 0);
    // Bounding the length here keeps bodyLength below chunk size plus 28, so the size_t cast and
    // the read stay small.
    if (length > header.chunkSize) {
      throw std::runtime_error("chunk longer than declared chunk size");
    }
    position += CHUNK_LENGTH_BYTES;

    // A 452-byte chunk needs a 480-byte body: 12 IV bytes, 452 ciphertext bytes and 16 tag bytes.
    const std::size_t bodyLength =
        static_cast<std::size_t>(length) + CHUNK_IV_BYTES + CHUNK_TAG_BYTES;
    const ByteView body = co_await source.read(position, bodyLength);
    if (body.size() < bodyLength) throw std::runtime_error("truncated chunk body");
    const GcmView sealed{body.first(CHUNK_IV_BYTES),
                         body.subspan(CHUNK_IV_BYTES, static_cast<std::size_t>(length)),
                         body.last(CHUNK_TAG_BYTES)};
    // Decrypted before the next read, because that read may invalidate `body`.
    Bytes plaintext = aesGcmDecrypt(chunkKey(fileKey, index), sealed);
    position += bodyLength;

    hash.update(plaintext);
    co_await sink.write(written, std::move(plaintext));
    written += length;
    if (onProgress) onProgress(written, header.size);
  }
  // Chunks may be shorter than the chunk size, so the sum can differ from the header. For example,
  // size 2500 with three full 1024-byte chunks writes 3072 and fails here, after the sink already
  // holds the bytes.
  if (written != header.size) {
    throw std::runtime_error("decrypted size mismatch: " + std::to_string(written) +
                             " != " + std::to_string(header.size));
  }
  co_return ContainerReadResult{std::move(header), chunkCount, hash.hexDigest()};
}

}  // namespace vorna
