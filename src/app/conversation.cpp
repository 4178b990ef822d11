/*
 * Pure helpers over immutable conversations. Every change builds new Conversation and Bubble
 * objects and leaves the inputs untouched. Several helpers return the very pointer they were given
 * when nothing changed, and updateConvo in the store relies on that to skip notifications.
 * ConvoMap is an ordered list of peer and conversation pairs with linear lookup. Insertion order
 * is kept and used as the tie-break when sorting.
 */
#include "app/conversation.h"

#include <algorithm>
#include <cctype>

namespace vorna {
namespace {

ConversationPtr withMessages(const Conversation& convo, BubbleList messages) {
  auto next = std::make_shared<Conversation>(convo);
  next->messages = std::make_shared<const BubbleList>(std::move(messages));
  return next;
}

// Unread handling: an open chat for this peer resets unread to 0; otherwise a counted incoming
// bubble adds one; otherwise unread is unchanged. For example, unread 2 with an incoming bubble to
// a closed chat gives 3, while a local outgoing bubble keeps 2.
ConversationPtr appended(const Conversation& convo, BubblePtr bubble,
                         const std::optional<std::string>& openPeer, bool countUnread) {
  BubbleList messages = *convo.messages;
  const int64_t ts = bubble->ts;
  const bool incoming = bubble->direction == "in";
  messages.push_back(std::move(bubble));
  auto next = std::make_shared<Conversation>(convo);
  next->messages = std::make_shared<const BubbleList>(std::move(messages));
  next->lastActivity = std::max(convo.lastActivity, ts);
  if (openPeer && *openPeer == convo.peer) {
    next->unread = 0;
  } else if (countUnread && incoming) {
    next->unread = convo.unread + 1;
  }
  return next;
}

BubblePtr changed(const BubblePtr& bubble, const std::function<void(Bubble&)>& edit) {
  auto next = std::make_shared<Bubble>(*bubble);
  edit(*next);
  return next;
}

}  // namespace

// Returns the first entry for the peer, or nullptr when the peer is absent.
ConversationPtr findConvo(const ConvoMap& convos, const std::string& peer) {
  for (const auto& [name, convo] : convos) {
    if (name == peer) return convo;
  }
  return nullptr;
}

// The vector of pointers is copied, not the conversations. An existing peer keeps its position; a
// new peer is appended at the end.
ConvoMapPtr withConvo(const ConvoMap& convos, const std::string& peer, ConversationPtr convo) {
  auto next = std::make_shared<ConvoMap>(convos);
  for (auto& entry : *next) {
    if (entry.first == peer) {
      entry.second = std::move(convo);
      return next;
    }
  }
  next->emplace_back(peer, std::move(convo));
  return next;
}

ConversationPtr newConversation(std::string peer, int64_t time) {
  auto convo = std::make_shared<Conversation>();
  convo->peer = std::move(peer);
  convo->lastActivity = time;
  return convo;
}

std::optional<Bubble> bubbleFromPayload(const Payload& payload, const std::string& direction) {
  const std::string type = payload.type();
  if (type != "text" && type != "file") return std::nullopt;
  Bubble bubble;
  // A missing id becomes an empty string, and a missing ts becomes 0.
  bubble.id = payload.id().value_or("");
  bubble.direction = direction;
  bubble.kind = type;
  bubble.ts = payload.ts().value_or(0);
  if (type == "text") {
    bubble.text = payload.text();
  } else {
    bubble.file = payload.file();
  }
  return bubble;
}

Bubble undecryptableBubble(std::string id, const std::string& username, int64_t time,
                           std::string reason) {
  Bubble bubble;
  bubble.id = std::move(id);
  bubble.direction = "in";
  bubble.kind = "undecryptable";
  bubble.ts = time;
  bubble.text = "A message from @" + username + " could not be decrypted.";
  // The failure reason is kept in sendError, and the text names the sender.
  bubble.sendError = std::move(reason);
  return bubble;
}

ConversationPtr addIncomingBubble(const ConversationPtr& convo, BubblePtr bubble,
                                  const std::optional<std::string>& openPeer) {
  for (const auto& existing : *convo->messages) {
    // A bubble whose id is already present yields nullptr instead of the conversation.
    if (existing->id == bubble->id) return nullptr;
  }
  return appended(*convo, std::move(bubble), openPeer, true);
}

ConversationPtr addLocalBubble(const ConversationPtr& convo, BubblePtr bubble,
                               const std::optional<std::string>& openPeer) {
  return appended(*convo, std::move(bubble), openPeer, false);
}

ConversationPtr updateBubble(const ConversationPtr& convo, const std::string& id,
                             const BubbleChange& change) {
  // The list is copied only on the first real change. Every bubble with the id is offered to
  // change, and one returned unchanged is skipped. For example, markSent on an unknown id returns
  // the same conversation pointer.
  BubbleList messages;
  bool any = false;
  const BubbleList& old = *convo->messages;
  for (size_t i = 0; i < old.size(); ++i) {
    if (old[i]->id != id) continue;
    BubblePtr next = change(old[i]);
    if (next == old[i]) continue;
    if (!any) messages = old;
    messages[i] = std::move(next);
    any = true;
  }
  return any ? withMessages(*convo, std::move(messages)) : convo;
}

ConversationPtr markSent(const ConversationPtr& convo, const std::string& id) {
  return updateBubble(convo, id, [](const BubblePtr& b) {
    return changed(b, [](Bubble& n) {
      n.sendStatus = "sent";
      n.sendError.reset();
    });
  });
}

ConversationPtr markFailed(const ConversationPtr& convo, const std::string& id, std::string text) {
  return updateBubble(convo, id, [&](const BubblePtr& b) {
    return changed(b, [&](Bubble& n) {
      n.sendStatus = "failed";
      n.sendError = text;
    });
  });
}

ConversationPtr setTransfer(const ConversationPtr& convo, const std::string& id,
                            Transfer transfer) {
  return updateBubble(convo, id, [&](const BubblePtr& b) {
    return changed(b, [&](Bubble& n) { n.transfer = transfer; });
  });
}

ConversationPtr setDownload(const ConversationPtr& convo, const std::string& id,
                            Download download) {
  return updateBubble(convo, id, [&](const BubblePtr& b) {
    return changed(b, [&](Bubble& n) { n.download = download; });
  });
}

ConversationPtr markFileSent(const ConversationPtr& convo, const std::string& id,
                             FileDescriptor file) {
  return updateBubble(convo, id, [&](const BubblePtr& b) {
    return changed(b, [&](Bubble& n) {
      n.file = file;
      n.sendStatus = "sent";
    });
  });
}

ConversationPtr applyControl(const ConversationPtr& convo, const Payload& payload) {
  const std::string type = payload.type();
  // A payload without ref uses an empty string, which only matches bubbles with an empty id.
  const std::string ref = payload.ref().value_or("");
  if (type == "read") {
    return updateBubble(convo, ref, [](const BubblePtr& b) {
      // Read receipts only affect outgoing bubbles.
      if (b->direction != "out") return b;
      return changed(b, [](Bubble& n) { n.sendStatus = "read"; });
    });
  }
  if (type == "delete") {
    // Only incoming bubbles are removed, and a new conversation is returned even when nothing
    // matched.
    BubbleList kept;
    for (const auto& b : *convo->messages) {
      if (!(b->id == ref && b->direction == "in")) kept.push_back(b);
    }
    return withMessages(*convo, std::move(kept));
  }
  if (type == "edit") {
    return updateBubble(convo, ref, [&](const BubblePtr& b) {
      // Only incoming text bubbles are edited; a payload without ts keeps the old time.
      if (b->kind != "text" || b->direction != "in") return b;
      return changed(b, [&](Bubble& n) {
        n.text = payload.text();
        n.ts = payload.ts().value_or(n.ts);
      });
    });
  }
  // Any other control type leaves the conversation unchanged.
  return convo;
}

ConversationPtr withDraft(const ConversationPtr& convo, std::string text) {
  auto next = std::make_shared<Conversation>(*convo);
  next->draft = std::move(text);
  return next;
}

ConversationPtr withFingerprint(const ConversationPtr& convo, std::string text) {
  auto next = std::make_shared<Conversation>(*convo);
  next->fingerprint = std::move(text);
  return next;
}

std::vector<ConversationPtr> sortedConversations(const ConvoMap& convos) {
  std::vector<ConversationPtr> list;
  list.reserve(convos.size());
  for (const auto& entry : convos) list.push_back(entry.second);
  // Newest lastActivity comes first; stable_sort keeps map order for equal times.
  std::stable_sort(list.begin(), list.end(),
                   [](const ConversationPtr& a, const ConversationPtr& b) {
                     return a->lastActivity > b->lastActivity;
                   });
  return list;
}

int64_t unreadTotal(const ConvoMap& convos) {
  int64_t total = 0;
  for (const auto& entry : convos) total += entry.second->unread;
  return total;
}

std::string previewText(const Conversation& convo) {
  const BubbleList& messages = *convo.messages;
  // Walks from the newest bubble and uses the first text, file or undecryptable one. Other kinds
  // are skipped, and the result is empty if none match.
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    const Bubble& b = **it;
    if (b.kind == "text") return b.text.value_or("");
    if (b.kind == "file") {
      const std::string name = b.file && !b.file->name.empty() ? b.file->name : "?";
      return (b.direction == "out" ? "File: " : "Incoming file: ") + name;
    }
    if (b.kind == "undecryptable") return "Message could not be decrypted";
  }
  return "";
}

// Keeps only hex digits, uppercases them and inserts a space before every fifth digit. For
// example, "ab-cd12ef" gives "ABCD 12EF".
std::string formatFingerprint(const std::string& text) {
  std::string out;
  int inGroup = 0;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) continue;
    if (inGroup == 4) {
      out += ' ';
      inGroup = 0;
    }
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ++inGroup;
  }
  return out;
}

}  // namespace vorna
