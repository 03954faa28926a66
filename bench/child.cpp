#include "child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "netcli/discovery/process.h"
#include "testkit/spawn.h"

namespace velto::bench {

namespace {

std::atomic<bool> interrupted{false};

void onSignal(int) {
  interrupted.store(true);
}

int millisecondsUntil(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return 0;
  // Short slices, so that an interrupt is noticed soon.
  return static_cast<int>(std::min<long long>(left.count(), 200));
}

}  // namespace

bool Interrupted() {
  return interrupted.load();
}

void InstallSignalHandlers() {
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  // A program that ended before its input was written must not end the benchmark.
  ::signal(SIGPIPE, SIG_IGN);
}

std::string LookPath(const std::string& name) {
  return netcli::LookPath(name).value;
}

Child::Child(const Spawn& spawn) {
  if (spawn.argv.empty()) {
    problem_ = "no program given";
    return;
  }
  std::string path = LookPath(spawn.argv[0]);
  if (path.empty()) {
    problem_ = spawn.argv[0] + ": not found on PATH";
    return;
  }

  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  bool piped = ::pipe2(in, O_CLOEXEC) == 0;
  piped = piped && (!spawn.captureStdout || ::pipe2(out, O_CLOEXEC) == 0);
  piped = piped && (!spawn.captureStderr || ::pipe2(err, O_CLOEXEC) == 0);
  if (!piped) {
    problem_ = std::string("pipe: ") + std::strerror(errno);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
      if (fd >= 0) ::close(fd);
    }
    return;
  }
  testing::Launch launch;
  launch.argv = spawn.argv;
  launch.argv[0] = path;
  launch.env = spawn.env;
  launch.in = in[0];
  launch.out = out[1];
  launch.err = err[1];
  launch.netns = spawn.netns;
  launch.cpus = spawn.cpus;
  // Never outlive the benchmark, even when it is killed.
  launch.dieWithParent = true;

  started_ = Clock::now();
  testing::Spawned spawned = testing::Spawn(launch);
  for (int fd : {in[0], out[1], err[1]}) {
    if (fd >= 0) ::close(fd);
  }
  stdin_ = in[1];
  stdout_.fd = out[0];
  stderr_.fd = err[0];
  problem_ = spawned.problem;
  pid_ = spawned.pid;
}

Child::~Child() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
  }
  for (int fd : {stdin_, stdout_.fd, stderr_.fd}) {
    if (fd >= 0) ::close(fd);
  }
}

Child::Pipe& Child::pipeOf(Stream stream) {
  return stream == Stream::kStdout ? stdout_ : stderr_;
}

const std::string& Child::Text(Stream stream) const {
  return stream == Stream::kStdout ? stdout_.text : stderr_.text;
}

bool Child::readSome(Pipe& pipe) {
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(pipe.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      pipe.ended = true;
      return false;
    }
    pipe.text.append(buffer, static_cast<size_t>(n));
    return true;
  }
}

void Child::Drain(Stream stream) {
  Pipe& pipe = pipeOf(stream);
  while (pipe.fd >= 0 && !pipe.ended) {
    pollfd ready{pipe.fd, POLLIN, 0};
    if (::poll(&ready, 1, 0) <= 0) return;
    if (!readSome(pipe)) return;
  }
}

std::optional<Clock::time_point> Child::WaitFor(Stream stream, const std::string& needle,
                                                Clock::duration timeout) {
  Pipe& pipe = pipeOf(stream);
  if (pipe.fd < 0) return std::nullopt;
  Clock::time_point deadline = Clock::now() + timeout;
  Clock::time_point readAt = Clock::now();
  while (true) {
    size_t at = pipe.text.find(needle, pipe.consumed);
    if (at != std::string::npos) {
      pipe.consumed = at + needle.size();
      return readAt;
    }
    if (pipe.ended || Interrupted() || Clock::now() >= deadline) return std::nullopt;
    pollfd ready{pipe.fd, POLLIN, 0};
    int n = ::poll(&ready, 1, millisecondsUntil(deadline));
    if (n < 0 && errno != EINTR) return std::nullopt;
    if (n > 0) {
      readSome(pipe);
      readAt = Clock::now();
    }
  }
}

bool Child::ReadToEnd(Stream stream, Clock::duration timeout) {
  Pipe& pipe = pipeOf(stream);
  if (pipe.fd < 0) return false;
  Clock::time_point deadline = Clock::now() + timeout;
  while (!pipe.ended) {
    if (Interrupted() || Clock::now() >= deadline) return false;
    pollfd ready{pipe.fd, POLLIN, 0};
    int n = ::poll(&ready, 1, millisecondsUntil(deadline));
    if (n < 0 && errno != EINTR) return false;
    if (n > 0) readSome(pipe);
  }
  return true;
}

bool Child::Write(const std::string& text) {
  size_t done = 0;
  while (stdin_ >= 0 && done < text.size()) {
    ssize_t n = ::write(stdin_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return stdin_ >= 0;
}

std::optional<int> Child::Wait(Clock::duration timeout) {
  if (pid_ <= 0) return std::nullopt;
  if (!reaped_) {
    std::optional<int> raw =
        testing::Reap(pid_, std::chrono::duration_cast<std::chrono::milliseconds>(timeout));
    if (!raw) return std::nullopt;
    status_ = *raw;
    reaped_ = true;
  }
  if (WIFEXITED(status_)) return WEXITSTATUS(status_);
  if (WIFSIGNALED(status_)) return -WTERMSIG(status_);
  return std::nullopt;
}

std::optional<double> Child::KillForCpuMilliseconds() {
  if (pid_ <= 0 || reaped_) return std::nullopt;
  ::kill(pid_, SIGKILL);
  rusage usage{};
  if (::wait4(pid_, &status_, 0, &usage) != pid_) return std::nullopt;
  reaped_ = true;
  auto milliseconds = [](const timeval& time) {
    return static_cast<double>(time.tv_sec) * 1e3 + static_cast<double>(time.tv_usec) / 1e3;
  };
  return milliseconds(usage.ru_utime) + milliseconds(usage.ru_stime);
}

void Child::Stop(Clock::duration grace) {
  if (pid_ <= 0 || reaped_) return;
  ::kill(pid_, SIGTERM);
  if (Wait(grace)) return;
  ::kill(pid_, SIGKILL);
  if (::waitpid(pid_, &status_, 0) == pid_) reaped_ = true;
}

std::string LastLine(const std::string& text) {
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b') {
      // CSI sequences end at their first letter; others are two bytes.
      size_t end = i + 1;
      if (end < text.size() && text[end] == '[') {
        while (end < text.size() && !std::isalpha(static_cast<unsigned char>(text[end]))) ++end;
      }
      i = end;
      continue;
    }
    plain += text[i];
  }
  while (!plain.empty() && plain.back() == '\n') plain.pop_back();
  size_t start = plain.rfind('\n');
  return start == std::string::npos ? plain : plain.substr(start + 1);
}

std::string RunCommand(const std::vector<std::string>& argv, const std::string& netns) {
  Spawn spawn;
  spawn.argv = argv;
  spawn.netns = netns;
  spawn.captureStderr = true;
  Child command(spawn);
  std::string line;
  for (const std::string& arg : argv) line += (line.empty() ? "" : " ") + arg;
  if (!command.Ok()) return line + ": " + command.Problem();
  // What it says on standard error is read while it runs, so it never blocks on a full pipe.
  command.ReadToEnd(Stream::kStderr, 20s);
  std::optional<int> status = command.Wait(1s);
  if (!status) {
    command.Stop(0s);
    return line + ": did not end";
  }
  if (*status == 0) return "";
  std::string said = command.Text(Stream::kStderr);
  while (!said.empty() && said.back() == '\n') said.pop_back();
  return line + ": exit status " + std::to_string(*status) + (said.empty() ? "" : ": " + said);
}

}  // namespace velto::bench
