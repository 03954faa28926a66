// How a host tells of the peers it turns away: an outsider that dials in a
// storm must not fill the log, yet each address is named at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "utils/lock.h"

namespace velto::netcli {

class RefusalLog {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kWindow{10};

  // The line for refusing the peer at `remote` ("address:port") from
  // `address` (the same without its port), or nothing when that address
  // already had a line within the window: "Refused ADDR: not allowed" for
  // the first, then "Refused ADDR: not allowed (N more)" with the refusals
  // that went unwritten since the last line.
  std::optional<std::string> Line(const std::string& address, const std::string& remote,
                                  Clock::time_point now) EXCLUDES(lock_);

 private:
  struct Told {
    Clock::time_point at;
    uint64_t unwritten = 0;
  };
  // Past this many addresses those whose window is over are forgotten, so
  // that a storm from many addresses holds no more than one window of them.
  static constexpr size_t kRemembered = 1024;

  utils::Mutex lock_;
  std::unordered_map<std::string, Told> told_ GUARDED_BY(lock_);
};

}  // namespace velto::netcli
