#pragma once
// `vorna-relay serve` and the administrative commands that work on the same
// data folder (also while a server runs on it).
#include <string>
#include <vector>

#include "server/options.h"

namespace vorna::relay {

// Serves until SIGTERM or SIGINT; answers the process exit status.
int serve(const ServeOptions& options);

// `invite create|list|revoke`, `user disable|enable`; answers the exit status.
int runAdminCommand(const std::vector<std::string>& args);

}  // namespace vorna::relay
