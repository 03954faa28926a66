// Black-box test support: run the real velto binary with pipes on its three
// standard streams, talk to it over raw loopback sockets, and clean up after
// every test, also when it fails.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "testkit/files.h"
#include "testkit/ports.h"
#include "testkit/spawn.h"
#include "testkit/wait.h"

namespace velto::testing {

using namespace std::chrono_literals;

// The path of the velto binary under test.
std::string VeltoBinary();

// How often `needle` stands in `haystack`, without overlaps.
size_t Count(std::string_view haystack, std::string_view needle);

// Whether some socket of this network namespace listens on `port`.
bool IsListening(int port);
// Polls IsListening until it holds or `timeout` passes.
bool WaitListening(int port, std::chrono::milliseconds timeout = 10s);

// Why a test of IPv6 loopback cannot run here, saying what would include
// it, or "" when ::1 is there.
std::string WhyNoIpv6Loopback();

// Reads `fd` to its end, appending each piece to `into` under `lock` and
// telling `grew` (when given) of it, then closes `fd`: what a reader thread
// of a started program's output runs.
void Collect(int fd, std::mutex& lock, std::string& into, std::condition_variable* grew = nullptr);

struct SpawnOptions {
  // Environment entries ("NAME=value") that replace or add to the test's own.
  std::vector<std::string> env;
  // Standard output goes to a pipe nobody reads: every write to it fails.
  bool brokenStdout = false;
  // Standard output goes to a pipe the test holds but does not read, until
  // it calls ReadStdout: once the pipe is full, every write to it waits.
  bool heldStdout = false;
};

// A running program with its standard input, output and error on pipes.
// The destructor kills it (by its PID) if it still runs and reaps it.
class Process {
 public:
  // `argv[0]` is looked up on the search path.
  explicit Process(std::vector<std::string> argv, SpawnOptions options = {});
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t Pid() const { return pid_; }
  void Write(std::string_view text);
  void CloseStdin();
  // Begins to read a held standard output.
  void ReadStdout();

  // Everything the program wrote so far.
  std::string Out() const;
  std::string Err() const;
  // Waits until the stream holds `needle`; false on timeout.
  bool WaitOut(std::string_view needle, std::chrono::milliseconds timeout = 10s) const;
  bool WaitErr(std::string_view needle, std::chrono::milliseconds timeout = 10s) const;

  // The exit status (128 + signal number for a signal), or nothing on timeout.
  std::optional<int> Wait(std::chrono::milliseconds timeout = 10s);
  bool Running();
  void Kill();

 private:
  bool waitFor(const std::string& stream, std::string_view needle,
               std::chrono::milliseconds timeout) const;

  pid_t pid_ = -1;
  int stdin_ = -1;
  int heldOut_ = -1;
  std::optional<int> status_;
  mutable std::mutex lock_;  // guards out_ and err_
  mutable std::condition_variable grew_;
  std::string out_;
  std::string err_;
  std::thread outReader_;
  std::thread errReader_;
};

// Runs velto with `args` (the program's path is added), feeds `input` and
// closes standard input, and waits for the end.
struct RunResult {
  std::string out;
  std::string err;
  std::optional<int> status;
};
RunResult RunVelto(const std::vector<std::string>& args, std::string_view input = "",
                   std::chrono::milliseconds timeout = 10s);

// Argument list for velto: its path followed by `args`.
std::vector<std::string> VeltoArgs(const std::vector<std::string>& args);

// A raw TCP endpoint for playing one side of a conversation.
class RawConn {
 public:
  RawConn() = default;
  explicit RawConn(int fd) : fd_(fd) {}
  RawConn(RawConn&& other) noexcept;
  RawConn& operator=(RawConn&& other) noexcept;
  ~RawConn();

  // Dials 127.0.0.1 (or `host`) at `port`; an invalid RawConn on failure.
  static RawConn Dial(int port, const std::string& host = "127.0.0.1");
  // Dials 127.0.0.1 at `port` from the loopback address `source` (an
  // address of 127.0.0.0/8); an invalid RawConn on failure.
  static RawConn DialFrom(const std::string& source, int port);
  explicit operator bool() const { return fd_ >= 0; }
  int Fd() const { return fd_; }

  bool Write(std::string_view data) const;
  // One read of at most `max` bytes; nothing on timeout, "" at end of stream.
  std::optional<std::string> ReadOnce(std::chrono::milliseconds timeout = 5s,
                                      size_t max = 65536) const;
  // Reads until `needle` arrived (or the stream ends, or `timeout` passes);
  // returns everything read.
  std::string ReadUntil(std::string_view needle, std::chrono::milliseconds timeout = 5s) const;
  // Everything that arrives within `window`.
  std::string ReadFor(std::chrono::milliseconds window) const;
  // Everything that arrived before the peer closed the stream, or nothing
  // when it did not close it within `timeout`.
  std::optional<std::string> WaitClosed(std::chrono::milliseconds timeout = 5s) const;
  void ShutdownWrite() const;
  // Closes with a reset instead of an orderly end.
  void Reset();
  void Close();

 private:
  int fd_ = -1;
};

// A loopback listener for playing a host.
class RawListener {
 public:
  explicit RawListener(int port);
  ~RawListener();
  RawListener(const RawListener&) = delete;
  RawListener& operator=(const RawListener&) = delete;
  RawConn Accept(std::chrono::milliseconds timeout = 10s) const;

 private:
  int fd_ = -1;
};

}  // namespace velto::testing
