// Host mode: one listener and one peer per listed port, the host side of the
// handshake when Enc is "auto", the host form of the chat terminal, and the
// relay that joins the peers of several ports into one conversation.
#pragma once

#include "utils/options.h"

namespace velto::netcli {

// Listens on every listed port, one peer each, and ends the process when
// every port is over.
[[noreturn]] void HostSetup(utils::Input input);

}  // namespace velto::netcli
