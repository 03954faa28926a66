// velto on a pseudo-terminal of the test's own, with every byte it writes to
// the screen recorded: its controlling terminal, in the foreground, for
// standard input and output, and a pipe for standard error.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "harness.h"

namespace velto::testing {

class PtyProcess {
 public:
  // `env` entries ("NAME=value") replace or add to the test's own.
  explicit PtyProcess(const std::vector<std::string>& argv,
                      const std::vector<std::string>& env = {});
  // Kills the program by its PID if it still runs.
  ~PtyProcess();
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;

  // Why the program could not be started; "" when it runs.
  const std::string& Problem() const { return problem_; }
  pid_t Pid() const { return pid_; }

  // Keys typed at the terminal.
  void Type(std::string_view keys) const;
  // Whether a read of the terminal would return at once (a line, or an end
  // of input, is waiting).
  bool Readable() const;
  // The bytes typed but not read yet (whole lines, as the terminal counts).
  int Queued() const;

  // Everything written to the screen, and to standard error, so far.
  std::string Screen() const;
  std::string Err() const;
  bool WaitScreen(std::string_view needle, std::chrono::milliseconds timeout = 20s) const;
  bool WaitErr(std::string_view needle, std::chrono::milliseconds timeout = 20s) const;

  // How the program ended: its exit status, or the signal that ended it.
  struct End {
    bool signalled = false;
    int number = 0;  // the status, or the signal's number
  };
  std::optional<End> Wait(std::chrono::milliseconds timeout = 20s);

 private:
  std::string problem_;
  int master_ = -1;
  int slave_ = -1;
  pid_t pid_ = -1;
  std::optional<End> end_;
  std::atomic<bool> stop_{false};
  mutable std::mutex lock_;  // guards screen_ and err_
  std::string screen_;
  std::string err_;
  std::thread errReader_;
  std::thread screenReader_;
};

}  // namespace velto::testing
