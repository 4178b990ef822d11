#pragma once
// Keeps the page's copy of the state in step: after the page says hello it gets
// the whole state once, then one patch per change carrying only what changed.
// Conversations and Bubbles are compared by pointer, so a keystroke in a long
// chat costs a draft member, never the history.
//
// Messages: {"type":"state","version":n,"state":{...}} and
// {"type":"patch","version":n+1,"ops":[...]}, versions consecutive. Ops:
//   {"op":"set","path":[...],"value":v}     set (or create) a member or element
//   {"op":"remove","path":[...]}            delete a member
//   {"op":"splice","path":[...],"start":i,"deleteCount":d,"items":[...]}
#include <functional>

#include "app/app_store.h"
#include "app/state_json.h"

namespace vorna {

// The ops that turn the mirror of `before` into `after`.
Json diffStates(const AppState& before, const AppState& after);

class StateMirror {
 public:
  using Sink = std::function<void(const Json& message)>;

  StateMirror(AppStore& store, Sink sink);
  ~StateMirror();
  StateMirror(const StateMirror&) = delete;
  StateMirror& operator=(const StateMirror&) = delete;

  // Sends the whole state; from then on every change sends a patch. A page
  // that loads again says hello again and starts over from a whole state.
  void hello();

 private:
  void changed(const StatePtr& next);

  AppStore& store_;
  Sink sink_;
  std::function<void()> unsubscribe_;
  StatePtr sent_;  // what the page holds; null before hello
  int64_t version_ = 0;
};

}  // namespace vorna
