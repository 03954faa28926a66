// A port that is merely free now could be handed to a parallel test as well
// before either program binds it, so each is claimed until the claiming
// process ends: by an abstract Unix socket named for the port. The kernel
// drops the name with the process, so no claim outlives its test and no file
// is left for another user to trip over.
#include "testkit/ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

namespace velto::testing {

namespace {

bool claim(int port) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  std::string name = std::string(1, '\0') + "velto-test-port-" + std::to_string(port);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, name.data(), name.size());
  auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    ::close(fd);
    return false;
  }
  return true;  // the descriptor stays open, holding the name, until the process ends
}

// Whether `port` is free on both stacks right now.
bool bindable(int port) {
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int off = 0;
  ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_any;
  address.sin6_port = htons(static_cast<uint16_t>(port));
  bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return free;
}

}  // namespace

int FreePort() {
  // A range the kernel does not hand out for outgoing connections.
  static std::mutex lock;
  static std::mt19937 generator(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
  std::lock_guard<std::mutex> hold(lock);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    int port = 20000 + static_cast<int>(generator() % 12000);
    // No socket of this network namespace, in any state, sits on it.
    if (claim(port) && bindable(port) && !SocketInTable("/proc/net/tcp", port) &&
        !SocketInTable("/proc/net/tcp6", port)) {
      return port;
    }
  }
  throw std::runtime_error("no free port");
}

bool SocketInTable(const std::string& table, int port, std::string_view state) {
  std::ifstream file(table);
  std::string line;
  std::getline(file, line);  // header
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, socketState;
    fields >> slot >> local >> remote >> socketState;
    size_t colon = local.rfind(':');
    if (colon == std::string::npos) continue;
    if (std::stoi(local.substr(colon + 1), nullptr, 16) == port &&
        (state.empty() || socketState == state)) {
      return true;
    }
  }
  return false;
}

}  // namespace velto::testing
