// Free TCP ports for tests that run in parallel.
#pragma once

#include <string>
#include <string_view>

namespace velto::testing {

// A TCP port that was free on every loopback address a moment ago, and that
// no other test process is handed while this one runs.
int FreePort();

// Whether the socket table `table` (a /proc/.../net/tcp or tcp6 file) holds
// a socket on local `port` in `state` ("0A" listening, "01" established), or
// in any state when `state` is empty.
bool SocketInTable(const std::string& table, int port, std::string_view state = {});

}  // namespace velto::testing
