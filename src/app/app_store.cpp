/*
 * A copy-on-write state container. Every action goes through setState, which copies the current
 * AppState, lets a lambda edit the copy, and on true swaps the copy in and calls each listener
 * with the new and old pointers. The copy shares the conversation map with the old state, so the
 * conversation actions replace s.convos with a fresh map from withConvo rather than editing the
 * shared one, which leaves earlier snapshots unchanged. Subscribers live in a shared vector, and
 * each unsubscribe function holds only a weak pointer to it.
 */
#include "app/app_store.h"

#include <algorithm>

namespace vorna {

// The store starts from a default-constructed AppState and an empty subscriber list.
AppStore::AppStore(Clock clock)
    : clock_(std::move(clock)),
      state_(std::make_shared<const AppState>()),
      subscribers_(std::make_shared<std::vector<Subscriber>>()) {}

void AppStore::setState(const std::function<bool(AppState&)>& change) {
  auto next = std::make_shared<AppState>(*state_);
  if (!change(*next)) return;
  // The old state is kept alive here so that listeners can still compare against it.
  StatePtr previous = std::move(state_);
  state_ = std::move(next);
  // A copy, so that a listener may subscribe or unsubscribe while being called.
  const auto subscribers = *subscribers_;
  // state_ is already replaced at this point, so a listener that calls getState sees the new
  // state.
  for (const auto& subscriber : subscribers) subscriber.listener(state_, previous);
}

std::function<void()> AppStore::subscribe(Listener listener) {
  // Ids are never reused, so an unsubscribe function removes only its own entry, and calling it a
  // second time removes nothing.
  const int64_t id = nextSubscriberId_++;
  subscribers_->push_back({id, std::move(listener)});
  // Only a weak pointer is captured, so calling the returned function after the store is destroyed
  // does nothing.
  std::weak_ptr<std::vector<Subscriber>> list = subscribers_;
  return [list, id] {
    if (auto subscribers = list.lock()) {
      std::erase_if(*subscribers, [id](const Subscriber& s) { return s.id == id; });
    }
  };
}

void AppStore::setPhase(std::string phase) {
  setState([&](AppState& s) {
    s.phase = std::move(phase);
    return true;
  });
}

void AppStore::setAuth(nlohmann::ordered_json step) {
  setState([&](AppState& s) {
    s.auth = std::move(step);
    return true;
  });
}

void AppStore::setMe(std::optional<Me> me) {
  setState([&](AppState& s) {
    s.me = std::move(me);
    return true;
  });
}

void AppStore::setConvo(const std::string& peer, ConversationPtr convo) {
  setState([&](AppState& s) {
    s.convos = withConvo(*s.convos, peer, std::move(convo));
    return true;
  });
}

// A missing conversation is created with now(). If the updater returns the same pointer it was
// given, nothing is stored and no listener runs; this also means a freshly created conversation is
// discarded in that case.
void AppStore::updateConvo(const std::string& peer,
                           const std::function<ConversationPtr(const ConversationPtr&)>& updater) {
  setState([&](AppState& s) {
    ConversationPtr current = findConvo(*s.convos, peer);
    if (!current) current = newConversation(peer, now());
    ConversationPtr next = updater(current);
    if (next == current) return false;
    s.convos = withConvo(*s.convos, peer, std::move(next));
    return true;
  });
}

// Unlike addIncomingBubble, this does no duplicate-id check and leaves unread untouched. The
// bubble must be non-null.
void AppStore::appendBubble(const std::string& peer, BubblePtr bubble) {
  setState([&](AppState& s) {
    ConversationPtr current = findConvo(*s.convos, peer);
    if (!current) current = newConversation(peer, now());
    auto next = std::make_shared<Conversation>(*current);
    auto messages = std::make_shared<BubbleList>(*current->messages);
    // lastActivity only moves forward. For example, a stored value of 100 and a bubble ts of 80
    // keep 100. It is read before the bubble is moved into the list.
    next->lastActivity = std::max(next->lastActivity, bubble->ts);
    messages->push_back(std::move(bubble));
    next->messages = std::move(messages);
    s.convos = withConvo(*s.convos, peer, std::move(next));
    return true;
  });
}

void AppStore::setActivePeer(std::optional<std::string> peer) {
  setState([&](AppState& s) {
    // Reopening the chat that is already active changes nothing and notifies no one.
    if (peer == s.activePeer) return false;
    if (peer) {
      ConversationPtr current = findConvo(*s.convos, *peer);
      if (!current) current = newConversation(*peer, now());
      ConversationPtr opened = current;
      if (current->unread != 0) {
        auto cleared = std::make_shared<Conversation>(*current);
        cleared->unread = 0;
        opened = std::move(cleared);
      }
      // findConvo returns null for a missing peer, so a newly created conversation always differs
      // here and gets stored. An existing one with unread 0 is left as it is.
      if (opened != findConvo(*s.convos, *peer)) s.convos = withConvo(*s.convos, *peer, opened);
    }
    s.activePeer = std::move(peer);
    return true;
  });
}

void AppStore::pushToast(std::string kind, std::string title, std::optional<std::string> body,
                         std::optional<std::string> chatKey) {
  setState([&](AppState& s) {
    // The list is trimmed to its newest 3 entries before the push. For example, 5 toasts drop the
    // first 2, and the push brings the count back to 4.
    if (s.toasts.size() > 3) s.toasts.erase(s.toasts.begin(), s.toasts.end() - 3);
    s.toasts.push_back(
        {nextToastId_++, std::move(kind), std::move(title), std::move(body), std::move(chatKey)});
    return true;
  });
}

void AppStore::dismissToast(int64_t id) {
  setState([&](AppState& s) {
    // An unknown id removes nothing, so the lambda returns false and listeners are not called.
    return std::erase_if(s.toasts, [id](const Toast& t) { return t.id == id; }) > 0;
  });
}

void AppStore::setTheme(std::string theme) {
  setState([&](AppState& s) {
    s.settings.theme = std::move(theme);
    return true;
  });
}

void AppStore::setPresenceEnabled(bool enabled) {
  setState([&](AppState& s) {
    s.settings.presenceEnabled = enabled;
    return true;
  });
}

void AppStore::setNotificationsEnabled(bool enabled) {
  setState([&](AppState& s) {
    s.settings.notificationsEnabled = enabled;
    return true;
  });
}

void AppStore::setSelfFingerprint(std::optional<std::string> fingerprint) {
  setState([&](AppState& s) {
    s.selfFingerprint = std::move(fingerprint);
    return true;
  });
}

}  // namespace vorna
