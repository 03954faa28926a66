// Placeholder until the peer scan lands.
#include "netcli/netcli.h"

namespace velto::netcli {
ScanChoice ScanRange(const std::vector<std::string>&, const std::string&) {
  utils::Err(utils::Error("scan is not built yet"), true);
  return {};
}
bool Ping(const std::string&) { return false; }
}  // namespace velto::netcli
