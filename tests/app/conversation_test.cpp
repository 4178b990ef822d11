/*
 * Tests the conversation functions, which return new Conversation values and leave their input
 * untouched. Many assertions compare pointers: an update that changes nothing must hand back the
 * very same Conversation, and untouched Bubbles are shared between old and new values. Also
 * covered: adding incoming and local bubbles, peer controls, payload conversion, previews,
 * fingerprint formatting, sorting and unread totals.
 */
#include <gtest/gtest.h>

#include "app/conversation.h"
#include "app/state_json.h"
#include "app_fixtures.h"

namespace vorna {
namespace {
using testing::convoWith;
using testing::fileBubble;
using testing::textBubble;

// A repeated incoming id gives nullptr. Unread rises for an incoming bubble unless its own peer is
// open, where it becomes 0; an outgoing bubble leaves it at 1, or 0 when the peer is open.
TEST(Conversation, IncomingDuplicateIsAbsentAndUnreadFollowsOpenPeer) {
  ConversationPtr c = newConversation("bob", 100);
  ConversationPtr once = addIncomingBubble(c, textBubble("m1", "in", 200), std::nullopt);
  ASSERT_TRUE(once);
  EXPECT_EQ(once->unread, 1);
  EXPECT_EQ(once->lastActivity, 200);
  EXPECT_EQ(c->messages->size(), 0u) << "input left unchanged";
  EXPECT_EQ(addIncomingBubble(once, textBubble("m1", "in", 300), std::nullopt), nullptr);

  struct Case {
    const char* direction;
    std::optional<std::string> open;
    int64_t unread;
  } cases[] = {{"in", std::nullopt, 2},
               {"in", "alice", 2},
               {"in", "bob", 0},
               {"out", std::nullopt, 1},
               {"out", "bob", 0}};
  for (const auto& k : cases) {
    // Each case starts again from once, whose unread is 1, with a ts of 50 lower than its
    // lastActivity of 200.
    auto next = addIncomingBubble(once, textBubble("m2", k.direction, 50), k.open);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->unread, k.unread) << k.direction << " open=" << k.open.value_or("-");
    EXPECT_EQ(next->lastActivity, 200) << "an older ts never lowers lastActivity";
    EXPECT_EQ(next->messages->size(), 2u);
  }
}

// Local adds take a repeated id without a check, and an open peer brings unread to 0.
TEST(Conversation, LocalBubbleSkipsDuplicateCheckAndKeepsUnread) {
  ConversationPtr c = addIncomingBubble(newConversation("bob", 0), textBubble("m1", "in", 5), {});
  auto twice = addLocalBubble(c, textBubble("m1", "out", 9), std::nullopt);
  EXPECT_EQ(twice->messages->size(), 2u);
  EXPECT_EQ(twice->unread, 1);
  EXPECT_EQ(addLocalBubble(c, textBubble("m2", "out", 9), "bob")->unread, 0);
}

TEST(Conversation, UpdatesKeepIdentityWhenNothingChanges) {
  ConversationPtr c = convoWith("bob", {textBubble("a", "out", 1), textBubble("b", "out", 2)});
  // A missing id, or an updater that returns the same Bubble, gives back c itself.
  EXPECT_EQ(updateBubble(c, "missing", [](const BubblePtr& b) { return b; }), c);
  EXPECT_EQ(updateBubble(c, "a", [](const BubblePtr& b) { return b; }), c);

  auto failed = markFailed(c, "a", "You are not connected.");
  ASSERT_NE(failed, c);
  EXPECT_EQ((*failed->messages)[0]->sendStatus, "failed");
  EXPECT_EQ((*failed->messages)[0]->sendError, "You are not connected.");
  EXPECT_EQ((*failed->messages)[1], (*c->messages)[1]) << "untouched Bubbles are shared";

  // markSent clears the error that markFailed left.
  auto sent = markSent(failed, "a");
  EXPECT_EQ((*sent->messages)[0]->sendStatus, "sent");
  EXPECT_FALSE((*sent->messages)[0]->sendError);

  // markFileSent swaps in the final file descriptor and marks it sent but keeps the upload
  // progress.
  auto progress = setTransfer(c, "b", Transfer{"upload", 5, 10});
  auto done = markFileSent(progress, "b", FileDescriptor{"id9", "x.bin", 10, "ab", "k", {}, {}});
  EXPECT_EQ((*done->messages)[1]->file->id, "id9");
  EXPECT_EQ((*done->messages)[1]->sendStatus, "sent");
  EXPECT_EQ((*done->messages)[1]->transfer, (Transfer{"upload", 5, 10})) << "transfer kept";

  auto dl = setDownload(c, "b", Download{"error", std::nullopt, "gone"});
  EXPECT_EQ((*dl->messages)[1]->download->error, "gone");
}

TEST(Conversation, ApplyControl) {
  ConversationPtr c =
      convoWith("bob", {textBubble("in1", "in", 1, "old"), textBubble("out1", "out", 2),
                        fileBubble("file1", "in", 3, "a.pdf")});
  // Builds a control payload with the fixed id "c", ts 99 and text "new" for the given type and
  // ref.
  auto ctl = [](std::string type, std::string ref) {
    return Payload(
        Json{{"v", 1}, {"id", "c"}, {"ts", 99}, {"type", type}, {"ref", ref}, {"text", "new"}});
  };
  // Controls that must hand back the very same Conversation.
  for (const auto& p : {ctl("read", "in1"), ctl("read", "nothing"), ctl("edit", "file1"),
                        ctl("edit", "out1"), ctl("edit", "nothing"), ctl("text", "in1")}) {
    EXPECT_EQ(applyControl(c, p), c) << p.json().dump();
  }
  // A read control marks an outgoing Bubble read.
  auto read = applyControl(c, ctl("read", "out1"));
  EXPECT_EQ((*read->messages)[1]->sendStatus, "read");

  // An edit replaces the text and ts of an incoming text Bubble but leaves the conversation's
  // lastActivity alone.
  auto edited = applyControl(c, ctl("edit", "in1"));
  EXPECT_EQ((*edited->messages)[0]->text, "new");
  EXPECT_EQ((*edited->messages)[0]->ts, 99);
  EXPECT_EQ(edited->lastActivity, c->lastActivity);

  // A delete removes only an incoming Bubble, so 3 becomes 2; for any other ref a new Conversation
  // is still returned, with all 3 Bubbles.
  auto deleted = applyControl(c, ctl("delete", "in1"));
  EXPECT_EQ(deleted->messages->size(), 2u);
  for (const char* ref : {"out1", "nothing"}) {
    auto same = applyControl(c, ctl("delete", ref));
    EXPECT_NE(same, c) << "a delete always gives a new Conversation";
    EXPECT_EQ(same->messages->size(), 3u) << "an outgoing Bubble is never removed by a peer";
  }
}

TEST(Conversation, PayloadBubbles) {
  Payload text = makeTextPayload("p1", 7, "hello");
  auto b = bubbleFromPayload(text, "in");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->kind, "text");
  EXPECT_EQ(b->text, "hello");
  Payload file = makeFilePayload("p2", 8, FileDescriptor{"f", "n.txt", 3, "s", "k", {}, {}});
  EXPECT_EQ(bubbleFromPayload(file, "out")->file->name, "n.txt");
  // A control payload such as "read" gives no Bubble.
  EXPECT_FALSE(bubbleFromPayload(Payload(Json{{"v", 1}, {"type", "read"}, {"ref", "x"}}), "in"));

  auto u = undecryptableBubble("undecrypt_42", "carol", 5, "bad mac");
  EXPECT_EQ(u.text, "A message from @carol could not be decrypted.");
  EXPECT_EQ(u.sendError, "bad mac");
  EXPECT_EQ(u.direction, "in");
}

// The preview follows the last Bubble only: an empty last text gives "" even when an older one has
// text, and a file without a name shows "?".
TEST(Conversation, PreviewText) {
  BubblePtr noName = fileBubble("f0", "in", 1, "");
  struct Case {
    std::vector<BubblePtr> bubbles;
    std::string preview;
  } cases[] = {
      {{}, ""},
      {{textBubble("a", "in", 1, "older"), textBubble("b", "in", 2, "")}, ""},
      {{fileBubble("f", "out", 1, "a.pdf")}, "File: a.pdf"},
      {{fileBubble("f", "in", 1, "a.pdf")}, "Incoming file: a.pdf"},
      {{noName}, "Incoming file: ?"},
      {{std::make_shared<const Bubble>(undecryptableBubble("u", "x", 1, "r"))},
       "Message could not be decrypted"},
  };
  for (const auto& k : cases) EXPECT_EQ(previewText(*convoWith("p", k.bubbles)), k.preview);
}

// Only hex digits are kept, upper-cased and grouped by four with single spaces; "1122 33-44:ab"
// keeps 11223344ab and becomes "1122 3344 AB", and text with no hex digits gives "".
TEST(Conversation, FormatFingerprint) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"11223344556677889900aabbccddeeff0011", "1122 3344 5566 7788 9900 AABB CCDD EEFF 0011"},
      {"1122 33-44:ab", "1122 3344 AB"},
      {"", ""},
      {"xyz !", ""},
      {"deadbeef  cafebabe", "DEAD BEEF CAFE BABE"},
  };
  for (const auto& k : cases) EXPECT_EQ(formatFingerprint(k.in), k.out) << k.in;
}

// Sorting is by lastActivity, highest first, with ties kept in map order: y (9), then x and z
// (both 5). The unread total is 1 + 0 + 3 = 4.
TEST(Conversation, SortingKeepsMapOrderForTiesAndUnreadTotalSums) {
  ConvoMap map;
  auto at = [](std::string peer, int64_t t, int64_t unread) {
    // A copy of a fresh Conversation, so unread can be set directly.
    auto c = std::make_shared<Conversation>(*newConversation(std::move(peer), t));
    c->unread = unread;
    return ConversationPtr(c);
  };
  map.emplace_back("x", at("x", 5, 1));
  map.emplace_back("y", at("y", 9, 0));
  map.emplace_back("z", at("z", 5, 3));
  std::vector<std::string> order;
  for (const auto& c : sortedConversations(map)) order.push_back(c->peer);
  EXPECT_EQ(order, (std::vector<std::string>{"y", "x", "z"}));
  EXPECT_EQ(unreadTotal(map), 4);
}

}  // namespace
}  // namespace vorna
