// Which peers a host serves: every peer, or only those whose address lies in
// one of the addresses and CIDR ranges of an --allow list. A peer the list
// leaves out is turned away before it is given anything.
#pragma once

#include <string_view>
#include <vector>

#include "netcli/discovery/info.h"
#include "utils/error.h"

namespace velto::netcli {

class AllowList {
 public:
  // Lets every peer in.
  AllowList() = default;

  // One or more comma-separated IPv4 or IPv6 addresses or CIDR ranges, such
  // as "192.168.1.0/24,fd00::/8,10.0.0.7"; the error, "allow list invalid: "
  // and what is wrong, names the first entry that is neither.
  static utils::Result<AllowList> Parse(std::string_view list);

  // Whether the peer at `address` (an address text, no port) is served. An
  // IPv4-mapped IPv6 address counts as its IPv4 address; a text that is no
  // address is refused by any list.
  bool Allows(std::string_view address) const;

 private:
  bool everyone_ = true;
  std::vector<Range> ranges_;  // IPv4-mapped ones kept as IPv4
};

}  // namespace velto::netcli
