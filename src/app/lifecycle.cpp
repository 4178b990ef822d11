/*
 * Signed out, presence switching always fails with a relay error.
 */
#include "app/lifecycle.h"

#include <stdexcept>

namespace vorna {

Task<void> SignedOutLifecycle::setPresenceEnabled(bool) {
  throw std::runtime_error("The relay cannot be reached.");
  co_return;
}

}  // namespace vorna
