/*
 * Sends file containers to the relay and fetches them back, passing every call through the
 * RelayClient. Upload describes the container in x-file headers and may stream its body. Download
 * reads the whole body through requestBinary, while downloadStream hands the open body stream to
 * the caller. Both downloads share fileNameFromContentDisposition for the name, and file ids reach
 * a path only through checkedPathId.
 */
#include "relay/files_api.h"

#include <charconv>

#include "relay/relay_client.h"
#include "relay/url_encoding.h"

namespace vorna {
namespace {

std::string filePath(const std::string& fileId) {
  return "/files/" + checkedPathId(fileId, "file id");
}

}  // namespace

std::optional<std::string> fileNameFromContentDisposition(std::string_view value) {
  constexpr std::string_view kKey = "filename=";
  // Each "filename=" is tried in turn, so a later one is used when an earlier one yields an empty
  // name: 'filename=""; filename=a.bin' gives "a.bin". The match is case-sensitive, so "FILENAME="
  // is not found.
  for (auto at = value.find(kKey); at != std::string_view::npos; at = value.find(kKey, at + 1)) {
    std::string_view rest = value.substr(at + kKey.size());
    if (rest.starts_with('"')) rest.remove_prefix(1);
    // The name stops at the first quote, ";" or the end: 'attachment; filename="a b.txt"' gives "a
    // b.txt". Escaped quotes inside a name are not undone.
    std::string_view name = rest.substr(0, rest.find_first_of("\";"));
    if (!name.empty()) return std::string(name);
  }
  return std::nullopt;
}

// Only spaces and tabs are trimmed, then from_chars must consume every remaining character: "
// 12\t" gives 12, while "12x", "-1", "+5", an empty value or a number beyond the uint64 range give
// nothing.
std::optional<std::uint64_t> parseContentLength(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  std::uint64_t length = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
  if (value.empty() || error != std::errc() || end != value.data() + value.size()) {
    return std::nullopt;
  }
  return length;
}

Task<StoredFile> FilesApi::upload(FileUpload upload) {
  RequestOptions options;
  options.binary = true;
  options.headers = {{"content-type", "application/octet-stream"},
                     {"x-file-sha256", upload.sha256},
                     {"x-file-recipient", upload.recipient},
                     {"x-file-name", upload.name},
                     {"x-file-note", upload.note}};
  if (upload.contentLength) {
    options.headers["content-length"] = std::to_string(*upload.contentLength);
  }
  // The variant holds either bytes or a stream; whichever it holds is moved into the request
  // options.
  if (auto* bytes = std::get_if<Bytes>(&upload.body)) {
    options.body = std::move(*bytes);
  } else {
    options.body = std::move(std::get<std::unique_ptr<ByteStream>>(upload.body));
  }
  auto answer = co_await client_.request("POST", "/files/upload", std::move(options));
  const Json& object = relayjson::object(answer);
  // The answer must carry a "file_id" text and an integer "size_bytes".
  co_return StoredFile{relayjson::text(object, "file_id"),
                       relayjson::integer(object, "size_bytes")};
}

Task<std::optional<Json>> FilesApi::pending() {
  co_return co_await client_.request("GET", "/files/pending");
}

Task<DownloadedFile> FilesApi::download(std::string fileId) {
  HttpResponse response = co_await client_.requestBinary(filePath(fileId));
  DownloadedFile file;
  file.fileName =
      fileNameFromContentDisposition(response.header("content-disposition").value_or(""));
  file.sha256 = response.header("x-file-sha256");
  // SIZE_MAX as the limit passed to readBody puts no size bound on the body, so the whole
  // container is held in memory.
  file.bytes = co_await readBody(response, SIZE_MAX);
  co_return file;
}

// totalBytes stays empty when content-length is absent or not a plain number; the body stream is
// handed over unread.
Task<FileDownloadStream> FilesApi::downloadStream(std::string fileId) {
  RequestOptions options;
  options.binary = true;
  HttpResponse response = co_await client_.raw("GET", filePath(fileId), std::move(options));
  FileDownloadStream download;
  download.fileName =
      fileNameFromContentDisposition(response.header("content-disposition").value_or(""));
  download.sha256 = response.header("x-file-sha256");
  if (auto length = response.header("content-length")) {
    download.totalBytes = parseContentLength(*length);
  }
  // A non-2xx status has already thrown from raw as a RelayError, so this check only meets
  // successful answers.
  if (!response.body) {
    throw RelayError(response.status, "NO_BODY",
                     "Server returned a response without a body stream");
  }
  download.stream = std::move(response.body);
  co_return download;
}

}  // namespace vorna
