/*
 * Gives core tests a clock whose time they set by hand, a key-value backend whose every call
 * throws, and builders for text and file Bubbles and for Conversations filled with them.
 */
#pragma once
// Shared pieces for the core tests: a settable clock, storage that fails on
// demand, a fixed random source and builders for Bubbles.
#include <stdexcept>

#include "app/app_store.h"
#include "platform/key_value_backend.h"

namespace vorna::testing {

struct FakeClock {
  // Tests change now directly; the clock returned by fn reads it on every call, so the FakeClock
  // must outlive any store that uses it.
  int64_t now = 1'700'000'000'000;
  AppStore::Clock fn() {
    return [this] { return now; };
  }
};

class FailingBackend final : public KeyValueBackend {
 public:
  // Each method throws; the co_return only makes it a coroutine that returns a Task.
  Task<std::optional<std::string>> get(std::string) override {
    throw std::runtime_error("storage is unavailable");
    co_return std::nullopt;
  }
  Task<void> set(std::string, std::string) override {
    throw std::runtime_error("storage is unavailable");
    co_return;
  }
  Task<void> remove(std::string) override {
    throw std::runtime_error("storage is unavailable");
    co_return;
  }
};

// Bubbles are built mutable and then frozen into shared const pointers, as the conversation
// functions take them.
inline BubblePtr textBubble(std::string id, std::string direction, int64_t ts,
                            std::string text = "hi") {
  Bubble b;
  b.id = std::move(id);
  b.direction = std::move(direction);
  b.kind = "text";
  b.ts = ts;
  b.text = std::move(text);
  return std::make_shared<const Bubble>(std::move(b));
}

inline BubblePtr fileBubble(std::string id, std::string direction, int64_t ts, std::string name) {
  Bubble b;
  b.id = std::move(id);
  b.direction = std::move(direction);
  b.kind = "file";
  b.ts = ts;
  b.file = FileDescriptor{"f1", std::move(name), 10, "", "", std::nullopt, std::nullopt};
  return std::make_shared<const Bubble>(std::move(b));
}

// Uses addLocalBubble, so duplicate ids are kept and no bubble raises unread.
inline ConversationPtr convoWith(std::string peer, std::vector<BubblePtr> bubbles) {
  ConversationPtr c = newConversation(std::move(peer), 0);
  for (auto& b : bubbles) c = addLocalBubble(c, b, std::nullopt);
  return c;
}

}  // namespace vorna::testing
