// Chatting between a velto host and a velto client, plain and with a preset
// password: the bytes on the wire, the bytes on each screen, and the ends.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "harness.h"
#include "peers.h"
#include "testkit/usage.h"
#include "utils/ansi.h"
#include "utils/escape.h"

namespace velto::testing {
namespace {

std::vector<std::string> ClientArgs(int port, const std::string& name,
                                    const std::vector<std::string>& extra,
                                    const std::string& address = "127.0.0.1") {
  std::vector<std::string> args{"-h", address, "-p", std::to_string(port), "-u", name};
  args.insert(args.end(), extra.begin(), extra.end());
  return VeltoArgs(args);
}

// A velto client ("-u NAME" plus `extra`) dialled into a host the test plays:
// the set-up of every test that drives the client from the host's side. The
// accepted connection is invalid when the client never dialled.
struct ClientOnRawHost {
  ClientOnRawHost(const std::string& name, const std::vector<std::string>& extra)
      : listener(port), client(ClientArgs(port, name, extra)), host(listener.Accept(20s)) {}

  int port = FreePort();
  RawListener listener;
  Process client;
  RawConn host;
};

std::string times(std::string_view text, int count) {
  std::string all;
  for (int i = 0; i < count; ++i) all += text;
  return all;
}

class ChatModes : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(PlainAndSealed, ChatModes, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& mode) {
                           return mode.param ? "Sealed" : "Plain";
                         });

// A raw client against a velto host: what each side gets, byte for byte.
TEST_P(ChatModes, HostWithRawClient) {
  const bool sealed = GetParam();
  int port = FreePort();
  auto extra = ModeArgs(sealed);
  extra.insert(extra.end(), {"-u", "hal"});
  Process host(HostArgs({port}, "0.1", extra));
  ASSERT_TRUE(WaitListening(port));

  RawConn peer = RawConn::Dial(port);
  ASSERT_TRUE(peer);
  const int peerPort = LocalPort(peer);
  ASSERT_TRUE(host.WaitErr("Connected to"));
  // The port's one peer is taken: a second caller is refused.
  EXPECT_FALSE(RawConn::Dial(port)) << "a second caller got through";

  peer.Write(Wire("bob> hello\n", sealed));
  ASSERT_TRUE(host.WaitOut(HostShown("bob> hello\n", sealed))) << host.Out();

  host.Write("hi\n");
  auto got = peer.ReadOnce(20s);
  ASSERT_TRUE(got);
  if (sealed) {
    EXPECT_TRUE(IsBase64(*got)) << *got;
  }
  EXPECT_EQ(Unwire(*got, sealed), "hal> hi\n");

  peer.Close();
  EXPECT_EQ(host.Wait(20s), 0);
  // Four status steps before the chat: listening, connected, set up, started.
  EXPECT_EQ(host.Out(), std::string(ModeColours(sealed)) + std::string(kErrColours) +
                            times(kPrintColours, 4) + "\n" + HostShown("bob> hello\n", sealed) +
                            HostRedraw("hal> hi\n", Erased::kOne) +
                            // The plain host's end resets the white its redraw left.
                            std::string(sealed ? kSealColours : utils::kResetColour));
  EXPECT_TRUE(Matches(host.Err(), std::string(kTime) + "System: Connected to 127\\.0\\.0\\.1:" +
                                      std::to_string(peerPort) + "\n" + "Connection on port " +
                                      std::to_string(port) + " closed\n"))
      << host.Err();
}

// A velto client against a raw host, to the end of its standard input, which
// ends the client once its last text is sent.
TEST_P(ChatModes, ClientWithRawHost) {
  const bool sealed = GetParam();
  ClientOnRawHost chat("bob", ModeArgs(sealed));
  auto& [port, listener, client, host] = chat;
  ASSERT_TRUE(host);
  ASSERT_TRUE(client.WaitErr("Connected to"));

  client.Write("hello\n");
  auto got = host.ReadOnce(20s);
  ASSERT_TRUE(got);
  if (sealed) {
    EXPECT_TRUE(IsBase64(*got)) << *got;
  }
  EXPECT_EQ(Unwire(*got, sealed), "bob> hello\n");

  host.Write(Wire("alice> hi\n", sealed));
  ASSERT_TRUE(client.WaitOut(ClientShown("alice> hi\n", sealed), 20s)) << client.Out();

  // The last line lacks its newline: it goes out as it is, and the client,
  // with nothing more to send, ends.
  client.Write("bye");
  client.CloseStdin();
  got = host.ReadOnce(20s);
  ASSERT_TRUE(got);
  EXPECT_EQ(Unwire(*got, sealed), "bob> bye");
  EXPECT_EQ(client.Wait(20s), 0);
  EXPECT_TRUE(host.WaitClosed(20s));
  const std::string seal(sealed ? kSealColours : "");
  // Three status steps before the chat: connected, set up, started.
  EXPECT_EQ(client.Out(),
            std::string(ModeColours(sealed)) + std::string(kErrColours) + times(kPrintColours, 3) +
                std::string(kClientScreenSetup) + ClientRedraw("bob> hello\n") + seal +
                ClientShown("alice> hi\n", sealed) + ClientRedraw("bob> bye", Erased::kOne) + seal);
  EXPECT_TRUE(Matches(client.Err(), std::string(kTime) + "System: Connected to 127\\.0\\.0\\.1:" +
                                        std::to_string(port) + "\n"))
      << client.Err();
}

// Two velto processes: lines both ways, then the client leaves through its
// length limit and the host, whose only peer left, ends too.
TEST_P(ChatModes, TwoVeltoProcesses) {
  const bool sealed = GetParam();
  int port = FreePort();
  auto hostExtra = ModeArgs(sealed);
  hostExtra.insert(hostExtra.end(), {"-u", "hal"});
  Process host(HostArgs({port}, "0.1", hostExtra));
  ASSERT_TRUE(WaitListening(port));
  Process client(ClientArgs(port, "bob", ModeArgs(sealed)));
  ASSERT_TRUE(client.WaitErr("Connected to"));
  ASSERT_TRUE(host.WaitErr("Connected to"));

  client.Write("hello\n");
  EXPECT_TRUE(host.WaitOut(HostShown("bob> hello\n", sealed))) << host.Out();
  host.Write("hi there\n");
  EXPECT_TRUE(client.WaitOut(ClientShown("hal> hi there\n", sealed), 20s)) << client.Out();
  EXPECT_NE(client.Out().find(ClientRedraw("bob> hello\n")), std::string::npos);
  // Bob's line was shown between the host's start and its redraw.
  EXPECT_NE(host.Out().find(HostRedraw("hal> hi there\n", Erased::kOne)), std::string::npos);

  // Over both limits; a sealed line keeps to the shorter one.
  client.Write(std::string(16381, 'x') + "\n");
  EXPECT_EQ(client.Wait(20s), 0);
  EXPECT_TRUE(client.Err().ends_with(std::string("Message cant be over ") +
                                     (sealed ? "12272" : "16384") + " characters long\n"))
      << client.Err();
  EXPECT_EQ(host.Wait(20s), 0);
  EXPECT_TRUE(host.Err().ends_with("Connection on port " + std::to_string(port) + " closed\n"))
      << host.Err();
  EXPECT_EQ(Count(host.Out(), "xxxx"), 0u);
}

TEST(Chat, ClientSendsUpTo16384Bytes) {
  ClientOnRawHost chat("a", {"-d"});
  auto& [port, listener, client, host] = chat;
  ASSERT_TRUE(host);
  ASSERT_TRUE(client.WaitErr("Connected to"));

  std::string longest = "a> " + std::string(16380, 'x') + "\n";
  ASSERT_EQ(longest.size(), 16384u);
  client.Write(longest.substr(3));
  EXPECT_EQ(host.ReadUntil("\n", 20s), longest);

  std::string tooLong = "a> " + std::string(16381, 'y') + "\n";
  client.Write(tooLong.substr(3));
  EXPECT_EQ(client.Wait(20s), 0);
  EXPECT_EQ(host.ReadUntil("never", 20s), "") << "the refused message went out";
  EXPECT_TRUE(client.Out().ends_with(ClientRedraw(tooLong)));
  EXPECT_TRUE(Matches(client.Err(), std::string(kTime) + "System: Connected to 127\\.0\\.0\\.1:" +
                                        std::to_string(port) +
                                        "\nMessage cant be over 16384 characters long\n"))
      << client.Err();
}

// The display shows one queue entry per interval: entries that came in one
// read together, equal plain entries once, and peer text never as controls.
TEST(Chat, ClientDisplayRules) {
  ClientOnRawHost chat("bob", {"-d"});
  auto& [port, listener, client, host] = chat;
  ASSERT_TRUE(host);

  host.Write("ann> one\nbob> two\n");
  ASSERT_TRUE(client.WaitOut(ClientShown("ann> one\nbob> two\n"), 20s)) << client.Out();

  host.Write("no prompt here\n");
  ASSERT_TRUE(client.WaitOut(ClientShown("no prompt here\n"), 20s)) << client.Out();

  // Just after a show the display sleeps a whole second: both copies and the
  // next line are queued, as separate reads, before it wakes.
  host.Write("cat> dup\n");
  std::this_thread::sleep_for(200ms);
  host.Write("cat> dup\n");
  std::this_thread::sleep_for(200ms);
  const std::string hostile = "eve> \x1b[2J\x1b]0;owned\x07\x7f\x01\xc2\x9b!\x9b\n";
  host.Write(hostile);
  const std::string neutral = "eve> ^[[2J^[]0;owned^G^?^A" + utils::CaretEscape("\xc2\x9b") + "!" +
                              utils::CaretEscape("\x9b") + "\n";
  ASSERT_TRUE(client.WaitOut(ClientShown(hostile, false, neutral), 20s)) << client.Out();

  EXPECT_EQ(Count(client.Out(), ClientShown("cat> dup\n")), 1u);
  EXPECT_EQ(Count(client.Out(), "\x1b[2J"), 0u);
  EXPECT_EQ(Count(client.Out(), "\x07"), 0u);
  EXPECT_EQ(Count(client.Out(), "\x9b"), 0u);
}

// Sealed entries: two sealings of one line are two entries; an entry that
// cannot be opened is reported and dropped, and the chat goes on. The
// fractional interval paces the display.
TEST(Chat, HostSealedDisplayRules) {
  int port = FreePort();
  Process host(HostArgs({port}, "0.45", {"-e", std::string(kPassword), "-u", "hal"}));
  ASSERT_TRUE(WaitListening(port));
  RawConn peer = RawConn::Dial(port);
  ASSERT_TRUE(peer);

  peer.Write(Seal("ann> sync\n", kPassword));
  ASSERT_TRUE(host.WaitOut(ShownText("ann> sync\n"))) << host.Out();
  for (const std::string& entry :
       {Seal("cat> dup\n", kPassword), Seal("cat> dup\n", kPassword), std::string("bob> hi\n"),
        std::string("AAAA"), Seal("ann> after\n", kPassword)}) {
    peer.Write(entry);
    std::this_thread::sleep_for(60ms);
  }

  const std::string dup = ShownText("cat> dup\n");
  ASSERT_TRUE(WaitOutCount(host, dup, 1));
  auto first = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitOutCount(host, dup, 2));
  auto interval = std::chrono::steady_clock::now() - first;
  // 450 ms, give or take what slow builds add, and less when this test saw
  // the first entry late; not the 1000 ms default.
  EXPECT_GE(interval, 300ms);
  EXPECT_LT(interval, 1000ms);

  ASSERT_TRUE(host.WaitOut(ShownText("ann> after\n"))) << host.Out();
  EXPECT_TRUE(host.Running());
  EXPECT_NE(host.Err().find("\nError: illegal base64 data at input byte 3\n"), std::string::npos)
      << host.Err();
  EXPECT_EQ(Count(host.Err(), "Error: "), 2u) << host.Err();
  EXPECT_EQ(Count(host.Out(), dup), 2u);
}

TEST(Chat, ClientSurvivesUnopenableText) {
  ClientOnRawHost chat("bob", {"-e", std::string(kPassword)});
  auto& [port, listener, client, host] = chat;
  ASSERT_TRUE(host);

  host.Write("bob> hi\n");
  ASSERT_TRUE(client.WaitErr("Error: illegal base64 data at input byte 3\n", 20s)) << client.Err();
  host.Write(Seal("ann> fine\n", kPassword));
  EXPECT_TRUE(client.WaitOut(ShownText("ann> fine\n"), 20s)) << client.Out();
  EXPECT_TRUE(client.Running());
}

// ---- Different passwords -------------------------------------------------------------------

const std::string kWrongPasswordLine =
    "System: Lines from 127.0.0.1 do not open to chat text: do both sides use the same "
    "password?\n";

// An opened text that is not valid UTF-8 or holds no "> " is one no velto
// peer sends: the host says so once for the connection, and shows the entry
// as it always did. Plain text is never judged.
TEST(Chat, HostNamesTextThatDoesNotOpenToChatOnce) {
  struct Case {
    const char* name;
    bool sealed;
    std::vector<std::string> lines;  // as opened (or as sent, when plain)
    size_t warned;
  };
  const std::vector<Case> cases = {
      {"ChatLines", true, {"ann> one\n", "ann> caf\xc3\xa9\n"}, 0},
      {"NoNameMark", true, {"no mark here\n", "still none\n"}, 1},
      {"NotUtf8", true, {"ann> \xff\xfe\n", "ann> \xc3\n"}, 1},
      {"PlainIsNotJudged", false, {"no mark here\n", "ann> \xff\n"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int port = FreePort();
    auto extra = ModeArgs(c.sealed);
    extra.insert(extra.end(), {"-u", "hal"});
    Process host(HostArgs({port}, "0.1", extra));
    ASSERT_TRUE(WaitListening(port));
    RawConn peer = RawConn::Dial(port);
    ASSERT_TRUE(peer);
    for (const std::string& line : c.lines) {
      peer.Write(Wire(line, c.sealed));
      ASSERT_TRUE(host.WaitOut(utils::CaretEscape(line))) << host.Out();
    }
    peer.Write(Wire("ann> end\n", c.sealed));
    ASSERT_TRUE(host.WaitOut(ShownText("ann> end\n"))) << host.Out();
    EXPECT_EQ(Count(host.Err(), kWrongPasswordLine), c.warned) << host.Err();
    EXPECT_EQ(Count(host.Err(), "do not open"), c.warned) << host.Err();
  }
}

// Two sides with different preset passwords: each says it once, however
// many lines come, and the other side's garbage is still shown.
TEST(Chat, DifferentPasswordsAreNamedOnBothSides) {
  const std::string other = "ZYXWVUTSRQPONMLKJIHGFEDCBA987654";
  ASSERT_EQ(other.size(), 32u);
  int port = FreePort();
  Process host(HostArgs({port}, "0.1", {"-e", std::string(kPassword), "-u", "hal"}));
  ASSERT_TRUE(WaitListening(port));
  Process client(ClientArgs(port, "bob", {"-e", other}));
  ASSERT_TRUE(host.WaitErr("Connected to", 20s)) << host.Err();
  // Apart, so that no read takes two sealed texts at once.
  for (const char* line : {"one\n", "two\n", "three\n"}) {
    client.Write(line);
    host.Write(line);
    std::this_thread::sleep_for(300ms);
  }
  EXPECT_TRUE(host.WaitErr(kWrongPasswordLine)) << host.Err();
  EXPECT_TRUE(client.WaitErr(kWrongPasswordLine)) << client.Err();
  // Time for the client's display, at its one-second pace, to show the rest.
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(Count(host.Err(), "do not open"), 1u) << host.Err();
  EXPECT_EQ(Count(client.Err(), "do not open"), 1u) << client.Err();
  EXPECT_EQ(Count(client.Err(), kWrongPasswordLine), 1u) << client.Err();
}

// ---- Sealed texts that arrive in one read ----------------------------------

// A message whose sealed text ends in padding, or not: the 16 bytes of IV
// and the message fill whole quanta of three bytes only without.
std::string sealedMessage(const std::string& name, bool padded) {
  std::string text = name + "> hi\n";
  while (((16 + text.size()) % 3 == 0) == padded) text.insert(text.size() - 1, "!");
  return text;
}

struct Together {
  const char* name;
  std::vector<bool> padded;  // one per text
};
const Together kTogether[] = {
    {"TwoPadded", {true, true}},
    {"TwoUnpadded", {false, false}},
    {"ThreeMixed", {false, true, false}},
};

// The messages of a case and their sealed texts, in order.
std::vector<std::string> togetherMessages(const Together& c) {
  std::vector<std::string> messages;
  const char* names[] = {"ann", "bob", "cat"};
  for (size_t i = 0; i < c.padded.size(); ++i) {
    messages.push_back(sealedMessage(names[i], c.padded[i]));
  }
  return messages;
}

// A client that reads several sealed texts at once shows each.
TEST(SealedTogether, TheClientShowsEveryText) {
  for (const Together& c : kTogether) {
    SCOPED_TRACE(c.name);
    ClientOnRawHost chat("bob", {"-e", std::string(kPassword)});
    ASSERT_TRUE(chat.host);
    ASSERT_TRUE(chat.client.WaitErr("Connected to"));
    std::string write;
    std::vector<std::string> shown;
    for (const std::string& message : togetherMessages(c)) {
      write += Seal(message, kPassword);
      shown.push_back(ShownText(message));
    }
    chat.host.Write(write);
    EXPECT_TRUE(PollUntil([&] { return HoldsInOrder(chat.client.Out(), shown); }, 20s))
        << chat.client.Out();
    EXPECT_EQ(Count(chat.client.Err(), "Error"), 0u) << chat.client.Err();
  }
}

// A host of two ports that reads several sealed texts at once shows each,
// and relays each as a message of its own.
TEST(SealedTogether, TheHostShowsAndRelaysEveryText) {
  for (const Together& c : kTogether) {
    SCOPED_TRACE(c.name);
    int first = FreePort(), second = FreePort();
    Process host(HostArgs({first, second}, "0.1", {"-e", std::string(kPassword), "-u", "hal"}));
    ASSERT_TRUE(WaitListening(first) && WaitListening(second));
    RawConn one = RawConn::Dial(first);
    RawConn two = RawConn::Dial(second);
    ASSERT_TRUE(one && two);
    ASSERT_TRUE(WaitErrCount(host, "Connected to", 2));
    SyncRelays(host, {&one, &two});

    // The relay writes each text apart, 50 ms after the one before: the
    // first comes in a read of its own, unless the test itself was late to
    // read for that long in every round.
    bool alone = false;
    for (int round = 0; round < 3 && !alone; ++round) {
      std::string write;
      std::vector<std::string> sealed, shown;
      for (const std::string& message : togetherMessages(c)) {
        sealed.push_back(Seal(message, kPassword));
        write += sealed.back();
        shown.push_back(ShownText(message));
      }
      one.Write(write);
      std::optional<std::string> got = two.ReadOnce(20s);
      ASSERT_TRUE(got && !got->empty());
      alone = *got == sealed[0];
      if (*got != write) *got += two.ReadUntil(sealed.back(), 20s);
      EXPECT_EQ(*got, write);
      EXPECT_TRUE(PollUntil([&] { return HoldsInOrder(host.Out(), shown); }, 20s)) << host.Out();
    }
    EXPECT_TRUE(alone) << "the texts were relayed as one message";
    EXPECT_EQ(one.ReadFor(300ms), "");
    EXPECT_EQ(Count(host.Err(), "Error"), 0u) << host.Err();
  }
}

// With two ports the host runs until both are over: one peer resets (its
// port ends without ending the host), the other closes. Lines the host
// writes towards the gone peer are lost quietly.
TEST(Chat, HostWithTwoPortsEndsAfterBothPeers) {
  int first = FreePort(), second = FreePort();
  Process host(HostArgs({first, second}, "0.1", {"-d", "-u", "hal"}));
  ASSERT_TRUE(WaitListening(first) && WaitListening(second));
  RawConn one = RawConn::Dial(first);
  RawConn two = RawConn::Dial(second);
  ASSERT_TRUE(one && two);
  ASSERT_TRUE(WaitErrCount(host, "Connected to", 2));
  SyncRelays(host, {&one, &two});

  one.Write("ann> one\n");
  ASSERT_TRUE(host.WaitOut(HostShown("ann> one\n"))) << host.Out();
  EXPECT_EQ(two.ReadUntil("\n", 20s), "ann> one\n");

  one.Reset();
  ASSERT_TRUE(WaitErrMatch(host, "Error reading data: [^\n]*connection reset by peer\n"))
      << host.Err();
  host.Write("hi\n");
  host.Write("again\n");
  EXPECT_EQ(two.ReadUntil("again\n", 20s), "hal> hi\nhal> again\n");
  EXPECT_EQ(two.ReadFor(500ms), "");
  EXPECT_TRUE(host.Running());

  two.Write("bob> two\n");
  EXPECT_TRUE(host.WaitOut(HostShown("bob> two\n"))) << host.Out();
  two.Close();
  // The first port ended on a read error: the host's end tells so.
  EXPECT_EQ(host.Wait(20s), 1);
  EXPECT_TRUE(host.Err().ends_with("Connection on port " + std::to_string(second) + " closed\n"))
      << host.Err();
}

TEST(Chat, HostPortReadResetEndsThatPort) {
  int port = FreePort();
  Process host(HostArgs({port}, "0.1", {"-d"}));
  ASSERT_TRUE(WaitListening(port));
  RawConn peer = RawConn::Dial(port);
  ASSERT_TRUE(peer);
  peer.Write("bob> hi\n");
  ASSERT_TRUE(host.WaitOut(HostShown("bob> hi\n"))) << host.Out();
  peer.Reset();
  EXPECT_EQ(host.Wait(20s), 1);
  EXPECT_TRUE(Matches(host.Err(), std::string(kTime) + "System: Connected to [^\n]*\n(" +
                                      std::string(kTime) +
                                      ")?Error reading data: [^\n]*connection reset by peer\n"))
      << host.Err();
}

// A plain single-port host whose screen pipe nobody reads, and its raw peer.
struct UnwatchedHost {
  ::testing::AssertionResult Connect() {
    if (!WaitListening(port)) return ::testing::AssertionFailure() << "no listener";
    peer = RawConn::Dial(port);
    if (!peer) return ::testing::AssertionFailure() << "cannot dial";
    if (!host.WaitErr("Connected to")) return ::testing::AssertionFailure() << host.Err();
    return ::testing::AssertionSuccess();
  }

  int port = FreePort();
  Process host{HostArgs({port}, "0.1", {"-d"}), SpawnOptions{{}, true}};
  RawConn peer;
};

// Screen writes to a terminal pipe that is gone fail quietly; the host goes
// on serving its peer and ends as usual.
TEST(Chat, HostOutlivesItsScreenPipe) {
  UnwatchedHost unwatched;
  ASSERT_TRUE(unwatched.Connect());
  Process& host = unwatched.host;
  RawConn& peer = unwatched.peer;
  peer.Write("bob> hi\n");
  // Long enough for the display to have written the line.
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(host.Running());
  peer.Close();
  EXPECT_EQ(host.Wait(20s), 0);
  EXPECT_TRUE(
      host.Err().ends_with("Connection on port " + std::to_string(unwatched.port) + " closed\n"))
      << host.Err();
}

// A peer that sends far faster than the display shows is read on all the
// same: the display lets go of what it cannot show and says so, and the
// host's memory stays bounded.
TEST(Chat, FloodingPeerCannotFillTheHostsMemory) {
  UnwatchedHost unwatched;
  ASSERT_TRUE(unwatched.Connect());
  RawConn& peer = unwatched.peer;
  Process& host = unwatched.host;

  // Distinct chunks, so that the display cannot drop several at once.
  std::string chunk(16384, 'x');
  size_t accepted = 0;
  auto deadline = std::chrono::steady_clock::now() + 3s;
  for (uint64_t n = 0; std::chrono::steady_clock::now() < deadline; ++n) {
    std::string tag = std::to_string(n);
    std::copy(tag.begin(), tag.end(), chunk.begin());
    ssize_t sent = ::send(peer.Fd(), chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent > 0) {
      accepted += static_cast<size_t>(sent);
    } else {
      std::this_thread::sleep_for(1ms);
    }
  }
  EXPECT_TRUE(host.WaitErr("Display behind, messages dropped: ", 20s)) << host.Err();
  // The host holds at most a few hundred KiB of what it has not shown.
  std::optional<size_t> peak = PeakMemoryKiB(host.Pid());
  ASSERT_TRUE(peak);
  if (!Sanitized()) {
    EXPECT_LT(*peak, 64u << 10) << "peak " << *peak << " KiB after " << accepted << " bytes";
  }
  EXPECT_TRUE(host.Running());
  peer.Close();
  EXPECT_EQ(host.Wait(20s), 0) << host.Err();
  // The display may still report what the reader let go while the rest of
  // the stream came in, in the moment before the host ends.
  const std::string dropped =
      "(" + std::string(kTime) + ")?Display behind, messages dropped: [1-9][0-9]*\n";
  EXPECT_TRUE(Matches(host.Err(), std::string(kTime) + "System: Connected to [^\n]*\n(" + dropped +
                                      ")+Connection on port " + std::to_string(unwatched.port) +
                                      " closed\n(" + dropped + ")*"))
      << host.Err();
}

// The input task clears the time prefix when it starts, which may come after
// the reset; so the error line may or may not carry the time.
TEST(Chat, ClientReadResetIsFatal) {
  ClientOnRawHost chat("bob", {"-d"});
  auto& [port, listener, client, host] = chat;
  ASSERT_TRUE(host);
  ASSERT_TRUE(client.WaitErr("Connected to"));
  host.Reset();
  EXPECT_EQ(client.Wait(20s), 1);
  EXPECT_TRUE(Matches(client.Err(), std::string(kTime) + "System: Connected to [^\n]*\n(" +
                                        std::string(kTime) +
                                        ")?Error reading data: [^\n]*connection reset by peer\n"))
      << client.Err();
}

TEST(Chat, ClientRefused) {
  int port = FreePort();
  RunResult run = RunVelto({"-h", "127.0.0.1", "-p", std::to_string(port), "-d"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Error: connection refused by destination\n");
  EXPECT_EQ(run.out,
            std::string(kPrintColours) + std::string(kErrColours) + std::string(kErrColours));
}

// Binding below the first unprivileged port, as an ordinary user: the one
// this line is for. Run as root, the host drops to nobody first.
TEST(Chat, PermissionDeniedForLowPort) {
  int firstFree = 1024;
  std::ifstream("/proc/sys/net/ipv4/ip_unprivileged_port_start") >> firstFree;
  if (firstFree < 2)
    GTEST_SKIP() << "every port is open to ordinary users here: set "
                    "net.ipv4.ip_unprivileged_port_start above 1 to include this test";
  std::vector<std::string> asUser;
  if (::geteuid() == 0) {
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr)
      GTEST_SKIP() << "run as root with no user nobody to drop to: add that user, or run "
                      "scripts/test as an ordinary user, to include this test";
    asUser = {"setpriv", "--reuid=" + std::to_string(nobody->pw_uid),
              "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups"};
  }
  const std::string low = std::to_string(firstFree - 1);
  const std::string denied = "Permission denied.\nTry again with root or take a port above 1023\n";

  struct Case {
    std::vector<std::string> ports;
    std::string expected;
  };
  // With a good port beside it the good port may have logged first, so the
  // line may carry the time.
  for (const Case& c : {Case{{low}, "^" + RegexQuote(denied) + "$"},
                        Case{{std::to_string(FreePort()), low},
                             "^(" + std::string(kTime) + ")?" + RegexQuote(denied) + "$"}}) {
    std::vector<std::string> argv = asUser;
    argv.insert(argv.end(), {VeltoBinary(), "-l", "-p"});
    argv.insert(argv.end(), c.ports.begin(), c.ports.end());
    argv.push_back("-d");
    Process host(argv);
    EXPECT_EQ(host.Wait(20s), 1) << host.Err();
    EXPECT_TRUE(Matches(host.Err(), c.expected)) << host.Err();
  }
}

TEST(Chat, SamePortTwice) {
  int port = FreePort();
  Process host(HostArgs({port, port}, "0.1", {"-d"}));
  EXPECT_EQ(host.Wait(20s), 1);
  EXPECT_NE(host.Err().find("address already in use"), std::string::npos) << host.Err();
}

TEST(Chat, ClientDialsIpv6Loopback) {
  if (std::string why = WhyNoIpv6Loopback(); !why.empty()) GTEST_SKIP() << why;
  int port = FreePort();
  Process host(HostArgs({port}, "0.1", {"-d", "-u", "hal"}));
  ASSERT_TRUE(WaitListening(port));
  Process client(ClientArgs(port, "bob", {"-d"}, "::1"));
  ASSERT_TRUE(client.WaitErr("\n", 20s));
  EXPECT_TRUE(Matches(client.Err(), std::string(kTime) + "System: Connected to \\[::1\\]:" +
                                        std::to_string(port) + "\n"))
      << client.Err();
  ASSERT_TRUE(host.WaitErr("Connected to"));
  EXPECT_TRUE(WaitErrMatch(host, "System: Connected to \\[::1\\]:[0-9]+\n")) << host.Err();

  client.Write("hello\n");
  EXPECT_TRUE(host.WaitOut(HostShown("bob> hello\n"))) << host.Out();
  host.Write("hi\n");
  EXPECT_TRUE(client.WaitOut(ClientShown("hal> hi\n"), 20s)) << client.Out();
}

}  // namespace
}  // namespace velto::testing
