// Process and socket plumbing for the black-box tests.
#include "harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <utility>

namespace velto::testing {

namespace {

std::chrono::steady_clock::time_point deadlineAfter(std::chrono::milliseconds timeout) {
  return std::chrono::steady_clock::now() + timeout;
}

int remainingMs(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

std::string VeltoBinary() {
  return VELTO_BINARY;
}

std::vector<std::string> VeltoArgs(const std::vector<std::string>& args) {
  std::vector<std::string> all{VeltoBinary()};
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

size_t Count(std::string_view haystack, std::string_view needle) {
  size_t count = 0;
  for (size_t at = haystack.find(needle); at != std::string_view::npos;
       at = haystack.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

bool IsListening(int port) {
  return SocketInTable("/proc/net/tcp", port, "0A") || SocketInTable("/proc/net/tcp6", port, "0A");
}

std::string WhyNoIpv6Loopback() {
  std::ifstream interfaces("/proc/net/if_inet6");
  std::string all((std::istreambuf_iterator<char>(interfaces)), std::istreambuf_iterator<char>());
  if (all.find("00000000000000000000000000000001") != std::string::npos) return "";
  return "no IPv6 loopback address here: enable IPv6 on lo (sysctl "
         "net.ipv6.conf.lo.disable_ipv6=0) to include this test";
}

bool WaitListening(int port, std::chrono::milliseconds timeout) {
  return PollUntil([port] { return IsListening(port); }, timeout);
}

Process::Process(std::vector<std::string> argv, SpawnOptions options) {
  // A program that died with its standard input open must fail the test that
  // writes to it, not kill the whole test binary.
  static const bool ignored = [] { return ::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
  static_cast<void>(ignored);
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  Launch launch;
  launch.argv = std::move(argv);
  launch.env = std::move(options.env);
  launch.in = in[0];
  launch.out = out[1];
  launch.err = err[1];
  Spawned spawned = Spawn(launch);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (!spawned.problem.empty()) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    throw std::runtime_error(spawned.problem);
  }
  pid_ = spawned.pid;
  stdin_ = in[1];
  if (options.brokenStdout) {
    ::close(out[0]);
  } else if (options.heldStdout) {
    heldOut_ = out[0];
  } else {
    outReader_ = std::thread(Collect, out[0], std::ref(lock_), std::ref(out_), &grew_);
  }
  errReader_ = std::thread(Collect, err[0], std::ref(lock_), std::ref(err_), &grew_);
}

void Process::ReadStdout() {
  if (heldOut_ < 0) return;
  outReader_ = std::thread(Collect, heldOut_, std::ref(lock_), std::ref(out_), &grew_);
  heldOut_ = -1;
}

Process::~Process() {
  Kill();
  CloseStdin();
  if (heldOut_ >= 0) ::close(heldOut_);
  if (outReader_.joinable()) outReader_.join();
  if (errReader_.joinable()) errReader_.join();
}

void Collect(int fd, std::mutex& lock, std::string& into, std::condition_variable* grew) {
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard<std::mutex> hold(lock);
    into.append(buffer, static_cast<size_t>(n));
    if (grew != nullptr) grew->notify_all();
  }
  ::close(fd);
}

void Process::Write(std::string_view text) {
  while (!text.empty() && stdin_ >= 0) {
    ssize_t n = ::write(stdin_, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void Process::CloseStdin() {
  if (stdin_ >= 0) ::close(stdin_);
  stdin_ = -1;
}

std::string Process::Out() const {
  std::lock_guard<std::mutex> hold(lock_);
  return out_;
}

std::string Process::Err() const {
  std::lock_guard<std::mutex> hold(lock_);
  return err_;
}

bool Process::waitFor(const std::string& stream, std::string_view needle,
                      std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> hold(lock_);
  return grew_.wait_for(hold, timeout, [&] { return stream.find(needle) != std::string::npos; });
}

bool Process::WaitOut(std::string_view needle, std::chrono::milliseconds timeout) const {
  return waitFor(out_, needle, timeout);
}

bool Process::WaitErr(std::string_view needle, std::chrono::milliseconds timeout) const {
  return waitFor(err_, needle, timeout);
}

std::optional<int> Process::Wait(std::chrono::milliseconds timeout) {
  if (!status_) {
    std::optional<int> raw = Reap(pid_, timeout);
    if (!raw) return std::nullopt;
    status_ = ExitCodeOf(*raw);
  }
  // The program is gone; let the readers drain what it wrote.
  if (outReader_.joinable()) outReader_.join();
  if (errReader_.joinable()) errReader_.join();
  return status_;
}

bool Process::Running() {
  return !Wait(0ms).has_value();
}

void Process::Kill() {
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    Wait(10s);
  }
}

RunResult RunVelto(const std::vector<std::string>& args, std::string_view input,
                   std::chrono::milliseconds timeout) {
  Process process(VeltoArgs(args));
  process.Write(input);
  process.CloseStdin();
  RunResult result;
  result.status = process.Wait(timeout);
  if (!result.status) process.Kill();
  result.out = process.Out();
  result.err = process.Err();
  return result;
}

RawConn::RawConn(RawConn&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

RawConn& RawConn::operator=(RawConn&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

RawConn::~RawConn() {
  Close();
}

RawConn RawConn::Dial(int port, const std::string& host) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
  auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
  if (inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(static_cast<uint16_t>(port));
    length = sizeof v4;
  } else if (inet_pton(AF_INET6, host.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(static_cast<uint16_t>(port));
    length = sizeof v6;
  } else {
    return RawConn();
  }
  int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
    ::close(fd);
    return RawConn();
  }
  return RawConn(fd);
}

RawConn RawConn::DialFrom(const std::string& source, int port) {
  RawConn conn(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in from{};
  from.sin_family = AF_INET;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, source.c_str(), &from.sin_addr) != 1 ||
      inet_pton(AF_INET, "127.0.0.1", &to.sin_addr) != 1 ||
      ::bind(conn.Fd(), reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(conn.Fd(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    return RawConn();
  }
  return conn;
}

bool RawConn::Write(std::string_view data) const {
  while (!data.empty()) {
    ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::optional<std::string> RawConn::ReadOnce(std::chrono::milliseconds timeout, size_t max) const {
  pollfd ready{fd_, POLLIN, 0};
  int rc = ::poll(&ready, 1, static_cast<int>(timeout.count()));
  if (rc <= 0) return std::nullopt;
  std::string buffer(max, '\0');
  ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
  if (n <= 0) return std::string();
  buffer.resize(static_cast<size_t>(n));
  return buffer;
}

std::string RawConn::ReadUntil(std::string_view needle, std::chrono::milliseconds timeout) const {
  auto deadline = deadlineAfter(timeout);
  std::string all;
  while (all.find(needle) == std::string::npos) {
    auto chunk = ReadOnce(std::chrono::milliseconds(remainingMs(deadline)));
    if (!chunk || chunk->empty()) break;
    all += *chunk;
  }
  return all;
}

std::string RawConn::ReadFor(std::chrono::milliseconds window) const {
  auto deadline = deadlineAfter(window);
  std::string all;
  while (true) {
    int left = remainingMs(deadline);
    if (left == 0) break;
    auto chunk = ReadOnce(std::chrono::milliseconds(left));
    if (!chunk || chunk->empty()) break;
    all += *chunk;
  }
  return all;
}

std::optional<std::string> RawConn::WaitClosed(std::chrono::milliseconds timeout) const {
  auto deadline = deadlineAfter(timeout);
  std::string all;
  while (true) {
    auto chunk = ReadOnce(std::chrono::milliseconds(remainingMs(deadline)));
    if (!chunk) return std::nullopt;
    if (chunk->empty()) return all;
    all += *chunk;
  }
}

void RawConn::ShutdownWrite() const {
  ::shutdown(fd_, SHUT_WR);
}

void RawConn::Reset() {
  linger hard{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  Close();
}

void RawConn::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

RawListener::RawListener(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd_, 16) != 0) {
    throw std::runtime_error("cannot listen on test port");
  }
}

RawListener::~RawListener() {
  if (fd_ >= 0) ::close(fd_);
}

RawConn RawListener::Accept(std::chrono::milliseconds timeout) const {
  pollfd ready{fd_, POLLIN, 0};
  if (::poll(&ready, 1, static_cast<int>(timeout.count())) <= 0) return RawConn();
  return RawConn(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
}

}  // namespace velto::testing
