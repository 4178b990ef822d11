/*
 * Start-up steps for the client. startClient first reads the stored theme and applies it, then
 * runs boot. boot lands in one of three places: the fixed demo data, a resumed session, or the
 * onboarding welcome step. Every storage or session failure is caught so that start-up always
 * reaches one of these states. The demo data is built with the same conversation helpers that live
 * messages use, and it is installed in a single setState call.
 */
#include "app/boot.h"

#include <exception>

namespace vorna {

Task<std::string> readStoredTheme(KeyValueBackend& settings) {
  try {
    std::string key = kThemeKey;
    auto stored = co_await settings.get(std::move(key));
    // Only exactly "light" is kept. Any other stored value, including an absent one, falls back to
    // "dark".
    co_return stored == "light" ? "light" : "dark";
  } catch (const std::exception&) {
    co_return "dark";
  }
}

Task<void> applyTheme(AppStore& store, KeyValueBackend& settings, std::string theme) {
  // The store is changed before the write is awaited, so the theme is visible even if the write is
  // slow or fails.
  store.setTheme(theme);
  try {
    std::string key = kThemeKey;
    co_await settings.set(std::move(key), theme);
  } catch (const std::exception&) {
    // The theme is still applied for this run.
  }
}

void loadDemo(AppStore& store) {
  const int64_t now = store.now();
  // Builds an immutable text bubble with no sendStatus set.
  auto text = [](std::string id, std::string direction, int64_t ts, std::string body) {
    Bubble b;
    b.id = std::move(id);
    b.direction = std::move(direction);
    b.kind = "text";
    b.ts = ts;
    b.text = std::move(body);
    return std::make_shared<const Bubble>(std::move(b));
  };
  // The bubbles are appended as incoming through addIncomingBubble to collect the message list and
  // lastActivity. Only those two fields are copied onto a fresh conversation, so unread is the
  // explicit count passed in rather than the counted one; this covers bob's outgoing first bubble.
  // formatFingerprint turns the raw hex into spaced groups of four.
  auto build = [](const std::string& peer, int64_t created, const std::vector<BubblePtr>& bubbles,
                  int64_t unread, const std::string& fingerprint) {
    ConversationPtr built = newConversation(peer, created);
    for (const auto& b : bubbles) built = addIncomingBubble(built, b, std::nullopt);
    auto convo = std::make_shared<Conversation>(*newConversation(peer, created));
    convo->messages = built->messages;
    convo->lastActivity = built->lastActivity;
    convo->unread = unread;
    convo->fingerprint = formatFingerprint(fingerprint);
    return ConversationPtr(std::move(convo));
  };

  // All demo timestamps are fixed offsets before the store clock's current value.
  Bubble bobReply = *text("demo-b1", "out", now - 2700000, "I can take a look tomorrow.");
  bobReply.sendStatus = "read";
  Bubble report;
  report.id = "demo-b2";
  report.direction = "in";
  report.kind = "file";
  report.ts = now - 2400000;
  report.file = FileDescriptor{
      "demo-file-1", "quarterly-report.pdf", 4200000, "", "", "application/pdf", std::nullopt};
  // The file bubble starts with an idle download state, so it can be offered for download in the
  // demo.
  report.download = Download{"idle", std::nullopt, std::nullopt};

  auto convos = std::make_shared<ConvoMap>();
  convos->emplace_back("alice",
                       build("alice", now - 900000,
                             {text("demo-a1", "in", now - 840000, "Hey! Is the new build ready?"),
                              text("demo-a2", "in", now - 780000,
                                   "Can you send the package over when you get a chance?")},
                             2, "11223344556677889900aabbccddeeff0011"));
  convos->emplace_back("bob", build("bob", now - 2520000,
                                    {std::make_shared<const Bubble>(std::move(bobReply)),
                                     std::make_shared<const Bubble>(std::move(report))},
                                    1, "223344556677889900aabbccddeeff001122"));
  convos->emplace_back("carol",
                       build("carol", now - 7200000,
                             {text("demo-c1", "in", now - 7200000, "See you on the call at 4.")}, 1,
                             "3344556677889900aabbccddeeff00112233"));

  // Phase, user, conversations, active chat and fingerprint are all set in one change, so
  // listeners never see a partly loaded demo.
  store.setState([&](AppState& s) {
    s.phase = "ready";
    s.me = Me{"you", "You", "you@demo.vorna.invalid"};
    s.convos = std::move(convos);
    s.activePeer = "alice";
    s.selfFingerprint = formatFingerprint("deadbeefcafebabe00112233445566778899aabb");
    s.demo = true;
    return true;
  });
}

Task<void> boot(AppStore& store, KeyValueBackend& settings, Lifecycle& lifecycle, bool demoQuery) {
  try {
    std::string key = kDemoKey;
    // The || short-circuits, so when demoQuery is true the settings store is not read at all.
    const bool demo = demoQuery || (co_await settings.get(std::move(key))) == "1";
    if (demo) {
      loadDemo(store);
      co_return;
    }
  } catch (const std::exception&) {
    // Demo detection is skipped when the settings cannot be read.
  }
  try {
    // A true result means the session took over the landing itself; false and failure both fall
    // through to onboarding.
    if (co_await lifecycle.resumeStoredSession()) co_return;
  } catch (const std::exception&) {
    // A session that cannot be resumed lands on onboarding.
  }
  store.setState([](AppState& s) {
    s.phase = "onboarding";
    s.auth = {{"step", "welcome"}};
    return true;
  });
}

Task<void> startClient(AppStore& store, KeyValueBackend& settings, Lifecycle& lifecycle,
                       bool demoQuery) {
  // The stored theme is written back even when it is unchanged, and readStoredTheme never throws.
  std::string theme = co_await readStoredTheme(settings);
  co_await applyTheme(store, settings, std::move(theme));
  co_await boot(store, settings, lifecycle, demoQuery);
}

}  // namespace vorna
