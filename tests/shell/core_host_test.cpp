/*
 * Drives CoreHost the way the page would. A fixture gives it a fresh or chosen profile database,
 * collects every packet it sends back, and answers file-pick requests on a detached thread. Each
 * call carries the bridge key "k3y" and a rising id, then blocks until the reply with that id
 * arrives. The tests check that good calls are answered and demo state streams with consecutive
 * versions, that malformed or unkeyed input is silently dropped, that settings persist across
 * hosts, and that demo mode turns on only for demo=1.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "app/state_json.h"
#include "platform/paths.h"
#include "platform/sqlite_key_value_backend.h"
#include "shell/core_host.h"
#include "support/temp_dir.h"

namespace vorna {
namespace {

// Collects what the core delivers to the page, from the core thread.
class Page {
 public:
  // Called from the core's thread while the test thread may be waiting in reply, so every access
  // to packets_ is under the mutex and each delivery wakes the waiters.
  void deliver(std::string packet) {
    std::lock_guard lock(mutex_);
    packets_.push_back(Json::parse(packet));
    changed_.notify_all();
  }
  // The reply to call `id`, waiting for it.
  Json reply(int id) {
    std::unique_lock lock(mutex_);
    Json found;
    // Rescans all packets on every wake. If no reply arrives within 10 seconds, a failure is
    // recorded and a null Json is returned, so later checks fail instead of hanging.
    const bool ok = changed_.wait_for(lock, std::chrono::seconds(10), [&] {
      for (const auto& p : packets_) {
        if (p["kind"] == "reply" && p["id"] == id) {
          found = p;
          return true;
        }
      }
      return false;
    });
    EXPECT_TRUE(ok) << "no reply to call " << id;
    return found;
  }
  std::vector<Json> messages() {
    std::lock_guard lock(mutex_);
    std::vector<Json> out;
    for (const auto& p : packets_) {
      if (p["kind"] == "message") out.push_back(p["message"]);
    }
    return out;
  }
  size_t count() {
    std::lock_guard lock(mutex_);
    return packets_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Json> packets_;
};

struct HostFixture {
  // An empty path means ownProfile is used; passing a path lets two hosts, one after the other,
  // share one database.
  explicit HostFixture(std::filesystem::path profile = {}) : profile(std::move(profile)) {}

  testing::TempDir ownProfile;  // outlives the host, which keeps its database open
  std::filesystem::path profile;
  Page page;
  std::optional<PickedFile> chosen;
  // Members are declared in this order so that ownProfile, profile, page and chosen are
  // initialised before host, which reads them while it is constructed and from its callbacks.
  CoreHost host{CoreHost::Options{"k3y", std::make_shared<SqliteKeyValueBackend>(storageFile(
                                             profile.empty() ? ownProfile.path() : profile))},
                [this](std::string p) { page.deliver(std::move(p)); },
                [this](std::function<void(std::optional<PickedFile>)> done) {
                  // The copy of `chosen` is taken when the host asks, and the answer comes from
                  // another thread, as a native dialog's would.
                  std::thread([done, file = chosen] { done(file); }).detach();
                }};
  int next = 0;

  Json call(const std::string& method, Json params = Json::object(),
            const std::string& uri = "vorna://app/index.html?demo=1") {
    // Pre-incremented, so ids start at 1.
    const int id = ++next;
    host.receive(Json{{"key", "k3y"}, {"id", id}, {"method", method}, {"params", params}}.dump(),
                 uri);
    return page.reply(id);
  }
};

TEST(CoreHost, AnswersEveryBridgeCallOnceAndStreamsTheDemoState) {
  HostFixture f;
  Json hello = f.call("hello");
  EXPECT_EQ(hello["ok"], true);
  auto messages = f.page.messages();
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[0]["type"], "state");
  // Versions start at 1 and rise by one, so the last message's version equals the number of
  // messages.
  EXPECT_EQ(messages.back()["version"], messages.size()) << "versions are consecutive from 1";

  Json unknown = f.call("deleteEverything");
  EXPECT_EQ(unknown["ok"], false);
  EXPECT_EQ(unknown["error"], "unknown command: deleteEverything");

  f.chosen = PickedFile{"/tmp/a.txt", "a.txt", 3, "text/plain"};
  Json chose = f.call("chooseFile", {{"peer", "bob"}});
  EXPECT_EQ(chose["result"]["chosen"], true) << chose.dump();

  Json download = f.call("downloadFile", {{"peer", "bob"}, {"id", "demo-b2"}});
  EXPECT_EQ(download["ok"], true);
  const Json last = f.page.messages().back();
  EXPECT_EQ(last["type"], "patch");
  // The call itself answers ok, while the not-connected outcome arrives afterwards as a patch.
  EXPECT_NE(last.dump().find("You are not connected."), std::string::npos);
}

TEST(CoreHost, DropsMessagesThatDidNotComeThroughTheBridge) {
  HostFixture f;
  // Non-JSON, a non-object, a wrong key, a missing key and a non-numeric id must each be dropped
  // with no reply.
  for (const std::string& bad : {std::string("not json"), std::string("[1]"),
                                 Json{{"key", "wrong"}, {"id", 1}, {"method", "hello"}}.dump(),
                                 Json{{"id", 2}, {"method", "hello"}}.dump(),
                                 Json{{"key", "k3y"}, {"id", "x"}, {"method", "hello"}}.dump()}) {
    f.host.receive(bad, "vorna://app/index.html");
  }
  // A well-formed call after them is answered, and it is the only packet.
  f.next = 40;
  EXPECT_EQ(f.call("setTheme", {{"theme", "light"}})["ok"], true);
  EXPECT_EQ(f.page.count(), 1u);
}

TEST(CoreHost, SettingsSurviveARestart) {
  testing::TempDir profile;
  {
    HostFixture first(profile.path());
    EXPECT_EQ(first.call("setTheme", {{"theme", "light"}}, "vorna://app/index.html")["ok"], true);
  }
  // The first host is destroyed at the end of the block, yet its database file remains in the
  // profile.
  EXPECT_TRUE(std::filesystem::exists(profile.path() / "storage.sqlite3"));
  HostFixture second(profile.path());
  second.call("hello", Json::object(), "vorna://app/index.html");
  // A second hello (a reloaded page) gets the whole state after the boot.
  second.call("hello", Json::object(), "vorna://app/index.html");
  const Json state = second.page.messages().back();
  ASSERT_EQ(state["type"], "state");
  EXPECT_EQ(state["state"]["settings"]["theme"], "light");
}

TEST(CoreHost, DemoOnlyForTheQueryValueOne) {
  struct Case {
    const char* uri;
    bool demo;
  } cases[] = {{"vorna://app/index.html?demo=1", true},
               {"vorna://app/index.html?x=2&demo=%31#top", true},
               {"vorna://app/index.html?demo=true", false},
               {"vorna://app/index.html", false},
               {"vorna://app/index.html?demo=0&demo=1", false}};
  for (const auto& k : cases) {
    HostFixture f;
    f.call("hello", Json::object(), k.uri);
    EXPECT_EQ(f.page.messages().back().dump().find("\"alice\"") != std::string::npos, k.demo)
        << k.uri;
  }
  // '+' decodes to a space, a key with no value gives an empty string, and a '?' inside the
  // fragment gives nullopt.
  EXPECT_EQ(queryParameter("a?b=c+d&e", "b"), "c d");
  EXPECT_EQ(queryParameter("a?b=c&e", "e"), "");
  EXPECT_EQ(queryParameter("a#x?b=1", "b"), std::nullopt);
}

}  // namespace
}  // namespace vorna
