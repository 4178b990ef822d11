/*
 * Drives CoreCommands through its invoke entry point the way the page would, with fakes in place
 * of the file picker, the chat connection and the signed-in lifecycle. CoreFixture wires a fake
 * clock into the AppStore and adds an in-memory settings backend, a counting id maker and a sink
 * that records every outgoing message. It then runs each command's task to completion with
 * runTask. Tests read results back from the store's state, the recorded messages, the settings
 * backend and the fakes' own fields. Most tests call "hello" first so that boot has filled the
 * state before other commands run.
 */
#include <gtest/gtest.h>

#include "app/boot.h"
#include "app/core_commands.h"
#include "app_fixtures.h"

namespace vorna {
namespace {
using testing::FakeClock;

// Hands back whatever `next` holds and counts each prompt in `shown`; an empty `next` plays a
// dismissed dialog, which makes chooseFile answer chosen false.
class FakePicker final : public FilePicker {
 public:
  std::optional<PickedFile> next;
  int shown = 0;
  Task<std::optional<PickedFile>> pickFile() override {
    ++shown;
    co_return next;
  }
};

// A Messenger whose sends fail or succeed on demand.
class FakeMessenger final : public ChatConnection {
 public:
  bool sendFails = false;
  std::vector<Payload> sent;
  // The payload is recorded before the throw, so `sent` also holds sends that failed; the thrown
  // text is what ends up as the Bubble's sendError.
  Task<void> sendPayload(std::string, Payload payload) override {
    sent.push_back(std::move(payload));
    if (sendFails) throw std::runtime_error("user bob has no active devices");
    co_return;
  }
  // The test expects this fixed value to be shown as "AABB CCDD 00", upper-cased and grouped in
  // fours.
  Task<std::string> peerFingerprint(std::string) override { co_return "aabbccdd00"; }
  Task<FileDescriptor> sendFile(std::string, std::string, std::string name,
                                std::optional<std::string> mime, Progress progress) override {
    // Reports a single finished upload step (3 of 3), which the test expects to find stored as the
    // Bubble's transfer.
    progress("upload", 3, 3);
    FileDescriptor sent;
    sent.id = "rid";
    sent.name = name;
    sent.size = 3;
    sent.sha256 = "ff";
    sent.key = "k";
    sent.mime = mime;
    co_return sent;
  }
  Task<void> downloadFile(FileDescriptor, Progress) override { co_return; }
};

// A signed-in session.
class FakeSession final : public Lifecycle {
 public:
  FakeMessenger chat;
  ChatConnection* messenger() override { return &chat; }
  Task<void> setPresenceEnabled(bool) override { co_return; }
  Task<bool> resumeStoredSession() override { co_return true; }
  Task<void> endSession() override { co_return; }
};

struct CoreFixture {
  // Ids come out as "local_test-1", "local_test-2" and so on, which is why sent Bubbles are
  // checked for the "local_" prefix; demo defaults to true and reaches CommandOptions through
  // CoreOptions.
  explicit CoreFixture(Lifecycle& lifecycle, bool demo = true)
      : commands(
            store, settings, lifecycle, picker,
            [this] { return "local_test-" + std::to_string(++ids); },
            [this](const Json& m) { messages.push_back(m); }, CoreOptions{demo}) {}
  int ids = 0;
  FakeClock clock;
  AppStore store{clock.fn()};
  MemoryKeyValueBackend settings;
  FakePicker picker;
  std::vector<Json> messages;
  // Keep this member last: members are built in declaration order, and the constructor takes
  // references to store, settings and picker, which must already exist.
  CoreCommands commands;

  Json call(std::string method, Json params = Json::object()) {
    return runTask(commands.invoke(std::move(method), std::move(params)));
  }
  // Returns the runtime_error text, or "(no failure)" so that a command that wrongly succeeds
  // shows up as a mismatched string; other exception types still propagate.
  std::string failure(std::string method, Json params = Json::object()) {
    try {
      call(std::move(method), std::move(params));
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "(no failure)";
  }
  const AppState& state() { return *store.getState(); }
  ConversationPtr convo(const std::string& peer) { return findConvo(*state().convos, peer); }
  // Formats the newest toast as "title / body", with an empty body when it has none and "(none)"
  // when there are no toasts.
  std::string lastToast() {
    if (state().toasts.empty()) return "(none)";
    const Toast& t = state().toasts.back();
    return t.title + " / " + t.body.value_or("");
  }
};

TEST(CoreCommands, RejectsUnknownCommandsAndBadParameters) {
  SignedOutLifecycle lifecycle;
  CoreFixture f(lifecycle);
  EXPECT_EQ(f.failure("format"), "unknown command: format");
  // Each case breaks one rule: a missing key, a number where a string belongs, a whitespace-only
  // peer, a setDraft lacking its other field, a theme outside the allowed set, an id given as a
  // string, enabled given as a number, and non-object params.
  struct Case {
    const char* method;
    Json params;
  } cases[] = {{"openChat", Json::object()},
               {"openChat", {{"peer", 7}}},
               {"openChat", {{"peer", "   "}}},
               {"setDraft", {{"peer", "bob"}}},
               {"setTheme", {{"theme", "blue"}}},
               {"dismissToast", {{"id", "1"}}},
               {"setPresenceEnabled", {{"enabled", 1}}},
               {"hello", Json::array()}};
  for (const auto& k : cases) {
    // Printing the params on mismatch identifies which case failed.
    EXPECT_EQ(f.failure(k.method, k.params), std::string("bad parameters for ") + k.method)
        << k.params.dump();
  }
}

// The first message after hello is a whole "state" snapshot taken while the phase is still "boot".
// Boot then reaches "ready" and sends that as a "patch", and it writes "dark" to the theme
// setting.
TEST(CoreCommands, HelloBootsOnceIntoDemoAndSendsStateFirst) {
  SignedOutLifecycle lifecycle;
  CoreFixture f(lifecycle);
  f.call("hello");
  ASSERT_FALSE(f.messages.empty());
  EXPECT_EQ(f.messages[0]["type"], "state");
  EXPECT_EQ(f.messages[0]["state"]["phase"], "boot");
  EXPECT_EQ(f.state().phase, "ready");
  EXPECT_EQ(f.messages.back()["type"], "patch");
  EXPECT_EQ(runTask(f.settings.get(kThemeKey)), "dark");

  f.call("openChat", {{"peer", "carol"}});
  // A second hello resends the whole state without booting again, so the peer opened just before
  // stays active and carol joins the demo peers in the derived order.
  f.call("hello");  // a reloaded page
  EXPECT_EQ(f.messages.back()["state"]["activePeer"], "carol") << "boot does not run again";
  EXPECT_EQ(f.messages.back()["state"]["derived"]["order"], (Json{"alice", "bob", "carol"}));
}

TEST(CoreCommands, DemoChatActionsReportNotConnected) {
  SignedOutLifecycle lifecycle;
  CoreFixture f(lifecycle);
  f.call("hello");

  // The peer name is trimmed and lower-cased before use, and opening the chat clears its unread
  // count.
  f.call("openChat", {{"peer", "  Bob "}});
  EXPECT_EQ(f.state().activePeer, "bob");
  EXPECT_EQ(f.convo("bob")->unread, 0);

  // In demo mode nothing is connected, so every network action ends in a toast saying so.
  f.call("downloadFile", {{"peer", "bob"}, {"id", "demo-b2"}});
  EXPECT_EQ(f.lastToast(), "Download failed / You are not connected.");

  // Whitespace-only text, newline included, adds nothing; the two Bubbles counted are the demo's.
  f.call("sendText", {{"peer", "bob"}, {"text", "  \n "}});
  EXPECT_EQ(f.convo("bob")->messages->size(), 2u) << "blank text sends nothing";
  // Trimming also strips the non-breaking space U+00A0. The Bubble is still added under a local
  // id, but it is marked failed with the reason.
  f.call("sendText", {{"peer", "bob"}, {"text", "  hello \u00a0"}});
  const Bubble& sent = *f.convo("bob")->messages->back();
  EXPECT_EQ(sent.text, "hello");
  EXPECT_EQ(sent.sendStatus, "failed");
  EXPECT_EQ(sent.sendError, "You are not connected.");
  EXPECT_EQ(sent.id.rfind("local_", 0), 0u);
  EXPECT_EQ(f.lastToast(), "Send failed / You are not connected.");

  const auto toasts = f.state().toasts.size();
  // A retry while offline fails again: one more toast, and the Bubble stays failed.
  f.call("retryText", {{"peer", "bob"}, {"id", sent.id}});
  EXPECT_EQ(f.state().toasts.size(), toasts + 1);
  EXPECT_EQ(f.convo("bob")->messages->back()->sendStatus, "failed");

  // The picker is shown, but an offline file send only toasts, so the count stays at 2 demo
  // Bubbles plus the failed text.
  f.picker.next = PickedFile{"/tmp/x.bin", "x.bin", 10, ""};
  f.call("chooseFile", {{"peer", "bob"}});
  EXPECT_EQ(f.picker.shown, 1);
  EXPECT_EQ(f.lastToast(), "Send failed / You are not connected.");
  EXPECT_EQ(f.convo("bob")->messages->size(), 3u) << "a file send while offline adds no Bubble";

  f.call("setPresenceEnabled", {{"enabled", false}});
  EXPECT_TRUE(f.state().settings.presenceEnabled) << "the toggle returns when the relay fails";
  EXPECT_EQ(f.lastToast(),
            "Couldn't update status / Your online status could not be changed right now.");

  f.call("setTheme", {{"theme", "light"}});
  EXPECT_EQ(f.state().settings.theme, "light");
  EXPECT_EQ(runTask(f.settings.get(kThemeKey)), "light");

  f.call("setNotificationsEnabled", {{"enabled", false}});
  EXPECT_FALSE(f.state().settings.notificationsEnabled);
}

// openToast opens the toast's chatKey and removes that toast.
TEST(CoreCommands, ToastsOpenTheirChatAndSignOutLeavesDemo) {
  SignedOutLifecycle lifecycle;
  CoreFixture f(lifecycle);
  f.call("hello");
  f.store.pushToast("info", "VORNA TALK", "carol · sent you a message", "carol");
  const int64_t id = f.state().toasts.back().id;
  f.call("openToast", {{"id", id}});
  EXPECT_EQ(f.state().activePeer, "carol");
  EXPECT_TRUE(f.state().toasts.empty());

  f.call("setTheme", {{"theme", "light"}});
  // Sign-out returns to onboarding at the welcome step and drops the conversations, the identity
  // and the demo flag, but the theme chosen before it remains.
  f.call("signOut");
  EXPECT_EQ(f.state().phase, "onboarding");
  EXPECT_EQ(f.state().auth["step"], "welcome");
  EXPECT_TRUE(f.state().convos->empty());
  EXPECT_FALSE(f.state().me);
  EXPECT_FALSE(f.state().demo);
  EXPECT_EQ(f.state().settings.theme, "light") << "settings survive sign-out";
}

// demo is false here, so commands go through FakeSession's connection instead of the demo path.
TEST(CoreCommands, ConnectedSendsMarkSentOrFailedAndRetryKeepsId) {
  FakeSession session;
  CoreFixture f(session, false);
  f.call("hello");
  f.call("openChat", {{"peer", "bob"}});
  EXPECT_EQ(f.convo("bob")->fingerprint, "AABB CCDD 00");

  f.call("sendText", {{"peer", "bob"}, {"text", "hi"}});
  EXPECT_EQ(f.convo("bob")->messages->back()->sendStatus, "sent");
  ASSERT_EQ(session.chat.sent.size(), 1u);
  EXPECT_EQ(session.chat.sent[0].text(), "hi");

  session.chat.sendFails = true;
  // The clock moves between the failed send and the retry, so the retry's timestamp can be told
  // apart from the Bubble's first one.
  f.clock.now += 5;
  f.call("sendText", {{"peer", "bob"}, {"text", "again"}});
  const Bubble failed = *f.convo("bob")->messages->back();
  EXPECT_EQ(failed.sendError, "user bob has no active devices");

  session.chat.sendFails = false;
  f.clock.now += 1000;
  // The retry resends under the failed Bubble's id, stamps the payload with the current time and
  // marks the Bubble sent, while the Bubble keeps its original ts.
  f.call("retryText", {{"peer", "bob"}, {"id", failed.id}});
  EXPECT_EQ(session.chat.sent.back().id(), failed.id);
  EXPECT_EQ(session.chat.sent.back().ts(), f.clock.now);
  EXPECT_EQ(f.convo("bob")->messages->back()->ts, failed.ts) << "the Bubble keeps its first time";
  EXPECT_EQ(f.convo("bob")->messages->back()->sendStatus, "sent");

  // Each size is one past a limit: 2147483649 is 2^31 + 1 (2 GiB) and 16777217 is 2^24 + 1, and
  // zero bytes is refused on its own.
  struct Case {
    int64_t size;
    std::string toast;
  } limits[] = {{0, "Empty file / That file has no content."},
                {2147483649, "File too large / Files are limited to 2 GiB."},
                {16777217,
                 "Desktop app required / Files larger than 16 MB need the desktop app to "
                 "transfer. This preview can only handle smaller files."}};
  for (const auto& k : limits) {
    f.picker.next = PickedFile{"/tmp/f", "f", k.size, ""};
    f.call("chooseFile", {{"peer", "bob"}});
    EXPECT_EQ(f.lastToast(), k.toast);
  }
  f.picker.next = PickedFile{"/tmp/a.txt", "a.txt", 3, "text/plain"};
  // chooseFile answers {"chosen": true} when the picker yields a file. The new Bubble carries the
  // descriptor returned by sendFile and the last progress report.
  EXPECT_EQ(f.call("chooseFile", {{"peer", "bob"}})["chosen"], true);
  const Bubble& file = *f.convo("bob")->messages->back();
  EXPECT_EQ(file.sendStatus, "sent");
  EXPECT_EQ(file.file->id, "rid");
  EXPECT_EQ(file.transfer, (Transfer{"upload", 3, 3}));
  f.picker.next.reset();
  EXPECT_EQ(f.call("chooseFile", {{"peer", "bob"}})["chosen"], false);
}

}  // namespace
}  // namespace vorna
