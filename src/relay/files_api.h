#pragma once
// Encrypted file containers on the relay: upload with its describing headers,
// whole or streamed download.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/http_client.h"
#include "relay/relay_json.h"

namespace vorna {

class RelayClient;

struct FileUpload {
  // The container, sent unchanged: bytes, or a stream read as the request goes
  // out.
  std::variant<Bytes, std::unique_ptr<ByteStream>> body;
  // Sent as content-length only when known.
  std::optional<std::uint64_t> contentLength;
  std::string sha256;  // 64 lower-case hex digits of the whole body
  std::string recipient;
  std::string name;  // empty when none
  std::string note;  // empty when none
};

struct StoredFile {
  std::string fileId;
  std::int64_t sizeBytes = 0;
};

struct DownloadedFile {
  Bytes bytes;
  std::optional<std::string> fileName;
  std::optional<std::string> sha256;
};

struct FileDownloadStream {
  std::unique_ptr<ByteStream> stream;  // read by the caller, never timed
  std::optional<std::string> fileName;
  std::optional<std::string> sha256;
  std::optional<std::uint64_t> totalBytes;
};

class FilesApi {
 public:
  explicit FilesApi(RelayClient& client) : client_(client) {}

  Task<StoredFile> upload(FileUpload upload);
  // The files waiting for this account, as the relay lists them.
  Task<std::optional<Json>> pending();
  Task<DownloadedFile> download(std::string fileId);
  // Fails with RelayError "NO_BODY" when the answer carries no body.
  Task<FileDownloadStream> downloadStream(std::string fileId);

 private:
  RelayClient& client_;
};

// The name in a content-disposition value: what follows the first
// "filename=" (one optional opening quote skipped) up to the next quote, ";"
// or the end; at least one character.
std::optional<std::string> fileNameFromContentDisposition(std::string_view value);

// A content-length value as a number, or nothing when it is not one.
std::optional<std::uint64_t> parseContentLength(std::string_view value);

}  // namespace vorna
