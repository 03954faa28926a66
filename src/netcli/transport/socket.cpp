// POSIX sockets behind Conn, Dial and Listen. System-call failures become
// error values in one place, so every text has the same shape.
#include "netcli/transport/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <iterator>
#include <thread>

#include "utils/lock.h"
#include "utils/no_destructor.h"
#include "utils/text.h"

namespace velto::netcli {

namespace {

// The TCP header's flag bits, as the listener's filter reads them.
constexpr uint32_t kSyn = 0x02, kAck = 0x10;
// How long a closing listener lets the handshakes under way land: on the
// loopback and a LAN they land within a millisecond or two. It is paid once
// per peer, as its port stops listening.
constexpr std::chrono::milliseconds kLanding{10};

// The text form of a socket address; IPv4-mapped IPv6 addresses show as IPv4.
std::string addressText(const sockaddr_storage& storage) {
  char host[INET6_ADDRSTRLEN] = {};
  unsigned port = 0;
  if (storage.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(storage);
    inet_ntop(AF_INET, &v4.sin_addr, host, sizeof host);
    port = ntohs(v4.sin_port);
    return JoinHostPort(host, std::to_string(port));
  }
  const auto& v6 = reinterpret_cast<const sockaddr_in6&>(storage);
  port = ntohs(v6.sin6_port);
  if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
    inet_ntop(AF_INET, &v6.sin6_addr.s6_addr[12], host, sizeof host);
    return JoinHostPort(host, std::to_string(port));
  }
  inet_ntop(AF_INET6, &v6.sin6_addr, host, sizeof host);
  return JoinHostPort(host, std::to_string(port));
}

using NameCall = int (*)(int, sockaddr*, socklen_t*);

std::string nameOf(const Fd& fd, NameCall call) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  if (call(fd.Get(), reinterpret_cast<sockaddr*>(&storage), &length) != 0) return "";
  return addressText(storage);
}

// Splits "host:port" or "[host]:port" at its last colon.
bool splitHostPort(std::string_view address, std::string& host, std::string& port) {
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view h = address.substr(0, colon);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') {
    h = h.substr(1, h.size() - 2);
  } else if (h.find(':') != std::string_view::npos) {
    return false;  // an IPv6 address must be bracketed to carry a port
  }
  host = h;
  port = address.substr(colon + 1);
  return true;
}

bool parsePort(std::string_view text, uint16_t& port) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty() || value > 65535) {
    return false;
  }
  port = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Fd::~Fd() {
  Close();
}

void Fd::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Conn::Conn(Fd fd)
    : fd_(std::move(fd)), local_(nameOf(fd_, ::getsockname)), remote_(nameOf(fd_, ::getpeername)) {}

Conn::Conn(Fd fd, std::string remote)
    : fd_(std::move(fd)), local_(nameOf(fd_, ::getsockname)), remote_(std::move(remote)) {}

utils::Result<std::string> Conn::Read(size_t max) const {
  std::string buffer(max, '\0');
  while (true) {
    ssize_t n = ::recv(fd_.Get(), buffer.data(), buffer.size(), 0);
    if (n > 0) {
      buffer.resize(static_cast<size_t>(n));
      return {std::move(buffer), {}};
    }
    if (n == 0) return {"", utils::Error::EndOfStream()};
    if (errno == EINTR) continue;
    int saved = errno;
    return {"", utils::Error::System("read tcp " + local_ + "->" + remote_, "read", saved)};
  }
}

utils::Error Conn::Write(std::string_view data) const {
  while (!data.empty()) {
    ssize_t n = ::send(fd_.Get(), data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return writeError(errno);
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

utils::Error Conn::Write(std::string_view data, std::chrono::steady_clock::time_point lateAt,
                         const std::function<void()>& late) const {
  bool told = false;
  while (!data.empty()) {
    // Never blocked in the send itself: a wait for room is a poll, which
    // can end at `lateAt` to say so and then wait on.
    ssize_t n = ::send(fd_.Get(), data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return writeError(errno);
    if (n >= 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    int timeout = -1;
    if (!told) {
      auto left =
          std::chrono::ceil<std::chrono::milliseconds>(lateAt - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        told = true;
        late();
      } else {
        timeout = static_cast<int>(std::min<int64_t>(left.count(), INT32_MAX));
      }
    }
    pollfd watch{fd_.Get(), POLLOUT, 0};
    if (::poll(&watch, 1, timeout) < 0 && errno != EINTR) {
      int saved = errno;
      return utils::Error::System("write tcp " + local_ + "->" + remote_, "poll", saved);
    }
  }
  return {};
}

utils::Error Conn::writeError(int saved) const {
  return utils::Error::System("write tcp " + local_ + "->" + remote_, "write", saved);
}

void Conn::Close() const {
  if (fd_) ::shutdown(fd_.Get(), SHUT_RDWR);
}

void Conn::Reset() {
  if (!fd_) return;
  linger abrupt{1, 0};
  ::setsockopt(fd_.Get(), SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
  fd_.Close();
}

bool Conn::ResetWithin(std::chrono::milliseconds window) const {
  auto deadline = std::chrono::steady_clock::now() + window;
  pollfd watch{fd_.Get(), POLLIN, 0};
  while (true) {
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    int ready = ::poll(&watch, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char byte = 0;
    ssize_t n = ::recv(fd_.Get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && errno == ECONNRESET;
  }
}

utils::Result<std::vector<std::string>> Lookup(const std::string& name) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  int code = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
  if (code != 0) {
    std::string context = "lookup " + name;
    if (code == EAI_SYSTEM) return {{}, utils::Error::System(context, "getaddrinfo", errno)};
    return {{}, utils::Error(context + ": " + ::gai_strerror(code))};
  }
  std::vector<std::string> addresses;
  for (const addrinfo* at = found; at != nullptr; at = at->ai_next) {
    sockaddr_storage storage{};
    std::memcpy(&storage, at->ai_addr, std::min<size_t>(at->ai_addrlen, sizeof storage));
    std::string address = HostOf(addressText(storage));
    if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) {
      addresses.push_back(std::move(address));
    }
  }
  ::freeaddrinfo(found);
  return {std::move(addresses), {}};
}

std::string JoinHostPort(std::string_view host, std::string_view port) {
  std::string text;
  bool v6 = host.find(':') != std::string_view::npos;
  if (v6) text += '[';
  text += host;
  if (v6) text += ']';
  text += ':';
  text += port;
  return text;
}

std::string HostOf(std::string_view address) {
  if (address.starts_with('[')) {
    size_t close = address.find(']');
    if (close != std::string_view::npos) return std::string(address.substr(1, close - 1));
  }
  return utils::FilterIp(address);
}

utils::Result<Conn> Dial(std::string_view address) {
  std::string context = "dial tcp ";
  context += address;
  std::string host, port;
  if (!splitHostPort(address, host, port)) {
    return {{}, utils::Error(context + ": no port after the address")};
  }
  uint16_t number = 0;
  if (!parsePort(port, number)) {
    return {{}, utils::Error(context + ": port \"" + port + "\" is not a number from 0 to 65535")};
  }
  sockaddr_storage storage{};
  socklen_t length = 0;
  auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
  auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
  if (inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(number);
    length = sizeof v4;
  } else if (inet_pton(AF_INET6, host.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(number);
    length = sizeof v6;
  } else {
    return {{}, utils::Error(context + ": \"" + host + "\" is not a numeric IP address")};
  }
  Fd fd(::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return {{}, utils::Error::System(context, "socket", errno)};
  while (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&storage), length) != 0) {
    if (errno == EINTR) continue;
    return {{}, utils::Error::System(context, "connect", errno)};
  }
  // Named from what was dialled: a peer that reset the connection at once
  // has no name left to ask the socket for.
  return {Conn(std::move(fd), addressText(storage)), {}};
}

utils::Result<Conn> Listener::Accept() const {
  while (true) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    int fd = ::accept4(fd_.Get(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (fd >= 0) return {Conn(Fd(fd), addressText(peer)), {}};
    if (errno == EINTR || errno == ECONNABORTED) continue;
    return {{}, utils::Error::System("accept tcp " + address_, "accept", errno)};
  }
}

void Listener::Close() {
  if (!fd_) return;
  // The kernel can drop a connection whose last handshake segment it takes
  // in while its listener closes, and tell its client nothing: that client
  // then waits forever on a connection nobody holds. So new dials are turned
  // away first (a filter drops a bare SYN; its client dials again a second
  // later and is refused), the handshakes under way land, each is reset,
  // and only then does the listener close.
  static sock_filter dropBareSyn[] = {
      // The TCP flags, SYN and ACK alone: a SYN without an ACK is dropped,
      // the rest kept whole.
      BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 13),
      BPF_STMT(BPF_ALU | BPF_AND | BPF_K, kSyn | kAck),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kSyn, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, 0),
      BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFF),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(dropBareSyn)), dropBareSyn};
  bool turningAway =
      ::setsockopt(fd_.Get(), SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0 &&
      ::fcntl(fd_.Get(), F_SETFL, O_NONBLOCK) == 0;
  if (turningAway) {
    std::this_thread::sleep_for(kLanding);
    while (true) {
      int fd = ::accept4(fd_.Get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0 && errno == EINTR) continue;
      if (fd < 0) break;
      Conn(Fd(fd), "").Reset();
    }
  }
  fd_.Close();
}

std::string Listener::Port() const {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  if (::getsockname(fd_.Get(), reinterpret_cast<sockaddr*>(&storage), &length) != 0) return "";
  const auto& v4 = reinterpret_cast<const sockaddr_in&>(storage);
  const auto& v6 = reinterpret_cast<const sockaddr_in6&>(storage);
  return std::to_string(ntohs(storage.ss_family == AF_INET ? v4.sin_port : v6.sin6_port));
}

utils::Result<Listener> Listen(std::string_view port) {
  std::string address = ":";
  address += port;
  std::string context = "listen tcp " + address;
  uint16_t number = 0;
  if (!parsePort(port, number)) {
    return {{},
            utils::Error(context + ": port \"" + std::string(port) +
                         "\" is not a number from 0 to 65535")};
  }
  // One dual-stack socket serves IPv6 and IPv4 peers; a machine without IPv6
  // falls back to IPv4 alone.
  Fd fd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (fd) {
    int off = 0;
    ::setsockopt(fd.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
    v6.sin6_family = AF_INET6;
    v6.sin6_addr = in6addr_any;
    v6.sin6_port = htons(number);
    length = sizeof v6;
  } else {
    fd = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return {{}, utils::Error::System(context, "socket", errno)};
    auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(INADDR_ANY);
    v4.sin_port = htons(number);
    length = sizeof v4;
  }
  int on = 1;
  ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&storage), length) != 0) {
    return {{}, utils::Error::System(context, "bind", errno)};
  }
  if (::listen(fd.Get(), SOMAXCONN) != 0) {
    return {{}, utils::Error::System(context, "listen", errno)};
  }
  return {Listener(std::move(fd), address), {}};
}

}  // namespace velto::netcli

namespace velto::netcli {

namespace {

struct KeptOpen {
  utils::Mutex lock;
  std::deque<Conn> connections GUARDED_BY(lock);
};
utils::NoDestructor<KeptOpen> keptOpen;

}  // namespace

void KeepOpen(Conn conn) {
  utils::MutexLock hold(keptOpen->lock);
  keptOpen->connections.push_back(std::move(conn));
}

}  // namespace velto::netcli
