#pragma once
// The stored SessionRecord ("vorna:session:v1"), protected at rest.
#include <memory>
#include <optional>

#include "messaging/record_store.h"
#include "messaging/session_record.h"

namespace vorna {

class SessionStore {
 public:
  SessionStore(std::shared_ptr<KeyValueBackend> backend, std::shared_ptr<DataProtector> protector,
               std::string key = std::string(kSessionRecordKey))
      : records_(std::move(key), std::move(backend), std::move(protector)) {}

  // Nothing when the record is missing, unreadable or not a session record.
  Task<std::optional<SessionRecord>> load();
  Task<void> save(const SessionRecord& record) { return records_.save(toJson(record)); }
  Task<void> clear() { return records_.clear(); }

 private:
  RecordStore records_;
};

}  // namespace vorna
