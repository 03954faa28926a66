// A host with several ports joins its peers into one conversation: every
// line reaches every other peer once, in order, byte for byte.
#include <gtest/gtest.h>

#include <future>

#include "harness.h"
#include "peers.h"
#include "pty.h"

namespace velto::testing {
namespace {

// Reads until at least `length` bytes came (or the stream ends, or time is up).
std::string readBytes(const RawConn& conn, size_t length, std::chrono::milliseconds timeout = 20s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string all;
  while (all.size() < length) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) break;
    auto chunk = conn.ReadOnce(left);
    if (!chunk || chunk->empty()) break;
    all += *chunk;
  }
  return all;
}

// What each of several peers receives within one quiet window.
std::vector<std::string> quiet(const std::vector<const RawConn*>& peers,
                               std::chrono::milliseconds window = 600ms) {
  std::vector<std::future<std::string>> reads;
  for (const RawConn* peer : peers) {
    reads.push_back(
        std::async(std::launch::async, [peer, window] { return peer->ReadFor(window); }));
  }
  std::vector<std::string> got;
  for (auto& read : reads) got.push_back(read.get());
  return got;
}

const std::vector<std::string> kSilence2{"", ""};
const std::vector<std::string> kSilence3{"", "", ""};

// A plain host on `count` ports, with a raw peer on each once Connect() held.
struct PlainRelay {
  explicit PlainRelay(size_t count)
      : ports(freePorts(count)), host(HostArgs(ports, "0.1", {"-d", "-u", "hal"})) {}

  // Dials every port and waits until each relay passes lines on.
  ::testing::AssertionResult Connect() {
    for (int port : ports) {
      if (!WaitListening(port)) return ::testing::AssertionFailure() << "no listener on " << port;
    }
    for (int port : ports) {
      peers.push_back(RawConn::Dial(port));
      if (!peers.back()) return ::testing::AssertionFailure() << "cannot dial " << port;
    }
    if (!WaitErrCount(host, "Connected to", ports.size())) {
      return ::testing::AssertionFailure() << host.Err();
    }
    std::vector<const RawConn*> all;
    for (const RawConn& peer : peers) all.push_back(&peer);
    SyncRelays(host, all);
    return ::testing::AssertionSuccess();
  }

  static std::vector<int> freePorts(size_t count) {
    std::vector<int> ports;
    for (size_t i = 0; i < count; ++i) ports.push_back(FreePort());
    return ports;
  }

  std::vector<int> ports;
  Process host;
  std::vector<RawConn> peers;
};

enum class Mode { kPlain, kSealed, kAuto };

class RelayModes : public ::testing::TestWithParam<Mode> {};

const char* modeName(Mode mode) {
  switch (mode) {
    case Mode::kPlain:
      return "Plain";
    case Mode::kSealed:
      return "Sealed";
    case Mode::kAuto:
      return "Auto";
  }
  return "";
}

void PrintTo(Mode mode, std::ostream* out) {
  *out << modeName(mode);
}

INSTANTIATE_TEST_SUITE_P(Modes, RelayModes,
                         ::testing::Values(Mode::kPlain, Mode::kSealed, Mode::kAuto),
                         [](const ::testing::TestParamInfo<Mode>& mode) {
                           return modeName(mode.param);
                         });

// Two ports, both peers there: each peer's line reaches the other once, as
// it was sent, never its sender; a host line reaches each peer once.
TEST_P(RelayModes, TwoPorts) {
  const Mode mode = GetParam();
  int first = FreePort(), second = FreePort();
  std::vector<std::string> extra{"-u", "hal"};
  if (mode != Mode::kAuto) {
    auto modeArgs = ModeArgs(mode == Mode::kSealed);
    extra.insert(extra.end(), modeArgs.begin(), modeArgs.end());
  }
  Process host(HostArgs({first, second}, "0.1", extra));
  ASSERT_TRUE(WaitListening(first) && WaitListening(second));
  RawConn one = RawConn::Dial(first);
  RawConn two = RawConn::Dial(second);
  ASSERT_TRUE(one && two);

  std::string password(kPassword);
  if (mode == Mode::kAuto) {
    auto agreedOne = ClientHandshake(one);
    auto agreedTwo = ClientHandshake(two);
    ASSERT_TRUE(agreedOne && agreedTwo) << host.Err();
    EXPECT_EQ(agreedOne->password, agreedTwo->password) << "each port made its own password";
    password = agreedOne->password;
  }
  SyncRelays(host, {&one, &two});
  const bool sealed = mode != Mode::kPlain;
  auto wire = [&](std::string_view text) {
    return sealed ? Seal(text, password) : std::string(text);
  };
  auto unwire = [&](std::string_view data) {
    return sealed ? Open(data, password) : std::string(data);
  };

  const std::string fromOne = wire("ann> one\n");
  one.Write(fromOne);
  EXPECT_EQ(readBytes(two, fromOne.size()), fromOne);
  EXPECT_TRUE(host.WaitOut(ShownText("ann> one\n"))) << host.Out() << host.Err();

  const std::string fromTwo = wire("bob> two\n");
  two.Write(fromTwo);
  EXPECT_EQ(readBytes(one, fromTwo.size()), fromTwo);

  host.Write("hi\n");
  const size_t hostLine = wire("hal> hi\n").size();
  EXPECT_EQ(unwire(readBytes(one, hostLine)), "hal> hi\n");
  EXPECT_EQ(unwire(readBytes(two, hostLine)), "hal> hi\n");
  EXPECT_EQ(quiet({&one, &two}), kSilence2);
}

TEST(Relay, ThreePorts) {
  PlainRelay relay(3);
  ASSERT_TRUE(relay.Connect());
  Process& host = relay.host;
  const RawConn &a = relay.peers[0], &b = relay.peers[1], &c = relay.peers[2];

  a.Write("ann> one\n");
  EXPECT_EQ(b.ReadUntil("\n", 20s), "ann> one\n");
  EXPECT_EQ(c.ReadUntil("\n", 20s), "ann> one\n");
  EXPECT_EQ(quiet({&a, &b, &c}), kSilence3);

  // Had the first line stayed in the list, it would come round again.
  b.Write("bob> two\n");
  EXPECT_EQ(a.ReadUntil("\n", 20s), "bob> two\n");
  EXPECT_EQ(c.ReadUntil("\n", 20s), "bob> two\n");
  host.Write("hi\n");
  for (const RawConn* peer : {&a, &b, &c}) EXPECT_EQ(peer->ReadUntil("\n", 20s), "hal> hi\n");
  EXPECT_EQ(quiet({&a, &b, &c}), kSilence3);
}

// A port whose peer has not come yet does not make the others get lines twice.
TEST(Relay, TwoPortsOnePeerSoFar) {
  int first = FreePort(), second = FreePort();
  Process host(HostArgs({first, second}, "0.1", {"-d", "-u", "hal"}));
  ASSERT_TRUE(WaitListening(first) && WaitListening(second));
  RawConn one = RawConn::Dial(first);
  ASSERT_TRUE(one);
  ASSERT_TRUE(host.WaitErr("Connected to"));
  SyncRelays(host, {&one});

  host.Write("hi\n");
  EXPECT_EQ(one.ReadUntil("\n", 20s), "hal> hi\n");
  one.Write("ann> early\n");
  EXPECT_TRUE(host.WaitOut(ShownText("ann> early\n"))) << host.Out();
  EXPECT_EQ(one.ReadFor(600ms), "");

  RawConn two = RawConn::Dial(second);
  ASSERT_TRUE(two);
  ASSERT_TRUE(WaitErrCount(host, "Connected to", 2));
  SyncRelays(host, {&one, &two});
  two.Write("bob> late\n");
  EXPECT_EQ(one.ReadUntil("\n", 20s), "bob> late\n");
  host.Write("again\n");
  EXPECT_EQ(one.ReadUntil("\n", 20s), "hal> again\n");
  EXPECT_EQ(two.ReadUntil("\n", 20s), "hal> again\n");
  EXPECT_EQ(quiet({&one, &two}), kSilence2);
}

// Lines from both peers at once, faster than the relay paces them.
TEST(Relay, FastLinesFromBothPeersArriveOnceInOrder) {
  PlainRelay relay(2);
  ASSERT_TRUE(relay.Connect());
  Process& host = relay.host;
  const RawConn &one = relay.peers[0], &two = relay.peers[1];

  std::string sentByOne, sentByTwo;
  for (int i = 0; i < 15; ++i) {
    std::string a = "ann> line " + std::to_string(i) + "\n";
    std::string b = "bob> line " + std::to_string(i) + "\n";
    one.Write(a);
    two.Write(b);
    sentByOne += a;
    sentByTwo += b;
    std::this_thread::sleep_for(10ms);
  }
  auto atOne = std::async(std::launch::async, [&] { return readBytes(one, sentByTwo.size()); });
  auto atTwo = std::async(std::launch::async, [&] { return readBytes(two, sentByOne.size()); });
  EXPECT_EQ(atOne.get(), sentByTwo);
  EXPECT_EQ(atTwo.get(), sentByOne);
  EXPECT_EQ(quiet({&one, &two}), kSilence2);

  // Nothing of the burst is still pending: a new line comes alone.
  host.Write("end\n");
  EXPECT_EQ(one.ReadUntil("\n", 20s), "hal> end\n");
  EXPECT_EQ(two.ReadUntil("\n", 20s), "hal> end\n");
  EXPECT_EQ(quiet({&one, &two}), kSilence2);
}

// A peer leaves in the middle of a burst; the others go on, and the host
// ends once they have left too.
TEST(Relay, PeerLeavesWhileOthersChat) {
  PlainRelay relay(3);
  ASSERT_TRUE(relay.Connect());
  Process& host = relay.host;
  RawConn &a = relay.peers[0], &b = relay.peers[1], &c = relay.peers[2];

  std::string burst;
  for (int i = 0; i < 5; ++i) {
    std::string line = "ann> burst " + std::to_string(i) + "\n";
    a.Write(line);
    burst += line;
    if (i == 0) c.Close();
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(readBytes(b, burst.size()), burst);
  EXPECT_TRUE(host.WaitErr("Connection on port " + std::to_string(relay.ports[2]) + " closed\n"))
      << host.Err();

  b.Write("bob> still\n");
  EXPECT_EQ(a.ReadUntil("\n", 20s), "bob> still\n");
  host.Write("hi\n");
  host.Write("again\n");
  EXPECT_EQ(a.ReadUntil("again\n", 20s), "hal> hi\nhal> again\n");
  EXPECT_EQ(b.ReadUntil("again\n", 20s), "hal> hi\nhal> again\n");
  EXPECT_EQ(quiet({&a, &b}), kSilence2);
  EXPECT_TRUE(host.Running());

  a.Close();
  b.Close();
  EXPECT_EQ(host.Wait(20s), 0) << host.Err();
}

// The host's keyboard is one for the whole process, however many peers it
// serves: lines typed at its terminal, a few milliseconds apart or pasted in
// one go, reach every peer once each, in the order typed, and a line typed
// before any peer came goes to the first.
TEST(Relay, TypedLinesReachEveryPeerOnceInOrder) {
  struct Case {
    const char* name;
    size_t ports;
    std::chrono::milliseconds apart;  // 0: one paste
  };
  for (const Case& c : {Case{"TwoPortsTyped", 2, 5ms}, Case{"TwoPortsPasted", 2, 0ms},
                        Case{"ThreePortsTyped", 3, 5ms}, Case{"ThreePortsPasted", 3, 0ms}}) {
    SCOPED_TRACE(c.name);
    const std::vector<int> ports = PlainRelay::freePorts(c.ports);
    PtyProcess host(HostArgs(ports, "0.1", {"-d", "-u", "hal"}));
    if (!host.Problem().empty())
      GTEST_SKIP() << host.Problem()
                   << ": run the tests where a pseudo-terminal can be opened to include this test";
    for (int port : ports) ASSERT_TRUE(WaitListening(port)) << host.Err();
    host.Type("early\n");
    std::vector<RawConn> peers;
    peers.push_back(RawConn::Dial(ports[0]));
    ASSERT_TRUE(peers.back());
    EXPECT_EQ(peers.back().ReadUntil("\n", 20s), "hal> early\n");
    for (size_t i = 1; i < ports.size(); ++i) {
      peers.push_back(RawConn::Dial(ports[i]));
      ASSERT_TRUE(peers.back());
    }
    std::vector<const RawConn*> all;
    for (const RawConn& peer : peers) all.push_back(&peer);
    SyncRelays([&host](std::string_view keys) { host.Type(keys); }, all);

    std::string typed, sent;
    for (int i = 0; i < 30; ++i) {
      typed += "line " + std::to_string(i) + "\n";
      sent += "hal> line " + std::to_string(i) + "\n";
    }
    if (c.apart == 0ms) {
      host.Type(typed);
    } else {
      for (int i = 0; i < 30; ++i) {
        host.Type("line " + std::to_string(i) + "\n");
        std::this_thread::sleep_for(c.apart);
      }
    }
    std::vector<std::future<std::string>> reads;
    for (const RawConn* peer : all) {
      reads.push_back(std::async(std::launch::async,
                                 [peer, &sent] { return readBytes(*peer, sent.size(), 30s); }));
    }
    for (auto& read : reads) EXPECT_EQ(read.get(), sent);
    EXPECT_EQ(quiet(all), std::vector<std::string>(all.size(), ""));
  }
}

// With one port there is nothing to relay: lines go straight to the peer.
TEST(Relay, OnePortSendsStraight) {
  int port = FreePort();
  Process host(HostArgs({port}, "0.1", {"-d", "-u", "hal"}));
  ASSERT_TRUE(WaitListening(port));
  RawConn peer = RawConn::Dial(port);
  ASSERT_TRUE(peer);
  peer.Write("ann> one\n");
  ASSERT_TRUE(host.WaitOut(ShownText("ann> one\n"))) << host.Out();
  host.Write("hi\n");
  EXPECT_EQ(peer.ReadUntil("\n", 20s), "hal> hi\n");
  EXPECT_EQ(peer.ReadFor(600ms), "");
}

}  // namespace
}  // namespace velto::testing
