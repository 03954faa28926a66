// The stall watch of a relay's writes: a write to a peer that does not read
// is told of once it has lasted the stall time, while it still waits.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "netcli/transport/socket.h"
#include "utils/error.h"

namespace velto::netcli {

// Writes `text` to `conn`. Calls `stalled` once, on this task, when the write
// has lasted `stallAfter`: while it goes on, or as it completes.
utils::Error WatchedWrite(const Conn& conn, std::string_view text,
                          std::chrono::milliseconds stallAfter,
                          const std::function<void()>& stalled);

}  // namespace velto::netcli
