#pragma once
// One JSON record stored whole under one storage key. Records that hold
// secrets go through a DataProtector, so their text never reaches storage in
// the clear.
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/data_protector.h"
#include "platform/key_value_backend.h"
#include "platform/task.h"

namespace vorna {

class RecordStore {
 public:
  // Without a protector the record is stored as plain JSON text.
  RecordStore(std::string key, std::shared_ptr<KeyValueBackend> backend,
              std::shared_ptr<DataProtector> protector);

  const std::string& key() const { return key_; }

  // The record, or nothing when the key holds nothing, empty text, text that
  // does not parse, or a protected value that cannot be opened. A protected
  // store that finds plain JSON returns it and rewrites it protected at once.
  Task<std::optional<nlohmann::ordered_json>> load();

  // Replaces the stored record with this one, whole. A failure (storage or
  // protection) fails the call and leaves the previous record in place.
  Task<void> save(nlohmann::ordered_json record);

  Task<void> clear();

 private:
  std::string key_;
  std::shared_ptr<KeyValueBackend> backend_;
  std::shared_ptr<DataProtector> protector_;
};

// The storage keys of the client's records.
inline constexpr std::string_view kSessionRecordKey = "vorna:session:v1";
inline constexpr std::string_view kCryptoStateKey = "vorna:crypto:v1";
inline constexpr std::string_view kConversationsKey = "vorna:convos:v1";

}  // namespace vorna
