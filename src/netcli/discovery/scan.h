// The peer scan: every host of the subnet is pinged at once, the chat port is
// dialled on those that answer, and the operator picks one, host by host.
#pragma once

#include <string>
#include <vector>

#include "netcli/transport/socket.h"

namespace velto::netcli {

struct ScanChoice {
  std::string host;  // the chosen host's address, without port
  std::string port;  // the port it took
  Conn conn;
};

// Probes every host at once, with the ping found on the search path when the
// scan starts, and hands back the one the operator accepts; ends the process
// with "no host found" when none is. An IPv6 host is dialled in brackets.
// Each host's `ports` are dialled in order, and the question is about the
// first free one, naming it when there is more than one to pick from.
ScanChoice ScanRange(const std::vector<std::string>& ips, const std::vector<std::string>& ports);
// Whether `ip` answers at least two of three pings of the system's ping.
bool Ping(const std::string& ip);

}  // namespace velto::netcli
