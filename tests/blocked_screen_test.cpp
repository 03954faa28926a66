// A host whose screen does not move (a pipe nobody reads, a terminal stopped
// with Ctrl-S) goes on relaying, lets a client complete its handshake, and
// ends once its peers have left; when the screen moves again, one line says
// how many lines it missed.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"
#include "peers.h"
#include "pty.h"
#include "testkit/wait.h"

namespace velto::testing {
namespace {

// Messages large enough that a few fill what a screen holds unread, and of a
// length whose sealed text ends in "=", so that a stream of them can be cut.
constexpr size_t kMessageSize = 11001;
constexpr int kMessages = 40;

std::string message(int index) {
  char head[16];
  std::snprintf(head, sizeof head, "ann> %04d ", index);
  std::string text(head);
  text += std::string(kMessageSize - text.size() - 1, 'x');
  text += '\n';
  return text;
}

// What the host is run in, and how its screen is stopped and started again.
struct Blocked {
  const char* name;
  bool terminal;  // a pseudo-terminal stopped with Ctrl-S, else a held pipe
};
void PrintTo(const Blocked& blocked, std::ostream* out) {
  *out << blocked.name;
}

class BlockedScreen : public ::testing::TestWithParam<Blocked> {};

INSTANTIATE_TEST_SUITE_P(Screens, BlockedScreen,
                         ::testing::Values(Blocked{"Pipe", false}, Blocked{"CtrlS", true}),
                         [](const ::testing::TestParamInfo<Blocked>& blocked) {
                           return blocked.param.name;
                         });

TEST_P(BlockedScreen, TheNetworkGoesOnAndTheHostEnds) {
  const int a = FreePort(), b = FreePort(), c = FreePort();
  std::vector<std::string> args = HostArgs({a, b, c}, "0.001", {"-u", "hal"});
  std::unique_ptr<Process> piped;
  std::unique_ptr<PtyProcess> pty;
  if (GetParam().terminal) {
    pty = std::make_unique<PtyProcess>(args);
    if (!pty->Problem().empty()) GTEST_SKIP() << pty->Problem();
    pty->Type("\x13");  // Ctrl-S: the terminal takes no more output
  } else {
    piped = std::make_unique<Process>(
        args, SpawnOptions{.env = {}, .brokenStdout = false, .heldStdout = true});
  }
  auto err = [&] { return pty ? pty->Err() : piped->Err(); };
  ASSERT_TRUE(WaitListening(a) && WaitListening(b) && WaitListening(c)) << err();

  RawConn ann = RawConn::Dial(a);
  RawConn bob = RawConn::Dial(b);
  ASSERT_TRUE(ann && bob);
  std::optional<Handshake> annKeys = ClientHandshake(ann);
  std::optional<Handshake> bobKeys = ClientHandshake(bob);
  ASSERT_TRUE(annKeys && bobKeys) << err();
  const std::string& password = annKeys->password;

  // The relays pass on what is said once they run: ann speaks until bob
  // hears her.
  const std::string hello = "ann> relays run\n";
  ASSERT_TRUE(PollUntil(
      [&] {
        ann.Write(Seal(hello, password));
        return !bob.ReadFor(200ms).empty();
      },
      20s));

  // Every line reaches the other peer, long after the screen stopped
  // taking the entries the host shows of them.
  std::string stream;
  for (int i = 0; i < kMessages; ++i) {
    std::string sealed = Seal(message(i), password);
    ASSERT_TRUE(ann.Write(sealed));
    stream += bob.ReadUntil(sealed, 20s);
    ASSERT_NE(stream.find(sealed), std::string::npos) << "line " << i << " never relayed";
  }
  std::vector<std::string> relayed;
  for (const std::string& sealed : SplitSealed(stream)) {
    std::string opened = Open(sealed, password);
    if (opened != hello) relayed.push_back(opened);
  }
  ASSERT_EQ(relayed.size(), static_cast<size_t>(kMessages));
  for (int i = 0; i < kMessages; ++i) EXPECT_EQ(relayed[i], message(i)) << i;

  // A client completes its handshake on the third port meanwhile.
  Process client(VeltoArgs({"-h", "127.0.0.1", "-p", std::to_string(c), "-u", "cy", "-v", "3"}));
  EXPECT_TRUE(client.WaitErr("Started client routine", 20s)) << client.Err();

  if (pty) {
    // Ctrl-Q: the screen moves again, and says what it missed.
    pty->Type("\x11");
    EXPECT_TRUE(pty->WaitErr("Screen behind, lines dropped: ")) << pty->Err();
  }
  ann.Close();
  bob.Close();
  client.Kill();
  if (pty) {
    auto end = pty->Wait(20s);
    ASSERT_TRUE(end) << "the host did not end after its peers left";
    EXPECT_FALSE(end->signalled);
    EXPECT_EQ(end->number, 0);
  } else {
    // The pipe is still not read: the host ends all the same.
    EXPECT_EQ(piped->Wait(20s), 0) << piped->Err();
  }
}

}  // namespace
}  // namespace velto::testing
