#include "usage.h"

#include <fstream>
#include <string>

namespace velto::testing {

namespace {

// The number after `field` ("VmHWM:", "Threads:") in /proc/PID/status.
std::optional<size_t> statusField(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field)) return std::stoul(line.substr(field.size()));
  }
  return std::nullopt;
}

}  // namespace

std::optional<size_t> PeakMemoryKiB(pid_t pid) {
  return statusField(pid, "VmHWM:");
}

size_t Threads(pid_t pid) {
  return statusField(pid, "Threads:").value_or(0);
}

}  // namespace velto::testing
