#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "netcli/discovery/scan.h"
#include "netcli/transport/socket.h"
#include "testkit/files.h"
#include "testkit/ports.h"

namespace velto::netcli {
namespace {

// A `ping` first on the search path that prints whatever the test asks for
// and notes the arguments it was given.
class FakePingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    savedPath_ = path != nullptr ? path : "";
    std::ofstream script(dir_.Path() / "ping");
    script << "#!/bin/sh\n"
           << "printf '%s\\n' \"$@\" > '" << (dir_.Path() / "args").string() << "'\n"
           << "cat '" << (dir_.Path() / "output").string() << "'\n"
           << "exit 1\n";
    script.close();
    ::chmod((dir_.Path() / "ping").c_str(), 0755);
    ::setenv("PATH", (dir_.Path().string() + ":" + savedPath_).c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", savedPath_.c_str(), 1); }

  void Answer(const std::string& output) { std::ofstream(dir_.Path() / "output") << output; }
  std::string Arguments() {
    std::ifstream file(dir_.Path() / "args");
    std::stringstream all;
    all << file.rdbuf();
    return all.str();
  }

  velto::testing::TempDir dir_;
  std::string savedPath_;
};

TEST_F(FakePingTest, RunsPingWithItsSevenArguments) {
  Answer("3 packets transmitted, 3 received, 0% packet loss, time 401ms\n");
  EXPECT_TRUE(Ping("10.200.7.9"));
  EXPECT_EQ(Arguments(), "-i\n0.2\n-c\n3\n-w\n1\n10.200.7.9\n");
}

TEST_F(FakePingTest, ReadsTheReplyCountBetweenTheFirstTwoCommas) {
  struct Case {
    std::string output;
    bool reachable;
  };
  const std::vector<Case> cases = {
      {"PING x\n\n--- x ping statistics ---\n3 packets transmitted, 3 received, 0% packet loss, "
       "time 402ms\nrtt min/avg/max/mdev = 0.04/0.05/0.08/0.01 ms\n",
       true},
      {"3 packets transmitted, 2 received, 33.3333% packet loss, time 401ms\n", true},
      {"3 packets transmitted, 1 received, 66.6667% packet loss, time 401ms\n", false},
      {"3 packets transmitted, 0 received, +3 errors, 100% packet loss, time 1003ms\n", false},
      {"4 packets transmitted, 9 received\n", true},  // one comma: the text runs to the end
      {"a, 2", true},
      {",2", false},             // one character only
      {", x received,", false},  // not a digit reads as 0
      {",12 received,", true},   // the second character, whatever came first
      {"no summary line at all\n", false},
      {"", false},
  };
  for (const Case& c : cases) {
    Answer(c.output);
    EXPECT_EQ(Ping("10.200.7.9"), c.reachable) << c.output;
  }
}

TEST(PingTest, UnreachableWhenPingCannotBeRun) {
  const char* path = std::getenv("PATH");
  std::string saved = path != nullptr ? path : "";
  velto::testing::TempDir empty;
  ::setenv("PATH", empty.Path().c_str(), 1);
  bool reachable = Ping("127.0.0.1");
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_FALSE(reachable);
}

TEST(PingTest, SystemPingReachesTheLoopback) {
  EXPECT_TRUE(Ping("127.0.0.1"));
}

bool HasIpv6Loopback() {
  Fd fd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  return fd && ::bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

TEST_F(FakePingTest, DialsAnIpv6HostInBracketsAndNamesItByItsAddress) {
  if (!HasIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback: enable IPv6 on lo to include this";
  Answer("3 packets transmitted, 3 received, 0% packet loss, time 401ms\n");
  const std::string port = std::to_string(velto::testing::FreePort());
  const std::string question = (dir_.Path() / "question").string();
  // The scan runs once per process and talks to the operator through
  // standard input and output, so it runs in a child of its own.
  auto scanLoopback = [&] {
    auto [listener, listenErr] = Listen(port);
    if (listenErr) {
      std::fprintf(stderr, "%s\n", listenErr.Message().c_str());
      std::_Exit(2);
    }
    int answer[2];
    if (::pipe(answer) != 0 || ::write(answer[1], "y\n", 2) != 2) std::_Exit(3);
    ::close(answer[1]);
    ::dup2(answer[0], STDIN_FILENO);
    ::dup2(::open(question.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDOUT_FILENO);
    ScanChoice choice = ScanRange({"::1"}, {port});
    auto [peer, acceptErr] = listener.Accept();
    std::fprintf(stderr, "chose %s over %s, accepted from %s\n", choice.host.c_str(),
                 choice.conn.RemoteAddr().c_str(), peer.RemoteAddr().c_str());
    std::_Exit(0);
  };
  EXPECT_EXIT(scanLoopback(), ::testing::ExitedWithCode(0),
              "^chose ::1 over \\[::1\\]:" + port + ", accepted from \\[::1\\]:[0-9]+\n$");
  EXPECT_EQ(velto::testing::ReadFile(question),
            "Found open port on ::1\nDo you want to connect? [y/n] ");
}

}  // namespace
}  // namespace velto::netcli
