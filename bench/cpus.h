// Which CPUs a pinned row runs on: the least busy of those this process may
// use, judged from /proc/stat over a short window just before the row, so
// that another job pinned to the first CPUs does not swing the figure.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velto::bench {

// For each CPU, the jiffies it spent busy (all but idle and I/O wait) and in
// all, since boot.
struct CpuTime {
  int64_t busy = 0;
  int64_t total = 0;
};
using CpuTimes = std::map<int, CpuTime>;

// The per-CPU lines of /proc/stat's text.
CpuTimes ParseCpuTimes(const std::string& stat);

// The `count` CPUs of `allowed` that were least busy between the two reads,
// in ascending order; ties go to the lower number. A CPU missing from a read
// is left out.
std::vector<int> LeastBusy(const CpuTimes& before, const CpuTimes& after,
                           const std::vector<int>& allowed, size_t count);

// The CPUs this process may run on.
std::vector<int> AllowedCpus();

// LeastBusy over `window` of the CPUs this process may use; fewer than
// `count` when it may use fewer.
std::vector<int> LeastBusyCpus(size_t count, std::chrono::milliseconds window);

}  // namespace velto::bench
