// /proc/<pid>/task/*/schedstat gives each thread's CPU time in nanoseconds,
// /proc/<pid>/task/*/status its context switches; /proc/<pid>/stat (user and
// system time in clock ticks) stands in where schedstat is all zeros.
#include "procstat.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace velto::bench {

namespace {

// Fields 14 and 15 of /proc/<pid>/stat, counted after the command's closing
// parenthesis, since the command itself may hold spaces.
std::optional<int64_t> tickNanoseconds(const std::string& directory) {
  std::ifstream file(directory + "/stat");
  std::string line;
  if (!std::getline(file, line)) return std::nullopt;
  size_t close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  int64_t user = 0, system = 0;
  // After the command: state is field 3, utime field 14, stime field 15.
  for (int index = 3; index <= 15 && fields >> field; ++index) {
    if (index == 14) user = std::stoll(field);
    if (index == 15) system = std::stoll(field);
  }
  long ticks = ::sysconf(_SC_CLK_TCK);
  return (user + system) * (1'000'000'000 / (ticks > 0 ? ticks : 100));
}

int64_t switchesOf(const std::filesystem::path& task) {
  std::ifstream file(task / "status");
  std::string line;
  int64_t switches = 0;
  while (std::getline(file, line)) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
        line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
      switches += std::stoll(line.substr(line.find(':') + 1));
    }
  }
  return switches;
}

int64_t runtimeOf(const std::filesystem::path& task) {
  std::ifstream file(task / "schedstat");
  int64_t onCpu = 0;
  file >> onCpu;
  return onCpu;
}

}  // namespace

std::optional<ProcessCounts> ReadCounts(pid_t pid) {
  std::string directory = "/proc/" + std::to_string(pid);
  std::error_code failed;
  std::filesystem::directory_iterator tasks(directory + "/task", failed);
  if (failed) return std::nullopt;
  ProcessCounts counts;
  for (const auto& task : tasks) {
    counts.threads += 1;
    counts.contextSwitches += switchesOf(task.path());
    counts.cpuNanoseconds += runtimeOf(task.path());
  }
  if (counts.threads == 0) return std::nullopt;
  if (counts.cpuNanoseconds == 0) {
    std::optional<int64_t> ticks = tickNanoseconds(directory);
    if (!ticks) return std::nullopt;
    counts.cpuNanoseconds = *ticks;
  }
  return counts;
}

}  // namespace velto::bench
