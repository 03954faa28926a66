// Free TCP ports for tests that run in parallel.
#pragma once

namespace velto::testing {

// A TCP port that was free on every loopback address a moment ago, and that
// no other test process is handed while this one runs.
int FreePort();

}  // namespace velto::testing
