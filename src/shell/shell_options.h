#pragma once
// The command line and environment of vorna-talk.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vorna {

struct ShellOptions {
  bool demo = false;                     // open the start document with demo=1
  bool automation = false;               // let WebDriver drive the window
  std::string profileDir;                // where the client's data lives
  std::optional<std::string> relayBase;  // overrides "vorna.apiBase"
};

inline constexpr const char* kAppId = "app.vorna.talk";

// Throws std::runtime_error with a usage text for an unknown or incomplete
// option. `env` looks up an environment variable (nothing when unset).
ShellOptions parseShellOptions(const std::vector<std::string>& args,
                               const std::function<std::optional<std::string>(const char*)>& env);

}  // namespace vorna
