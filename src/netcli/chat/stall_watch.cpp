// A peer that never reads again would never let the write end, and then no
// line about what its relay missed would ever come: the stall is told while
// the write still waits, by the writing task itself, so that it always comes
// before that line.
#include "netcli/chat/stall_watch.h"

namespace velto::netcli {

utils::Error WatchedWrite(const Conn& conn, std::string_view text,
                          std::chrono::milliseconds stallAfter,
                          const std::function<void()>& stalled) {
  const auto stallAt = std::chrono::steady_clock::now() + stallAfter;
  bool told = false;
  utils::Error err = conn.Write(text, stallAt, [&] {
    told = true;
    stalled();
  });
  if (!told && stallAt <= std::chrono::steady_clock::now()) stalled();
  return err;
}

}  // namespace velto::netcli
