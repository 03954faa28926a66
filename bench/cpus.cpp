#include "cpus.h"

#include <sched.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <utility>

namespace velto::bench {

namespace {

CpuTimes readCpuTimes() {
  std::ifstream file("/proc/stat");
  return ParseCpuTimes(std::string(std::istreambuf_iterator<char>(file), {}));
}

}  // namespace

CpuTimes ParseCpuTimes(const std::string& stat) {
  CpuTimes times;
  std::istringstream lines(stat);
  std::string line;
  while (std::getline(lines, line)) {
    // "cpu3 user nice system idle iowait irq softirq steal guest guest_nice";
    // the line "cpu " is the sum of all, and guest time is in user already.
    if (line.rfind("cpu", 0) != 0 || line.size() < 4 || line[3] < '0' || line[3] > '9') continue;
    std::istringstream fields(line.substr(3));
    int cpu = 0;
    fields >> cpu;
    int64_t value = 0;
    CpuTime time;
    for (int index = 0; index < 8 && fields >> value; ++index) {
      time.total += value;
      if (index != 3 && index != 4) time.busy += value;
    }
    times[cpu] = time;
  }
  return times;
}

std::vector<int> LeastBusy(const CpuTimes& before, const CpuTimes& after,
                           const std::vector<int>& allowed, size_t count) {
  std::vector<std::pair<double, int>> ranked;
  for (int cpu : allowed) {
    auto then = before.find(cpu);
    auto now = after.find(cpu);
    if (then == before.end() || now == after.end()) continue;
    int64_t total = now->second.total - then->second.total;
    int64_t busy = now->second.busy - then->second.busy;
    ranked.emplace_back(total > 0 ? static_cast<double>(busy) / static_cast<double>(total) : 0.0,
                        cpu);
  }
  std::sort(ranked.begin(), ranked.end());
  std::vector<int> chosen;
  for (size_t i = 0; i < ranked.size() && i < count; ++i) chosen.push_back(ranked[i].second);
  std::sort(chosen.begin(), chosen.end());
  return chosen;
}

std::vector<int> AllowedCpus() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  std::vector<int> cpus;
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
  }
  return cpus;
}

std::vector<int> LeastBusyCpus(size_t count, std::chrono::milliseconds window) {
  CpuTimes before = readCpuTimes();
  std::this_thread::sleep_for(window);
  return LeastBusy(before, readCpuTimes(), AllowedCpus(), count);
}

}  // namespace velto::bench
