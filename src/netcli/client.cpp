// Placeholder until client mode lands.
#include "netcli/netcli.h"

namespace velto::netcli {
void ClientSetup(utils::Input) { utils::Err(utils::Error("client mode is not built yet"), true); }
}  // namespace velto::netcli
