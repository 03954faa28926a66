// What the kernel counts for a running process, summed over all its threads.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace velto::bench {

struct ProcessCounts {
  // Time on a CPU, in nanoseconds: the scheduler's own count where the
  // kernel keeps it, else user plus system time at clock-tick resolution.
  int64_t cpuNanoseconds = 0;
  // Voluntary and involuntary context switches: how often a thread was
  // woken or put off a CPU.
  int64_t contextSwitches = 0;
  int threads = 0;
};

// Nothing when the process is gone.
std::optional<ProcessCounts> ReadCounts(pid_t pid);

}  // namespace velto::bench
