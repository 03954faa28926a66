// A client races others for the ports of a host: its connect can complete
// into the backlog of a listener in the instant before that listener closes
// after its one accept, and the close then resets it instead of refusing.
#include "netcli/first_free.h"

#include <cerrno>
#include <chrono>
#include <utility>

namespace velto::netcli {

namespace {

// How long after the connect a reset still counts as the listener's close
// rather than the host's answer. The close follows the accept within
// microseconds on an idle host; this leaves room for a loaded one.
constexpr std::chrono::milliseconds kSettle{50};

}  // namespace

Dialed DialFirstFree(const std::string& address, const std::vector<std::string>& ports) {
  Dialed dialed;
  for (size_t i = 0; i < ports.size(); ++i) {
    auto [conn, err] = Dial(JoinHostPort(address, ports[i]));
    dialed = {std::move(conn), ports[i], std::move(err)};
    bool last = i + 1 == ports.size();
    if (last) break;
    if (dialed.err) {
      if (dialed.err.IsErrno(ECONNREFUSED)) continue;
      break;
    }
    if (!dialed.conn.ResetWithin(kSettle)) break;
  }
  return dialed;
}

}  // namespace velto::netcli
