/*
 * Exercises AppStore directly with a fake clock, comparing StatePtr values to prove when no new
 * state object was published. A setState mutator that returns false leaves the state untouched and
 * notifies no one. subscribe returns a callable that unsubscribes. updateConvo, setActivePeer and
 * the toast methods publish only on real changes. Toasts are capped at the four newest, and their
 * ids come from a counter that keeps rising.
 */
#include <gtest/gtest.h>

#include "app/app_store.h"
#include "app_fixtures.h"

namespace vorna {
namespace {
using testing::FakeClock;
using testing::textBubble;

TEST(AppStore, SubscribersRunInOrderAndOnlyOnRealChanges) {
  FakeClock clock;
  AppStore store(clock.fn());
  std::vector<std::string> calls;
  // `first` holds the unsubscribe callable; calling it stops this subscriber, so only "second"
  // sees the later change to "ready".
  auto first = store.subscribe([&](const StatePtr& next, const StatePtr& prev) {
    calls.push_back("first " + prev->phase + "->" + next->phase);
  });
  store.subscribe([&](const StatePtr&, const StatePtr&) { calls.push_back("second"); });
  const StatePtr before = store.getState();
  // A mutator that returns false means no change: no new state and no notifications.
  store.setState([](AppState&) { return false; });
  EXPECT_EQ(store.getState(), before);
  store.setPhase("onboarding");
  first();
  store.setPhase("ready");
  EXPECT_EQ(calls, (std::vector<std::string>{"first boot->onboarding", "second", "second"}));
}

TEST(AppStore, UpdateConvoStoresOnlyChanges) {
  FakeClock clock;
  AppStore store(clock.fn());
  // Returning the same Conversation for an unknown peer stores nothing, while a real change (the
  // draft) stores it with lastActivity taken from the clock.
  store.updateConvo("bob", [](const ConversationPtr& c) { return c; });
  EXPECT_TRUE(store.getState()->convos->empty()) << "an unchanged new Conversation is not stored";
  store.updateConvo("bob", [](const ConversationPtr& c) { return withDraft(c, "x"); });
  ASSERT_TRUE(findConvo(*store.getState()->convos, "bob"));
  EXPECT_EQ(findConvo(*store.getState()->convos, "bob")->lastActivity, clock.now);

  // appendBubble moves lastActivity to the Bubble's ts and leaves unread at 0.
  store.appendBubble("bob", textBubble("m", "in", clock.now + 5));
  auto bob = findConvo(*store.getState()->convos, "bob");
  EXPECT_EQ(bob->messages->size(), 1u);
  EXPECT_EQ(bob->unread, 0);
  EXPECT_EQ(bob->lastActivity, clock.now + 5);
}

TEST(AppStore, SetActivePeerOpensClearsAndCloses) {
  FakeClock clock;
  AppStore store(clock.fn());
  store.updateConvo("bob", [](const ConversationPtr& c) {
    return addIncomingBubble(c, textBubble("m", "in", 1), std::nullopt);
  });
  // Opening a chat clears its unread count, and reopening the chat already open publishes nothing.
  store.setActivePeer("bob");
  EXPECT_EQ(findConvo(*store.getState()->convos, "bob")->unread, 0);
  const StatePtr open = store.getState();
  store.setActivePeer("bob");
  EXPECT_EQ(store.getState(), open) << "opening the open chat does nothing";

  store.setActivePeer("newcomer");
  auto fresh = findConvo(*store.getState()->convos, "newcomer");
  ASSERT_TRUE(fresh) << "opening a new username creates its Conversation";
  EXPECT_EQ(fresh->lastActivity, clock.now);

  const auto convos = store.getState()->convos;
  // Closing the chat clears activePeer but reuses the same conversation map pointer.
  store.setActivePeer(std::nullopt);
  EXPECT_FALSE(store.getState()->activePeer);
  EXPECT_EQ(store.getState()->convos, convos);
}

TEST(AppStore, ToastsKeepTheFourNewestWithIncreasingIds) {
  FakeClock clock;
  AppStore store(clock.fn());
  // Five pushes get ids 1 to 5, and only the four newest (2 to 5) are kept.
  for (int i = 0; i < 5; ++i) store.pushToast("info", "t" + std::to_string(i));
  std::vector<int64_t> ids;
  for (const auto& t : store.getState()->toasts) ids.push_back(t.id);
  EXPECT_EQ(ids, (std::vector<int64_t>{2, 3, 4, 5}));

  const StatePtr before = store.getState();
  // Dismissing an id that isn't present publishes nothing.
  store.dismissToast(99);
  EXPECT_EQ(store.getState(), before);
  store.dismissToast(3);
  // The id counter keeps going past dismissed and dropped toasts, so this push gets 6.
  store.pushToast("error", "again", "body", "bob");
  EXPECT_EQ(store.getState()->toasts.back().id, 6) << "the counter never resets";
  EXPECT_EQ(store.getState()->toasts.back().chatKey, "bob");
}

}  // namespace
}  // namespace vorna
