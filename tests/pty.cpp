// The pseudo-terminal behind the screen tests. The test holds the terminal's
// other end open too, so that what velto leaves in its input queue outlives
// velto.
#include "pty.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "testkit/spawn.h"
#include "testkit/wait.h"

namespace velto::testing {

// A failed step records problem_ and returns normally, so the destructor still runs and closes
// whatever was opened; pid_ stays -1, which makes it skip the kill and the wait.
PtyProcess::PtyProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char name[128] = {};
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
      ::ptsname_r(master_, name, sizeof name) != 0) {
    problem_ = std::string("no pseudo-terminal: ") + std::strerror(errno);
    return;
  }
  slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  int err[2];
  if (slave_ < 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    problem_ = std::string("cannot open the terminal: ") + std::strerror(errno);
    return;
  }
  Launch launch;
  launch.argv = argv;
  launch.env = env;
  launch.in = slave_;
  launch.out = slave_;
  launch.err = err[1];
  // A process can only gain a controlling terminal as the leader of a session that has none yet.
  launch.ownSession = true;
  Spawned spawned = Spawn(launch);
  ::close(err[1]);
  if (spawned.pid < 0) {
    ::close(err[0]);
    problem_ = spawned.problem;
    return;
  }
  pid_ = spawned.pid;
  // The pipe reports its end only once no write end is open, hence the close of err[1] above. Both
  // readers share lock_.
  errReader_ = std::thread(Collect, err[0], std::ref(lock_), std::ref(err_), nullptr);
  // The screen is read as it comes, or velto would stall once it fills.
  screenReader_ = std::thread([this] {
    char buffer[4096];
    while (!stop_.load()) {
      pollfd ready{master_, POLLIN, 0};
      // The 50 ms limit lets a silent terminal still notice stop_.
      if (::poll(&ready, 1, 50) <= 0) continue;
      ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n > 0) {
        std::lock_guard<std::mutex> hold(lock_);
        screen_.append(buffer, static_cast<size_t>(n));
      } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
        // A lasting error would make poll return at once each time; the pause keeps the loop from
        // spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  });
}

PtyProcess::~PtyProcess() {
  // Once end_ is set the process has been reaped and its number may belong to another, so it must
  // not be signalled.
  if (pid_ > 0 && !end_) {
    ::kill(pid_, SIGKILL);
    Wait(10s);
  }
  stop_.store(true);
  // Join before closing master_, which the thread still polls and reads.
  if (screenReader_.joinable()) screenReader_.join();
  if (errReader_.joinable()) errReader_.join();
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
}

void PtyProcess::Type(std::string_view keys) const {
  while (!keys.empty()) {
    ssize_t n = ::write(master_, keys.data(), keys.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    // A write may take only part of the keys; the rest goes round again.
    keys.remove_prefix(static_cast<size_t>(n));
  }
}

bool PtyProcess::Readable() const {
  pollfd ready{slave_, POLLIN, 0};
  return ::poll(&ready, 1, 0) > 0;
}

int PtyProcess::Queued() const {
  // Stays -1 if the ioctl fails, which no real count can be.
  int bytes = -1;
  ::ioctl(slave_, FIONREAD, &bytes);
  return bytes;
}

std::string PtyProcess::Screen() const {
  std::lock_guard<std::mutex> hold(lock_);
  return screen_;
}

std::string PtyProcess::Err() const {
  std::lock_guard<std::mutex> hold(lock_);
  return err_;
}

bool PtyProcess::WaitScreen(std::string_view needle, std::chrono::milliseconds timeout) const {
  // Searches the whole record, so text shown before the call counts too.
  return PollUntil([&] { return Screen().find(needle) != std::string::npos; }, timeout);
}

bool PtyProcess::WaitErr(std::string_view needle, std::chrono::milliseconds timeout) const {
  return PollUntil([&] { return Err().find(needle) != std::string::npos; }, timeout);
}

std::optional<PtyProcess::End> PtyProcess::Wait(std::chrono::milliseconds timeout) {
  // A child can be reaped only once, so later calls return the stored result.
  if (end_ || pid_ <= 0) return end_;
  PollUntil(
      [&] {
        int raw = 0;
        if (::waitpid(pid_, &raw, WNOHANG) != pid_) return false;
        // Exit status 3 gives {false, 3}; a SIGKILL gives {true, 9}.
        end_ = WIFSIGNALED(raw) ? End{true, WTERMSIG(raw)} : End{false, WEXITSTATUS(raw)};
        return true;
      },
      timeout);
  // What the program wrote last is in the terminal by now: let the screen
  // reader take it before anyone looks.
  if (end_) {
    PollUntil(
        [&] {
          pollfd ready{master_, POLLIN, 0};
          return ::poll(&ready, 1, 0) == 0;
        },
        5s);
    // An empty queue only shows that the bytes were read; the reader may not have appended them to
    // screen_ yet.
    std::this_thread::sleep_for(100ms);
  }
  return end_;
}

}  // namespace velto::testing
