// Placeholder until host mode lands.
#include "netcli/netcli.h"

namespace velto::netcli {
void HostSetup(utils::Input) {
  utils::Err(utils::Error("host mode is not built yet"), true);
  utils::Exit(0);
}
utils::Error InitConn(utils::Input, const Conn&) { return utils::Error("not built yet"); }
}  // namespace velto::netcli
