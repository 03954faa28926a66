// Dialling a host that takes one peer per port: the first of its listed
// ports that is still free.
#pragma once

#include <string>
#include <vector>

#include "netcli/transport/socket.h"
#include "utils/error.h"

namespace velto::netcli {

struct Dialed {
  Conn conn;
  std::string port;  // the one it took, or the last one tried
  utils::Error err;
};

// Dials `ports` of `address` (a numeric address) in order and keeps the
// first that serves. A port is taken when it refuses the dial, or when its
// listener, having just taken its one peer, resets the connection: during
// the connect, or before sending anything within a short settle time after
// it. A taken port sends the dial on to the next; any other failure ends the
// search, as the next port would fail alike. The last port is kept as it
// answers, and after every port was taken, its outcome is the result.
Dialed DialFirstFree(const std::string& address, const std::vector<std::string>& ports);

}  // namespace velto::netcli
