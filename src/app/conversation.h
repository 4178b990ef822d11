#pragma once
// The displayed conversation model. Conversations and Bubbles are immutable
// values shared by pointer: every function here returns a new object for a
// change and hands back its input for no change, so pointer identity is the
// change test (the state mirror and the conversation saves rely on it).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/payload_types.h"

namespace vorna {

struct Transfer {
  std::string phase;  // "encrypt", "upload" or "download"
  int64_t done = 0;
  int64_t total = 0;
  bool operator==(const Transfer&) const = default;
};

struct Download {
  std::string state;  // "idle", "running", "done", "error", "desktop_required"
  std::optional<Transfer> progress;
  std::optional<std::string> error;
  bool operator==(const Download&) const = default;
};

struct Bubble {
  std::string id;
  std::string direction;  // "in" or "out"
  std::string kind;       // "text", "file" or "undecryptable"
  int64_t ts = 0;
  std::optional<std::string> text;
  std::optional<FileDescriptor> file;
  std::optional<std::string> sendStatus;  // "sending", "sent", "failed", "read"
  std::optional<std::string> sendError;
  std::optional<Transfer> transfer;
  std::optional<Download> download;
};
using BubblePtr = std::shared_ptr<const Bubble>;
using BubbleList = std::vector<BubblePtr>;

struct Conversation {
  std::string peer;
  std::shared_ptr<const BubbleList> messages = std::make_shared<const BubbleList>();
  int64_t unread = 0;
  int64_t lastActivity = 0;
  std::string draft;
  std::optional<std::string> fingerprint;
};
using ConversationPtr = std::shared_ptr<const Conversation>;

// peer username -> Conversation, in the order the peers were first stored.
using ConvoMap = std::vector<std::pair<std::string, ConversationPtr>>;
using ConvoMapPtr = std::shared_ptr<const ConvoMap>;

ConversationPtr findConvo(const ConvoMap& convos, const std::string& peer);
// A copy of the map with the peer's entry replaced (or appended when new).
ConvoMapPtr withConvo(const ConvoMap& convos, const std::string& peer, ConversationPtr convo);

ConversationPtr newConversation(std::string peer, int64_t time);
std::optional<Bubble> bubbleFromPayload(const Payload& payload, const std::string& direction);
Bubble undecryptableBubble(std::string id, const std::string& username, int64_t time,
                           std::string reason);
// Nothing when a Bubble with the same id is already there (a message polled twice).
ConversationPtr addIncomingBubble(const ConversationPtr& convo, BubblePtr bubble,
                                  const std::optional<std::string>& openPeer);
ConversationPtr addLocalBubble(const ConversationPtr& convo, BubblePtr bubble,
                               const std::optional<std::string>& openPeer);

// The change returns its argument for "no change".
using BubbleChange = std::function<BubblePtr(const BubblePtr&)>;
ConversationPtr updateBubble(const ConversationPtr& convo, const std::string& id,
                             const BubbleChange& change);
ConversationPtr markSent(const ConversationPtr& convo, const std::string& id);
ConversationPtr markFailed(const ConversationPtr& convo, const std::string& id, std::string text);
ConversationPtr setTransfer(const ConversationPtr& convo, const std::string& id, Transfer transfer);
ConversationPtr setDownload(const ConversationPtr& convo, const std::string& id, Download download);
ConversationPtr markFileSent(const ConversationPtr& convo, const std::string& id,
                             FileDescriptor file);
ConversationPtr applyControl(const ConversationPtr& convo, const Payload& payload);
ConversationPtr withDraft(const ConversationPtr& convo, std::string text);
ConversationPtr withFingerprint(const ConversationPtr& convo, std::string text);

std::vector<ConversationPtr> sortedConversations(const ConvoMap& convos);
int64_t unreadTotal(const ConvoMap& convos);
std::string previewText(const Conversation& convo);
std::string formatFingerprint(const std::string& text);

}  // namespace vorna
