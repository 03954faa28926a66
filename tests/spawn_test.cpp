// The one spawner every harness starts programs with: what a started program
// inherits, and what a caller learns when it cannot start.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"
#include "testkit/files.h"
#include "testkit/spawn.h"

namespace velto::testing {
namespace {

Spawned spawnAlone(const std::string& program) {
  Launch launch;
  launch.argv = {program};
  return Spawn(launch);
}

TEST(Spawn, AMissingProgramIsTheCallersErrorNotAChild) {
  Spawned spawned = spawnAlone("velto-no-such-program");
  EXPECT_EQ(spawned.pid, -1);
  EXPECT_EQ(spawned.problem, "cannot start velto-no-such-program: No such file or directory");
  // An exec that fails after the fork is reported the same way.
  spawned = spawnAlone("/proc/self/velto-no-such-program");
  EXPECT_EQ(spawned.pid, -1);
  EXPECT_EQ(spawned.problem,
            "cannot start /proc/self/velto-no-such-program: No such file or directory");
  EXPECT_THROW(Process({"velto-no-such-program"}), std::runtime_error);
  ToolResult tool = RunTool({"velto-no-such-program"});
  EXPECT_EQ(tool.status, std::nullopt);
  EXPECT_EQ(tool.err, "cannot start velto-no-such-program: No such file or directory");
}

TEST(Spawn, GivenEntriesReplaceInheritedOnesOfTheSameName) {
  ASSERT_NE(std::getenv("PATH"), nullptr);
  SpawnOptions options;
  options.env = {"VELTO_SPAWN_A=one", "PATH=/usr/bin:/bin", "VELTO_SPAWN_B=two=2"};
  Process shell({"sh", "-c", "printf '%s|%s|%s' \"$VELTO_SPAWN_A\" \"$VELTO_SPAWN_B\" \"$PATH\""},
                options);
  ASSERT_EQ(shell.Wait(), 0);
  EXPECT_EQ(shell.Out(), "one|two=2|/usr/bin:/bin");
}

// Ignores `ignored` and blocks `blocked` in this thread, the one that forks,
// until the end of the scope.
class SignalsHeld {
 public:
  SignalsHeld(std::initializer_list<int> ignored, int blocked) {
    for (int signal : ignored) {
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      struct sigaction before {};
      ::sigaction(signal, &ignore, &before);
      saved_.emplace_back(signal, before);
    }
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, blocked);
    ::pthread_sigmask(SIG_BLOCK, &block, &mask_);
  }
  ~SignalsHeld() {
    ::pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
    for (const auto& [signal, before] : saved_) ::sigaction(signal, &before, nullptr);
  }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  std::vector<std::pair<int, struct sigaction>> saved_;
  sigset_t mask_;
};

// The tests ignore SIGPIPE; what they start must not: velto's own handling of
// a closed pipe is what a test of it looks at. Nor may any other signal this
// process ignores or blocks reach the program so.
TEST(Spawn, TheProgramStartsWithDefaultSignalsAndItsEndIsOneNumber) {
  std::string lines;
  {
    SignalsHeld held({SIGPIPE, SIGTTOU, SIGUSR2}, SIGUSR1);
    Process status({"grep", "-E", "^Sig(Ign|Blk):", "/proc/self/status"});
    ASSERT_EQ(status.Wait(), 0);
    lines = status.Out();
  }
  EXPECT_EQ(lines, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");

  Process killed({"sh", "-c", "kill -TERM $$"});
  EXPECT_EQ(killed.Wait(), 128 + SIGTERM);
  ToolResult tool = RunTool({"sh", "-c", "cat; echo said >&2; exit 3"});
  EXPECT_EQ(tool.status, 3);  // standard input is /dev/null: cat ends at once
  EXPECT_EQ(tool.out, "");
  EXPECT_EQ(tool.err, "said\n");
}

}  // namespace
}  // namespace velto::testing
