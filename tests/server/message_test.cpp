// Envelope queues: delivery to exactly one poll, the sender taken from the
// token, refusals, concurrency and surviving a hard kill.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

#include "server/test_devices.h"

namespace vorna::testing {
namespace {

using nlohmann::json;

// Gives each index its own base64 envelope so a received ciphertext can be traced back to its
// place in the send order; for example, n = 2 encodes the bytes of "envelope #2".
std::string envelopeText(int n) {
  return base64Encode(toBytes("envelope #" + std::to_string(n)));
}

// The member initializers run before each test body, so every test starts with one newly
// registered device per user; alice's id fills the sender field and bob's the recipient field in
// most sends below.
class MessageTest : public TwoUserRelayTest {
 protected:
  std::string aliceDevice = registerDevice(asAlice);
  std::string bobDevice = registerDevice(asBob);

  // Posts only the four envelope fields. An empty `from` is still sent as an empty string, and the
  // first test shows such a message is delivered with no sender device member.
  Reply send(RelayApi& api, const std::string& to, const std::string& device,
             const std::string& from, const std::string& envelope) {
    return api.post("/messages", {{"recipient_username", to},
                                  {"recipient_device_id", device},
                                  {"sender_device_id", from},
                                  {"envelope", envelope}});
  }
  // Fetches up to `limit` queued envelopes for `device`. A non-200 status is recorded as a
  // failure, but the "messages" member is still returned, so callers that check its size fail as
  // well.
  json poll(RelayApi& api, const std::string& device, int limit = 100) {
    auto r = api.get("/messages?limit=" + std::to_string(limit) + "&device_id=" + device);
    EXPECT_EQ(r.status, 200) << r.raw;
    return r.body["messages"];
  }
};

TEST_F(MessageTest, QueuedEnvelopesGoToOnePollOldestFirst) {
  for (int i = 0; i < 3; ++i) {
    // The extra sender_username "mallory" is a claim the relay must ignore, since the checks below
    // expect "alice".
    auto r = asAlice.post("/messages", {{"recipient_username", "bob"},
                                        {"recipient_device_id", bobDevice},
                                        {"sender_device_id", aliceDevice},
                                        {"sender_username", "mallory"},
                                        {"envelope", envelopeText(i)}});
    ASSERT_EQ(r.status, 200) << r.raw;
  }
  // A limit of 2 against three queued envelopes returns the oldest two, numbers 0 and 1, and
  // leaves number 2 for the next poll.
  auto first = poll(asBob, bobDevice, 2);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0]["ciphertext"], envelopeText(0));
  EXPECT_EQ(first[1]["ciphertext"], envelopeText(1));
  // The sender is whoever the token belongs to, whatever the request claims.
  EXPECT_EQ(first[0]["sender_username"], "alice");
  EXPECT_EQ(first[0]["sender_device_id"], aliceDevice);
  EXPECT_NE(first[0]["id"], first[1]["id"]);
  auto second = poll(asBob, bobDevice);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0]["ciphertext"], envelopeText(2));
  // An empty third poll shows that a delivered envelope is removed from the queue rather than
  // handed out again.
  EXPECT_TRUE(poll(asBob, bobDevice).empty());

  // Without a sender device the member is left out.
  ASSERT_EQ(send(asAlice, "bob", bobDevice, "", envelopeText(9)).status, 200);
  auto third = poll(asBob, bobDevice);
  ASSERT_EQ(third.size(), 1u);
  EXPECT_FALSE(third[0].contains("sender_device_id"));
}

TEST_F(MessageTest, SendRefusals) {
  // Registered and then deleted, so the id once existed but is revoked; it must be refused exactly
  // like an id that was never registered.
  auto revoked = registerDevice(asBob);
  ASSERT_EQ(asBob.del("/devices/" + revoked).status, 200);
  struct Case {
    const char* what;
    std::string to, device, from, envelope;
    const char* code;
  };
  // Wrong owner, revoked device, unknown id and unknown user all share one code, so the reply does
  // not reveal which of them applied.
  const Case cases[] = {
      {"device of another user", "bob", aliceDevice, aliceDevice, envelopeText(0),
       "RECIPIENT_DEVICE_INVALID"},
      {"revoked device", "bob", revoked, aliceDevice, envelopeText(0), "RECIPIENT_DEVICE_INVALID"},
      {"unknown device", "bob", "0123", aliceDevice, envelopeText(0), "RECIPIENT_DEVICE_INVALID"},
      {"unknown user", "nobody", bobDevice, aliceDevice, envelopeText(0),
       "RECIPIENT_DEVICE_INVALID"},
      {"sender device not the caller's", "bob", bobDevice, bobDevice, envelopeText(0),
       "SENDER_DEVICE_INVALID"},
      {"envelope not base64", "bob", bobDevice, aliceDevice, "not base64!", "VALIDATION_FAILED"},
      {"empty envelope", "bob", bobDevice, aliceDevice, "", "VALIDATION_FAILED"},
  };
  for (const auto& c : cases) {
    auto r = send(asAlice, c.to, c.device, c.from, c.envelope);
    EXPECT_EQ(r.code(), c.code) << c.what << ": " << r.raw;
    // Each refusal must be a client error in the range 400 to 499, never a server error.
    EXPECT_GE(r.status, 400) << c.what;
    EXPECT_LT(r.status, 500) << c.what;
  }
  // An envelope of the wrong JSON type, sent here without a sender device field, is refused as a
  // validation failure.
  auto wrongType = asAlice.post("/messages", {{"recipient_username", "bob"},
                                              {"recipient_device_id", bobDevice},
                                              {"envelope", json::array({1, 2})}});
  EXPECT_EQ(wrongType.code(), "VALIDATION_FAILED");
  // After every refusal bob's queue must still be empty, which shows no refused send queued
  // anything.
  EXPECT_TRUE(poll(asBob, bobDevice).empty());
}

TEST_F(MessageTest, PollRefusals) {
  ASSERT_EQ(send(asAlice, "bob", bobDevice, aliceDevice, envelopeText(1)).status, 200);
  // Another user's queue stays closed and untouched.
  auto foreign = asAlice.get("/messages?limit=100&device_id=" + bobDevice);
  EXPECT_EQ(foreign.status, 404);
  // A poll without device_id is refused as a validation failure.
  EXPECT_EQ(asAlice.get("/messages").code(), "VALIDATION_FAILED");
  // Zero, negative, non-numeric and fractional limits are each refused.
  for (const char* limit : {"0", "-3", "ten", "1.5"}) {
    EXPECT_EQ(asBob.get(std::string("/messages?limit=") + limit + "&device_id=" + bobDevice).code(),
              "VALIDATION_FAILED")
        << limit;
  }
  // A token the relay never issued is answered with 401.
  EXPECT_EQ(RelayApi(relay, "forged").get("/messages?device_id=" + bobDevice).status, 401);
  // A huge limit is capped, not refused.
  EXPECT_EQ(poll(asBob, bobDevice, 1000000).size(), 1u);
}

// Four pollers drain bob's queue in batches of 7 while alice sends 150 envelopes. The multiset
// keeps duplicates, so the total count proves none was lost, and a set of the same size proves
// none was delivered twice.
TEST_F(MessageTest, ConcurrentPollersNeverShareAMessage) {
  constexpr int kMessages = 150;
  std::atomic<bool> sending{true};
  std::mutex mutex;
  std::multiset<std::string> received;
  std::vector<std::thread> pollers;
  for (int t = 0; t < 4; ++t) {
    pollers.emplace_back([&] {
      RelayApi api(relay, bob.token);
      for (;;) {
        // The flag is read before the request, so an empty reply ends the loop only if sending had
        // already finished when that poll began; an empty batch polled mid-send does not stop the
        // poller.
        bool done = !sending;
        auto r = api.get("/messages?limit=7&device_id=" + bobDevice);
        // A failing ASSERT inside the lambda returns only from the lambda, which ends that poller
        // thread.
        ASSERT_EQ(r.status, 200) << r.raw;
        std::lock_guard lock(mutex);
        for (const auto& m : r.body["messages"])
          received.insert(m["ciphertext"].get<std::string>());
        if (done && r.body["messages"].empty()) return;
      }
    });
  }
  {
    RelayApi sender(relay, alice.token);
    for (int i = 0; i < kMessages; ++i) {
      ASSERT_EQ(send(sender, "bob", bobDevice, aliceDevice, envelopeText(i)).status, 200);
    }
  }
  sending = false;
  for (auto& p : pollers) p.join();
  ASSERT_EQ(received.size(), static_cast<std::size_t>(kMessages));
  EXPECT_EQ(std::set<std::string>(received.begin(), received.end()).size(), received.size());
}

// Twenty accepted sends must survive a hard kill: after the restart a new client polls back all
// twenty in send order.
TEST_F(MessageTest, AcceptedMessagesSurviveAHardKill) {
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(send(asAlice, "bob", bobDevice, aliceDevice, envelopeText(i)).status, 200);
  }
  relay.killHard();
  relay.restart();
  RelayApi again(relay, bob.token);
  auto messages = poll(again, bobDevice);
  ASSERT_EQ(messages.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(messages[i]["ciphertext"], envelopeText(i));
}

}  // namespace
}  // namespace vorna::testing
