#pragma once
// Which relay this process talks to, chosen once at start.
#include <optional>
#include <string>

#include "platform/key_value_backend.h"
#include "platform/task.h"

namespace vorna {

struct ApiBaseInputs {
  // An explicit choice for this run (the --relay option or VORNA_API_BASE);
  // wins over the stored setting. Blank counts as absent.
  std::optional<std::string> override;
  // The views run inside the desktop shell: without a setting, the production
  // relay; otherwise the development relay on this machine.
  bool inDesktopShell = false;
};

// The production relay, fixed at build time.
const std::string& productionRelayUrl();

// The choice itself, with its memory: the first answer stays in force.
class ApiBaseChoice {
 public:
  // The override, else the setting "vorna.apiBase" (a storage failure counts
  // as absent), else the production relay inside the shell, else
  // "http://127.0.0.1:8080". Values are trimmed and lose trailing "/".
  Task<std::string> resolve(KeyValueBackend& settings, ApiBaseInputs inputs);

 private:
  std::optional<std::string> chosen_;
};

// The process's one choice.
Task<std::string> resolveApiBase(KeyValueBackend& settings, ApiBaseInputs inputs);

}  // namespace vorna
