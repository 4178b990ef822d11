#pragma once
// The "VRF1" file container: the writer that turns a byte source into a
// container on a byte sink, and the reader that checks and decrypts one.
// Both go chunk by chunk, so memory stays at about one chunk whatever the
// file's size, and both hash as they go. Layout: container_format.md.
#include <cstdint>
#include <functional>
#include <string>

#include "crypto/secret.h"
#include "files/byte_source.h"
#include "files/container_header.h"

namespace vorna {

// Called after each write to the sink with the bytes written so far and the
// total the operation will write.
using ContainerProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

struct ContainerWriteOptions {
  std::string name;  // 1 to 255 UTF-16 code units of valid UTF-8
  std::string note;  // at most 4096 code units; empty when there is none
  ByteView fileKey;  // 32 bytes, borrowed for the call
  std::uint64_t chunkSize = DEFAULT_CHUNK_SIZE;  // 1024 to 16777216
  // Reports container bytes written against containerSize of the header.
  ContainerProgress onProgress;
};

struct ContainerWriteResult {
  ContainerHeader header;
  std::uint64_t chunkCount = 0;
  std::string sha256;  // of every byte written, lower-case hex
};

struct ContainerReadResult {
  ContainerHeader header;  // as parsed, other members kept
  std::uint64_t chunkCount = 0;
  std::string plaintextSha256;  // lower-case hex
};

// Writes the container of `source` to `sink`, reading, encrypting and writing
// one chunk before the next is read. Fails with "file key must be 32 bytes",
// "bad file name", "bad note", "bad chunk size", "file header too large" or
// "short read at offset <n>"; failures of the source, the sink and the
// random source pass through. What was written stays in the sink.
Task<ContainerWriteResult> writeContainer(SizedByteSource& source, ContainerWriteOptions options,
                                          ByteSink& sink);

// Checks and decrypts a container, reading `source` strictly forward (so a
// StreamReader can feed it) and nothing after the last chunk the header
// implies; writes the plaintext to `sink`. `onProgress` reports plaintext
// bytes written against the header's `size`. Fails with the texts listed in
// container_format.md; a chunk that does not authenticate fails with "AES-GCM
// authentication failed". What was written stays in the sink; the caller
// discards it.
Task<ContainerReadResult> readContainer(ByteSource& source, ByteView fileKey, ByteSink& sink,
                                        ContainerProgress onProgress = {});

// The key of chunk `index`: HKDF-SHA-256 of the file key, no salt, info
// "vrn:file-chunk-v1" followed by the index as 64-bit big-endian, 32 bytes.
SecretBytes chunkKey(ByteView fileKey, std::uint64_t index);

}  // namespace vorna
