// Key echo: a key written to a pseudo-terminal until its echo can be read
// back, with velto drawing the typing line, against the terminal's own echo
// of the same key in canonical mode with nobody reading. Samples of the two
// alternate, so both meet the same moments of the machine.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "child.h"
#include "ports.h"
#include "sections.h"
#include "testkit/spawn.h"

namespace velto::bench {

namespace {

// A pseudo-terminal pair, closed when done.
struct Pty {
  Pty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
    const char* name = ::ptsname(master);
    if (name != nullptr) slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
  ~Pty() {
    if (slave >= 0) ::close(slave);
    if (master >= 0) ::close(master);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  bool Ok() const { return master >= 0 && slave >= 0; }

  // Reads whatever waits, up to `wait` for the first byte.
  std::string Read(std::chrono::milliseconds wait) const {
    std::string got;
    pollfd ready{master, POLLIN, 0};
    while (::poll(&ready, 1, got.empty() ? static_cast<int>(wait.count()) : 0) == 1) {
      char buffer[4096];
      ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }

  // The time from writing `key` to the first byte read back, in ms.
  std::optional<double> Echo(const std::string& key) const {
    Read(std::chrono::milliseconds(0));
    Clock::time_point start = Clock::now();
    if (::write(master, key.data(), key.size()) != static_cast<ssize_t>(key.size())) return {};
    pollfd ready{master, POLLIN, 0};
    if (::poll(&ready, 1, 2000) != 1) return {};
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    Read(std::chrono::milliseconds(5));
    return ms;
  }

  int master = -1;
  int slave = -1;
};

}  // namespace

std::vector<Row> BenchKeyEcho(const Options& options) {
  Row row;
  row.job = "key echo on the typing line";
  row.unit = "ms";
  row.decimals = 3;
  row.velto.name = "velto";
  row.reference.name = "canonical-mode echo";
  row.goal = {Goal::Kind::kValueAtMost, 1.0, "within 1 ms"};
  Progress("key echo");

  Pty typed, plain;
  if (!typed.Ok() || !plain.Ok()) {
    row.problem = "no pseudo-terminal";
    return {row};
  }
  const int port = FreePort();
  testing::Launch launch;
  launch.argv = {VELTO_BENCH_VELTO, "-l", "-p", std::to_string(port), "-d"};
  launch.in = typed.slave;
  launch.out = typed.slave;
  launch.ownSession = true;
  testing::Spawned velto = testing::Spawn(launch);
  if (!velto.problem.empty()) {
    row.problem = velto.problem;
    return {row};
  }
  // velto takes the typing line over as it starts: bracketed paste is on.
  std::string start;
  for (int i = 0; i < 100 && start.find("\x1b[?2004h") == std::string::npos; ++i) {
    start += typed.Read(std::chrono::milliseconds(50));
  }
  if (start.find("\x1b[?2004h") == std::string::npos) {
    row.problem = "velto did not take the typing line over";
  } else {
    const int samples = options.quick ? 20 : 400;
    for (int i = 0; i < samples && !Interrupted(); ++i) {
      // A key, then Backspace, so the line stays short.
      const std::string key = i % 2 == 0 ? "k" : "\x7f";
      std::optional<double> ours = typed.Echo(key);
      std::optional<double> theirs = plain.Echo(i % 2 == 0 ? "k" : "\x7f");
      if (!ours || !theirs) {
        row.problem = "a key was not echoed within 2 s";
        break;
      }
      row.velto.values.push_back(*ours);
      row.reference.values.push_back(*theirs);
    }
  }
  ::kill(velto.pid, SIGTERM);
  if (!testing::Reap(velto.pid, std::chrono::milliseconds(2000))) {
    ::kill(velto.pid, SIGKILL);
    testing::Reap(velto.pid, std::chrono::milliseconds(2000));
  }
  return {row};
}

}  // namespace velto::bench
