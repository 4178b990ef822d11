/*
 * Keeps skipped message keys in a list in age order, plus a hash index from (ratchet key, n) to
 * the list nodes. Index keys are views into the entries' own bytes. An index entry must therefore
 * be removed while its list node still exists, as put and erase do before dropping the node.
 */
#include "protocol/skipped_keys.h"

#include <functional>
#include <utility>

namespace vorna {

std::size_t SkippedKeys::IdHash::operator()(const Id& id) const noexcept {
  // The message number is mixed in by multiplication, so one ratchet key with neighbouring numbers
  // spreads across buckets.
  return std::hash<std::string_view>{}(id.ratchetKey) ^ (id.n * 0x9E3779B97F4A7C15ull);
}

void SkippedKeys::put(ByteView ratchetKey, std::uint64_t n, SecretBytes messageKey) {
  if (!entries_.empty() && entries_.size() >= capacity_) {
    const Entry& oldest = entries_.front();
    index_.erase(idOf(oldest.ratchetKey, oldest.n));
    entries_.pop_front();
  }
  insert(ratchetKey, n, std::move(messageKey));
}

void SkippedKeys::restore(ByteView ratchetKey, std::uint64_t n, SecretBytes messageKey) {
  insert(ratchetKey, n, std::move(messageKey));
}

void SkippedKeys::insert(ByteView ratchetKey, std::uint64_t n, SecretBytes messageKey) {
  if (auto held = index_.find(idOf(ratchetKey, n)); held != index_.end()) {
    held->second->messageKey = std::move(messageKey);
    return;
  }
  entries_.push_back({Bytes(ratchetKey.begin(), ratchetKey.end()), n, std::move(messageKey)});
  auto added = std::prev(entries_.end());
  // Keyed by a view of the node's own copy, not of the caller's bytes, so the key lives exactly as
  // long as the entry.
  index_.emplace(idOf(added->ratchetKey, n), added);
}

const SecretBytes* SkippedKeys::find(ByteView ratchetKey, std::uint64_t n) const {
  if (index_.empty()) return nullptr;
  auto held = index_.find(idOf(ratchetKey, n));
  return held == index_.end() ? nullptr : &held->second->messageKey;
}

void SkippedKeys::erase(ByteView ratchetKey, std::uint64_t n) {
  auto held = index_.find(idOf(ratchetKey, n));
  if (held == index_.end()) return;
  auto entry = held->second;
  index_.erase(held);
  entries_.erase(entry);
}

}  // namespace vorna
