// How velto ends and what it leaves behind: the exit status and the last
// bytes on its screen, the end of its standard input (a pipe, a terminal, a
// device without newlines), the longest sealed lines it sends, and the name
// its host gives an IPv6 peer.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "peers.h"
#include "pty.h"
#include "testkit/usage.h"

namespace velto::testing {
namespace {

const std::string kColourPair(kErrColours);

// `text` with every "PORT" replaced by `port`.
std::string withPort(std::string text, int port) {
  for (size_t at = text.find("PORT"); at != std::string::npos; at = text.find("PORT", at)) {
    text.replace(at, 4, std::to_string(port));
  }
  return text;
}

std::vector<std::string> withPort(std::vector<std::string> args, int port) {
  for (std::string& arg : args) arg = withPort(arg, port);
  return args;
}

// Exactly `length` bytes from `conn` (fewer when it ends or times out).
std::string readExactly(const RawConn& conn, size_t length) {
  auto deadline = std::chrono::steady_clock::now() + 20s;
  std::string all;
  while (all.size() < length) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) break;
    auto chunk = conn.ReadOnce(left, length - all.size());
    if (!chunk || chunk->empty()) break;
    all += *chunk;
  }
  return all;
}

// The message `name> ` followed by x's and a newline, `length` bytes in all.
std::string messageOf(const std::string& name, size_t length) {
  std::string prefix = name + "> ";
  return prefix + std::string(length - prefix.size() - 1, 'x') + "\n";
}

// ---- Exit statuses and the last bytes on standard output ------------------------

enum class Side {
  kAlone,   // nobody on the other end
  kClient,  // velto dials a raw host
  kHost,    // a raw peer dials velto
};

struct End {
  std::string name;
  Side side;
  std::vector<std::string> args;  // "PORT" stands for the test's own port
  // What the other end, or the operator, does once velto is connected.
  std::function<void(RawConn& other, Process& velto)> play;
  int status;
  // The last bytes on standard output; alone, the whole of it.
  std::string outEnd;
  std::string errEnd;  // the last bytes on standard error
};

void PrintTo(const End& end, std::ostream* out) {
  *out << end.name;
}

const std::string kTooLong = messageOf("bob", 16385);

const std::vector<End> kEnds = {
    {"NoArguments", Side::kAlone, {}, nullptr, 0, "", "Enter --help for help\n"},
    {"Version", Side::kAlone, {"--version"}, nullptr, 0, "", "velto v1.3.1\n"},
    {"Help", Side::kAlone, {"--help"}, nullptr, 0, kColourPair, "\t\n"},
    {"MissingPort",
     Side::kAlone,
     {"-l"},
     nullptr,
     1,
     kColourPair,
     "Error: missing value for: port\n"},
    {"InvalidPort",
     Side::kAlone,
     {"-p", "abc"},
     nullptr,
     1,
     kColourPair,
     "Error: post value invalid\n"},
    {"ShortPassword",
     Side::kAlone,
     {"-l", "-p", "PORT", "-e", "short"},
     nullptr,
     1,
     kColourPair,
     "Error: password has to be 32 characters\n"},
    {"RefusedDial",
     Side::kAlone,
     {"-h", "127.0.0.1", "-p", "PORT", "-d"},
     nullptr,
     1,
     std::string(kPrintColours) + kColourPair + kColourPair,
     "Error: connection refused by destination\n"},

    {"ClientWhoseHostCloses",
     Side::kClient,
     {"-h", "127.0.0.1", "-p", "PORT", "-d", "-u", "bob"},
     [](RawConn& host, Process&) { host.Close(); },
     0,
     std::string(kClientScreenSetup) + std::string(kPrintColours),
     "System: Connection closed by remote host\n"},
    {"ClientWhoseHostResets",
     Side::kClient,
     {"-h", "127.0.0.1", "-p", "PORT", "-d", "-u", "bob"},
     [](RawConn& host, Process&) { host.Reset(); },
     1,
     std::string(kClientScreenSetup),
     "connection reset by peer\n"},
    {"ClientAtTheEndOfItsInput",
     Side::kClient,
     {"-h", "127.0.0.1", "-p", "PORT", "-d", "-u", "bob"},
     [](RawConn&, Process& client) { client.CloseStdin(); },
     0,
     std::string(kClientScreenSetup),
     "System: Connected to 127.0.0.1:PORT\n"},
    {"ClientRefusingALongMessage",
     Side::kClient,
     {"-h", "127.0.0.1", "-p", "PORT", "-d", "-u", "bob"},
     [](RawConn&, Process& client) { client.Write(kTooLong.substr(5)); },
     0,
     ClientRedraw(kTooLong),
     "Message cant be over 16384 characters long\n"},
    {"ClientWhoseHostClosesInTheHandshake",
     Side::kClient,
     {"-h", "127.0.0.1", "-p", "PORT", "-u", "bob"},
     [](RawConn& host, Process&) {
       EXPECT_TRUE(host.ReadOnce(20s, 4096));  // the client's key
       host.Close();
     },
     1,
     kColourPair,
     "Error: connection failed\n"},

    {"HostWhosePeerLeaves",
     Side::kHost,
     {"-l", "-p", "PORT", "-d", "-s", "0.1"},
     [](RawConn& peer, Process&) { peer.Close(); },
     0,
     std::string(kPrintColours) + "\n",
     "Connection on port PORT closed\n"},
    {"HostWhosePeerResets",
     Side::kHost,
     {"-l", "-p", "PORT", "-d", "-s", "0.1"},
     [](RawConn& peer, Process&) { peer.Reset(); },
     1,
     std::string(kPrintColours) + "\n",
     "connection reset by peer\n"},
    {"HostWhosePeerFailsTheHandshake",
     Side::kHost,
     {"-l", "-p", "PORT", "-s", "0.1"},
     [](RawConn& peer, Process&) { peer.Close(); },
     0,
     std::string(kPrintColours),
     "connection closed\n"},
};

class Ends : public ::testing::TestWithParam<End> {};

INSTANTIATE_TEST_SUITE_P(Table, Ends, ::testing::ValuesIn(kEnds),
                         [](const ::testing::TestParamInfo<End>& end) { return end.param.name; });

TEST_P(Ends, StatusAndLastBytes) {
  const End& end = GetParam();
  const int port = FreePort();
  const std::vector<std::string> args = withPort(end.args, port);
  std::optional<RawListener> listener;
  if (end.side == Side::kClient) listener.emplace(port);
  Process velto(VeltoArgs(args));
  RawConn other;
  if (end.side == Side::kClient) {
    other = listener->Accept(20s);
    ASSERT_TRUE(other);
    ASSERT_TRUE(velto.WaitErr("Connected to", 20s)) << velto.Err();
  } else if (end.side == Side::kHost) {
    ASSERT_TRUE(WaitListening(port)) << velto.Err();
    other = RawConn::Dial(port);
    ASSERT_TRUE(other);
    ASSERT_TRUE(velto.WaitErr("Connected to", 20s)) << velto.Err();
  } else {
    velto.CloseStdin();
  }
  if (end.play) end.play(other, velto);

  EXPECT_EQ(velto.Wait(20s), end.status) << velto.Err();
  const std::string out = velto.Out();
  if (end.side == Side::kAlone) {
    EXPECT_EQ(out, end.outEnd);
  } else {
    EXPECT_TRUE(out.ends_with(end.outEnd))
        << out.substr(out.size() - std::min<size_t>(out.size(), 80));
  }
  EXPECT_TRUE(velto.Err().ends_with(withPort(end.errEnd, port))) << velto.Err();
}

// ---- What was said before an end -------------------------------------------------

// A peer says its lines (a write for each) and closes at once: every
// line is shown, in order, before the end is told, however slow the display.
TEST(SaidBeforeTheEnd, EveryLineIsShownBeforeTheEnd) {
  enum class Where { kHostOnePort, kHostOneOfTwoPorts, kClient };
  struct Case {
    const char* name;
    Where where;
    std::string slow;  // the display interval, in seconds
    int lines;
  };
  const Case cases[] = {
      {"HostOnePort", Where::kHostOnePort, "1", 1},
      {"HostOnePortSlow", Where::kHostOnePort, "5", 3},
      {"HostOneOfTwoPorts", Where::kHostOneOfTwoPorts, "1", 1},
      {"HostOneOfTwoPortsSlow", Where::kHostOneOfTwoPorts, "5", 3},
      {"Client", Where::kClient, "1", 1},
      {"ClientSlow", Where::kClient, "5", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int port = FreePort();
    std::optional<RawListener> listener;
    std::vector<std::string> args;
    if (c.where == Where::kClient) {
      listener.emplace(port);
      args = VeltoArgs({"-h", "127.0.0.1", "-p", std::to_string(port), "-d", "-s", c.slow});
    } else {
      std::vector<int> ports{port};
      if (c.where == Where::kHostOneOfTwoPorts) ports.push_back(FreePort());
      args = HostArgs(ports, c.slow, {"-d"});
    }
    Process velto(args);
    RawConn other;
    if (listener) {
      other = listener->Accept(20s);
    } else {
      ASSERT_TRUE(WaitListening(port)) << velto.Err();
      other = RawConn::Dial(port);
    }
    ASSERT_TRUE(other);
    ASSERT_TRUE(velto.WaitErr("Connected to", 20s)) << velto.Err();

    std::vector<std::string> shown;
    for (int i = 0; i < c.lines; ++i) {
      const std::string line = "ann> line " + std::to_string(i) + "\n";
      other.Write(line);
      // A slow reader may take two lines in one read, which shows them as one
      // entry: what counts is that each line's text is on the screen.
      shown.push_back(line);
      std::this_thread::sleep_for(50ms);
    }
    other.Close();

    if (c.where == Where::kHostOneOfTwoPorts) {
      // The host goes on for its other port; by the time the port's end is
      // told, everything it said is on the screen.
      ASSERT_TRUE(velto.WaitErr("Connection on port " + std::to_string(port) + " closed\n"))
          << velto.Err();
      EXPECT_TRUE(PollUntil([&] { return HoldsInOrder(velto.Out(), shown); }, 2s)) << velto.Out();
      EXPECT_TRUE(velto.Running());
      continue;
    }
    EXPECT_EQ(velto.Wait(20s), 0) << velto.Err();
    EXPECT_TRUE(HoldsInOrder(velto.Out(), shown)) << velto.Out();
    EXPECT_TRUE(velto.Err().ends_with(
        c.where == Where::kClient ? "System: Connection closed by remote host\n"
                                  : "Connection on port " + std::to_string(port) + " closed\n"))
        << velto.Err();
  }
}

// The client's own end, at the end of its input, also shows first what it
// received: the lines waiting behind a slow display.
TEST(SaidBeforeTheEnd, TheClientShowsWhatCameBeforeItsOwnEnd) {
  const int port = FreePort();
  RawListener listener(port);
  Process client(VeltoArgs({"-h", "127.0.0.1", "-p", std::to_string(port), "-d", "-s", "5"}));
  RawConn host = listener.Accept(20s);
  ASSERT_TRUE(host);
  host.Write("ann> line 0\n");
  ASSERT_TRUE(client.WaitOut("ann> line 0\n", 20s)) << client.Out();
  std::vector<std::string> shown{"ann> line 0\n"};
  for (int i = 1; i < 3; ++i) {
    const std::string line = "ann> line " + std::to_string(i) + "\n";
    host.Write(line);
    shown.push_back(line);
    std::this_thread::sleep_for(50ms);
  }
  std::this_thread::sleep_for(200ms);
  client.CloseStdin();
  EXPECT_EQ(client.Wait(20s), 0) << client.Err();
  EXPECT_TRUE(HoldsInOrder(client.Out(), shown)) << client.Out();
}

// The manual page's piped client, at a one-port host: the host shows the
// line before it ends with its peer.
TEST(SaidBeforeTheEnd, APipedClientIsShownByItsHost) {
  const int port = FreePort();
  Process host(VeltoArgs({"-l", "-p", std::to_string(port), "-d"}));
  ASSERT_TRUE(WaitListening(port)) << host.Err();
  Process client(VeltoArgs({"-h", "127.0.0.1", "-p", std::to_string(port), "-d"}));
  client.Write("hi there\n");
  client.CloseStdin();
  EXPECT_EQ(client.Wait(20s), 0) << client.Err();
  EXPECT_EQ(host.Wait(20s), 0) << host.Err();
  EXPECT_NE(host.Out().find(HostShown("anonymous> hi there\n")), std::string::npos) << host.Out();
}

// ---- The end of standard input -----------------------------------------------------

// `printf ... | velto -h H -p P -d`: the client sends what the pipe held and ends.
TEST(InputEnds, ClientFedThroughAPipeSendsItsLinesAndEnds) {
  struct Case {
    std::string input;
    std::vector<std::string> sent;
  };
  const std::vector<Case> cases = {
      {"hi\n", {"anonymous> hi\n"}},
      {"", {}},
      {"one\ntwo", {"anonymous> one\n", "anonymous> two"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("input \"" + c.input + "\"");
    int port = FreePort();
    RawListener listener(port);
    Process client(VeltoArgs({"-h", "127.0.0.1", "-p", std::to_string(port), "-d"}));
    client.Write(c.input);
    client.CloseStdin();
    RawConn host = listener.Accept(20s);
    ASSERT_TRUE(host);
    std::string wire, redraws;
    for (const std::string& message : c.sent) {
      wire += message;
      redraws += ClientRedraw(message);
    }
    // Up to the end of the stream, which the client's end brings.
    EXPECT_EQ(host.ReadUntil("never sent", 20s), wire);
    EXPECT_EQ(client.Wait(20s), 0) << client.Err();
    EXPECT_TRUE(client.Out().ends_with(std::string(kClientScreenSetup) + redraws)) << client.Out();
    EXPECT_TRUE(Matches(client.Err(), std::string(kTime) + "System: Connected to 127\\.0\\.0\\.1:" +
                                          std::to_string(port) + "\n"))
        << client.Err();
  }
}

// Seen: lines typed into a host after its Ctrl-D ran in the shell once the
// host ended.
TEST(InputEnds, TypedAheadLinesEndWithVeltoOnATerminal) {
  int port = FreePort();
  PtyProcess host(HostArgs({port}, "0.1", {"-d"}));
  if (!host.Problem().empty())
    GTEST_SKIP() << host.Problem()
                 << ": run the tests where a pseudo-terminal can be opened to include this test";
  ASSERT_TRUE(WaitListening(port)) << host.Err();
  // Ctrl-D waits in the terminal until the keyboard, which starts with the
  // first peer, reads it as the end of its input.
  host.Type("\x04");
  RawConn peer = RawConn::Dial(port);
  ASSERT_TRUE(peer);
  ASSERT_TRUE(host.WaitErr("Connected to")) << host.Err();
  ASSERT_TRUE(PollUntil([&] { return !host.Readable(); }, 10s)) << "Ctrl-D was never read";

  const std::string typed = "echo typed ahead\n";
  host.Type(typed);
  ASSERT_TRUE(PollUntil([&] { return host.Queued() == static_cast<int>(typed.size()); }, 10s))
      << host.Queued();
  // Nobody reads it: the host serves its peer without a keyboard.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(host.Queued(), static_cast<int>(typed.size()));

  peer.Close();
  std::optional<PtyProcess::End> end = host.Wait(20s);
  ASSERT_TRUE(end) << host.Err();
  EXPECT_FALSE(end->signalled);
  EXPECT_EQ(end->number, 0) << host.Err();
  EXPECT_EQ(host.Queued(), 0) << "the typed-ahead line is left for the shell";
  EXPECT_FALSE(host.Readable());
}

// ---- Input without newlines ----------------------------------------------------------

// `argv` with /dev/zero as its standard input; exec keeps velto's PID.
std::vector<std::string> fedZeros(const std::vector<std::string>& argv) {
  std::vector<std::string> all{"sh", "-c", "exec \"$0\" \"$@\" < /dev/zero"};
  all.insert(all.end(), argv.begin(), argv.end());
  return all;
}

// The most of one message the input keeps of a line without end.
constexpr size_t kKept = 64 * 1024;

// An endless line is cut: the host logs the limit line, gives its keyboard
// up once 64 MiB more brought no line end, says so, and goes on serving;
// nothing of the line travels.
TEST(InputEnds, HostFedDevZeroStaysSmall) {
  for (bool sealed : {false, true}) {
    SCOPED_TRACE(sealed ? "sealed" : "plain");
    int port = FreePort();
    auto extra = ModeArgs(sealed);
    extra.insert(extra.end(), {"-u", "hal"});
    Process host(fedZeros(HostArgs({port}, "0.1", extra)));
    ASSERT_TRUE(WaitListening(port)) << host.Err();
    RawConn peer = RawConn::Dial(port);
    ASSERT_TRUE(peer);
    const std::string limit = sealed ? "12272" : std::to_string(kKept);
    ASSERT_TRUE(host.WaitErr("Message cant be over " + limit + " characters long\n")) << host.Err();
    EXPECT_TRUE(host.WaitOut(HostRedraw("hal> " + std::string(kKept - 5, '\0'))));
    ASSERT_TRUE(host.WaitErr("Keyboard input stopped: no line end in 64 MiB\n", 20s)) << host.Err();

    long before = CpuTicks(host.Pid());
    peer.Write(Wire("bob> still here\n", sealed));
    EXPECT_TRUE(host.WaitOut(ShownText("bob> still here\n"))) << host.Err();
    std::this_thread::sleep_for(1s);
    // Reading the device on would take a whole core; the bounds are loose.
    EXPECT_LT(CpuTicks(host.Pid()) - before, 50) << "the host still reads its input";
    EXPECT_LT(PeakMemoryKiB(host.Pid()).value_or(0), 128u * 1024);
    EXPECT_EQ(peer.ReadFor(300ms), "") << "some of the endless line went out";

    peer.Close();
    EXPECT_EQ(host.Wait(20s), 0) << host.Err();
  }
}

// A host's line over the bound is dropped whole, with the limit line,
// whatever its length, and the host reads its keyboard on: the lines after
// it travel as any other, also those that came in the read that crossed the
// bound.
TEST(InputEnds, HostDropsALineOverTheBoundAndReadsOn) {
  struct Case {
    const char* name;
    std::string typed;  // in one write
    std::string sent;
  };
  const Case cases[] = {
      {"ThreeBounds", "before\n" + std::string(3 * kKept, 'x') + "\nafter\n",
       "hal> before\nhal> after\n"},
      // With "hal> " the line is one byte over; its newline and the two lines
      // after it arrive in the read that crosses the bound.
      {"OneOverWithTwoLinesAfter", std::string(kKept - 5, 'w') + "\nafter\nmore\n",
       "hal> after\nhal> more\n"},
      {"TwoMiB", "before\n" + std::string(2 << 20, 'x') + "\nafter\n", "hal> before\nhal> after\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int port = FreePort();
    Process host(HostArgs({port}, "0.1", {"-d", "-u", "hal"}));
    ASSERT_TRUE(WaitListening(port)) << host.Err();
    RawConn peer = RawConn::Dial(port);
    ASSERT_TRUE(peer);
    ASSERT_TRUE(host.WaitErr("Connected to")) << host.Err();
    host.Write(c.typed);
    EXPECT_EQ(peer.ReadUntil(c.sent, 20s), c.sent);
    // Logged before the last line went out, but standard error has a pipe
    // of its own.
    const std::string limitLine =
        "Message cant be over " + std::to_string(kKept) + " characters long\n";
    EXPECT_TRUE(host.WaitErr(limitLine)) << host.Err();
    EXPECT_EQ(Count(host.Err(), limitLine), 1u) << host.Err();
    EXPECT_EQ(Count(host.Err(), "Keyboard input stopped"), 0u) << host.Err();
    EXPECT_TRUE(host.Running());
  }
}

// The client keeps as much of an endless line as any message may be, and
// refuses it as it refuses any message over its limit.
TEST(InputEnds, ClientFedDevZeroEndsAtItsLimit) {
  for (bool sealed : {false, true}) {
    SCOPED_TRACE(sealed ? "sealed" : "plain");
    int port = FreePort();
    RawListener listener(port);
    std::vector<std::string> args{"-h", "127.0.0.1", "-p", std::to_string(port), "-u", "bob"};
    for (const std::string& mode : ModeArgs(sealed)) args.push_back(mode);
    Process client(fedZeros(VeltoArgs(args)));
    RawConn host = listener.Accept(20s);
    ASSERT_TRUE(host);
    EXPECT_EQ(client.Wait(20s), 0) << client.Err();
    const std::string limit = sealed ? "12272" : "16384";
    EXPECT_TRUE(client.Err().ends_with("Message cant be over " + limit + " characters long\n"))
        << client.Err();
    EXPECT_TRUE(client.Out().ends_with(ClientRedraw("bob> " + std::string(kKept - 5, '\0'))));
    EXPECT_EQ(host.ReadUntil("never sent", 20s), "");
  }
}

// ---- Sealed lines fit the receiver's one read ----------------------------------------

// The client sends a sealed message up to 12272 bytes, whose sealed text is
// 16384 bytes; a byte more ends it as its plain limit does.
TEST(SealedLimit, Client) {
  for (size_t length : {12272u, 12273u}) {
    SCOPED_TRACE(length);
    int port = FreePort();
    RawListener listener(port);
    Process client(VeltoArgs({"-h", "127.0.0.1", "-p", std::to_string(port), "-u", "bob", "-e",
                              std::string(kPassword)}));
    RawConn host = listener.Accept(20s);
    ASSERT_TRUE(host);
    ASSERT_TRUE(client.WaitErr("Connected to", 20s));
    const std::string message = messageOf("bob", length);
    client.Write(message.substr(5));
    const size_t sealedSize = Wire(message, true).size();
    if (length == 12272) {
      EXPECT_EQ(sealedSize, 16384u);
      EXPECT_EQ(Open(readExactly(host, sealedSize), kPassword), message);
      EXPECT_TRUE(client.Running());
    } else {
      EXPECT_EQ(client.Wait(20s), 0);
      EXPECT_EQ(host.ReadUntil("never sent", 20s), "");
      EXPECT_TRUE(client.Out().ends_with(ClientRedraw(message))) << "not redrawn";
      EXPECT_TRUE(client.Err().ends_with("\nMessage cant be over 12272 characters long\n"))
          << client.Err();
    }
  }
}

// The host refuses a sealed message over 12272 bytes and goes on; sent
// straight or through the relay, the refused line never travels. A plain
// host keeps sending lines of any length.
TEST(SealedLimit, Host) {
  struct Case {
    bool sealed;
    int ports;
  };
  for (const Case& c : {Case{true, 1}, Case{true, 2}, Case{false, 1}}) {
    SCOPED_TRACE(std::string(c.sealed ? "sealed" : "plain") + ", ports " + std::to_string(c.ports));
    std::vector<int> ports;
    for (int i = 0; i < c.ports; ++i) ports.push_back(FreePort());
    auto extra = ModeArgs(c.sealed);
    extra.insert(extra.end(), {"-u", "hal"});
    Process host(HostArgs(ports, "0.1", extra));
    for (int port : ports) ASSERT_TRUE(WaitListening(port)) << host.Err();
    // One peer is enough: a refused line never travels, sent straight or
    // through the relay.
    RawConn peer = RawConn::Dial(ports[0]);
    ASSERT_TRUE(peer);
    ASSERT_TRUE(host.WaitErr("Connected to")) << host.Err();
    if (c.ports > 1) SyncRelays(host, {&peer});

    const std::vector<std::string> typed = {messageOf("hal", 12272), messageOf("hal", 12273),
                                            "hal> after\n"};
    for (const std::string& message : typed) host.Write(message.substr(5));
    for (const std::string& message : typed) {
      if (c.sealed && message.size() > 12272) continue;
      EXPECT_EQ(Unwire(readExactly(peer, Wire(message, c.sealed).size()), c.sealed), message);
    }
    EXPECT_EQ(peer.ReadFor(300ms), "");
    EXPECT_EQ(Count(host.Err(), "Message cant be over 12272 characters long\n"), c.sealed ? 1u : 0u)
        << host.Err();
    EXPECT_NE(host.Out().find(HostRedraw(typed[1])), std::string::npos);
    EXPECT_TRUE(host.Running());
  }
}

// ---- Peers named by their address --------------------------------------------------

// A peer that resets at once, often before the host's accept returns, is
// named all the same: by the address the accept gave.
TEST(HostNames, APeerThatResetsAtOnce) {
  int port = FreePort();
  Process host(HostArgs({port}, "0.1", {"-v", "-u", "hal"}));
  ASSERT_TRUE(WaitListening(port));
  RawConn peer = RawConn::Dial(port);
  ASSERT_TRUE(peer);
  const int peerPort = LocalPort(peer);
  peer.Reset();
  EXPECT_EQ(host.Wait(20s), 0) << host.Err();
  EXPECT_TRUE(Matches(
      host.Err(), std::string(kTime) + "System: Listening on port " + std::to_string(port) + "\n" +
                      std::string(kTime) +
                      "System: Connected to 127\\.0\\.0\\.1:" + std::to_string(peerPort) + "\n" +
                      std::string(kTime) + "System: Waiting for RSA key from 127\\.0\\.0\\.1\n" +
                      std::string(kTime) + "connection closed\n"))
      << host.Err();
}

TEST(HostNames, AnIPv6PeerByItsAddressAlone) {
  if (std::string why = WhyNoIpv6Loopback(); !why.empty()) GTEST_SKIP() << why;
  int port = FreePort();
  Process host(HostArgs({port}, "0.1", {"-v", "-u", "hal"}));
  ASSERT_TRUE(WaitListening(port));
  RawConn peer = RawConn::Dial(port, "::1");
  ASSERT_TRUE(peer);
  auto agreed = ClientHandshake(peer);
  ASSERT_TRUE(agreed) << host.Err();
  EXPECT_TRUE(WaitErrMatch(host, "\n" + std::string(kTime) + "System: Connected to \\[::1\\]:" +
                                     std::to_string(LocalPort(peer)) + "\n" + std::string(kTime) +
                                     "System: Waiting for RSA key from ::1\n" + std::string(kTime) +
                                     "System: Publickey received from ::1\n"))
      << host.Err();
}

}  // namespace
}  // namespace velto::testing
