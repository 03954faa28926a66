/*
 * Reads a process's memory, thread and CPU figures from text under /proc, and finds a sanitizer's
 * line in captured stderr. Memory and thread counts share one scan of the status file; CPU time
 * goes by field position in stat. Nothing is kept between calls.
 */
#include "testkit/usage.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

namespace velto::testing {

namespace {

// The number after `field` ("VmHWM:", "Threads:") in /proc/PID/status.
std::optional<size_t> statusField(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // stoul skips the blanks after the colon and stops at the unit: "VmHWM:   5120 kB" gives 5120.
    if (line.starts_with(field)) return std::stoul(line.substr(field.size()));
  }
  // Also reached when the file could not be opened.
  return std::nullopt;
}

}  // namespace

std::optional<size_t> PeakMemoryKiB(pid_t pid) {
  return statusField(pid, "VmHWM:");
}

size_t Threads(pid_t pid) {
  return statusField(pid, "Threads:").value_or(0);
}

long CpuTicks(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Fields after the command name, which sits in parentheses and may hold spaces.
  std::istringstream fields(all.substr(all.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  // Starts at 3 because the pid and name, fields 1 and 2, are cut off.
  for (int index = 3; fields >> field; ++index) {
    if (index == 14) utime = std::stol(field);
    if (index == 15) {
      stime = std::stol(field);
      break;
    }
  }
  return utime + stime;
}

std::string SanitizerReport(const std::string& stderrText) {
  static const std::string_view markers[] = {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                                             "ThreadSanitizer:", "UndefinedBehaviorSanitizer",
                                             "runtime error:"};
  size_t first = std::string::npos;
  // npos is the largest size_t, so an absent marker never wins the minimum.
  for (std::string_view marker : markers) first = std::min(first, stderrText.find(marker));
  if (first == std::string::npos) return "";
  size_t start = stderrText.rfind('\n', first);
  start = start == std::string::npos ? 0 : start + 1;
  // In "a\nb runtime error: x\n" the marker is at 4, start is 2 and the newline at 20: 18
  // characters. Without a closing newline, substr stops at the text's end.
  return stderrText.substr(start, stderrText.find('\n', first) - start);
}

}  // namespace velto::testing
