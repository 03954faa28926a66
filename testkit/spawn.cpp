// Everything the child needs is made before the fork; after it, only
// async-signal-safe system calls until exec. Whether exec worked comes back
// over a pipe that exec closes, so a missing program is the caller's error
// value, not a child that ends with 127.
#include "testkit/spawn.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace velto::testing {

namespace {

std::string nameOf(const std::string& entry) {
  return entry.substr(0, entry.find('='));
}

// This process's environment with `given` replacing the entries of equal names.
std::vector<std::string> environmentWith(const std::vector<std::string>& given) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string inherited = *entry;
    bool replaced = false;
    for (const std::string& extra : given)
      replaced = replaced || nameOf(extra) == nameOf(inherited);
    if (!replaced) environment.push_back(std::move(inherited));
  }
  environment.insert(environment.end(), given.begin(), given.end());
  return environment;
}

// `name` as exec will find it: itself when it holds a "/", else the first
// executable of that name on PATH; empty when there is none. netcli has the
// same lookup, but test support cannot depend on netcli.
std::string programPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  for (size_t start = 0; start <= folders.size();) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    std::string folder = folders.substr(start, end - start);
    std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

void closeAll(std::initializer_list<int> fds) {
  for (int fd : fds) {
    if (fd >= 0) ::close(fd);
  }
}

// In the child: `fd` becomes `target`, kept open across exec.
bool moveTo(int fd, int target) {
  if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;
  return ::dup2(fd, target) == target;
}

}  // namespace

Spawned Spawn(const Launch& launch) {
  Spawned spawned;
  if (launch.argv.empty()) {
    spawned.problem = "cannot start: no program given";
    return spawned;
  }
  auto fail = [&](int error) {
    spawned.problem = "cannot start " + launch.argv[0] + ": " + std::strerror(error);
    return spawned;
  };
  std::string path = programPath(launch.argv[0]);
  if (path.empty()) return fail(ENOENT);
  std::vector<std::string> environment = environmentWith(launch.env);
  std::vector<std::string> words = launch.argv;
  std::vector<char*> envp, argv;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  for (int cpu : launch.cpus) CPU_SET(cpu, &cpus);
  const bool pin = !launch.cpus.empty();

  int nsFd = -1;
  if (!launch.netns.empty()) {
    nsFd = ::open(("/run/netns/" + launch.netns).c_str(), O_RDONLY | O_CLOEXEC);
    if (nsFd < 0) return fail(errno);
  }
  int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  int report[2] = {-1, -1};
  if (devNull < 0 || ::pipe2(report, O_CLOEXEC) != 0) {
    int error = errno;
    closeAll({nsFd, devNull});
    return fail(error);
  }
  const int in = launch.in >= 0 ? launch.in : devNull;
  const int out = launch.out >= 0 ? launch.out : devNull;
  const int err = launch.err >= 0 ? launch.err : devNull;
  const pid_t parent = ::getpid();

  pid_t pid = ::fork();
  if (pid == 0) {
    int error = 0;
    if (launch.dieWithParent) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
    }
    if (launch.ownSession && (::setsid() < 0 || ::ioctl(in, TIOCSCTTY, 0) != 0)) error = errno;
    if (error == 0 && nsFd >= 0 && ::setns(nsFd, CLONE_NEWNET) != 0) error = errno;
    if (error == 0 && pin && ::sched_setaffinity(0, sizeof cpus, &cpus) != 0) error = errno;
    // A source below 3 could be overwritten by an earlier move; the callers'
    // descriptors are made while this process's own 0, 1 and 2 are open.
    if (error == 0 &&
        !(moveTo(in, STDIN_FILENO) && moveTo(out, STDOUT_FILENO) && moveTo(err, STDERR_FILENO))) {
      error = errno;
    }
    if (error == 0) {
      // exec resets caught signals but keeps ignored ones. The signals that
      // cannot be changed (SIGKILL, SIGSTOP, the C library's own) refuse it.
      struct sigaction fresh {};
      fresh.sa_handler = SIG_DFL;
      for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction now {};
        if (::sigaction(signal, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) {
          ::sigaction(signal, &fresh, nullptr);
        }
      }
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::execve(path.c_str(), argv.data(), envp.data());
      error = errno;
    }
    ssize_t written = ::write(report[1], &error, sizeof error);
    static_cast<void>(written);
    ::_exit(127);
  }
  int forkError = errno;
  closeAll({report[1], nsFd, devNull});
  if (pid < 0) {
    ::close(report[0]);
    return fail(forkError);
  }
  int error = 0;
  ssize_t n;
  while ((n = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof error)) {
    int ignored = 0;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    return fail(error);
  }
  spawned.pid = pid;
  return spawned;
}

std::optional<int> Reap(pid_t pid, std::chrono::milliseconds timeout) {
  using namespace std::chrono_literals;
  if (pid <= 0) return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int raw = 0;
    pid_t done = ::waitpid(pid, &raw, WNOHANG);
    if (done == pid) return raw;
    if (done < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(2ms);
  }
}

int ExitCodeOf(int raw) {
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

}  // namespace velto::testing
