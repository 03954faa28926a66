// An address's unwritten refusals are told with its next line; the window
// runs from the last line written, not from each refusal.
#include "netcli/chat/refusal_log.h"

#include <iterator>

namespace velto::netcli {

std::optional<std::string> RefusalLog::Line(const std::string& address, const std::string& remote,
                                            Clock::time_point now) {
  utils::MutexLock hold(lock_);
  if (told_.size() >= kRemembered) {
    for (auto it = told_.begin(); it != told_.end();) {
      it = now - it->second.at >= kWindow ? told_.erase(it) : std::next(it);
    }
  }
  std::string line = "Refused " + remote + ": not allowed";
  auto [it, first] = told_.try_emplace(address, Told{now, 0});
  if (first) return line;
  Told& told = it->second;
  if (now - told.at < kWindow) {
    ++told.unwritten;
    return std::nullopt;
  }
  if (told.unwritten != 0) line += " (" + std::to_string(told.unwritten) + " more)";
  told = {now, 0};
  return line;
}

}  // namespace velto::netcli
