#pragma once
// The seam between the chat actions and the signed-in session. The signed-out
// implementation here serves demo mode and the onboarding phase; the signed-in
// lifecycle (session resumption, the Messenger, polling, sign-out towards the
// relay) implements the same interface.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/payload_types.h"
#include "platform/task.h"

namespace vorna {

// What the chat actions need of the current Messenger.
class ChatConnection {
 public:
  virtual ~ChatConnection() = default;
  virtual Task<void> sendPayload(std::string peer, Payload payload) = 0;
  virtual Task<std::string> peerFingerprint(std::string peer) = 0;
  // (phase, done, total) as the work goes on.
  using Progress = std::function<void(const std::string&, int64_t, int64_t)>;
  // Encrypts, uploads and announces the file at `path`; the final descriptor.
  virtual Task<FileDescriptor> sendFile(std::string peer, std::string path, std::string name,
                                        std::optional<std::string> mime, Progress progress) = 0;
  // Downloads, checks and saves the file into the user's Downloads folder.
  virtual Task<void> downloadFile(FileDescriptor file, Progress progress) = 0;
};

class Lifecycle {
 public:
  virtual ~Lifecycle() = default;
  // The current Messenger, or null while signed out (and always in demo mode).
  virtual ChatConnection* messenger() = 0;
  // The relay's online-status switch under the current token.
  virtual Task<void> setPresenceEnabled(bool enabled) = 0;
  // Boot's second step: resumes a stored session that holds a token. True
  // when it did (the phase is then set by the lifecycle).
  virtual Task<bool> resumeStoredSession() = 0;
  // Ends the session towards the relay and clears its records; never fails.
  // The store is reset by the caller.
  virtual Task<void> endSession() = 0;
};

// No session, no relay: every action that needs one reports it.
class SignedOutLifecycle final : public Lifecycle {
 public:
  ChatConnection* messenger() override { return nullptr; }
  Task<void> setPresenceEnabled(bool enabled) override;
  Task<bool> resumeStoredSession() override { co_return false; }
  Task<void> endSession() override { co_return; }
};

}  // namespace vorna
