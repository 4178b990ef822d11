#include "relay/api_base.h"

namespace vorna {
namespace {

// Leading and trailing white space, then every trailing "/", removed; nothing
// when that leaves no text.
std::optional<std::string> cleanedUrl(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  constexpr const char* kSpace = " \t\n\v\f\r";
  auto begin = value->find_first_not_of(kSpace);
  if (begin == std::string::npos) return std::nullopt;
  auto end = value->find_last_not_of(kSpace);
  std::string url = value->substr(begin, end - begin + 1);
  while (!url.empty() && url.back() == '/') url.pop_back();
  if (url.empty()) return std::nullopt;
  return url;
}

}  // namespace

const std::string& productionRelayUrl() {
  static const std::string url = VORNA_PRODUCTION_RELAY_URL;
  return url;
}

Task<std::string> ApiBaseChoice::resolve(KeyValueBackend& settings, ApiBaseInputs inputs) {
  if (chosen_) co_return *chosen_;
  std::optional<std::string> url = cleanedUrl(inputs.override);
  if (!url) {
    std::optional<std::string> stored;
    try {
      stored = co_await settings.get("vorna.apiBase");
    } catch (const std::exception&) {
      // Unreadable storage: as if nothing were set.
    }
    url = cleanedUrl(stored);
  }
  if (!url) url = inputs.inDesktopShell ? productionRelayUrl() : "http://127.0.0.1:8080";
  // A second caller may have chosen while the setting was read.
  if (!chosen_) chosen_ = *url;
  co_return *chosen_;
}

Task<std::string> resolveApiBase(KeyValueBackend& settings, ApiBaseInputs inputs) {
  static ApiBaseChoice processChoice;
  co_return co_await processChoice.resolve(settings, std::move(inputs));
}

}  // namespace vorna
