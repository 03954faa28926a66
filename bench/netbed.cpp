#include "netbed.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "child.h"

namespace velto::bench {

namespace {

constexpr const char* kPrefix = "velto-bench-";

// Namespaces left by a benchmark that was killed before its destructors
// ran; the process's PID is part of every name.
void removeStale() {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/run/netns", ignored)) {
    std::string name = entry.path().filename().string();
    if (name.rfind(kPrefix, 0) != 0) continue;
    int pid = std::atoi(name.c_str() + std::string(kPrefix).size());
    if (pid <= 0 || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
    RunCommand({"ip", "netns", "del", name});
  }
}

}  // namespace

ScanBed::ScanBed() {
  if (::geteuid() != 0) {
    problem_ = "not running as root";
    return;
  }
  removeStale();
  client_ = newName();
  if (!run({"ip", "netns", "add", client_})) return;
  namespaces_.push_back(client_);
  // A fixed hardware address: otherwise the bridge takes the lowest of its
  // ports', and a host added later would leave stale neighbour entries.
  run({"ip", "-n", client_, "link", "set", "lo", "up"}) &&
      run({"ip", "-n", client_, "link", "add", "br0", "address", "02:00:0a:c8:09:01", "type",
           "bridge"}) &&
      run({"ip", "-n", client_, "addr", "add", Address(1) + "/24", "dev", "br0"}) &&
      run({"ip", "-n", client_, "link", "set", "br0", "up"});
}

ScanBed::~ScanBed() {
  for (const std::string& ns : namespaces_) RunCommand({"ip", "netns", "del", ns});
}

std::string ScanBed::Address(int host) {
  return "10.200.9." + std::to_string(host);
}

std::string ScanBed::newName() {
  static std::atomic<int> next{0};
  return kPrefix + std::to_string(::getpid()) + "-" + std::to_string(next++);
}

bool ScanBed::run(const std::vector<std::string>& argv, const std::string& netns) {
  if (!problem_.empty()) return false;
  problem_ = RunCommand(argv, netns);
  return problem_.empty();
}

std::string ScanBed::AddHost(int host, bool silent) {
  std::string ns = newName();
  // The bridge's side of the pair, in the client's namespace.
  std::string port = "h";
  port += std::to_string(host);
  if (!run({"ip", "netns", "add", ns})) return ns;
  namespaces_.push_back(ns);
  bool made = run({"ip", "-n", ns, "link", "set", "lo", "up"}) &&
              run({"ip", "-n", client_, "link", "add", port, "type", "veth", "peer", "name", "eth0",
                   "netns", ns}) &&
              run({"ip", "-n", client_, "link", "set", port, "master", "br0", "up"}) &&
              run({"ip", "-n", ns, "addr", "add", Address(host) + "/24", "dev", "eth0"}) &&
              run({"ip", "-n", ns, "link", "set", "eth0", "up"});
  if (!made) return ns;
  if (silent) {
    run({"sysctl", "-q", "-w", "net.ipv4.icmp_echo_ignore_all=1"}, ns);
  } else {
    run({"ping", "-q", "-c", "1", "-w", "5", Address(host)}, client_);
  }
  return ns;
}

void ScanBed::ForgetNeighbours() {
  RunCommand({"ip", "-n", client_, "neigh", "flush", "all"});
}

}  // namespace velto::bench
