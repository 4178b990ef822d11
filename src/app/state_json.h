#pragma once
// The state as the page's mirror sees it: the store's members by their names,
// absent optional members left out, plus the values the core derives for the
// views (chat-list order, previews, unread total, demo flag).
#include <nlohmann/json.hpp>

#include "app/app_state.h"

namespace vorna {

using Json = nlohmann::ordered_json;

Json fileToJson(const FileDescriptor& file);
Json bubbleToJson(const Bubble& bubble);
Json conversationToJson(const Conversation& convo);
Json toastToJson(const Toast& toast);
Json settingsToJson(const Settings& settings);
Json meToJson(const std::optional<Me>& me);
Json derivedToJson(const AppState& state);
Json stateToJson(const AppState& state);

}  // namespace vorna
