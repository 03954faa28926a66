// What a running process costs, read from /proc: its peak memory and its
// threads. Bounds on memory hold in every build but the sanitized ones,
// whose shadow memory and quarantine are no measure of velto's own.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>

namespace velto::testing {

// The process's peak resident memory (VmHWM) in KiB; nothing once it is gone.
std::optional<size_t> PeakMemoryKiB(pid_t pid);
// The process's threads now (0 once it is gone).
size_t Threads(pid_t pid);

// Whether this build runs under AddressSanitizer or ThreadSanitizer.
constexpr bool Sanitized() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

}  // namespace velto::testing
