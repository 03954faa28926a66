// Client mode: one connection to a host, dialled or found by the scan, the
// client side of the handshake when Enc is "auto", then the client form of
// the chat terminal.
#pragma once

#include "utils/options.h"

namespace velto::netcli {

// Runs client mode to its end; returns when the input loop returns.
void ClientSetup(utils::Input input);

}  // namespace velto::netcli
