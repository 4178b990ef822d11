#pragma once
// The stored CryptoState ("vorna:crypto:v1"), protected at rest, with the one
// operation queue that every read-change-write of it goes through. Messengers
// over the same CryptoStore share that queue, so a Messenger from an earlier
// sign-in finishes its operation before the current one starts.
#include <memory>
#include <optional>

#include "messaging/crypto_state.h"
#include "messaging/operation_queue.h"
#include "messaging/record_store.h"

namespace vorna {

class CryptoStore {
 public:
  CryptoStore(std::shared_ptr<KeyValueBackend> backend, std::shared_ptr<DataProtector> protector,
              std::string key = std::string(kCryptoStateKey))
      : records_(std::move(key), std::move(backend), std::move(protector)) {}

  // Nothing when the record is missing, unreadable or not a crypto record.
  Task<std::optional<CryptoState>> load();
  Task<void> save(const CryptoState& state) { return records_.save(toJson(state)); }
  Task<void> clear() { return records_.clear(); }

  OperationQueue& queue() { return *queue_; }

 private:
  RecordStore records_;
  std::shared_ptr<OperationQueue> queue_ = OperationQueue::create();
};

}  // namespace vorna
