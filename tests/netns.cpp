// Network namespaces through the ip command, and sockets opened inside them
// by a thread that has switched into the namespace.
#include "netns.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <thread>

#include "harness.h"

namespace velto::testing {

namespace {

constexpr const char* kPrefix = "velto-";
constexpr const char* kNetnsDir = "/run/netns";

// Namespaces left by an earlier test process that was killed before its
// destructors ran; the process's PID is part of every name.
void removeStale() {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(kNetnsDir, ignored)) {
    std::string name = entry.path().filename().string();
    if (name.rfind(kPrefix, 0) != 0) continue;
    int pid = std::atoi(name.c_str() + std::string(kPrefix).size());
    if (pid <= 0 || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
    Process remove({"ip", "netns", "del", name});
    remove.Wait();
  }
}

// A process's socket tables are those of its network namespace.
bool socketIn(int pid, int port, const std::string& state) {
  std::string tables = "/proc/" + std::to_string(pid) + "/net/";
  return SocketInTable(tables + "tcp", port, state) || SocketInTable(tables + "tcp6", port, state);
}

}  // namespace

TestBed::TestBed() {
  if (::geteuid() != 0) {
    problem_ = "not running as root";
    return;
  }
  removeStale();
  client_ = newName();
  if (!Run({"ip", "netns", "add", client_})) return;
  namespaces_.push_back(client_);
  // The bridge keeps a fixed hardware address: otherwise it takes the lowest
  // of its ports', and a host added later would leave stale neighbour entries.
  RunAll({{"ip", "-n", client_, "link", "set", "lo", "up"},
          {"ip", "-n", client_, "link", "add", "br0", "address", "02:00:0a:c8:07:01", "type",
           "bridge"},
          {"ip", "-n", client_, "addr", "add", Address(1) + "/27", "dev", "br0"},
          {"ip", "-n", client_, "link", "set", "br0", "up"}});
}

TestBed::~TestBed() {
  for (const std::string& ns : namespaces_) {
    Process remove({"ip", "netns", "del", ns});
    remove.Wait();
  }
}

std::string TestBed::Address(int host) {
  return "10.200.7." + std::to_string(host);
}

std::string TestBed::newName() {
  static std::atomic<int> next{0};
  return kPrefix + std::to_string(::getpid()) + "-" + std::to_string(next++);
}

bool TestBed::Run(const std::vector<std::string>& argv) {
  if (!problem_.empty()) return false;
  Process command(argv);
  command.CloseStdin();
  std::optional<int> status = command.Wait(20s);
  if (status == 0) return true;
  std::string line;
  for (const std::string& arg : argv) line += (line.empty() ? "" : " ") + arg;
  problem_ = line + ": " + (status ? "exit status " + std::to_string(*status) : "timed out");
  if (!command.Err().empty()) problem_ += ": " + command.Err();
  return false;
}

bool TestBed::RunAll(const std::vector<std::vector<std::string>>& commands) {
  for (const auto& argv : commands) {
    if (!Run(argv)) return false;
  }
  return true;
}

std::string TestBed::AddHost(int host, bool silent) {
  std::string ns = newName();
  std::string port = "h" + std::to_string(host);  // the bridge's side, in the client's namespace
  if (!Run({"ip", "netns", "add", ns})) return ns;
  namespaces_.push_back(ns);
  RunAll({{"ip", "-n", ns, "link", "set", "lo", "up"},
          {"ip", "-n", client_, "link", "add", port, "type", "veth", "peer", "name", "eth0",
           "netns", ns},
          {"ip", "-n", client_, "link", "set", port, "master", "br0", "up"},
          {"ip", "-n", ns, "addr", "add", Address(host) + "/27", "dev", "eth0"},
          {"ip", "-n", ns, "link", "set", "eth0", "up"},
          silent ? In(ns, {"sysctl", "-q", "-w", "net.ipv4.icmp_echo_ignore_all=1"})
                 : In(client_, {"ping", "-q", "-c", "1", "-w", "5", Address(host)})});
  return ns;
}

std::string TestBed::AddLone(bool loopbackUp) {
  std::string ns = newName();
  if (!Run({"ip", "netns", "add", ns})) return ns;
  namespaces_.push_back(ns);
  if (loopbackUp) Run({"ip", "-n", ns, "link", "set", "lo", "up"});
  return ns;
}

std::vector<std::string> TestBed::In(const std::string& ns, std::vector<std::string> argv) {
  std::vector<std::string> all{"ip", "netns", "exec", ns};
  all.insert(all.end(), argv.begin(), argv.end());
  return all;
}

NsListener::NsListener(const std::string& ns, int port) {
  // A socket stays in the namespace it was made in, so a short-lived thread
  // switches over, makes it and ends; the test's other threads stay put.
  std::thread maker([&] {
    int nsFd = ::open((std::string(kNetnsDir) + "/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (nsFd < 0) return;
    bool entered = ::setns(nsFd, CLONE_NEWNET) == 0;
    ::close(nsFd);
    if (!entered) return;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 16) != 0) {
      ::close(fd);
      return;
    }
    fd_ = fd;
  });
  maker.join();
}

NsListener::~NsListener() {
  if (fd_ >= 0) ::close(fd_);
}

RawConn NsListener::Accept(std::chrono::milliseconds timeout) const {
  pollfd ready{fd_, POLLIN, 0};
  if (::poll(&ready, 1, static_cast<int>(timeout.count())) <= 0) return RawConn();
  return RawConn(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
}

bool HasConnection(int pid, int port) {
  return socketIn(pid, port, "01");
}

bool WaitConnection(int pid, int port, bool wanted, std::chrono::milliseconds timeout) {
  return PollUntil([&] { return HasConnection(pid, port) == wanted; }, timeout);
}

bool WaitListeningIn(int pid, int port, std::chrono::milliseconds timeout) {
  return PollUntil([&] { return socketIn(pid, port, "0A"); }, timeout);
}

}  // namespace velto::testing
