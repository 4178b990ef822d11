/*
 * Builds, serializes and parses the JSON payloads that ratchet messages carry. Objects are
 * ordered_json, so fields keep insertion order: v, id, ts and type, then the field for the kind.
 * decodePayload is the strict gate. It requires JSON text, an object, version 1 and a known type
 * before wrapping the object. The Payload accessors are lenient and return nothing for a missing
 * or wrongly typed field. FileDescriptor converts file metadata to and from the nested file
 * object.
 */
#include "protocol/payload.h"

#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "crypto/encoding.h"

namespace vorna {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::array<std::string_view, 5> kPayloadTypes = {"text", "file", "read", "delete",
                                                           "edit"};

std::optional<std::string> textAt(const Json& object, const char* key) {
  auto field = object.find(key);
  if (field == object.end() || !field->is_string()) return std::nullopt;
  return field->get<std::string>();
}

bool isVersionOne(const Json& value) {
  // The values 1, 1.0 and an unsigned 1 all pass; 2, the string "1" and true do not.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() == 1;
  if (value.is_number_integer()) return value.get<std::int64_t>() == 1;
  if (value.is_number_float()) return value.get<double>() == 1.0;
  return false;
}

bool isKnownType(const Json& type) {
  if (!type.is_string()) return false;
  const auto& name = type.get_ref<const std::string&>();
  for (std::string_view known : kPayloadTypes) {
    if (name == known) return true;
  }
  return false;
}

// The type as the error names it: a text as it is, anything else as JSON.
std::string describeType(const Json& object) {
  auto type = object.find("type");
  // A missing type is reported as "undefined", a number 3 as "3", and an array as its JSON text.
  if (type == object.end()) return "undefined";
  if (type->is_string()) return type->get<std::string>();
  return type->dump();
}

Json basePayload(std::string id, std::int64_t ts, std::string_view type) {
  Json object = Json::object();
  object["v"] = PAYLOAD_VERSION;
  object["id"] = std::move(id);
  object["ts"] = ts;
  object["type"] = type;
  return object;
}

}  // namespace

Json FileDescriptor::toJson() const {
  Json object = Json::object();
  object["id"] = id;
  object["name"] = name;
  object["size"] = size;
  object["sha256"] = sha256;
  object["key"] = key;
  if (mime) object["mime"] = *mime;
  if (note) object["note"] = *note;
  return object;
}

std::optional<FileDescriptor> FileDescriptor::fromJson(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto size = value.find("size");
  // A size of -1 or 1.5 rejects the whole descriptor. mime and note are optional and are dropped
  // when they are not strings.
  if (size == value.end() || !size->is_number_unsigned()) return std::nullopt;
  auto id = textAt(value, "id");
  auto name = textAt(value, "name");
  auto sha256 = textAt(value, "sha256");
  auto key = textAt(value, "key");
  if (!id || !name || !sha256 || !key) return std::nullopt;
  return FileDescriptor{std::move(*id),       std::move(*name), size->get<std::uint64_t>(),
                        std::move(*sha256),   std::move(*key),  textAt(value, "mime"),
                        textAt(value, "note")};
}

Payload::Payload(Json object) : object_(std::move(object)) {
  // Every Payload holds an object, so the accessors' find calls never run on an array or a scalar.
  if (!object_.is_object()) throw std::invalid_argument("a payload is a JSON object");
}

std::optional<std::string> Payload::textField(const char* key) const {
  return textAt(object_, key);
}

std::string Payload::type() const {
  // A missing or non-string type gives the empty string, which matches no known type.
  return textField("type").value_or("");
}
std::optional<std::string> Payload::id() const {
  return textField("id");
}
std::optional<std::string> Payload::text() const {
  return textField("text");
}
std::optional<std::string> Payload::ref() const {
  return textField("ref");
}

std::optional<std::int64_t> Payload::ts() const {
  auto field = object_.find("ts");
  if (field == object_.end()) return std::nullopt;
  // The library counts unsigned numbers as integers too, so this branch must exclude them;
  // negative values land here.
  if (field->is_number_integer() && !field->is_number_unsigned()) {
    return field->get<std::int64_t>();
  }
  if (field->is_number_unsigned()) {
    const auto value = field->get<std::uint64_t>();
    // A value above 2^63-1, such as 9223372036854775808, cannot fit and yields nothing rather than
    // wrapping.
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(value);
  }
  if (field->is_number_float()) {
    const double value = field->get<double>();
    // Within +-2^63 and without a fraction.
    if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < 9.2e18) {
      return static_cast<std::int64_t>(value);
    }
  }
  return std::nullopt;
}

std::optional<FileDescriptor> Payload::file() const {
  auto field = object_.find("file");
  if (field == object_.end()) return std::nullopt;
  // A file field that is present but malformed gives nullopt, the same as an absent one.
  return FileDescriptor::fromJson(*field);
}

Payload makeTextPayload(std::string id, std::int64_t ts, std::string text) {
  Json object = basePayload(std::move(id), ts, "text");
  object["text"] = std::move(text);
  return Payload(std::move(object));
}

Payload makeFilePayload(std::string id, std::int64_t ts, const FileDescriptor& file) {
  Json object = basePayload(std::move(id), ts, "file");
  object["file"] = file.toJson();
  return Payload(std::move(object));
}

Bytes encodePayload(const Payload& payload) {
  try {
    // dump throws type_error when a string holds invalid UTF-8; that error becomes a runtime_error
    // with a fixed message.
    return toBytes(payload.json().dump());
  } catch (const nlohmann::json::type_error&) {
    throw std::runtime_error("payload text is not valid UTF-8");
  }
}

Payload decodePayload(ByteView bytes) {
  const std::string text = utf8Decode(bytes);
  Json object = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (object.is_discarded()) throw std::runtime_error("payload is not valid JSON");
  // Valid JSON that is not an object, such as [1], is reported as an unsupported version.
  if (!object.is_object()) throw std::runtime_error("unsupported payload version");
  auto version = object.find("v");
  if (version == object.end() || !isVersionOne(*version)) {
    throw std::runtime_error("unsupported payload version");
  }
  auto type = object.find("type");
  if (type == object.end() || !isKnownType(*type)) {
    throw std::runtime_error("unknown payload type: " + describeType(object));
  }
  return Payload(std::move(object));
}

}  // namespace vorna
