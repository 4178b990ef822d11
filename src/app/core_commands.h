#pragma once
// The one list of commands the page may call, each answered exactly once: a
// result, or a failure whose text the page shows. Runs on the core thread.
#include <memory>
#include <optional>
#include <string>

#include "app/chat_actions.h"
#include "app/state_mirror.h"

namespace vorna {

// The native file chooser, shown by the shell; nothing when the user cancels.
class FilePicker {
 public:
  virtual ~FilePicker() = default;
  virtual Task<std::optional<PickedFile>> pickFile() = 0;
};

struct CoreOptions {
  bool demoQuery = false;  // the start document was opened with demo=1
};

class CoreCommands {
 public:
  CoreCommands(AppStore& store, KeyValueBackend& settings, Lifecycle& lifecycle, FilePicker& picker,
               IdSource newId, StateMirror::Sink sink, CoreOptions options);

  // Throws std::runtime_error with the page-facing text on failure, including
  // "unknown command: <method>".
  Task<Json> invoke(std::string method, Json params);
  // Whether the start document was opened with demo=1; read by the first hello.
  void setDemoQuery(bool demo) { options_.demoQuery = demo; }

 private:
  AppStore& store_;
  KeyValueBackend& settings_;
  Lifecycle& lifecycle_;
  FilePicker& picker_;
  ChatActions actions_;
  StateMirror mirror_;
  CoreOptions options_;
  bool started_ = false;
};

}  // namespace vorna
