// Free TCP ports on loopback for the programs the benchmark starts, claimed
// the way the test suite claims them, so that a test run beside the
// benchmark never picks the same port.
#pragma once

#include <stdexcept>

#include "testkit/ports.h"

namespace velto::bench {

// A free port, or 0 when none was found.
inline int FreePort() {
  try {
    return testing::FreePort();
  } catch (const std::runtime_error&) {
    return 0;
  }
}

}  // namespace velto::bench
