// The local subnet figures: which interface address the machine is known by,
// its dotted mask, and the host addresses of its range, for the info mode and
// the peer scan.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/error.h"

namespace velto::netcli {

struct InfoFigures {
  std::string address;
  std::string mask;
  std::string hosts;
};

// A parsed range: the address's bytes (4 or 16) and its prefix length.
struct Range {
  std::array<unsigned char, 16> bytes{};
  size_t size = 0;
  int prefix = 0;
};

// "address/prefix", IPv4 or IPv6, the prefix no longer than the address;
// refuses a NUL byte.
utils::Result<Range> ParseCidr(std::string_view cidr);
// Whether `address`, of the range's size, lies in `range`.
bool Contains(const Range& range, const std::array<unsigned char, 16>& address);

// The second interface address of the system's list, as "address/prefix".
std::string Subnet();
// The address before "/" and the dotted mask; logs the partial octet. Ends
// the process when `cidr` holds a NUL byte or its prefix length is not a
// decimal number of at most 128.
std::pair<std::string, std::string> CalcAddr(std::string_view cidr);
// Every usable host address of the range, ascending; refuses a text with a
// NUL byte and a range of more than 65536 addresses.
utils::Result<std::vector<std::string>> GetHosts(std::string_view cidr);
// The figures of the info mode: address, dotted mask, number of hosts.
InfoFigures Info();

}  // namespace velto::netcli
