// The tick grid that the display and relay tasks keep while they sleep: a
// task with nothing to do waits for work instead of waking on every tick,
// and resumes on the tick it would have woken on anyway.
#pragma once

#include <algorithm>
#include <chrono>

namespace velto::netcli {

// The first tick after `now` on the grid of `pause` that runs through
// `last`; `now` itself for a pause of zero or less, `last` before it came.
inline std::chrono::steady_clock::time_point NextTick(std::chrono::steady_clock::time_point last,
                                                      std::chrono::milliseconds pause,
                                                      std::chrono::steady_clock::time_point now) {
  if (now < last) return last;
  if (pause <= std::chrono::milliseconds(0)) return now;
  return last + (now - last) / pause * pause + pause;
}

}  // namespace velto::netcli
