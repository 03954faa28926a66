// velto::netcli — the chat modes (client and host, with the password
// handshake and the host's relay among its ports) and network discovery
// (the local subnet figures and the peer scan).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "netcli/socket.h"
#include "utils/utils.h"

namespace velto::netcli {

// ---- Client mode --------------------------------------------------------

// Dials the host (or scans for one), runs the handshake when Enc is "auto",
// then chats; returns when the input loop returns.
void ClientSetup(utils::Input input);

// ---- Host mode ----------------------------------------------------------

// Listens on every listed port, one peer each, and ends the process when
// every port is over.
[[noreturn]] void HostSetup(utils::Input input);
// Host side of the handshake for one accepted peer; releases the port's
// wait-group count before returning an error.
utils::Error InitConn(utils::Input input, const Conn& conn);

// ---- Local subnet figures -------------------------------------------------

struct InfoFigures {
  std::string address;
  std::string mask;
  std::string hosts;
};

// The second interface address of the system's list, as "address/prefix".
std::string Subnet();
// The address before "/" and the dotted mask; logs the partial octet.
std::pair<std::string, std::string> CalcAddr(std::string_view cidr);
// Every usable host address of the range, ascending.
utils::Result<std::vector<std::string>> GetHosts(std::string_view cidr);
// The figures of the info mode: address, dotted mask, number of hosts.
InfoFigures Info();

// ---- Peer scan ------------------------------------------------------------

struct ScanChoice {
  std::string host;  // the chosen host's address, without port
  Conn conn;
};

// Probes every host at once and hands back the one the operator accepts;
// ends the process with "no host found" when none is.
ScanChoice ScanRange(const std::vector<std::string>& ips, const std::string& port);
// Whether `ip` answers at least two of three pings of the system's ping.
bool Ping(const std::string& ip);

}  // namespace velto::netcli
