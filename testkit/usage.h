// What a running process costs, read from /proc: its peak memory and its
// threads; and which sanitizer the build runs under, whose shadow memory and
// quarantine are no measure of velto's own, and what it reported.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

namespace velto::testing {

// The process's peak resident memory (VmHWM) in KiB; nothing once it is gone.
std::optional<size_t> PeakMemoryKiB(pid_t pid);
// The process's threads now (0 once it is gone).
size_t Threads(pid_t pid);
// User plus system CPU time of the process so far, in clock ticks.
long CpuTicks(pid_t pid);

enum class Sanitizer { kNone, kAddress, kThread };

// The sanitizer this build runs under (velto's and the tests' alike).
constexpr Sanitizer BuildSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
  return Sanitizer::kAddress;
#elif defined(__SANITIZE_THREAD__)
  return Sanitizer::kThread;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return Sanitizer::kAddress;
#elif __has_feature(thread_sanitizer)
  return Sanitizer::kThread;
#else
  return Sanitizer::kNone;
#endif
#else
  return Sanitizer::kNone;
#endif
}

// Whether this build runs under AddressSanitizer or ThreadSanitizer.
constexpr bool Sanitized() {
  return BuildSanitizer() != Sanitizer::kNone;
}

// The first line of a sanitizer's report in `stderrText`, or "" when none.
std::string SanitizerReport(const std::string& stderrText);

}  // namespace velto::testing
