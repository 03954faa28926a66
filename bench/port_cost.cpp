// What each connected port costs a host: a velto host without encryption
// (-d, so that no key pair is made for each of hundreds of peers) on 1, 10,
// 50 and 200 ports, each with a bare TCP peer of the benchmark's connected,
// beside the reference broker on as many ports with as many peers. Read from
// /proc once every peer is set up: resident memory, address space, threads
// and open descriptors.
#include <dirent.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <tuple>

#include "child.h"
#include "peer_socket.h"
#include "ports.h"
#include "sections.h"

namespace velto::bench {

namespace {

constexpr int kPortCounts[] = {1, 10, 50, 200};

struct Footprint {
  double residentMiB = 0;
  double addressSpaceMiB = 0;
  double threads = 0;
  double descriptors = 0;
};

// A "Name:   value kB" line of /proc/PID/status.
double statusField(const std::string& status, const std::string& name) {
  size_t at = status.find("\n" + name + ":");
  if (at == std::string::npos) return 0;
  return std::stod(status.substr(at + name.size() + 2));
}

std::optional<Footprint> footprintOf(pid_t pid) {
  std::string base = "/proc/" + std::to_string(pid);
  std::ifstream file(base + "/status");
  if (!file) return std::nullopt;
  std::string status((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  status = "\n" + status;
  Footprint footprint;
  footprint.residentMiB = statusField(status, "VmRSS") / 1024;
  footprint.addressSpaceMiB = statusField(status, "VmSize") / 1024;
  footprint.threads = statusField(status, "Threads");
  DIR* fds = ::opendir((base + "/fd").c_str());
  if (fds == nullptr) return std::nullopt;
  while (dirent* entry = ::readdir(fds)) {
    if (entry->d_name[0] != '.') footprint.descriptors += 1;
  }
  ::closedir(fds);
  return footprint;
}

// Waits for `count` more appearances of `needle` on standard error.
bool sawEach(Child& child, const std::string& needle, int count) {
  for (int i = 0; i < count; ++i) {
    if (!child.WaitFor(Stream::kStderr, needle, 30s)) return false;
  }
  return true;
}

// One host with `count` ports and a peer on each; its footprint or the problem.
std::optional<Footprint> measure(bool velto, int count, std::string& problem) {
  std::vector<int> ports;
  for (int i = 0; i < count; ++i) {
    ports.push_back(FreePort());
    if (ports.back() == 0) {
      problem = "no free port";
      return std::nullopt;
    }
  }
  Spawn spawn;
  spawn.argv = velto ? std::vector<std::string>{VELTO_BENCH_VELTO, "-l", "-d", "-p"}
                     : std::vector<std::string>{VELTO_BENCH_BROKER, "listen"};
  for (int port : ports) spawn.argv.push_back(std::to_string(port));
  if (velto) spawn.argv.push_back("-v");
  Child host(spawn);
  const std::string who = velto ? "the velto host" : "the broker";
  if (!host.Ok() || !sawEach(host, velto ? "Listening on port " : "listening", velto ? count : 1)) {
    problem = who + " did not listen: " +
              (host.Ok() ? LastLine(host.Text(Stream::kStderr)) : host.Problem());
    return std::nullopt;
  }
  std::vector<std::unique_ptr<PeerSocket>> peers;
  for (int port : ports) {
    peers.push_back(std::make_unique<PeerSocket>(port));
    if (!peers.back()->Ok()) {
      problem = "a peer could not connect to " + who;
      return std::nullopt;
    }
  }
  if (!sawEach(host, velto ? "Setup finished" : "peer", count)) {
    problem = who + " did not take every peer: " + LastLine(host.Text(Stream::kStderr));
    return std::nullopt;
  }
  // The tasks of the last peer start; what they map settles.
  std::this_thread::sleep_for(300ms);
  std::optional<Footprint> footprint = footprintOf(host.Pid());
  if (!footprint) problem = who + " ended before it was measured";
  return footprint;
}

}  // namespace

std::vector<Row> BenchPortCost(const Options& options) {
  const int rounds = options.quick ? 1 : 3;
  std::vector<Row> rows;
  for (int count : kPortCounts) {
    std::string ports = std::to_string(count) + (count == 1 ? " port, 1 peer" : " ports, ") +
                        (count == 1 ? "" : std::to_string(count) + " peers");
    for (auto [what, unit, decimals] :
         {std::tuple{"resident memory", "MiB", 1}, std::tuple{"address space", "MiB", 0},
          std::tuple{"threads", "", 0}, std::tuple{"open descriptors", "", 0}}) {
      Row row;
      row.job = "host on " + ports + ": " + what;
      row.unit = unit;
      row.decimals = decimals;
      row.velto.name = "velto -d";
      row.reference.name = "poll() broker, as many peers";
      rows.push_back(row);
    }
  }
  for (size_t c = 0; c < std::size(kPortCounts) && !Interrupted(); ++c) {
    Progress("port cost: " + std::to_string(kPortCounts[c]) + " ports");
    for (int r = 0; r < rounds && !Interrupted(); ++r) {
      for (bool velto : {r % 2 == 0, r % 2 != 0}) {
        std::string problem;
        std::optional<Footprint> footprint = measure(velto, kPortCounts[c], problem);
        for (size_t k = 0; k < 4; ++k) {
          Row& row = rows[4 * c + k];
          if (!footprint) {
            if (row.problem.empty()) row.problem = problem;
            continue;
          }
          double figure = k == 0   ? footprint->residentMiB
                          : k == 1 ? footprint->addressSpaceMiB
                          : k == 2 ? footprint->threads
                                   : footprint->descriptors;
          (velto ? row.velto : row.reference).values.push_back(figure);
        }
      }
    }
  }
  return rows;
}

}  // namespace velto::bench
