#pragma once
// The observable application store. It is changed only through its actions,
// all synchronous and on the core thread; every change makes a new state object
// and calls the subscribers in subscription order with the new and old state.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/app_state.h"

namespace vorna {

using StatePtr = std::shared_ptr<const AppState>;

class AppStore {
 public:
  using Listener = std::function<void(const StatePtr& next, const StatePtr& previous)>;
  using Clock = std::function<int64_t()>;

  explicit AppStore(Clock clock);

  const StatePtr& getState() const { return state_; }
  // The function edits a copy of the current state; returning false keeps the
  // current state (no new object, no notification).
  void setState(const std::function<bool(AppState&)>& change);
  // Returns a function that removes the listener.
  std::function<void()> subscribe(Listener listener);
  int64_t now() const { return clock_(); }

  void setPhase(std::string phase);
  void setAuth(nlohmann::ordered_json step);
  void setMe(std::optional<Me> me);
  void setConvo(const std::string& peer, ConversationPtr convo);
  void updateConvo(const std::string& peer,
                   const std::function<ConversationPtr(const ConversationPtr&)>& updater);
  void appendBubble(const std::string& peer, BubblePtr bubble);
  void setActivePeer(std::optional<std::string> peer);
  void pushToast(std::string kind, std::string title, std::optional<std::string> body = {},
                 std::optional<std::string> chatKey = {});
  void dismissToast(int64_t id);
  void setTheme(std::string theme);
  void setPresenceEnabled(bool enabled);
  void setNotificationsEnabled(bool enabled);
  void setSelfFingerprint(std::optional<std::string> fingerprint);

 private:
  Clock clock_;
  StatePtr state_;
  int64_t nextToastId_ = 1;
  struct Subscriber {
    int64_t id;
    Listener listener;
  };
  std::shared_ptr<std::vector<Subscriber>> subscribers_;
  int64_t nextSubscriberId_ = 1;
};

}  // namespace vorna
