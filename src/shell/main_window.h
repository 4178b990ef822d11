#pragma once
// The one window of the client and its web view (GTK 3 + WebKitGTK).
#include <string>

#include "shell/asset_server.h"
#include "shell/shell_options.h"

namespace vorna {

struct ShellContext {
  ShellOptions options;
  AssetServer assets;
  std::string bridgeKey;
};

// Opens the window and runs until it is closed. Throws when the window or
// the web view cannot start.
void runMainWindow(int argc, char** argv, const ShellContext& context);

}  // namespace vorna
