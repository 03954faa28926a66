// Network namespaces through the ip command.
#include "testkit/netbed.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <utility>

namespace velto::testing {

NetBed::NetBed(const BedNetwork& network, CommandRunner run)
    : network_(network), run_(std::move(run)) {
  if (::geteuid() != 0) {
    needsRoot_ = true;
    problem_ = "not running as root";
    return;
  }
  removeStale();
  client_ = newName();
  if (!Run({"ip", "netns", "add", client_})) return;
  namespaces_.push_back(client_);
  const std::string cidr = network_.Address(1) + "/" + std::to_string(network_.prefixLength);
  RunAll({{"ip", "-n", client_, "link", "set", "lo", "up"},
          {"ip", "-n", client_, "link", "add", "br0", "address", network_.bridgeHardwareAddress,
           "type", "bridge"},
          {"ip", "-n", client_, "addr", "add", cidr, "dev", "br0"},
          {"ip", "-n", client_, "link", "set", "br0", "up"}});
}

NetBed::~NetBed() {
  for (const std::string& ns : namespaces_) run_({"ip", "netns", "del", ns});
}

// Namespaces left by an earlier process that was killed before its
// destructors ran; the process's PID is part of every name.
void NetBed::removeStale() {
  const std::string prefix = network_.prefix;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/run/netns", ignored)) {
    std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    int pid = std::atoi(name.c_str() + prefix.size());
    if (pid <= 0 || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
    run_({"ip", "netns", "del", name});
  }
}

std::string NetBed::newName() {
  static std::atomic<int> next{0};
  return network_.prefix + std::to_string(::getpid()) + "-" + std::to_string(next++);
}

bool NetBed::Run(const std::vector<std::string>& argv) {
  if (!problem_.empty()) return false;
  problem_ = run_(argv);
  return problem_.empty();
}

bool NetBed::RunAll(const std::vector<std::vector<std::string>>& commands) {
  for (const auto& argv : commands) {
    if (!Run(argv)) return false;
  }
  return true;
}

std::string NetBed::AddHost(int host, bool silent) {
  std::string ns = newName();
  std::string port = "h" + std::to_string(host);  // the bridge's side, in the client's namespace
  if (!Run({"ip", "netns", "add", ns})) return ns;
  namespaces_.push_back(ns);
  const std::string cidr = network_.Address(host) + "/" + std::to_string(network_.prefixLength);
  RunAll({{"ip", "-n", ns, "link", "set", "lo", "up"},
          {"ip", "-n", client_, "link", "add", port, "type", "veth", "peer", "name", "eth0",
           "netns", ns},
          {"ip", "-n", client_, "link", "set", port, "master", "br0", "up"},
          {"ip", "-n", ns, "addr", "add", cidr, "dev", "eth0"},
          {"ip", "-n", ns, "link", "set", "eth0", "up"},
          silent ? In(ns, {"sysctl", "-q", "-w", "net.ipv4.icmp_echo_ignore_all=1"})
                 : In(client_, {"ping", "-q", "-c", "1", "-w", "5", network_.Address(host)})});
  return ns;
}

std::string NetBed::AddLone(bool loopbackUp) {
  std::string ns = newName();
  if (!Run({"ip", "netns", "add", ns})) return ns;
  namespaces_.push_back(ns);
  if (loopbackUp) Run({"ip", "-n", ns, "link", "set", "lo", "up"});
  return ns;
}

void NetBed::ForgetNeighbours() {
  run_({"ip", "-n", client_, "neigh", "flush", "all"});
}

std::vector<std::string> NetBed::In(const std::string& ns, std::vector<std::string> argv) {
  std::vector<std::string> all{"ip", "netns", "exec", ns};
  all.insert(all.end(), argv.begin(), argv.end());
  return all;
}

}  // namespace velto::testing
