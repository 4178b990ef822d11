#pragma once
// An init envelope from a device we already have a session with, under an
// identity key other than the one that session was opened with. The existing
// session stays; the message is refused.
#include <stdexcept>
#include <string>

namespace vorna {

class IdentityChangeError : public std::runtime_error {
 public:
  IdentityChangeError(const std::string& username, const std::string& deviceId)
      : std::runtime_error("identity key changed for existing session with " + username +
                           " device " + deviceId) {}
  static constexpr const char* name() { return "IdentityChangeError"; }
};

}  // namespace vorna
