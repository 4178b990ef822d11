// Encrypted file containers: streamed to disk on upload, streamed to the one
// recipient on download, deleted once that download completed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "server/encoding.h"
#include "server/routes.h"
#include "server/security.h"
#include "server/validation.h"

namespace vorna::relay {
namespace {

constexpr std::size_t kMaxFileName = 1024;
constexpr std::size_t kMaxFileNote = 4096;
// Caps each read buffer of the download stream at 256 KiB, whatever length the server asks for.
constexpr std::size_t kDownloadPiece = 256 * 1024;

// A header value kept as text; it must be UTF-8 so it can go back out as JSON.
std::string headerText(const httplib::Request& req, const char* name, std::size_t maxBytes) {
  auto value = req.get_header_value(name);
  if (value.size() > maxBytes) throw validationFailed(std::string(name) + " is too long.");
  if (!utf16Length(value)) throw validationFailed(std::string(name) + " must be UTF-8 text.");
  return value;
}

// attachment; filename="<ASCII stand-in>"; filename*=UTF-8''<percent-encoded>
// The quoted name holds no quote, backslash, semicolon, slash, control or
// non-ASCII byte, so it cannot end the parameter early or name a folder.
std::string contentDisposition(const std::string& name) {
  if (name.empty()) return "attachment";
  std::string plain;
  for (unsigned char c : name) {
    bool safe = c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != ';' && c != '/' && c != '%';
    plain.push_back(safe ? static_cast<char>(c) : '_');
  }
  return "attachment; filename=\"" + plain + "\"; filename*=UTF-8''" + percentEncode(name);
}

ApiError tooLarge(const RelayContext& ctx) {
  return ApiError(413, "FILE_TOO_LARGE",
                  "The file is larger than the relay accepts (" +
                      std::to_string(ctx.options.maxFileBytes) + " bytes).");
}

Json fileJson(const FileRecord& f) {
  Json out;
  out["file_id"] = f.id;
  out["sender_username"] = f.senderUsername;
  out["name"] = f.name;
  out["note"] = f.note;
  out["size_bytes"] = f.sizeBytes;
  out["sha256"] = f.sha256;
  out["created_at"] = f.createdAt;
  return out;
}

void upload(RelayContext& ctx, const httplib::Request& req, httplib::Response& res,
            const httplib::ContentReader& reader) {
  // Refusals come before the body is read, so the connection cannot be reused.
  res.set_header("Connection", "close");
  auto caller = authenticate(ctx, req);
  // The declared digest must be 64 lowercase hex digits after normalizing, because it is later
  // compared as text with the computed digest.
  auto declaredHash = normalizeIdentifier(req.get_header_value("X-File-Sha256"));
  if (!isLowerHex(declaredHash, 64)) {
    throw validationFailed("x-file-sha256 must be 64 hex digits.");
  }
  auto recipient =
      ctx.store.userByUsername(normalizeIdentifier(req.get_header_value("X-File-Recipient")));
  // A disabled recipient gets the same 404 as an unknown one.
  if (!recipient || recipient->disabled) {
    throw ApiError(404, "USER_NOT_FOUND", "No user with that username.");
  }
  auto name = headerText(req, "X-File-Name", kMaxFileName);
  auto note = headerText(req, "X-File-Note", kMaxFileNote);
  // A declared Content-Length over the limit is refused before any byte is stored. Bodies without
  // it are checked piece by piece below.
  if (req.has_header("Content-Length") &&
      req.get_header_value<std::uint64_t>("Content-Length") > ctx.options.maxFileBytes) {
    throw tooLarge(ctx);
  }

  FileRecord record;
  record.id = newId();
  // Creates the .part file on disk. Any throw before commit leaves it to the destructor to remove.
  IncomingFile incoming(ctx.vault, record.id);
  bool exceeded = false;
  bool failedToStore = false;
  // The reader stops as soon as the callback returns false. The two flags record why, so the right
  // error is raised after it returns.
  bool complete = reader([&](const char* data, std::size_t length) {
    // For example, with a limit of 100, 60 bytes already stored and a 50-byte piece, 110 > 100
    // stops the upload with 413.
    if (incoming.size() + length > ctx.options.maxFileBytes) {
      exceeded = true;
      return false;
    }
    try {
      incoming.write({reinterpret_cast<const std::uint8_t*>(data), length});
    } catch (const std::exception&) {
      failedToStore = true;
      return false;
    }
    return true;
  });
  // These are checked before `complete`, because stopping on purpose also makes the reader report
  // an incomplete body.
  if (exceeded) throw tooLarge(ctx);
  if (failedToStore) throw ApiError(507, "STORAGE_FULL", "The relay could not store the file.");
  if (!complete) throw validationFailed("The upload was cut off.");
  if (incoming.size() == 0) throw validationFailed("The file is empty.");
  if (incoming.sha256Hex() != declaredHash) {
    throw ApiError(400, "HASH_MISMATCH", "The received bytes do not match x-file-sha256.");
  }
  // The container is committed before the record is added. If adding the record throws, the
  // committed file is removed so no file exists without a record.
  incoming.commit();
  record.senderId = caller.user.id;
  record.recipientId = recipient->id;
  record.name = name;
  record.note = note;
  record.sha256 = declaredHash;
  record.sizeBytes = static_cast<std::int64_t>(incoming.size());
  record.createdAt = nowMs();
  try {
    ctx.store.addFile(record);
  } catch (...) {
    ctx.vault.remove(record.id);
    throw;
  }
  // The body was read in full on success, so the connection may be kept open.
  res.headers.erase("Connection");
  sendJson(res, 200, Json{{"file_id", record.id}, {"size_bytes", record.sizeBytes}});
}

void download(RelayContext& ctx, const httplib::Request& req, httplib::Response& res) {
  auto caller = authenticate(ctx, req);
  auto id = req.matches[1].str();
  // Ids that are not 32 lowercase hex digits never reach the store or the vault; `pathFor` would
  // throw on them and give a 500 instead of a 404.
  auto record = isLowerHex(id, 32) ? ctx.store.file(id) : std::nullopt;
  auto notFound = [] { return ApiError(404, "FILE_NOT_FOUND", "No such file for you."); };
  // A file meant for someone else gets the same 404 as a missing one, so a caller cannot learn
  // which ids exist.
  if (!record || record->recipientId != caller.user.id) throw notFound();
  int fd = ::open(ctx.vault.pathFor(id).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw notFound();
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    ::close(fd);
    throw notFound();
  }
  // The length sent comes from the file on disk, not from the stored sizeBytes.
  auto size = static_cast<std::size_t>(info.st_size);
  res.status = 200;
  res.set_header("X-File-Sha256", record->sha256);
  res.set_header("Content-Disposition", contentDisposition(record->name));
  // The descriptor belongs to these two callbacks from here on. Only the release callback closes
  // it.
  res.set_content_provider(
      size, "application/octet-stream",
      [fd](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        std::vector<char> buffer(std::min(length, kDownloadPiece));
        // pread reads at the requested offset without moving a shared file position. A read of
        // zero or less ends the stream as a failure.
        auto n = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
        if (n <= 0) return false;
        return sink.write(buffer.data(), static_cast<std::size_t>(n));
      },
      [fd, id, &ctx](bool success) {
        ::close(fd);
        // Delivered whole: the container has done its job.
        if (success && ctx.store.removeFile(id)) ctx.vault.remove(id);
      });
}

}  // namespace

// Every handler keeps a reference to ctx, so ctx must outlive the server.
void addFileRoutes(httplib::Server& server, RelayContext& ctx) {
  server.Post("/files/upload", [&ctx](const httplib::Request& req, httplib::Response& res,
                                      const httplib::ContentReader& reader) {
    answer(res, [&] { upload(ctx, req, res, reader); });
  });

  server.Get("/files/pending", [&ctx](const httplib::Request& req, httplib::Response& res) {
    answer(res, [&] {
      auto caller = authenticate(ctx, req);
      Json list = Json::array();
      for (const auto& f : ctx.store.pendingFiles(caller.user.id)) list.push_back(fileJson(f));
      sendJson(res, 200, Json{{"files", list}});
    });
  });

  // Any single path segment is captured as the id, and download decides whether it is one.
  server.Get(R"(/files/([^/]+))", [&ctx](const httplib::Request& req, httplib::Response& res) {
    answer(res, [&] { download(ctx, req, res); });
  });
}

}  // namespace vorna::relay
