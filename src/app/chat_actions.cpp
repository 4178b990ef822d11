/*
 * User-facing chat actions built on the store and the current messenger. Each send adds its bubble
 * to the store first, then talks to the connection, and finally marks the same bubble id sent or
 * failed with updateConvo. Every caught failure is turned into bubble state and an error toast
 * instead of propagating. The messenger is looked up from lifecycle_ on each call, and a null
 * messenger ends an action with a not-connected toast. Bubble ids come from newId_, and the
 * payload or file transfer for a bubble reuses that id so that later updates find it.
 */
#include "app/chat_actions.h"

#include <exception>

#include "app/boot.h"
#include "app/text_trim.h"
#include "crypto/random.h"

namespace vorna {
namespace {

// The user-facing text of a failure. The account flow's errorToText takes
// this place once signed-in sends exist.
std::string failureText(const std::exception& error, const std::string& fallback) {
  // An exception with an empty what() falls back to the given text.
  std::string text = error.what();
  return text.empty() ? fallback : text;
}

// Shown both when sending and when downloading files over kMemoryFileLimit.
const char* kSpoolRequired =
    "Files larger than 16 MB need the desktop app to transfer. This preview can only handle "
    "smaller files.";

// Returns a copy of the first bubble with that id, so later store changes do not alter it.
std::optional<Bubble> findBubble(const AppState& state, const std::string& peer,
                                 const std::string& id) {
  ConversationPtr convo = findConvo(*state.convos, peer);
  if (!convo) return std::nullopt;
  for (const auto& b : *convo->messages) {
    if (b->id == id) return *b;
  }
  return std::nullopt;
}

}  // namespace

std::string newLocalId() {
  return "local_" + randomUuid();
}

ChatActions::ChatActions(AppStore& store, KeyValueBackend& settings, Lifecycle& lifecycle,
                         IdSource newId)
    : store_(store), settings_(settings), lifecycle_(lifecycle), newId_(std::move(newId)) {}

// Text that is empty after trimming is dropped without a bubble or toast.
Task<void> ChatActions::sendText(std::string peer, std::string text) {
  text = trimText(text);
  if (text.empty()) co_return;
  // The open chat is read before the bubble is added; addLocalBubble resets unread to 0 when this
  // peer is the open chat.
  const auto openPeer = store_.getState()->activePeer;
  ChatConnection* messenger = lifecycle_.messenger();
  const std::string id = newId_();
  const int64_t ts = store_.now();
  Bubble bubble;
  bubble.id = id;
  bubble.direction = "out";
  bubble.kind = "text";
  bubble.ts = ts;
  bubble.text = text;
  auto shared = std::make_shared<const Bubble>(std::move(bubble));
  // The bubble is added before the connection check, so a send without a messenger still appears
  // in the chat, marked failed.
  store_.updateConvo(peer,
                     [&](const ConversationPtr& c) { return addLocalBubble(c, shared, openPeer); });
  if (!messenger) {
    store_.updateConvo(peer,
                       [&](const ConversationPtr& c) { return markFailed(c, id, kNotConnected); });
    store_.pushToast("error", "Send failed", kNotConnected);
    co_return;
  }
  // The payload reuses the bubble id, which lets markSent or markFailed find the bubble
  // afterwards.
  co_await deliverText(*messenger, peer, id, ts, text);
}

Task<void> ChatActions::retryText(std::string peer, std::string id) {
  auto bubble = findBubble(*store_.getState(), peer, id);
  // Only text bubbles with non-empty text can be retried; anything else, including an unknown id,
  // is ignored.
  if (!bubble || bubble->kind != "text" || bubble->text.value_or("").empty()) co_return;
  ChatConnection* messenger = lifecycle_.messenger();
  // Without a messenger the bubble keeps its failed state and error; only a toast is shown.
  if (!messenger) {
    store_.pushToast("error", "Send failed", kNotConnected);
    co_return;
  }
  store_.updateConvo(peer, [&](const ConversationPtr& c) {
    return updateBubble(c, id, [](const BubblePtr& b) {
      auto n = std::make_shared<Bubble>(*b);
      n->sendStatus = "sending";
      n->sendError.reset();
      return BubblePtr(std::move(n));
    });
  });
  // The Payload carries the new time; the Bubble keeps its place and first time.
  const int64_t ts = store_.now();
  const std::string text = *bubble->text;
  co_await deliverText(*messenger, peer, id, ts, text);
}

Task<void> ChatActions::deliverText(ChatConnection& messenger, std::string peer, std::string id,
                                    int64_t ts, std::string text) {
  // The outcome is recorded in the handler and applied after it, giving exactly one of markFailed
  // plus a toast, or markSent.
  std::optional<std::string> failure;
  try {
    // Arguments are named before co_await: GCC 12 destroys temporaries of a
    // co_await expression twice.
    Payload payload = makeTextPayload(id, ts, text);
    co_await messenger.sendPayload(peer, std::move(payload));
  } catch (const std::exception& error) {
    failure = failureText(error, "Send failed.");
  }
  if (failure) {
    store_.updateConvo(peer, [&](const ConversationPtr& c) { return markFailed(c, id, *failure); });
    store_.pushToast("error", "Send failed", *failure);
  } else {
    store_.updateConvo(peer, [&](const ConversationPtr& c) { return markSent(c, id); });
  }
}

Task<void> ChatActions::openChat(std::optional<std::string> peer) {
  store_.setActivePeer(peer);
  // Closing a chat, or having no messenger, ends the action after the active peer has changed.
  if (!peer || !lifecycle_.messenger()) co_return;
  // The chat is open now; its fingerprint arrives whenever the relay answers.
  asio::co_spawn(co_await asio::this_coro::executor, refreshFingerprint(*peer), asio::detached);
}

Task<void> ChatActions::refreshFingerprint(std::string peer) {
  // The messenger is looked up again because this task runs detached after openChat returns; a
  // null one ends it quietly.
  ChatConnection* messenger = lifecycle_.messenger();
  if (!messenger) co_return;
  try {
    std::string fingerprint = formatFingerprint(co_await messenger->peerFingerprint(peer));
    store_.updateConvo(peer,
                       [&](const ConversationPtr& c) { return withFingerprint(c, fingerprint); });
  } catch (const std::exception&) {
    // The chat keeps the fingerprint it had.
  }
}

void ChatActions::draft(const std::string& peer, std::string text) {
  // withDraft always returns a new conversation, so each call notifies subscribers even when the
  // text is unchanged.
  store_.updateConvo(peer, [&](const ConversationPtr& c) { return withDraft(c, std::move(text)); });
}

Task<void> ChatActions::theme(std::string theme) {
  co_await applyTheme(store_, settings_, std::move(theme));
}

Task<void> ChatActions::togglePresence() {
  // The flip is applied to the store optimistically and reverted below if the lifecycle call
  // throws.
  const bool enabled = !store_.getState()->settings.presenceEnabled;
  store_.setPresenceEnabled(enabled);
  bool failed = false;
  try {
    co_await lifecycle_.setPresenceEnabled(enabled);
  } catch (const std::exception&) {
    failed = true;
  }
  if (failed) {
    store_.setPresenceEnabled(!enabled);
    store_.pushToast("error", "Couldn't update status",
                     "Your online status could not be changed right now.");
  }
}

Task<void> ChatActions::sendFile(std::string peer, PickedFile file) {
  ChatConnection* messenger = lifecycle_.messenger();
  if (!messenger) {
    store_.pushToast("error", "Send failed", kNotConnected);
    co_return;
  }
  // The checks run in order and before any bubble exists, so a rejected file leaves nothing in the
  // chat. For example, a size of 20000000 passes the 2147483648 relay limit but exceeds 16777216,
  // giving the desktop toast.
  if (file.size <= 0) {
    store_.pushToast("error", "Empty file", "That file has no content.");
    co_return;
  }
  if (file.size > kRelayFileLimit) {
    store_.pushToast("error", "File too large", "Files are limited to 2 GiB.");
    co_return;
  }
  if (file.size > kMemoryFileLimit) {
    store_.pushToast("error", "Desktop app required", kSpoolRequired);
    co_return;
  }
  const std::string id = newId_();
  std::optional<std::string> mime;
  if (!file.mime.empty()) mime = file.mime;
  Bubble bubble;
  bubble.id = id;
  bubble.direction = "out";
  bubble.kind = "file";
  bubble.ts = store_.now();
  // The first descriptor field stays empty until markFileSent replaces the whole descriptor with
  // the one the connection returns.
  bubble.file =
      FileDescriptor{"", file.name, static_cast<uint64_t>(file.size), "", "", mime, std::nullopt};
  bubble.sendStatus = "sending";
  bubble.transfer = Transfer{"encrypt", 0, file.size};
  auto shared = std::make_shared<const Bubble>(std::move(bubble));
  const auto openPeer = store_.getState()->activePeer;
  store_.updateConvo(peer,
                     [&](const ConversationPtr& c) { return addLocalBubble(c, shared, openPeer); });
  std::optional<std::string> failure;
  try {
    // peer and id are captured by value so the callback owns them; this is captured too, so
    // ChatActions must outlive the transfer.
    ChatConnection::Progress progress = [this, peer, id](const std::string& phase, int64_t done,
                                                         int64_t total) {
      store_.updateConvo(peer, [&](const ConversationPtr& c) {
        return setTransfer(c, id, Transfer{phase, done, total});
      });
    };
    FileDescriptor sent =
        co_await messenger->sendFile(peer, file.path, file.name, mime, std::move(progress));
    // Sets sendStatus to sent; the transfer keeps its last progress value.
    store_.updateConvo(peer, [&](const ConversationPtr& c) { return markFileSent(c, id, sent); });
  } catch (const std::exception& error) {
    failure = failureText(error, "Send failed.");
  }
  if (failure) {
    store_.updateConvo(peer, [&](const ConversationPtr& c) { return markFailed(c, id, *failure); });
    store_.pushToast("error", "Send failed", *failure);
  }
}

Task<void> ChatActions::downloadFile(std::string peer, std::string id) {
  auto bubble = findBubble(*store_.getState(), peer, id);
  ChatConnection* messenger = lifecycle_.messenger();
  if (!messenger) {
    store_.pushToast("error", "Download failed", kNotConnected);
    co_return;
  }
  // The messenger is checked first. A bubble that is missing, has no file, or has an empty sha256
  // cannot be fetched.
  if (!bubble || !bubble->file || bubble->file->sha256.empty()) {
    store_.pushToast("error", "Download failed",
                     "This file is no longer available \u2014 ask the sender to send it again.");
    co_return;
  }
  const FileDescriptor file = *bubble->file;
  // The lambda captures by value, so the progress callback can copy it safely.
  auto setState = [this, peer, id](Download download) {
    store_.updateConvo(peer,
                       [&](const ConversationPtr& c) { return setDownload(c, id, download); });
  };
  // Files over the memory limit are only marked desktop_required; no download is attempted.
  if (file.size > static_cast<uint64_t>(kMemoryFileLimit)) {
    setState(Download{"desktop_required", std::nullopt, std::nullopt});
    store_.pushToast("info", "Desktop app required", kSpoolRequired);
    co_return;
  }
  setState(
      Download{"running", Transfer{"download", 0, static_cast<int64_t>(file.size)}, std::nullopt});
  std::optional<std::string> failure;
  try {
    ChatConnection::Progress progress = [setState](const std::string&, int64_t done,
                                                   int64_t total) {
      // The phase reported by the connection is ignored; progress is always shown as "download".
      setState(Download{"running", Transfer{"download", done, total}, std::nullopt});
    };
    co_await messenger->downloadFile(file, std::move(progress));
  } catch (const std::exception& error) {
    failure =
        failureText(error, "The download failed \u2014 ask the sender to send the file again.");
  }
  if (failure) {
    setState(Download{"error", std::nullopt, *failure});
    store_.pushToast("error", "Download failed", *failure);
  } else {
    setState(Download{"done", std::nullopt, std::nullopt});
    store_.pushToast("success", "Saved", file.name + " downloaded to your Downloads folder.");
  }
}

Task<void> ChatActions::openToast(int64_t id) {
  std::optional<std::string> chatKey;
  // When ids repeat, the last matching toast wins. An unknown id leaves chatKey empty, and
  // dismissToast then changes nothing.
  for (const auto& toast : store_.getState()->toasts) {
    if (toast.id == id) chatKey = toast.chatKey;
  }
  // The chat is opened before the toast is dismissed.
  if (chatKey) co_await openChat(chatKey);
  store_.dismissToast(id);
}

Task<void> ChatActions::signOut() {
  try {
    co_await lifecycle_.endSession();
  } catch (const std::exception&) {
    // Sign-out never fails: the local state is cleared regardless.
  }
  // Settings such as theme and presence are left untouched; everything tied to the account is
  // cleared.
  store_.setState([](AppState& s) {
    s.phase = "onboarding";
    s.auth = {{"step", "welcome"}};
    s.me.reset();
    s.convos = std::make_shared<const ConvoMap>();
    s.activePeer.reset();
    s.selfFingerprint.reset();
    s.toasts.clear();
    s.demo = false;
    return true;
  });
}

}  // namespace vorna
