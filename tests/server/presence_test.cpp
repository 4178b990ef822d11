// Online status and typing hints: stored as told, shown to others only
// while the user shares them.
#include <gtest/gtest.h>

#include "server/relay_api.h"

namespace vorna::testing {
namespace {

class PresenceTest : public TwoUserRelayTest {
 protected:
  // Collects the usernames in the caller's GET /presence/typing list. `at` throws if "typing" is
  // missing, so the test fails instead of reading the list as empty.
  std::vector<std::string> typingSeenBy(RelayApi& api) {
    std::vector<std::string> names;
    auto r = api.get("/presence/typing");
    for (const auto& t : r.body.at("typing")) names.push_back(t.at("username").get<std::string>());
    return names;
  }
};

TEST_F(PresenceTest, StateIsVisibleOnlyWhileShared) {
  // Before anything has been posted, a user's state reads as "offline".
  EXPECT_EQ(asBob.get("/presence/alice").body["state"], "offline");
  ASSERT_EQ(asAlice.post("/presence", {{"state", "online"}}).status, 200);
  // The whole body is compared, so another user's view of a sharing user holds exactly username
  // and state.
  EXPECT_EQ(asBob.get("/presence/alice").body,
            (nlohmann::json{{"username", "alice"}, {"state", "online"}}));

  auto off = asAlice.patch("/presence/me", {{"enabled", false}});
  ASSERT_EQ(off.status, 200) << off.raw;
  EXPECT_EQ(off.body["enabled"], false);
  // With sharing off, bob sees "offline" even though alice's stored state stays online, as
  // re-enabling shows below.
  EXPECT_EQ(asBob.get("/presence/alice").body["state"], "offline");
  // The owner sees her own setting; nobody else does.
  EXPECT_EQ(asAlice.get("/presence/alice").body["enabled"], false);
  EXPECT_FALSE(asBob.get("/presence/alice").body.contains("enabled"));

  ASSERT_EQ(asAlice.patch("/presence/me", {{"enabled", true}}).status, 200);
  EXPECT_EQ(asBob.get("/presence/alice").body["state"], "online");
}

TEST_F(PresenceTest, TypingHintsReachOnlyTheirRecipient) {
  ASSERT_EQ(
      asAlice.post("/presence/typing", {{"recipient_username", "bob"}, {"kind", "start"}}).status,
      200);
  EXPECT_EQ(typingSeenBy(asBob), std::vector<std::string>{"alice"});
  // A hint reaches only the named recipient; the sender's own list stays empty.
  EXPECT_TRUE(typingSeenBy(asAlice).empty());
  ASSERT_EQ(
      asAlice.post("/presence/typing", {{"recipient_username", "bob"}, {"kind", "stop"}}).status,
      200);
  EXPECT_TRUE(typingSeenBy(asBob).empty());

  // A user who does not share her status sends no typing hints either.
  ASSERT_EQ(asAlice.patch("/presence/me", {{"enabled", false}}).status, 200);
  // The post still answers 200, so a sender who is not sharing is not told that her hint was
  // dropped.
  ASSERT_EQ(
      asAlice.post("/presence/typing", {{"recipient_username", "bob"}, {"kind", "start"}}).status,
      200);
  EXPECT_TRUE(typingSeenBy(asBob).empty());
}

TEST_F(PresenceTest, Refusals) {
  EXPECT_EQ(asAlice.patch("/presence/me", {{"enabled", "yes"}}).code(), "VALIDATION_FAILED");
  EXPECT_EQ(asAlice.post("/presence", {{"state", "invisible"}}).code(), "VALIDATION_FAILED");
  EXPECT_EQ(
      asAlice.post("/presence/typing", {{"recipient_username", "bob"}, {"kind", "maybe"}}).code(),
      "VALIDATION_FAILED");
  EXPECT_EQ(asAlice.post("/presence/typing", {{"recipient_username", "nobody"}, {"kind", "start"}})
                .code(),
            "USER_NOT_FOUND");
  EXPECT_EQ(asAlice.get("/presence/nobody").code(), "USER_NOT_FOUND");
  // A client with no token is refused with 401.
  EXPECT_EQ(RelayApi(relay).patch("/presence/me", {{"enabled", true}}).status, 401);
}

}  // namespace
}  // namespace vorna::testing
