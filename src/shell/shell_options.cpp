/*
 * Parses vorna-talk's arguments left to right into ShellOptions. The relay base starts from
 * VORNA_API_BASE, so a --relay anywhere on the line overrides it, and a repeated option keeps its
 * last value. The profile folder is resolved only after all arguments are read.
 */
#include "shell/shell_options.h"

#include <stdexcept>

namespace vorna {

ShellOptions parseShellOptions(const std::vector<std::string>& args, const EnvLookup& env) {
  ShellOptions options;
  std::optional<std::string> profile;
  options.relayBase = nonEmptyEnv(env, "VORNA_API_BASE");
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Consumes the next argument as this option's value; a missing or empty one throws, e.g.
    // "--profile" as the last argument or "--relay ''".
    auto value = [&]() -> std::string {
      if (i + 1 >= args.size() || args[i + 1].empty()) {
        throw std::runtime_error(arg + " needs a value");
      }
      return args[++i];
    };
    if (arg == "--demo") {
      options.demo = true;
    } else if (arg == "--automation") {
      options.automation = true;
    } else if (arg == "--profile") {
      profile = value();
    } else if (arg == "--relay") {
      options.relayBase = value();
    } else {
      throw std::runtime_error("unknown option " + arg +
                               " (usage: vorna-talk [--demo] [--profile DIR] [--relay URL] "
                               "[--automation])");
    }
  }
  options.profileDir = profileDir(profile, env).string();
  return options;
}

}  // namespace vorna
