/*
 * Turns each store change into a patch for the page by diffing the last state sent against the new
 * one. The constructor subscribes to the store, but nothing is sent until hello delivers a whole
 * state. After that, each notification is diffed against the remembered state, and any non-empty
 * op list goes out with the next version. Conversations and Bubbles are compared by pointer first,
 * so unchanged subtrees cost nothing, while the derived block is rebuilt in full every time.
 */
#include "app/state_mirror.h"

#include <algorithm>

namespace vorna {
namespace {

Json path(std::initializer_list<Json> parts) {
  return Json(parts);
}

void set(Json& ops, Json where, Json value) {
  ops.push_back(Json{{"op", "set"}, {"path", std::move(where)}, {"value", std::move(value)}});
}

void remove(Json& ops, Json where) {
  ops.push_back(Json{{"op", "remove"}, {"path", std::move(where)}});
}

// Compares the JSON forms of the two values and emits a set only when they differ.
void setIfChanged(Json& ops, Json where, const Json& before, Json after) {
  if (before != after) set(ops, std::move(where), std::move(after));
}

template <typename T>
void diffOptional(Json& ops, Json where, const std::optional<T>& before,
                  const std::optional<T>& after) {
  if (before == after) return;
  if (after) {
    set(ops, std::move(where), *after);
  } else {
    remove(ops, std::move(where));
  }
}

// One splice for the changed middle of a list: common head and tail are
// recognised by Bubble identity, so an append is a splice at the end and an
// updated Bubble a one-element splice.
void diffMessages(Json& ops, const std::string& peer, const BubbleList& before,
                  const BubbleList& after) {
  // Worked example: before [A,B,C] and after [A,B',C] give head 1 and tail 1, so one splice at 1
  // deletes 1 and inserts B'. An append to [A,B] gives head 2 and tail 0, so a splice at 2 inserts
  // C.
  size_t head = 0;
  while (head < before.size() && head < after.size() && before[head] == after[head]) ++head;
  size_t tail = 0;
  // The tail scan is bounded by what the head left of each list, so head and tail never overlap
  // and the subtractions cannot wrap below zero.
  while (tail < before.size() - head && tail < after.size() - head &&
         before[before.size() - 1 - tail] == after[after.size() - 1 - tail]) {
    ++tail;
  }
  const size_t removed = before.size() - head - tail;
  Json items = Json::array();
  for (size_t i = head; i < after.size() - tail; ++i) items.push_back(bubbleToJson(*after[i]));
  // Lists holding the same Bubble pointers in the same order produce no op.
  if (removed == 0 && items.empty()) return;
  ops.push_back(Json{{"op", "splice"},
                     {"path", path({"convos", peer, "messages"})},
                     {"start", head},
                     {"deleteCount", removed},
                     {"items", std::move(items)}});
}

void diffConversation(Json& ops, const Conversation& before, const Conversation& after) {
  const std::string& peer = after.peer;
  if (before.peer != after.peer) set(ops, path({"convos", peer, "peer"}), after.peer);
  if (before.messages != after.messages) {
    diffMessages(ops, peer, *before.messages, *after.messages);
  }
  if (before.unread != after.unread) set(ops, path({"convos", peer, "unread"}), after.unread);
  if (before.lastActivity != after.lastActivity) {
    set(ops, path({"convos", peer, "lastActivity"}), after.lastActivity);
  }
  if (before.draft != after.draft) set(ops, path({"convos", peer, "draft"}), after.draft);
  diffOptional(ops, path({"convos", peer, "fingerprint"}), before.fingerprint, after.fingerprint);
}

void diffConvos(Json& ops, const ConvoMap& before, const ConvoMap& after) {
  // Removals come first, then additions and changes; a peer present in only one map gets a whole
  // remove or set.
  for (const auto& [peer, convo] : before) {
    if (!findConvo(after, peer)) remove(ops, path({"convos", peer}));
  }
  for (const auto& [peer, convo] : after) {
    ConversationPtr old = findConvo(before, peer);
    if (!old) {
      set(ops, path({"convos", peer}), conversationToJson(*convo));
    } else if (old != convo) {
      diffConversation(ops, *old, *convo);
    }
  }
}

void diffDerived(Json& ops, const AppState& before, const AppState& after) {
  // Both derived blocks are rebuilt from scratch on every change, so the conversations are sorted
  // twice each time.
  const Json old = derivedToJson(before);
  Json now = derivedToJson(after);
  setIfChanged(ops, path({"derived", "order"}), old["order"], now["order"]);
  for (const auto& [peer, text] : old["previews"].items()) {
    if (!now["previews"].contains(peer)) remove(ops, path({"derived", "previews", peer}));
  }
  for (const auto& [peer, text] : now["previews"].items()) {
    if (!old["previews"].contains(peer) || old["previews"][peer] != text) {
      set(ops, path({"derived", "previews", peer}), text);
    }
  }
  setIfChanged(ops, path({"derived", "unreadTotal"}), old["unreadTotal"], now["unreadTotal"]);
  setIfChanged(ops, path({"derived", "demo"}), old["demo"], now["demo"]);
}

}  // namespace

Json diffStates(const AppState& before, const AppState& after) {
  Json ops = Json::array();
  if (before.phase != after.phase) set(ops, path({"phase"}), after.phase);
  setIfChanged(ops, path({"auth"}), before.auth, after.auth);
  if (before.me != after.me) set(ops, path({"me"}), meToJson(after.me));
  if (before.convos != after.convos) diffConvos(ops, *before.convos, *after.convos);
  if (before.activePeer != after.activePeer) {
    set(ops, path({"activePeer"}), after.activePeer ? Json(*after.activePeer) : Json(nullptr));
  }
  if (before.toasts != after.toasts) {
    Json toasts = Json::array();
    for (const auto& t : after.toasts) toasts.push_back(toastToJson(t));
    set(ops, path({"toasts"}), std::move(toasts));
  }
  if (before.settings != after.settings) {
    set(ops, path({"settings"}), settingsToJson(after.settings));
  }
  if (before.selfFingerprint != after.selfFingerprint) {
    set(ops, path({"selfFingerprint"}),
        after.selfFingerprint ? Json(*after.selfFingerprint) : Json(nullptr));
  }
  diffDerived(ops, before, after);
  return ops;
}

StateMirror::StateMirror(AppStore& store, Sink sink) : store_(store), sink_(std::move(sink)) {
  // The callback's second argument, the previous store state, is ignored; the mirror diffs against
  // what it last sent instead.
  unsubscribe_ = store_.subscribe([this](const StatePtr& next, const StatePtr&) { changed(next); });
}

StateMirror::~StateMirror() {
  // Unsubscribing here keeps the store from calling into a destroyed mirror.
  unsubscribe_();
}

void StateMirror::hello() {
  // The version keeps counting across hellos, so a reloaded page's state message is numbered after
  // any earlier patch.
  sent_ = store_.getState();
  sink_(Json{{"type", "state"}, {"version", ++version_}, {"state", stateToJson(*sent_)}});
}

void StateMirror::changed(const StatePtr& next) {
  // Before the first hello there is nothing to patch against, so changes are dropped.
  if (!sent_) return;
  Json ops = diffStates(*sent_, *next);
  // Advanced even when no ops result, so the next diff starts from the newest state; only sent
  // messages take a version, which keeps the versions consecutive.
  sent_ = next;
  if (ops.empty()) return;
  sink_(Json{{"type", "patch"}, {"version", ++version_}, {"ops", std::move(ops)}});
}

}  // namespace vorna
