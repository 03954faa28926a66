#include "netcli/process.h"

#include <gtest/gtest.h>

#include <string>

namespace velto::netcli {
namespace {

TEST(RunCaptureTest, PassesArgumentsUnsplitAndTakesStandardOutput) {
  // No shell: spaces, quotes and "$" reach the program as written.
  auto [out, err] = RunCapture({"printf", "[%s]", "a b", "'$HOME'", ""});
  EXPECT_FALSE(err) << err.Message();
  EXPECT_EQ(out, "[a b]['$HOME'][]");
}

TEST(RunCaptureTest, KeepsTheOutputOfAFailingProgram) {
  auto [out, err] = RunCapture({"sh", "-c", "echo partial; echo noise >&2; exit 3"});
  EXPECT_EQ(out, "partial\n");
  EXPECT_EQ(err.Message(), "exec sh: exit status 3");
}

TEST(RunCaptureTest, ReadsMoreThanAPipeHolds) {
  auto [out, err] = RunCapture({"head", "-c", "300000", "/dev/zero"});
  EXPECT_FALSE(err) << err.Message();
  EXPECT_EQ(out.size(), 300000u);
}

TEST(RunCaptureTest, ReportsAProgramThatCannotBeStarted) {
  auto [out, err] = RunCapture({"velto-no-such-program"});
  EXPECT_EQ(out, "");
  EXPECT_EQ(err.Message(), "exec velto-no-such-program: posix_spawnp: no such file or directory");
}

TEST(RunCaptureTest, GivesTheChildNoStandardInput) {
  // cat would wait for the test's own standard input if it inherited it.
  auto [out, err] = RunCapture({"cat"});
  EXPECT_FALSE(err) << err.Message();
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace velto::netcli
