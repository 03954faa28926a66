// TCP connections and listeners over POSIX sockets, with errors as values
// reading like "dial tcp 127.0.0.1:5000: connect: connection refused".
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/error.h"

namespace velto::netcli {

// Move-only owner of a file descriptor; the destructor closes it and never throws.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();

  int Get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void Close();

 private:
  int fd_ = -1;
};

// A TCP stream with one owner: tasks that share a connection share its
// owner (a peer's, say), never a copy of it. Ending the stream is the
// owner's decision, Close(); the descriptor goes with the owner.
class Conn {
 public:
  Conn() = default;
  Conn(Conn&&) noexcept = default;
  Conn& operator=(Conn&&) noexcept = default;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  // Takes the two addresses at once: after a reset the peer's is gone.
  explicit Conn(Fd fd);
  // With the peer's address as accepting it gave it ("address:port"): a
  // peer that reset before the accept returned is gone by now.
  Conn(Fd fd, std::string remote);

  explicit operator bool() const { return static_cast<bool>(fd_); }
  // One read of at most `max` bytes; the end of the stream is the error
  // "EOF", of the kind Error::Kind::kEndOfStream.
  utils::Result<std::string> Read(size_t max) const;
  // All of `data`, in one send looped only to finish a partial write; a gone
  // peer gives an error, never SIGPIPE.
  utils::Error Write(std::string_view data) const;
  // As Write; when the peer has not taken the whole by `lateAt`, `late` is
  // called once, on this task, and the write goes on.
  utils::Error Write(std::string_view data, std::chrono::steady_clock::time_point lateAt,
                     const std::function<void()>& late) const;
  // "address:port", the address in brackets when it is IPv6 ("[::1]:5000");
  // IPv4 peers of a dual-stack listener show as plain dotted addresses.
  const std::string& LocalAddr() const { return local_; }
  const std::string& RemoteAddr() const { return remote_; }
  // Shuts the stream down both ways: every task that reads or writes it
  // sees the end, and the peer sees the end of its stream.
  void Close() const;
  // Ends the stream with a reset instead of an orderly end (SO_LINGER zero),
  // so that the peer's next read fails rather than ending quietly.
  void Reset();
  // Whether the peer resets the stream within `window` before sending any
  // byte. Reads nothing: what the peer sent stays for the next Read.
  bool ResetWithin(std::chrono::milliseconds window) const;

 private:
  utils::Error writeError(int saved) const;

  Fd fd_;
  std::string local_;
  std::string remote_;
};

// Dials "host:port" ("[v6]:port" for IPv6), numeric addresses only.
utils::Result<Conn> Dial(std::string_view address);
// The numeric addresses of host name `name` for TCP, IPv6 and IPv4, in the
// order the resolver gives them; the error reads "lookup NAME: " and the
// resolver's own text.
utils::Result<std::vector<std::string>> Lookup(const std::string& name);
// The text to dial `host` at `port`: "host:port", or "[host]:port" for an
// IPv6 host, whose own colons would otherwise run into the port's.
std::string JoinHostPort(std::string_view host, std::string_view port);
// The address of an "address:port" text without the port, and an IPv6
// address without its brackets: "[::1]:5000" gives "::1".
std::string HostOf(std::string_view address);

class Listener {
 public:
  Listener() = default;
  Listener(Fd fd, std::string address) : fd_(std::move(fd)), address_(std::move(address)) {}
  // Waits for one peer. Once the listener is gone, later callers are refused.
  utils::Result<Conn> Accept() const;
  // The port it is bound to, as a decimal text: the kernel's pick when
  // port 0 was asked for.
  std::string Port() const;
  // Stops listening so that every client that dialled is served, refused or
  // reset: none is left holding a connection that nobody serves.
  void Close();

 private:
  Fd fd_;
  std::string address_;
};

// Listens on every local address, IPv6 and IPv4, at `port` (a decimal text).
utils::Result<Listener> Listen(std::string_view port);

// Hands a connection over to be kept open, unserved, until the process ends.
void KeepOpen(Conn conn);

}  // namespace velto::netcli
