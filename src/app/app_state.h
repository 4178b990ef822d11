#pragma once
// The one application state that every view draws from. Values only: the store
// replaces the whole state object on each change, sharing unchanged members.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/conversation.h"

namespace vorna {

struct Me {
  std::string username;
  std::string displayName;
  std::string email;
  bool operator==(const Me&) const = default;
};

struct Toast {
  int64_t id = 0;
  std::string kind;  // "info", "error" or "success"
  std::string title;
  std::optional<std::string> body;
  std::optional<std::string> chatKey;
  bool operator==(const Toast&) const = default;
};

struct Settings {
  std::string theme = "dark";
  bool presenceEnabled = true;
  bool notificationsEnabled = true;
  bool operator==(const Settings&) const = default;
};

struct AppState {
  std::string phase = "boot";  // "boot", "onboarding" or "ready"
  // The account step as the account flow describes it: a "step" tag with the
  // step's own members.
  nlohmann::ordered_json auth = {{"step", "welcome"}};
  std::optional<Me> me;
  ConvoMapPtr convos = std::make_shared<const ConvoMap>();
  std::optional<std::string> activePeer;
  std::vector<Toast> toasts;
  Settings settings;
  std::optional<std::string> selfFingerprint;
  // Demo mode is on: no Messenger, and nothing of the conversations is saved.
  bool demo = false;
};

}  // namespace vorna
