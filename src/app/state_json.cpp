/*
 * Converts the application state into the JSON the page's mirror holds, one function per member
 * type. Optional struct members are left out when absent, while me, activePeer and selfFingerprint
 * become explicit nulls. The state mirror builds its set ops with these same functions, so a
 * patched mirror matches a freshly serialised one. The derived block is computed from the
 * conversation map on each call rather than stored.
 */
#include "app/state_json.h"

namespace vorna {
namespace {

// Omits the member entirely when empty, so the page can tell absent from present.
template <typename T>
void putIf(Json& out, const char* name, const std::optional<T>& value) {
  if (value) out[name] = *value;
}

Json transferToJson(const Transfer& t) {
  return Json{{"phase", t.phase}, {"done", t.done}, {"total", t.total}};
}

}  // namespace

Json fileToJson(const FileDescriptor& file) {
  Json out{{"id", file.id},
           {"name", file.name},
           {"size", file.size},
           {"sha256", file.sha256},
           {"key", file.key}};
  putIf(out, "mime", file.mime);
  putIf(out, "note", file.note);
  return out;
}

Json bubbleToJson(const Bubble& b) {
  Json out{{"id", b.id}, {"direction", b.direction}, {"kind", b.kind}, {"ts", b.ts}};
  putIf(out, "text", b.text);
  if (b.file) out["file"] = fileToJson(*b.file);
  putIf(out, "sendStatus", b.sendStatus);
  putIf(out, "sendError", b.sendError);
  if (b.transfer) out["transfer"] = transferToJson(*b.transfer);
  if (b.download) {
    Json d{{"state", b.download->state}};
    if (b.download->progress) d["progress"] = transferToJson(*b.download->progress);
    putIf(d, "error", b.download->error);
    out["download"] = std::move(d);
  }
  return out;
}

Json conversationToJson(const Conversation& c) {
  Json messages = Json::array();
  for (const auto& b : *c.messages) messages.push_back(bubbleToJson(*b));
  Json out{{"peer", c.peer},
           {"messages", std::move(messages)},
           {"unread", c.unread},
           {"lastActivity", c.lastActivity},
           {"draft", c.draft}};
  putIf(out, "fingerprint", c.fingerprint);
  return out;
}

Json toastToJson(const Toast& t) {
  Json out{{"id", t.id}, {"kind", t.kind}, {"title", t.title}};
  putIf(out, "body", t.body);
  putIf(out, "chatKey", t.chatKey);
  return out;
}

Json settingsToJson(const Settings& s) {
  return Json{{"theme", s.theme},
              {"presenceEnabled", s.presenceEnabled},
              {"notificationsEnabled", s.notificationsEnabled}};
}

// A missing user becomes JSON null, the same value diffStates sends when me changes.
Json meToJson(const std::optional<Me>& me) {
  if (!me) return nullptr;
  return Json{{"username", me->username}, {"displayName", me->displayName}, {"email", me->email}};
}

Json derivedToJson(const AppState& state) {
  Json order = Json::array();
  // Order comes from sortedConversations, while previews follow the map's own first-stored order
  // as object keys.
  for (const auto& convo : sortedConversations(*state.convos)) order.push_back(convo->peer);
  Json previews = Json::object();
  for (const auto& [peer, convo] : *state.convos) previews[peer] = previewText(*convo);
  return Json{{"order", std::move(order)},
              {"previews", std::move(previews)},
              {"unreadTotal", unreadTotal(*state.convos)},
              {"demo", state.demo}};
}

Json stateToJson(const AppState& state) {
  Json convos = Json::object();
  // Keys are peer usernames in first-stored order; ordered_json keeps that insertion order in the
  // output.
  for (const auto& [peer, convo] : *state.convos) convos[peer] = conversationToJson(*convo);
  Json toasts = Json::array();
  for (const auto& t : state.toasts) toasts.push_back(toastToJson(t));
  // activePeer and selfFingerprint are written as null instead of being left out, matching how
  // diffStates sets them.
  Json out{
      {"phase", state.phase},
      {"auth", state.auth},
      {"me", meToJson(state.me)},
      {"convos", std::move(convos)},
      {"activePeer", state.activePeer ? Json(*state.activePeer) : Json(nullptr)},
      {"toasts", std::move(toasts)},
      {"settings", settingsToJson(state.settings)},
      {"selfFingerprint", state.selfFingerprint ? Json(*state.selfFingerprint) : Json(nullptr)},
      {"derived", derivedToJson(state)}};
  return out;
}

}  // namespace vorna
