#pragma once
// The RelayError a call fails with; a test failure when it fails otherwise
// or not at all.
#include <gtest/gtest.h>

#include "relay/relay_error.h"

namespace vorna::testing {

template <typename Call>
RelayError relayErrorOf(Call call) {
  try {
    call();
  } catch (const RelayError& error) {
    return error;
  }
  ADD_FAILURE() << "no RelayError";
  return RelayError(-1, "", "");
}

}  // namespace vorna::testing
