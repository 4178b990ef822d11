#pragma once
// The one window of the client and its web view (GTK 3 + WebKitGTK).
#include <memory>
#include <string>

#include "platform/key_value_backend.h"

#include "shell/asset_server.h"
#include "shell/shell_options.h"

namespace vorna {

struct ShellContext {
  ShellOptions options;
  AssetServer assets;
  std::string bridgeKey;
  // The client's settings, opened while the context is built so that a
  // profile whose database cannot be opened stops the start-up there.
  std::shared_ptr<KeyValueBackend> settings;
};

// Opens the window and runs until it is closed. Throws when the window or
// the web view cannot start.
void runMainWindow(int argc, char** argv, const ShellContext& context);

}  // namespace vorna
