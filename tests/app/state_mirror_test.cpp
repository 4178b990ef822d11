/*
 * Checks that StateMirror keeps the page's copy of the AppStore state in step. It sends nothing
 * before hello, then a whole "state" message, then one "patch" message per store change holding
 * set, remove or splice ops. Every message carries a version one above the one before, and a
 * second hello starts over with a whole state under the next version. applyOps and
 * MirrorFixture::replay rebuild the page's copy from the recorded messages, so tests can compare
 * it with stateToJson of the store's current state.
 */
#include <gtest/gtest.h>

#include "app/boot.h"
#include "app/state_mirror.h"
#include "app_fixtures.h"

namespace vorna {
namespace {
using testing::FakeClock;
using testing::textBubble;

// Applies patch ops the way the page's mirror does.
void applyOps(Json& doc, const Json& ops) {
  // Each op's path walks object keys (strings) and list indexes (numbers) down to the parent; its
  // last element names the target inside that parent.
  for (const auto& op : ops) {
    const Json& path = op["path"];
    Json* parent = &doc;
    for (size_t i = 0; i + 1 < path.size(); ++i) {
      parent = path[i].is_string() ? &(*parent)[path[i].get<std::string>()]
                                   : &(*parent)[path[i].get<size_t>()];
    }
    const Json& last = path.back();
    if (op["op"] == "set") {
      if (last.is_string()) {
        (*parent)[last.get<std::string>()] = op["value"];
      } else {
        (*parent)[last.get<size_t>()] = op["value"];
      }
    } else if (op["op"] == "remove") {
      // Only object members are removed, so a remove path always ends in a string key.
      parent->erase(last.get<std::string>());
    } else {
      // Any other op is read as a splice that rebuilds the list: elements before start, then the
      // new items, then elements from start + deleteCount on. For example, [a,b,c] with start 1,
      // deleteCount 1 and items [x] becomes [a,x,c].
      Json& list =
          last.is_string() ? (*parent)[last.get<std::string>()] : (*parent)[last.get<size_t>()];
      const size_t start = op["start"];
      const size_t count = op["deleteCount"];
      Json next = Json::array();
      for (size_t i = 0; i < start; ++i) next.push_back(list[i]);
      for (const auto& item : op["items"]) next.push_back(item);
      for (size_t i = start + count; i < list.size(); ++i) next.push_back(list[i]);
      list = std::move(next);
    }
  }
}

struct MirrorFixture {
  FakeClock clock;
  AppStore store{clock.fn()};
  std::vector<Json> sent;
  StateMirror mirror{store, [this](const Json& m) { sent.push_back(m); }};

  // The page's copy after replaying everything sent so far.
  Json replay() const {
    Json doc;
    int64_t version = 0;
    for (const auto& m : sent) {
      // A version of 0 means no message has been seen yet; from then on each message must be
      // exactly one above the previous.
      EXPECT_TRUE(version == 0 || m["version"] == version + 1) << "versions are consecutive";
      version = m["version"];
      // A whole "state" message replaces the copy outright, discarding earlier patches.
      if (m["type"] == "state") {
        doc = m["state"];
      } else {
        applyOps(doc, m["ops"]);
      }
    }
    return doc;
  }
};

// The store change before hello produces nothing. After hello the first patch carries version 2,
// so hello's state message was version 1.
TEST(StateMirror, NothingBeforeHelloThenWholeStateThenPatches) {
  MirrorFixture f;
  f.store.setPhase("onboarding");
  EXPECT_TRUE(f.sent.empty());
  f.mirror.hello();
  ASSERT_EQ(f.sent.size(), 1u);
  EXPECT_EQ(f.sent[0]["type"], "state");
  EXPECT_EQ(f.sent[0]["state"]["phase"], "onboarding");
  EXPECT_EQ(f.sent[0]["state"]["me"], nullptr);
  EXPECT_EQ(f.sent[0]["state"]["derived"]["demo"], false);
  f.store.setPhase("ready");
  EXPECT_EQ(f.sent.back()["type"], "patch");
  EXPECT_EQ(f.sent.back()["version"], 2);
}

// Covers nested sets, list edits, new conversations (zed), removed optionals (me, selfFingerprint)
// and a wholesale replacement of the conversation map; replay must still equal the full state.
TEST(StateMirror, ReplayedPatchesEqualTheWholeStateThroughManyChanges) {
  MirrorFixture f;
  f.mirror.hello();
  loadDemo(f.store);
  f.store.setActivePeer("bob");
  f.store.updateConvo("bob", [](const ConversationPtr& c) { return withDraft(c, "typing"); });
  f.store.updateConvo("carol", [](const ConversationPtr& c) {
    return addIncomingBubble(c, textBubble("c2", "in", 1'800'000'000'000), std::nullopt);
  });
  f.store.updateConvo("bob",
                      [](const ConversationPtr& c) { return markFailed(c, "demo-b1", "x"); });
  f.store.updateConvo("bob", [](const ConversationPtr& c) {
    Payload del(Json{{"v", 1}, {"id", "d"}, {"ts", 1}, {"type", "delete"}, {"ref", "demo-b2"}});
    return applyControl(c, del);
  });
  f.store.updateConvo("zed", [](const ConversationPtr& c) { return withFingerprint(c, "AB"); });
  f.store.pushToast("error", "Send failed", "You are not connected.");
  f.store.setTheme("light");
  f.store.setMe(std::nullopt);
  f.store.setState([](AppState& s) {
    s.convos = std::make_shared<const ConvoMap>();
    return true;
  });
  f.store.setSelfFingerprint(std::nullopt);
  EXPECT_EQ(f.replay(), stateToJson(*f.store.getState()));
}

// The 10,000 Bubbles are loaded before hello, so they travel only in the initial state.
TEST(StateMirror, KeystrokeInLongChatIsSmallAndAppendIsASplice) {
  MirrorFixture f;
  f.store.updateConvo("bob", [](const ConversationPtr& c) {
    BubbleList many;
    for (int i = 0; i < 10000; ++i) {
      many.push_back(
          textBubble("m" + std::to_string(i), "in", i, "message number " + std::to_string(i)));
    }
    auto next = std::make_shared<Conversation>(*c);
    next->messages = std::make_shared<const BubbleList>(std::move(many));
    return ConversationPtr(next);
  });
  f.mirror.hello();
  f.store.updateConvo("bob", [](const ConversationPtr& c) { return withDraft(c, "hello"); });
  const std::string draftPatch = f.sent.back().dump();
  // A draft keystroke becomes one set op at convos/bob/draft, which keeps the patch under 400
  // bytes instead of resending the message list.
  EXPECT_LT(draftPatch.size(), 400u) << draftPatch;
  EXPECT_EQ(f.sent.back()["ops"][0],
            (Json{{"op", "set"}, {"path", {"convos", "bob", "draft"}}, {"value", "hello"}}));

  f.store.updateConvo("bob", [](const ConversationPtr& c) {
    return addLocalBubble(c, textBubble("new", "out", 20000), "bob");
  });
  const Json& ops = f.sent.back()["ops"];
  const Json& splice = ops[0];
  EXPECT_EQ(splice["op"], "splice");
  // Appending to 10,000 Bubbles is a splice at index 10000 that deletes nothing and inserts one
  // item.
  EXPECT_EQ(splice["start"], 10000);
  EXPECT_EQ(splice["deleteCount"], 0);
  EXPECT_EQ(splice["items"].size(), 1u);
  EXPECT_LT(f.sent.back().dump().size(), 800u);
  EXPECT_EQ(f.replay(), stateToJson(*f.store.getState()));
}

TEST(StateMirror, SecondHelloStartsOverWithTheWholeState) {
  MirrorFixture f;
  f.mirror.hello();
  f.store.setPhase("ready");
  f.mirror.hello();
  EXPECT_EQ(f.sent.back()["type"], "state");
  // Version 3 follows hello (1) and the phase patch (2): a second hello keeps counting rather than
  // restarting at 1.
  EXPECT_EQ(f.sent.back()["version"], 3);
  EXPECT_EQ(f.sent.back()["state"]["phase"], "ready");
}

}  // namespace
}  // namespace vorna
