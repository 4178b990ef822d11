#pragma once
// The message keys of messages that have not arrived yet, oldest first.
// Identified by (ratchet key of their chain, message number). Inserting an
// identifier that is already held replaces its key in place, keeping its age;
// when the store is full the oldest key goes first.
#include <cstddef>
#include <cstdint>
#include <list>
#include <string_view>
#include <unordered_map>

#include "crypto/bytes.h"
#include "crypto/secret.h"

namespace vorna {

class SkippedKeys {
 public:
  struct Entry {
    Bytes ratchetKey;
    std::uint64_t n = 0;
    SecretBytes messageKey;
  };
  using const_iterator = std::list<Entry>::const_iterator;

  explicit SkippedKeys(std::size_t capacity) : capacity_(capacity) {}
  SkippedKeys(SkippedKeys&&) noexcept = default;
  SkippedKeys& operator=(SkippedKeys&&) noexcept = default;
  SkippedKeys(const SkippedKeys&) = delete;
  SkippedKeys& operator=(const SkippedKeys&) = delete;

  // Evicts the oldest entry when `capacity` or more are held, then inserts.
  void put(ByteView ratchetKey, std::uint64_t n, SecretBytes messageKey);
  // Inserts without eviction (restoring a stored session as it was).
  void restore(ByteView ratchetKey, std::uint64_t n, SecretBytes messageKey);
  // The key stored under the identifier, or null.
  const SecretBytes* find(ByteView ratchetKey, std::uint64_t n) const;
  void erase(ByteView ratchetKey, std::uint64_t n);

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

 private:
  // Looks at the bytes of an entry (or of a lookup's argument) without owning them.
  struct Id {
    std::string_view ratchetKey;
    std::uint64_t n;
    bool operator==(const Id&) const = default;
  };
  struct IdHash {
    std::size_t operator()(const Id& id) const noexcept;
  };
  static Id idOf(ByteView ratchetKey, std::uint64_t n) { return {asText(ratchetKey), n}; }

  void insert(ByteView ratchetKey, std::uint64_t n, SecretBytes messageKey);

  std::size_t capacity_;
  std::list<Entry> entries_;  // age order; list nodes never move, so Ids stay valid
  std::unordered_map<Id, std::list<Entry>::iterator, IdHash> index_;
};

}  // namespace vorna
