// velto_bench: one table of what velto costs beside a reference for each
// job, all measured in this one run. Usually started by scripts/bench.
//
//   velto_bench [--short] [--only SECTION,...] [--label TEXT]
//
// Sections: handshake, idle, seal, echo, scan (the scan only as root),
// ports, relay; Sections() in sections.h lists them. The status is 1 when
// a row could not be measured, whatever the figures say: goals are shown,
// never enforced, since the machine is shared and noisy.
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "child.h"
#include "sections.h"
#include "table.h"

namespace velto::bench {

void Progress(const std::string& text) {
  std::cerr << "bench: " << text << std::endl;
}

namespace {

bool isSection(const std::string& name) {
  for (const Section& section : Sections()) {
    if (name == section.name) return true;
  }
  return false;
}

std::string cpuModel() {
  std::ifstream file("/proc/cpuinfo");
  std::string line;
  while (std::getline(file, line)) {
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  }
  return "unknown CPU";
}

// The one-minute load average: how busy the machine was besides the benchmark.
std::string loadAverage() {
  std::ifstream file("/proc/loadavg");
  std::string oneMinute;
  return file >> oneMinute ? oneMinute : "unknown";
}

std::string header(const Options& options, const std::string& label, const std::string& load) {
  utsname system{};
  ::uname(&system);
  char date[32];
  std::time_t now = std::time(nullptr);
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", std::localtime(&now));
  std::ostringstream text;
  text << "velto benchmark, " << (options.quick ? "short mode" : "full run");
  if (!label.empty()) text << ", " << label;
  text << "; " << date << "; " << std::thread::hardware_concurrency() << " CPUs (" << cpuModel()
       << "), Linux " << system.release << (::geteuid() == 0 ? ", as root" : ", not root")
       << "; load average " << load << " at the start\n";
  return text.str();
}

int usage() {
  std::string names;
  for (const Section& section : Sections())
    names += (names.empty() ? "" : ",") + std::string(section.name);
  std::cerr << "usage: velto_bench [--short] [--only " << names << "] [--label TEXT]\n";
  return 2;
}

}  // namespace

}  // namespace velto::bench

int main(int argc, char** argv) {
  using namespace velto::bench;
  Options options;
  std::set<std::string> only;
  std::string label;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--short") {
      options.quick = true;
    } else if (arg == "--only" && i + 1 < argc) {
      std::stringstream list(argv[++i]);
      std::string section;
      while (std::getline(list, section, ',')) {
        if (!isSection(section)) return usage();
        only.insert(section);
      }
    } else if (arg == "--label" && i + 1 < argc) {
      label = argv[++i];
    } else {
      return usage();
    }
  }
  InstallSignalHandlers();
  auto wanted = [&only](const std::string& section) {
    return only.empty() || only.count(section) > 0;
  };

  const std::string load = loadAverage();
  std::vector<Row> rows;
  auto run = [&rows](std::vector<Row> section) {
    rows.insert(rows.end(), section.begin(), section.end());
  };
  for (const Section& section : Sections()) {
    if (wanted(section.name) && !Interrupted()) run(section.bench(options));
  }

  std::cout << header(options, label, load) << "\n" << FormatTable(rows) << std::flush;
  if (Interrupted()) {
    std::cerr << "bench: interrupted; the table holds what was measured\n";
    return 130;
  }
  int unmeasured = 0;
  for (const Row& row : rows) {
    if (row.skipped.empty() && !Measured(row)) ++unmeasured;
  }
  if (unmeasured > 0) {
    std::cerr << "bench: " << unmeasured << " row(s) could not be measured\n";
    return 1;
  }
  return 0;
}
