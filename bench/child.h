// Programs the benchmark starts: velto, the reference chat, ip and ping. Each
// is started through the tests' spawner so that the clock starts right before
// the program does, optionally inside a network namespace or on given CPUs, and
// is killed and reaped by its owner, whatever path the benchmark takes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace velto::bench {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Set by SIGINT or SIGTERM; every wait gives up when it is set.
bool Interrupted();
// Installs the handlers behind Interrupted and ignores SIGPIPE.
void InstallSignalHandlers();

struct Spawn {
  // argv[0] is looked up on PATH when it holds no "/".
  std::vector<std::string> argv;
  // "NAME=value" entries added to the environment, replacing equal names.
  std::vector<std::string> env;
  // The network namespace (a name under /run/netns) to run in, if any.
  std::string netns;
  // The CPUs to pin the program to, if any.
  std::vector<int> cpus;
  // Standard output and error go to /dev/null unless captured.
  bool captureStdout = false;
  bool captureStderr = true;
};

enum class Stream { kStdout, kStderr };

class Child {
 public:
  explicit Child(const Spawn& spawn);
  // Kills the program if it still runs and reaps it.
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool Ok() const { return problem_.empty(); }
  const std::string& Problem() const { return problem_; }
  pid_t Pid() const { return pid_; }
  // The moment right before the start.
  Clock::time_point Started() const { return started_; }

  // Waits until `needle` appears in the stream past what earlier waits
  // consumed, and consumes up to its end. Gives the moment the read that
  // completed it returned, or nothing on timeout, end of stream or interrupt.
  std::optional<Clock::time_point> WaitFor(Stream stream, const std::string& needle,
                                           Clock::duration timeout);
  // Everything read from the stream so far.
  const std::string& Text(Stream stream) const;
  // Reads whatever the stream holds now, without waiting.
  void Drain(Stream stream);
  // Reads until the stream ends; false on timeout or interrupt.
  bool ReadToEnd(Stream stream, Clock::duration timeout);

  // Writes to the program's standard input.
  bool Write(const std::string& text);
  // Waits for the program to end; its exit status, or -signal.
  std::optional<int> Wait(Clock::duration timeout);
  // Kills the program at once and reaps it: the CPU time (user and system)
  // that all its threads used, in milliseconds; nothing when it was reaped.
  std::optional<double> KillForCpuMilliseconds();
  // SIGTERM, then SIGKILL if it has not ended within `grace`; reaps it.
  void Stop(Clock::duration grace = 2s);

 private:
  struct Pipe {
    int fd = -1;
    std::string text;
    size_t consumed = 0;
    bool ended = false;
  };
  Pipe& pipeOf(Stream stream);
  // One read of whatever is there; false at the end of the stream.
  bool readSome(Pipe& pipe);

  std::string problem_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  int stdin_ = -1;
  Pipe stdout_;
  Pipe stderr_;
  Clock::time_point started_;
};

// Runs `argv` to its end (at most 20 s); empty when it succeeded, else what went wrong.
std::string RunCommand(const std::vector<std::string>& argv, const std::string& netns = "");

// The last non-empty line of `text`, without escape sequences, for reports.
std::string LastLine(const std::string& text);

// The program's path on PATH, or empty.
std::string LookPath(const std::string& name);

}  // namespace velto::bench
