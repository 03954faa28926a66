// Placeholder until info mode lands.
#include "netcli/netcli.h"

namespace velto::netcli {
std::string Subnet() { return ""; }
std::pair<std::string, std::string> CalcAddr(std::string_view) { return {}; }
// The empty result carries no error, so a caller sees success with no hosts, not a failed lookup.
utils::Result<std::vector<std::string>> GetHosts(std::string_view) { return {}; }
InfoFigures Info() {
  utils::Err(utils::Error("info mode is not built yet"), true);
  return {};
}
}  // namespace velto::netcli
