#include "messaging/crypto_store.h"
#include "messaging/session_store.h"

namespace vorna {

Task<std::optional<SessionRecord>> SessionStore::load() {
  auto json = co_await records_.load();
  if (!json) co_return std::nullopt;
  try {
    co_return sessionRecordFromJson(*json);
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}

// A record of the wrong shape counts as unreadable, like one that does not
// parse.
Task<std::optional<CryptoState>> CryptoStore::load() {
  auto json = co_await records_.load();
  if (!json) co_return std::nullopt;
  try {
    co_return cryptoStateFromJson(*json);
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}

}  // namespace vorna
