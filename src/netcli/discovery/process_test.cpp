#include "netcli/discovery/process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "testkit/files.h"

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

TEST(RunCaptureTest, GivesTheChildNoStandardInput) {
  // cat would wait for the test's own standard input if it inherited it.
  auto [out, err] = RunCapture({"cat"});
  EXPECT_FALSE(err) << err.Message();
  EXPECT_EQ(out, "");
}

TEST(RunCaptureTest, RunsTheProgramAtAPathUnderTheNameGiven) {
  auto [out, err] = RunCaptureAt("/bin/sh", {"named-so", "-c", "printf '%s' \"$0\""});
  EXPECT_FALSE(err) << err.Message();
  EXPECT_EQ(out, "named-so");
  // No search of the path: a bare name is a file in the current folder.
  auto [none, noneErr] = RunCaptureAt("velto-no-such-program", {"velto-no-such-program"});
  EXPECT_EQ(noneErr.Message(),
            "exec velto-no-such-program: posix_spawn: no such file or directory");
}

// PATH set to the entries of a test, put back when it ends.
class SearchPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    saved_ = path != nullptr ? path : "";
  }
  void TearDown() override { ::setenv("PATH", saved_.c_str(), 1); }

  std::string Folder(const std::string& name) {
    std::filesystem::create_directories(dir_.Path() / name);
    return (dir_.Path() / name).string();
  }
  void File(const std::string& path, mode_t mode) {
    velto::testing::WriteFile(path, "#!/bin/sh\n");
    ::chmod(path.c_str(), mode);
  }

  velto::testing::TempDir dir_;
  std::string saved_;
};

// On a search path of folders it may read, whatever the caller's own holds.
TEST_F(SearchPathTest, RunCaptureReportsAProgramThatCannotBeStarted) {
  ::setenv("PATH", Folder("empty").c_str(), 1);
  auto [out, err] = RunCapture({"velto-no-such-program"});
  EXPECT_EQ(out, "");
  EXPECT_EQ(err.Message(), "exec velto-no-such-program: posix_spawnp: no such file or directory");
}

TEST_F(SearchPathTest, LookPathTakesTheFirstExecutableFileOnThePath) {
  std::string empty = Folder("empty"), plain = Folder("plain"), folder = Folder("folder");
  std::string first = Folder("first"), second = Folder("second");
  File(plain + "/tool", 0644);  // not executable
  std::filesystem::create_directories(folder + "/tool");
  File(first + "/tool", 0755);
  File(second + "/tool", 0755);
  File(second + "/other", 0755);
  struct Case {
    std::string path;
    std::string name;
    std::string found;  // empty: not found
  };
  const std::vector<Case> cases = {
      {empty + ":" + plain + ":" + folder + ":" + first + ":" + second, "tool", first + "/tool"},
      {second + ":" + first, "tool", second + "/tool"},
      {first + ":" + second, "other", second + "/other"},
      {empty + ":" + plain + ":" + folder, "tool", ""},
      {first, "", ""},
      {empty, first + "/tool", first + "/tool"},  // a name with a "/" is taken as it is
      {empty, plain + "/tool", ""},
  };
  for (const Case& c : cases) {
    ::setenv("PATH", c.path.c_str(), 1);
    auto [found, err] = LookPath(c.name);
    EXPECT_EQ(found, c.found) << c.path << " " << c.name;
    EXPECT_EQ(static_cast<bool>(err), c.found.empty()) << c.path << " " << c.name;
  }
  ::setenv("PATH", empty.c_str(), 1);
  EXPECT_EQ(LookPath("tool").err.Message(), "exec tool: not found on the search path");
}

}  // namespace
}  // namespace velto::netcli
