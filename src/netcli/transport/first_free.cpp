// A client races others for the ports of a host: its connect can complete
// into the backlog of a listener in the instant before that listener closes
// after its one accept, and the close then resets it instead of refusing.
#include "netcli/transport/first_free.h"

#include <cerrno>
#include <chrono>
#include <utility>

namespace velto::netcli {

namespace {

// How long after the connect a reset still counts as the listener's close
// rather than the host's answer. Ten clients joining a ten-port host at once
// saw that reset a median 5 ms after their connect, and up to 143 ms with
// the machine's load average above 100: the close waits for the host's
// listening task to be scheduled. Only a port list's served port waits all
// of it, once, before the chat starts.
constexpr std::chrono::milliseconds kSettle{250};

}  // namespace

Dialed DialFirstFree(const std::string& address, const std::vector<std::string>& ports) {
  Dialed dialed;
  for (size_t i = 0; i < ports.size(); ++i) {
    auto [conn, err] = Dial(JoinHostPort(address, ports[i]));
    dialed = {std::move(conn), ports[i], std::move(err)};
    bool last = i + 1 == ports.size();
    if (last) break;
    if (dialed.err) {
      // A listener that closes while the connect is under way resets it.
      if (dialed.err.IsErrno(ECONNREFUSED) || dialed.err.IsErrno(ECONNRESET)) continue;
      break;
    }
    if (!dialed.conn.ResetWithin(kSettle)) break;
  }
  return dialed;
}

}  // namespace velto::netcli
