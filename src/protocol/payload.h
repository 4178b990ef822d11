#pragma once
// What a ratchet message carries: a small versioned JSON object that says what
// happened (a text, a file, or a change to an earlier message). A received
// payload keeps every field it came with, in its order; the accessors read
// the known ones and answer nothing for a field that is missing or of the
// wrong type.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "crypto/bytes.h"

namespace vorna {

inline constexpr int PAYLOAD_VERSION = 1;

// The reference to an uploaded file inside a file payload.
struct FileDescriptor {
  std::string id;  // the relay's identifier of the uploaded container
  std::string name;
  std::uint64_t size = 0;  // plaintext bytes
  std::string sha256;      // lower-case hex digest of the container as uploaded
  std::string key;         // the 32-byte file key, standard base64 with padding
  std::optional<std::string> mime;
  std::optional<std::string> note;

  // Keys in the order of the fields; absent mime and note are left out.
  nlohmann::ordered_json toJson() const;
  // Nothing when a required field is missing or of the wrong type; a mime or
  // note that is not text counts as absent.
  static std::optional<FileDescriptor> fromJson(const nlohmann::ordered_json& value);
  bool operator==(const FileDescriptor&) const = default;
};

class Payload {
 public:
  // Takes the object as it is (std::invalid_argument for a non-object).
  explicit Payload(nlohmann::ordered_json object);

  // "" when the type is missing or not text.
  std::string type() const;
  std::optional<std::string> id() const;
  // An integral number of milliseconds.
  std::optional<std::int64_t> ts() const;
  std::optional<std::string> text() const;
  std::optional<std::string> ref() const;
  std::optional<FileDescriptor> file() const;

  const nlohmann::ordered_json& json() const { return object_; }
  bool operator==(const Payload&) const = default;

 private:
  std::optional<std::string> textField(const char* key) const;

  nlohmann::ordered_json object_;
};

// What the client sends, keys in the order v, id, ts, type, then text or file.
Payload makeTextPayload(std::string id, std::int64_t ts, std::string text);
Payload makeFilePayload(std::string id, std::int64_t ts, const FileDescriptor& file);

// The UTF-8 bytes of the JSON text (fails with "payload text is not valid
// UTF-8" for a field that is not).
Bytes encodePayload(const Payload& payload);
// Strict UTF-8 (one leading byte-order mark dropped) and JSON; fails with
// "invalid UTF-8", "payload is not valid JSON", "unsupported payload version"
// or "unknown payload type: <type>".
Payload decodePayload(ByteView bytes);

}  // namespace vorna
