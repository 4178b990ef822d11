#pragma once
// What the chat screens and dialogs call. Each action changes the store at once
// and never fails towards its caller: every failure ends in a Bubble state and
// a toast. Without a Messenger (signed out, demo mode) they report "You are
// not connected.".
#include <optional>
#include <string>

#include "app/app_store.h"
#include "app/lifecycle.h"
#include "platform/key_value_backend.h"

namespace vorna {

inline constexpr const char* kNotConnected = "You are not connected.";
inline constexpr int64_t kMemoryFileLimit = 16777216;
inline constexpr int64_t kRelayFileLimit = 2147483648;

// A file the user picked in the native chooser; the core reads it by path.
struct PickedFile {
  std::string path;
  std::string name;
  int64_t size = 0;
  std::string mime;
};

// Makes the identifier of a message created on this device.
using IdSource = std::function<std::string()>;
// "local_" followed by a random UUID version 4.
std::string newLocalId();

class ChatActions {
 public:
  ChatActions(AppStore& store, KeyValueBackend& settings, Lifecycle& lifecycle,
              IdSource newId = newLocalId);

  Task<void> sendText(std::string peer, std::string text);
  Task<void> retryText(std::string peer, std::string id);
  // Opens (or with nothing, closes) a chat; then asks for the peer's fingerprint.
  Task<void> openChat(std::optional<std::string> peer);
  void draft(const std::string& peer, std::string text);
  Task<void> theme(std::string theme);
  Task<void> togglePresence();
  Task<void> sendFile(std::string peer, PickedFile file);
  Task<void> downloadFile(std::string peer, std::string id);
  // Presses a toast: opens its chat when it names one, then dismisses it.
  Task<void> openToast(int64_t id);
  Task<void> signOut();

 private:
  // Sends a text Payload and marks its Bubble sent, or failed with a toast.
  Task<void> deliverText(ChatConnection& messenger, std::string peer, std::string id, int64_t ts,
                         std::string text);
  Task<void> refreshFingerprint(std::string peer);

  AppStore& store_;
  KeyValueBackend& settings_;
  Lifecycle& lifecycle_;
  IdSource newId_;
};

}  // namespace vorna
