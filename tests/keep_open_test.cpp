// A host people can come back to (--keep-open): a port whose peer has gone,
// however it went, serves the next one with the same password, a relaying
// host takes a rejoined peer in, a thousand peers that come and go leave
// nothing behind, and the host ends by a signal, or by Ctrl-D at a terminal.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "crypt/rsa.h"
#include "harness.h"
#include "peers.h"
#include "pty.h"

namespace velto::testing {
namespace {

// A status line, and a logged line, as regular expressions; the keyboard
// sets the logger's prefix back to none as it starts.
std::string statusLine(const std::string& text) {
  return std::string(kTime) + "System: " + text + "\n";
}
std::string logLine(const std::string& text) {
  return "(" + std::string(kTime) + ")?" + text + "\n";
}

// Dials 127.0.0.1 at `port` from the loopback address `source`, trying
// again while the port is between two peers and refuses.
RawConn dialFrom(const std::string& source, int port) {
  for (int attempt = 0; attempt < 2000; ++attempt) {
    if (RawConn conn = RawConn::DialFrom(source, port)) return conn;
    std::this_thread::sleep_for(5ms);
  }
  ADD_FAILURE() << "cannot dial port " << port << " from " << source;
  return RawConn();
}

RawConn redial(int port) {
  return dialFrom("127.0.0.1", port);
}

// The entries of a /proc/PID folder: its descriptors or its tasks.
size_t entriesOf(pid_t pid, const char* folder) {
  std::error_code error;
  std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/" + folder, error);
  size_t count = 0;
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) ++count;
  return count;
}

// A peer leaves and the next one chats on the same port; the host's input
// is no terminal, so its end changes nothing, and a signal ends the host.
TEST(KeepOpen, APeerLeavesAndTheNextChatsOnTheSamePort) {
  int port = FreePort();
  Process host(HostArgs({port}, "0.1", {"-d", "-u", "hal", "-v", "-k"}));
  ASSERT_TRUE(WaitListening(port));
  const std::string p = std::to_string(port);

  RawConn first = redial(port);
  ASSERT_TRUE(first.Write("amy> hi\n"));
  ASSERT_TRUE(host.WaitOut(ShownText("amy> hi\n"))) << host.Err();
  host.Write("hello amy\n");
  EXPECT_EQ(first.ReadUntil("hello amy\n"), "hal> hello amy\n");
  const int firstPort = LocalPort(first);
  first.Close();
  ASSERT_TRUE(WaitErrCount(host, "Listening on port " + p, 2)) << host.Err();

  RawConn second = redial(port);
  ASSERT_TRUE(second.Write("bob> back\n"));
  ASSERT_TRUE(host.WaitOut(ShownText("bob> back\n"))) << host.Err();
  host.Write("hello bob\n");
  EXPECT_EQ(second.ReadUntil("hello bob\n"), "hal> hello bob\n");
  EXPECT_TRUE(
      Matches(host.Err(),
              statusLine("Listening on port " + p) +
                  statusLine("Connected to 127\\.0\\.0\\.1:" + std::to_string(firstPort)) +
                  statusLine("Setup finished") + logLine("Connection on port " + p + " closed") +
                  statusLine("Listening on port " + p) +
                  statusLine("Connected to 127\\.0\\.0\\.1:" + std::to_string(LocalPort(second))) +
                  statusLine("Setup finished")))
      << host.Err();

  // A reset is a peer gone as well; the port serves on.
  second.Reset();
  ASSERT_TRUE(WaitErrCount(host, "Listening on port " + p, 3)) << host.Err();
  host.CloseStdin();
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(host.Running()) << host.Err();
  ASSERT_EQ(::kill(host.Pid(), SIGTERM), 0);
  EXPECT_EQ(host.Wait(20s), 128 + SIGTERM);
}

// A failed handshake and an outsider the allow list refuses are each
// followed by a peer the port serves, under the same password.
TEST(KeepOpen, AFailedHandshakeAndARefusalAreFollowedByAServedPeer) {
  int port = FreePort();
  Process host(HostArgs({port}, "0.1", {"-u", "hal", "-k", "--allow", "127.0.0.2/32"}));
  ASSERT_TRUE(WaitListening(port));

  RawConn outsider = dialFrom("127.0.0.1", port);
  EXPECT_EQ(outsider.WaitClosed(20s), std::string());
  ASSERT_TRUE(host.WaitErr("not allowed\n")) << host.Err();

  RawConn garbled = dialFrom("127.0.0.2", port);
  ASSERT_TRUE(garbled.Write(std::string(270, 'x')));
  EXPECT_EQ(garbled.WaitClosed(20s), std::string());
  ASSERT_TRUE(host.WaitErr("received data not RSA publickey\n")) << host.Err();

  std::string password;
  for (const char* name : {"amy", "bob"}) {
    RawConn friendly = dialFrom("127.0.0.2", port);
    auto handshake = ClientHandshake(friendly);
    ASSERT_TRUE(handshake) << host.Err();
    EXPECT_EQ(handshake->verdict, "success");
    if (password.empty()) password = handshake->password;
    EXPECT_EQ(handshake->password, password) << "the host's password changed";
    const std::string line = std::string(name) + "> hi\n";
    friendly.Write(Seal(line, handshake->password));
    EXPECT_TRUE(host.WaitOut(ShownText(line))) << host.Out() << host.Err();
    host.Write(std::string("hello ") + name + "\n");
    auto back = friendly.ReadOnce(20s);
    ASSERT_TRUE(back);
    EXPECT_EQ(Open(*back, handshake->password), std::string("hal> hello ") + name + "\n");
  }
  // Both friendly peers have closed by now; the port serves on all the same.
  EXPECT_TRUE(WaitErrCount(host, "Connection on port", 2)) << host.Err();
  EXPECT_EQ(Count(host.Err(), "Connected to"), 3u) << host.Err();
  EXPECT_TRUE(host.Running());
}

// On a three-port host, the peer of one port leaves and a new one takes
// its place: it hears what is said from its join on, and is heard.
TEST(KeepOpen, ARelayedPortTakesARejoinedPeerIn) {
  std::vector<int> ports{FreePort(), FreePort(), FreePort()};
  Process host(HostArgs(ports, "0.1", {"-d", "-u", "hal", "-k"}));
  for (int port : ports) ASSERT_TRUE(WaitListening(port));
  RawConn a = redial(ports[0]), b = redial(ports[1]), c = redial(ports[2]);
  SyncRelays(host, {&a, &b, &c});

  ASSERT_TRUE(b.Write("bob> leaving\n"));
  EXPECT_EQ(a.ReadUntil("leaving\n"), "bob> leaving\n");
  EXPECT_EQ(c.ReadUntil("leaving\n"), "bob> leaving\n");
  b.Close();
  ASSERT_TRUE(host.WaitErr("Connection on port " + std::to_string(ports[1]) + " closed\n"))
      << host.Err();
  ASSERT_TRUE(a.Write("amy> while nobody is on port two\n"));
  EXPECT_EQ(c.ReadUntil("two\n"), "amy> while nobody is on port two\n");

  RawConn rejoined = redial(ports[1]);
  SyncRelays(host, {&a, &rejoined, &c});
  ASSERT_TRUE(a.Write("amy> welcome back\n"));
  EXPECT_EQ(rejoined.ReadUntil("back\n"), "amy> welcome back\n");
  EXPECT_EQ(c.ReadUntil("back\n"), "amy> welcome back\n");
  ASSERT_TRUE(rejoined.Write("ben> thanks\n"));
  EXPECT_EQ(a.ReadUntil("thanks\n"), "ben> thanks\n");
  EXPECT_EQ(c.ReadUntil("thanks\n"), "ben> thanks\n");
  EXPECT_EQ(rejoined.ReadFor(300ms), "") << "a line came back to its sender";
}

// A thousand peers that connect and close at once leave the host with the
// descriptors and tasks it had after the first.
TEST(KeepOpen, AThousandComingsAndGoingsCostNothingThatLasts) {
  int port = FreePort();
  Process host(HostArgs({port}, "0.1", {"-d", "-v", "-k"}));
  ASSERT_TRUE(WaitListening(port));
  const std::string listening = "Listening on port " + std::to_string(port);
  // The first peer starts the keyboard, which then stays.
  redial(port).Close();
  ASSERT_TRUE(WaitErrCount(host, listening, 2)) << host.Err();
  ASSERT_TRUE(WaitListening(port));
  const size_t fds = entriesOf(host.Pid(), "fd");
  const size_t tasks = entriesOf(host.Pid(), "task");
  ASSERT_GT(fds, 0u);

  constexpr size_t kCycles = 1000;
  for (size_t cycle = 0; cycle < kCycles; ++cycle) {
    RawConn peer = redial(port);
    ASSERT_TRUE(peer) << "cycle " << cycle;
    // The host closes its side once it is done with the peer: only then may
    // the next dial come, or it could land on the listener of this one.
    peer.ShutdownWrite();
    ASSERT_EQ(peer.WaitClosed(20s), std::string()) << "cycle " << cycle;
  }
  ASSERT_TRUE(WaitErrCount(host, listening, kCycles + 2, 60s)) << host.Err().substr(0, 2000);
  EXPECT_EQ(Count(host.Err(), "Connection on port"), kCycles + 1);
  EXPECT_TRUE(PollUntil(
      [&] { return entriesOf(host.Pid(), "fd") == fds && entriesOf(host.Pid(), "task") == tasks; },
      10s))
      << "descriptors " << entriesOf(host.Pid(), "fd") << " (were " << fds << "), tasks "
      << entriesOf(host.Pid(), "task") << " (were " << tasks << ")";
  EXPECT_TRUE(host.Running());
}

// At a terminal, Ctrl-D ends a host kept open, once it has read its keyboard.
TEST(KeepOpen, CtrlDAtATerminalEndsTheHost) {
  int port = FreePort();
  PtyProcess host(HostArgs({port}, "0.1", {"-d", "-u", "hal", "-k"}));
  ASSERT_EQ(host.Problem(), "");
  ASSERT_TRUE(WaitListening(port));
  RawConn peer = redial(port);
  host.Type("hello\n");
  EXPECT_EQ(peer.ReadUntil("hello\n"), "hal> hello\n");
  peer.Close();
  ASSERT_TRUE(host.WaitErr("Connection on port " + std::to_string(port) + " closed\n"));
  host.Type("\x04");
  auto end = host.Wait(20s);
  ASSERT_TRUE(end) << host.Err();
  EXPECT_FALSE(end->signalled);
  EXPECT_EQ(end->number, 0);
}

// The last line typed before Ctrl-D reaches every peer of a relaying host
// before it ends.
TEST(KeepOpen, CtrlDEndsARelayingHostAfterItsLastLineWentOut) {
  std::vector<int> ports{FreePort(), FreePort()};
  PtyProcess host(HostArgs(ports, "0.1", {"-d", "-u", "hal", "-k"}));
  ASSERT_EQ(host.Problem(), "");
  for (int port : ports) ASSERT_TRUE(WaitListening(port));
  RawConn a = redial(ports[0]), b = redial(ports[1]);
  SyncRelays([&host](std::string_view keys) { host.Type(std::string(keys)); }, {&a, &b});
  host.Type("bye\n\x04");
  EXPECT_EQ(a.ReadUntil("bye\n"), "hal> bye\n");
  EXPECT_EQ(b.ReadUntil("bye\n"), "hal> bye\n");
  auto end = host.Wait(20s);
  ASSERT_TRUE(end) << host.Err();
  EXPECT_EQ(end->number, 0);
}

}  // namespace
}  // namespace velto::testing
