// The one spawner every harness starts programs with: what a started program
// inherits, and what a caller learns when it cannot start.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <string>

#include "harness.h"
#include "support/files.h"
#include "support/spawn.h"

namespace velto::testing {
namespace {

Spawned spawnAlone(const std::string& program) {
  SpawnSpec spec;
  spec.argv = {program};
  return Spawn(spec);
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

// The tests ignore SIGPIPE; what they start must not: velto's own handling of
// a closed pipe is what a test of it looks at.
TEST(Spawn, TheProgramStartsWithDefaultSignalsAndItsEndIsOneNumber) {
  Process status({"grep", "^SigIgn:", "/proc/self/status"});
  ASSERT_EQ(status.Wait(), 0);
  std::string line = status.Out();
  ASSERT_EQ(line.rfind("SigIgn:\t", 0), 0u) << line;
  unsigned long long ignored = std::strtoull(line.c_str() + 8, nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << line;

  Process killed({"sh", "-c", "kill -TERM $$"});
  EXPECT_EQ(killed.Wait(), 128 + SIGTERM);
  ToolResult tool = RunTool({"sh", "-c", "cat; echo said >&2; exit 3"});
  EXPECT_EQ(tool.status, 3);  // standard input is /dev/null: cat ends at once
  EXPECT_EQ(tool.out, "");
  EXPECT_EQ(tool.err, "said\n");
}

}  // namespace
}  // namespace velto::testing
