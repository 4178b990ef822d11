#pragma once
// The command line and environment of vorna-talk.
#include <optional>
#include <string>
#include <vector>

#include "platform/paths.h"

namespace vorna {

struct ShellOptions {
  bool demo = false;                     // open the start document with demo=1
  bool automation = false;               // let WebDriver drive the window
  std::string profileDir;                // where the client's data lives
  std::optional<std::string> relayBase;  // overrides "vorna.apiBase"
};

// Throws std::runtime_error with a usage text for an unknown or incomplete
// option. The profile folder follows the client's one rule (platform/paths.h).
ShellOptions parseShellOptions(const std::vector<std::string>& args, const EnvLookup& env);

}  // namespace vorna
