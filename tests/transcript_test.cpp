// The chat's transcript (--log FILE): what each side showed and sent, in
// plain lines after their date and time, in every encryption mode; a file
// that cannot be opened ends the start before anything listens or dials; a
// disk that fills up is told once, and the chat goes on.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "harness.h"
#include "peers.h"

namespace velto::testing {
namespace {

// A transcript line's date and time, for regular expressions.
const std::string kStamp = "[0-9]{4}-[01][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] ";

// Polls until the file at `path` holds `needle`.
bool waitFileHolds(const std::filesystem::path& path, std::string_view needle,
                   std::chrono::milliseconds timeout = 20s) {
  return PollUntil([&] { return ReadFile(path).find(needle) != std::string::npos; }, timeout);
}

// The lines of a transcript as a pattern: each after a date and time.
std::string transcriptOf(const std::vector<std::string>& lines) {
  std::string pattern = "^";
  for (const std::string& line : lines) pattern += kStamp + line + "\n";
  return pattern + "$";
}

struct Mode {
  const char* name;
  std::vector<std::string> args;
};

void PrintTo(const Mode& mode, std::ostream* out) {
  *out << mode.name;
}

class TranscriptModes : public ::testing::TestWithParam<Mode> {};

INSTANTIATE_TEST_SUITE_P(Encryption, TranscriptModes,
                         ::testing::Values(Mode{"Plain", {"-d"}},
                                           Mode{"Preset", {"-e", std::string(kPassword)}},
                                           Mode{"Handshake", {}}),
                         [](const ::testing::TestParamInfo<Mode>& mode) {
                           return mode.param.name;
                         });

// Both sides keep the same conversation, opened where it travelled sealed,
// with the control characters of a line shown as the screen shows them, and
// their own "Connected to" line and the host its end line; nothing of the
// handshake, the set-up or the colours.
TEST_P(TranscriptModes, BothSidesKeepTheConversation) {
  TempDir dir;
  const auto hostLog = dir.Path() / "host.log";
  const auto clientLog = dir.Path() / "client.log";
  int port = FreePort();
  std::vector<std::string> hostExtra{"-u", "hal", "-v", "--log", hostLog.string()};
  hostExtra.insert(hostExtra.end(), GetParam().args.begin(), GetParam().args.end());
  Process host(HostArgs({port}, "0.1", hostExtra));
  ASSERT_TRUE(WaitListening(port)) << host.Err();
  std::vector<std::string> clientArgs{"-h",  "127.0.0.1", "-p",    std::to_string(port), "-u",
                                      "bob", "-v",        "--log", clientLog.string()};
  clientArgs.insert(clientArgs.end(), GetParam().args.begin(), GetParam().args.end());
  Process client(VeltoArgs(clientArgs));

  client.Write("hello\n");
  ASSERT_TRUE(waitFileHolds(hostLog, "bob> hello\n")) << host.Err() << client.Err();
  host.Write("hi\tback\n");
  ASSERT_TRUE(waitFileHolds(clientLog, "hal> hi\tback\n")) << host.Err() << client.Err();
  client.Write("ring\a \x1b[31mred\n");
  ASSERT_TRUE(waitFileHolds(hostLog, "red\n")) << host.Err();
  ASSERT_TRUE(waitFileHolds(clientLog, "red\n")) << client.Err();
  client.CloseStdin();
  EXPECT_EQ(client.Wait(20s), 0);
  EXPECT_EQ(host.Wait(20s), 0) << host.Err();

  const std::string ring = "ring\\^G \\^\\[\\[31mred";
  EXPECT_TRUE(Matches(
      ReadFile(hostLog),
      transcriptOf({"System: Connected to 127\\.0\\.0\\.1:[0-9]+", "bob> hello", "hal> hi\tback",
                    "bob> " + ring, "Connection on port " + std::to_string(port) + " closed"})))
      << ReadFile(hostLog);
  EXPECT_TRUE(Matches(ReadFile(clientLog),
                      transcriptOf({"System: Connected to 127\\.0\\.0\\.1:" + std::to_string(port),
                                    "bob> hello", "hal> hi\tback", "bob> " + ring})))
      << ReadFile(clientLog);
  struct stat status {};
  ASSERT_EQ(::stat(hostLog.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

// A transcript is appended to: what an earlier chat left stays.
TEST(Transcript, AppendsToWhatIsThere) {
  TempDir dir;
  const auto log = dir.Path() / "chat.log";
  WriteFile(log, "earlier\n");
  int port = FreePort();
  RawListener listener(port);
  Process client(
      VeltoArgs({"-h", "127.0.0.1", "-p", std::to_string(port), "-d", "--log", log.string()}));
  RawConn host = listener.Accept();
  ASSERT_TRUE(host);
  ASSERT_TRUE(host.Write("amy> two\nlines\n"));
  ASSERT_TRUE(waitFileHolds(log, "lines\n")) << client.Err();
  host.Close();
  EXPECT_EQ(client.Wait(20s), 0);
  // An entry of several lines keeps each after the date and time.
  EXPECT_TRUE(Matches(
      ReadFile(log),
      "^earlier\n" + transcriptOf({"System: Connected to 127\\.0\\.0\\.1:" + std::to_string(port),
                                   "amy> two", "lines", "System: Connection closed by remote host"})
                         .substr(1)))
      << ReadFile(log);
}

// A file that cannot be opened ends the start with its reason, before the
// host listens or the client dials.
TEST(Transcript, UnopenableFileEndsTheStart) {
  TempDir dir;
  struct Unopenable {
    std::string path;
    std::string reason;
  };
  std::vector<Unopenable> cases = {
      {(dir.Path() / "missing" / "chat.log").string(), "no such file or directory"},
      {dir.Path().string(), "is a directory"},
      {"", "no such file or directory"},
  };
  if (::geteuid() != 0) {
    const auto readOnly = dir.Path() / "read-only.log";
    WriteFile(readOnly, "");
    ASSERT_EQ(::chmod(readOnly.c_str(), 0400), 0);
    cases.push_back({readOnly.string(), "permission denied"});
  }
  for (const Unopenable& c : cases) {
    int port = FreePort();
    const std::string want = "Error: log " + c.path + ": open: " + c.reason + "\n";
    RunResult hostRun = RunVelto({"-l", "-p", std::to_string(port), "-v", "--log", c.path});
    EXPECT_EQ(hostRun.status, 1) << c.path;
    EXPECT_EQ(hostRun.err, want);
    EXPECT_EQ(hostRun.out, std::string(kErrColours) + std::string(kErrColours));

    RawListener listener(port);
    RunResult clientRun = RunVelto({"-h", "127.0.0.1", "-p", std::to_string(port), "-e",
                                    std::string(kPassword), "--log", c.path});
    EXPECT_EQ(clientRun.status, 1) << c.path;
    EXPECT_EQ(clientRun.err, want);
    EXPECT_FALSE(listener.Accept(100ms)) << "the client dialled";
  }
}

// A small file system of the test's own, mounted for it and unmounted after.
class SmallDisk {
 public:
  explicit SmallDisk(const std::filesystem::path& at) : at_(at) {
    std::filesystem::create_directory(at_);
    if (::mount("tmpfs", at_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16k,mode=0700") != 0) {
      why_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  const std::string& WhyNot() const { return why_; }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
  std::string why_;
};

// The transcript fills the disk in the middle of the chat: one line says so,
// and the chat goes on, shown and sent as before.
TEST(Transcript, FullDiskIsToldOnceAndTheChatGoesOn) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "mounting a small tmpfs needs root; run as root to include it";
  TempDir dir;
  const auto mountPoint = dir.Path() / "disk";
  SmallDisk disk(mountPoint);
  if (!disk.WhyNot().empty()) GTEST_SKIP() << disk.WhyNot();
  // Three of its four pages taken: the transcript has one.
  WriteFile(mountPoint / "filler", std::string(3 * 4096, 'x'));
  const auto log = mountPoint / "chat.log";

  int port = FreePort();
  Process host(HostArgs({port}, "0.1", {"-d", "-u", "hal", "--log", log.string()}));
  ASSERT_TRUE(WaitListening(port)) << host.Err();
  RawConn peer = RawConn::Dial(port);
  ASSERT_TRUE(peer);
  const std::string failed =
      "Log " + log.string() + ": write: no space left on device; no longer logging\n";
  for (int line = 0; line < 8; ++line) {
    std::string message = "amy> " + std::to_string(line) + std::string(1500, 'y') + "\n";
    ASSERT_TRUE(peer.Write(message));
    ASSERT_TRUE(host.WaitOut(ShownText(message))) << "line " << line << "\n" << host.Err();
  }
  ASSERT_TRUE(host.WaitErr(failed)) << host.Err();
  host.Write("still here\n");
  EXPECT_EQ(peer.ReadUntil("hal> still here\n"), "hal> still here\n");
  EXPECT_EQ(Count(host.Err(), "no longer logging"), 1u) << host.Err();
  // What fitted is there, in whole lines up to the one the disk cut.
  const std::string kept = ReadFile(log);
  EXPECT_TRUE(
      std::regex_search(kept,
                        std::regex(kStamp + "System: Connected to 127\\.0\\.0\\.1:[0-9]+\n" +
                                   kStamp + "amy> 0y{1500}\n" + kStamp + "amy> 1y"),
                        std::regex_constants::match_continuous))
      << kept.substr(0, 200);
  EXPECT_LT(kept.size(), 4097u);
  peer.Close();
  EXPECT_EQ(host.Wait(20s), 0);
}

}  // namespace
}  // namespace velto::testing
