#include "messaging/record_store.h"

#include "crypto/secret.h"

namespace vorna {
namespace {

// The record's JSON text, wiped when it goes away: it holds keys and tokens.
class PlainText {
 public:
  explicit PlainText(std::string text) : text_(std::move(text)) {}
  ~PlainText() { secureWipe(text_.data(), text_.size()); }
  PlainText(const PlainText&) = delete;
  PlainText& operator=(const PlainText&) = delete;
  const std::string& get() const { return text_; }

 private:
  std::string text_;
};

std::optional<nlohmann::ordered_json> parse(const std::string& text) {
  auto value = nlohmann::ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace

RecordStore::RecordStore(std::string key, std::shared_ptr<KeyValueBackend> backend,
                         std::shared_ptr<DataProtector> protector)
    : key_(std::move(key)), backend_(std::move(backend)), protector_(std::move(protector)) {}

Task<std::optional<nlohmann::ordered_json>> RecordStore::load() {
  auto stored = co_await backend_->get(key_);
  if (!stored || stored->empty()) co_return std::nullopt;
  if (!protector_) co_return parse(*stored);

  if (!looksProtected(*stored)) {
    // Plain JSON written by a build without protection: read it, and seal it
    // at once. When sealing fails the record is still returned; the next
    // save seals it.
    auto record = parse(*stored);
    if (record) {
      try {
        co_await save(*record);
      } catch (const std::exception&) {
      }
    }
    co_return record;
  }

  std::optional<std::string> opened;
  try {
    opened = protector_->unprotect(*stored, key_);
  } catch (const std::exception&) {
    // No master key to open it with: unreadable, like a foreign seal.
    co_return std::nullopt;
  }
  if (!opened) co_return std::nullopt;
  PlainText text(std::move(*opened));
  co_return parse(text.get());
}

Task<void> RecordStore::save(nlohmann::ordered_json record) {
  PlainText text(record.dump());
  if (!protector_) {
    co_await backend_->set(key_, text.get());
    co_return;
  }
  std::string sealed = protector_->protect(text.get(), key_);
  co_await backend_->set(key_, std::move(sealed));
}

Task<void> RecordStore::clear() {
  co_await backend_->remove(key_);
}

}  // namespace vorna
