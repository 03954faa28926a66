// posix_spawn behind RunCapture: no shell, so no argument is ever parsed as
// shell text, and no fork of a process that runs many threads.
#include "netcli/discovery/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "netcli/transport/socket.h"

extern char** environ;

namespace velto::netcli {

namespace {

// Owners of the spawn attribute objects, destroyed on every return path.
struct FileActions {
  FileActions() { posix_spawn_file_actions_init(&value); }
  ~FileActions() { posix_spawn_file_actions_destroy(&value); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t value;
};

struct SpawnAttributes {
  SpawnAttributes() { posix_spawnattr_init(&value); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&value); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t value;
};

// One read of a program's output.
constexpr size_t kOutputReadSize = 4096;

std::string readAll(const Fd& fd) {
  std::string output;
  char buffer[kOutputReadSize];
  while (true) {
    ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return output;
    output.append(buffer, static_cast<size_t>(n));
  }
}

// Runs `argv` with the program at `path`, or, when `search` is set, the one
// posix_spawnp finds on PATH for `path`.
utils::Result<std::string> run(const std::string& path, const std::vector<std::string>& argv,
                               bool search) {
  std::string context = "exec " + (argv.empty() ? path : argv[0]);
  if (argv.empty()) return {"", utils::Error(context + ": no program given")};

  // Close-on-exec, so that programs started at the same time by other tasks
  // never hold the write end open and keep this reader from its end of file.
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return {"", utils::Error::System(context, "pipe2", errno)};
  Fd readEnd(ends[0]);
  Fd writeEnd(ends[1]);

  FileActions actions;
  posix_spawn_file_actions_addopen(&actions.value, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions.value, writeEnd.Get(), STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions.value, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  // The child starts with no blocked signals and the default SIGPIPE action,
  // whatever this process set up for itself.
  SpawnAttributes attributes;
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attributes.value, &signals);
  sigaddset(&signals, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes.value, &signals);
  posix_spawnattr_setflags(&attributes.value, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  int rc = search ? posix_spawnp(&pid, path.c_str(), &actions.value, &attributes.value, args.data(),
                                 environ)
                  : posix_spawn(&pid, path.c_str(), &actions.value, &attributes.value, args.data(),
                                environ);
  writeEnd.Close();
  if (rc != 0)
    return {"", utils::Error::System(context, search ? "posix_spawnp" : "posix_spawn", rc)};

  std::string output = readAll(readEnd);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return {output, utils::Error::System(context, "waitpid", errno)};
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {output, {}};
  if (WIFSIGNALED(status)) {
    return {output,
            utils::Error(context + ": killed by signal " + std::to_string(WTERMSIG(status)))};
  }
  return {output, utils::Error(context + ": exit status " + std::to_string(WEXITSTATUS(status)))};
}

bool isExecutableFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

utils::Result<std::string> RunCapture(const std::vector<std::string>& argv) {
  return run(argv.empty() ? std::string() : argv[0], argv, true);
}

utils::Result<std::string> RunCaptureAt(const std::string& path,
                                        const std::vector<std::string>& argv) {
  return run(path, argv, false);
}

utils::Result<std::string> LookPath(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    if (isExecutableFile(name)) return {name, {}};
    return {"", utils::Error("exec " + name + ": not an executable file")};
  }
  const char* path = std::getenv("PATH");
  std::string_view entries = path != nullptr ? path : "/bin:/usr/bin";
  while (true) {
    size_t colon = entries.find(':');
    std::string_view entry = entries.substr(0, colon);
    std::string candidate = entry.empty() ? name : std::string(entry) + "/" + name;
    if (!name.empty() && isExecutableFile(candidate)) return {candidate, {}};
    if (colon == std::string_view::npos) break;
    entries.remove_prefix(colon + 1);
  }
  return {"", utils::Error("exec " + name + ": not found on the search path")};
}

}  // namespace velto::netcli
