/*
 * Tests startClient and boot against a memory backend, a failing backend and a scripted lifecycle.
 * They cover how the theme and demo settings are read and written back, how a stored session
 * resume, or its throw, sets the phase, and the exact demo data loadDemo puts in the store.
 */
#include <gtest/gtest.h>

#include "app/boot.h"
#include "app_fixtures.h"

namespace vorna {
namespace {
using testing::FailingBackend;
using testing::FakeClock;

// Counts resumeStoredSession calls; when resuming succeeds it sets the phase to "ready" itself,
// and when told to throw it throws before touching the store.
class ResumingLifecycle final : public Lifecycle {
 public:
  explicit ResumingLifecycle(AppStore& store, bool resumes, bool throws = false)
      : store_(store), resumes_(resumes), throws_(throws) {}
  ChatConnection* messenger() override { return nullptr; }
  Task<void> setPresenceEnabled(bool) override { co_return; }
  Task<bool> resumeStoredSession() override {
    ++calls;
    if (throws_) throw std::runtime_error("record unreadable");
    if (resumes_) store_.setPhase("ready");
    co_return resumes_;
  }
  Task<void> endSession() override { co_return; }
  int calls = 0;

 private:
  AppStore& store_;
  bool resumes_;
  bool throws_;
};

// Only the exact text "light" gives light; "Light", "dark " with a space, an empty text or no
// setting all give dark. The chosen theme is written back, so an absent setting reads "dark"
// afterwards.
TEST(Boot, StoredThemeIsLightOnlyForExactlyLightAndIsWrittenBack) {
  struct Case {
    std::optional<std::string> stored;
    std::string theme;
  } cases[] = {{"light", "light"},
               {"Light", "dark"},
               {"dark ", "dark"},
               {std::nullopt, "dark"},
               {"", "dark"}};
  for (const auto& k : cases) {
    FakeClock clock;
    AppStore store(clock.fn());
    MemoryKeyValueBackend settings;
    SignedOutLifecycle lifecycle;
    if (k.stored) runTask(settings.set(kThemeKey, *k.stored));
    runTask(startClient(store, settings, lifecycle, false));
    EXPECT_EQ(store.getState()->settings.theme, k.theme) << k.stored.value_or("(absent)");
    EXPECT_EQ(runTask(settings.get(kThemeKey)), k.theme);
  }
}

// A backend that throws on every call still lets start-up finish, with the dark theme and the
// onboarding phase.
TEST(Boot, FailingStorageGivesDarkThemeAndOnboarding) {
  FakeClock clock;
  AppStore store(clock.fn());
  FailingBackend settings;
  SignedOutLifecycle lifecycle;
  runTask(startClient(store, settings, lifecycle, false));
  EXPECT_EQ(store.getState()->settings.theme, "dark");
  EXPECT_EQ(store.getState()->phase, "onboarding");
}

// Demo is on when the query asks for it or the setting is exactly "1"; "true" is not enough, and
// the query wins over a stored "0". Demo always means phase "ready" and no resume attempt.
TEST(Boot, DemoByQueryOrSettingOnly) {
  struct Case {
    bool query;
    std::optional<std::string> setting;
    bool demo;
  } cases[] = {{true, std::nullopt, true},
               {false, "1", true},
               {false, "true", false},
               {false, std::nullopt, false},
               {true, "0", true}};
  for (const auto& k : cases) {
    FakeClock clock;
    AppStore store(clock.fn());
    MemoryKeyValueBackend settings;
    ResumingLifecycle lifecycle(store, false);
    if (k.setting) runTask(settings.set(kDemoKey, *k.setting));
    runTask(boot(store, settings, lifecycle, k.query));
    EXPECT_EQ(store.getState()->demo, k.demo);
    EXPECT_EQ(store.getState()->phase, k.demo ? "ready" : "onboarding");
    EXPECT_EQ(lifecycle.calls, k.demo ? 0 : 1) << "demo mode never resumes a session";
  }
}

// A successful resume gives "ready" and a throwing one "onboarding"; either way the throw is
// absorbed and the auth step is "welcome".
TEST(Boot, StoredSessionSeam) {
  for (bool throws : {false, true}) {
    FakeClock clock;
    AppStore store(clock.fn());
    MemoryKeyValueBackend settings;
    ResumingLifecycle lifecycle(store, !throws, throws);
    runTask(boot(store, settings, lifecycle, false));
    EXPECT_EQ(store.getState()->phase, throws ? "onboarding" : "ready");
    EXPECT_EQ(store.getState()->auth["step"], "welcome");
  }
}

TEST(Boot, DemoDataSet) {
  FakeClock clock;
  AppStore store(clock.fn());
  loadDemo(store);
  const AppState& s = *store.getState();
  const int64_t now = clock.now;
  EXPECT_EQ(s.phase, "ready");
  EXPECT_EQ(s.activePeer, "alice");
  EXPECT_EQ(s.me->username, "you");
  EXPECT_EQ(s.me->displayName, "You");
  EXPECT_EQ(s.selfFingerprint, "DEAD BEEF CAFE BABE 0011 2233 4455 6677 8899 AABB");

  struct Expect {
    const char* peer;
    int64_t lastActivity;
    int64_t unread;
    size_t messages;
    const char* fingerprint;
  } expected[] = {
      {"alice", now - 780000, 2, 2, "1122 3344 5566 7788 9900 AABB CCDD EEFF 0011"},
      {"bob", now - 2400000, 1, 2, "2233 4455 6677 8899 00AA BBCC DDEE FF00 1122"},
      {"carol", now - 7200000, 1, 1, "3344 5566 7788 9900 AABB CCDD EEFF 0011 2233"},
  };
  // Sorted most recent first, so alice (now - 780000) comes before bob (now - 2400000) and carol
  // (now - 7200000).
  auto sorted = sortedConversations(*s.convos);
  ASSERT_EQ(sorted.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(sorted[i]->peer, expected[i].peer);
    EXPECT_EQ(sorted[i]->lastActivity, expected[i].lastActivity) << expected[i].peer;
    EXPECT_EQ(sorted[i]->unread, expected[i].unread) << expected[i].peer;
    EXPECT_EQ(sorted[i]->messages->size(), expected[i].messages);
    EXPECT_EQ(sorted[i]->fingerprint, expected[i].fingerprint);
    EXPECT_EQ(sorted[i]->draft, "");
  }
  // Bob's first message is an outgoing reply already read, and his last is the incoming file,
  // which also gives his preview text.
  const Bubble& reply = *(*sorted[1]->messages)[0];
  EXPECT_EQ(reply.direction, "out");
  EXPECT_EQ(reply.sendStatus, "read");
  const Bubble& report = *(*sorted[1]->messages)[1];
  EXPECT_EQ(report.file, (FileDescriptor{"demo-file-1", "quarterly-report.pdf", 4200000, "", "",
                                         "application/pdf", std::nullopt}));
  EXPECT_EQ(report.download->state, "idle");
  EXPECT_EQ(previewText(*sorted[1]), "Incoming file: quarterly-report.pdf");
}

}  // namespace
}  // namespace vorna
