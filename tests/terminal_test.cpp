// Host and client in real terminals (tmux sessions on a private server): a
// line typed in one shows in the other in its sender's colour, above the
// line where the typing goes on. And on a pseudo-terminal: how velto leaves
// the terminal when a signal ends it, and what it writes without colour.
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>

#include "harness.h"
#include "peers.h"
#include "pty.h"
#include "tmux.h"
#include "utils/ansi.h"

namespace velto::testing {
namespace {

TEST(Terminal, LinesShowInTheOtherTerminalInTheSendersColour) {
  if (std::string why = WhyNoTmux(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  TmuxServer tmux(dir);
  int port = FreePort();
  // The client writes bright cyan before every shown line; a host name of
  // another colour shows that the name's colour wins.
  std::string name;
  for (const char* candidate : {"hal", "ian", "joe", "kim", "lea"}) {
    if (ColourOf(candidate) != utils::kBrightCyan) {
      name = candidate;
      break;
    }
  }
  ASSERT_FALSE(name.empty());
  tmux.Start("host",
             {VeltoBinary(), "-l", "-p", std::to_string(port), "-d", "-s", "0.1", "-u", name});
  ASSERT_TRUE(WaitListening(port));
  tmux.Start("client",
             {VeltoBinary(), "-h", "127.0.0.1", "-p", std::to_string(port), "-d", "-u", "bob"});
  ASSERT_GE(tmux.WaitRow("host", "Connected to"), 0);

  tmux.Type("client", "hello there");
  int row = tmux.WaitRow("host", "bob> hello there");
  ASSERT_GE(row, 0) << "never shown on the host";
  EXPECT_TRUE(tmux.Rows("host")[row].starts_with(ColourOf("bob") + "bob> hello there"))
      << tmux.Rows("host")[row];
  EXPECT_LT(row, tmux.CursorRow("host"));

  tmux.Type("host", "hi bob");
  row = tmux.WaitRow("client", name + "> hi bob");
  ASSERT_GE(row, 0) << "never shown on the client";
  EXPECT_TRUE(tmux.Rows("client")[row].starts_with(ColourOf(name) + name + "> hi bob"))
      << tmux.Rows("client")[row];
  EXPECT_LT(row, tmux.CursorRow("client"));
  // Each side's own line stays on its screen, in white.
  EXPECT_GE(tmux.WaitRow("client", std::string(utils::kWhite) + "bob> hello there"), 0);
  EXPECT_GE(tmux.WaitRow("host", std::string(utils::kWhite) + name + "> hi bob"), 0);
}

// Every colour sequence (SGR) in `screen`, in order.
std::vector<std::string> colours(const std::string& screen) {
  static const std::regex sgr("\x1b\\[[0-9;]*m");
  std::vector<std::string> found;
  for (auto it = std::sregex_iterator(screen.begin(), screen.end(), sgr);
       it != std::sregex_iterator(); ++it) {
    found.push_back(it->str());
  }
  return found;
}

struct SignalCase {
  int signal;
  const char* name;
};
void PrintTo(const SignalCase& c, std::ostream* out) {
  *out << "SIG" << c.name;
}

class SignalEnd : public ::testing::TestWithParam<SignalCase> {};

INSTANTIATE_TEST_SUITE_P(Signals, SignalEnd,
                         ::testing::Values(SignalCase{SIGINT, "Int"}, SignalCase{SIGTERM, "Term"},
                                           SignalCase{SIGHUP, "Hup"}),
                         [](const ::testing::TestParamInfo<SignalCase>& c) {
                           return std::string(c.param.name);
                         });

// A host that chats leaves its terminal white after each typed line; the
// signal's end resets it and ends velto by that very signal.
TEST_P(SignalEnd, ResetsTheColourAndEndsByTheSignal) {
  const int signal = GetParam().signal;
  int port = FreePort();
  PtyProcess host(HostArgs({port}, "0.1", {"-d", "-u", "hal"}));
  if (!host.Problem().empty()) GTEST_SKIP() << host.Problem();
  ASSERT_TRUE(WaitListening(port)) << host.Err();
  RawConn peer = RawConn::Dial(port);
  ASSERT_TRUE(peer);
  ASSERT_TRUE(host.WaitErr("Connected to"));
  host.Type("hi\n");
  ASSERT_EQ(peer.ReadUntil("hal> hi\n", 20s), "hal> hi\n");
  ASSERT_TRUE(host.WaitScreen("hal> hi"));
  ASSERT_TRUE(PollUntil([&] { return colours(host.Screen()).back() == utils::kWhite; }, 20s))
      << "the host's redraw does not end white";

  ::kill(host.Pid(), signal);
  auto end = host.Wait();
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->signalled) << "exit status " << end->number;
  EXPECT_EQ(end->number, signal);
  EXPECT_EQ(colours(host.Screen()).back(), utils::kResetColour);
}

// Lines typed while the host waits for its peer are still unread when the
// signal comes: the end discards them, so the shell never runs them.
TEST_P(SignalEnd, DiscardsTypedAheadLines) {
  const int signal = GetParam().signal;
  int port = FreePort();
  PtyProcess host(HostArgs({port}, "0.1", {"-d"}));
  if (!host.Problem().empty()) GTEST_SKIP() << host.Problem();
  ASSERT_TRUE(WaitListening(port)) << host.Err();
  host.Type("rm -rf typed-ahead\n");
  // On a terminal the typing line takes the keys: the line waits there.
  ASSERT_TRUE(host.WaitScreen("rm -rf typed-ahead"));

  ::kill(host.Pid(), signal);
  auto end = host.Wait();
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->signalled && end->number == signal)
      << (end->signalled ? "signal " : "exit status ") << end->number;
  EXPECT_EQ(host.Queued(), 0);
}

// With NO_COLOR set, a chat with status lines (-v 3), an error line (a text
// that cannot be opened), shown and typed lines, and a signal's end writes no
// colour at all; the cursor's movements and erasures all stay. An empty
// NO_COLOR leaves the colours on.
TEST(NoColour, NoColourSequenceInAWholeChat) {
  struct Case {
    std::string env;
    bool coloured;
  };
  for (const Case& c : {Case{"NO_COLOR=1", false}, Case{"NO_COLOR=", true}}) {
    SCOPED_TRACE(c.env);
    int port = FreePort();
    PtyProcess host(HostArgs({port}, "0.1", {"-e", std::string(kPassword), "-u", "hal", "-v", "3"}),
                    {c.env});
    if (!host.Problem().empty()) GTEST_SKIP() << host.Problem();
    ASSERT_TRUE(WaitListening(port)) << host.Err();
    RawConn peer = RawConn::Dial(port);
    ASSERT_TRUE(peer);
    ASSERT_TRUE(host.WaitErr("Started host routine"));
    // Typed once the input reads (its task starts with the display), so that
    // the redraw erases its echo.
    peer.Write(Seal("bob> hello\n", kPassword));
    ASSERT_TRUE(host.WaitScreen("bob> hello"));
    host.Type("hi\n");
    ASSERT_EQ(Open(peer.ReadOnce(20s).value_or(""), kPassword), "hal> hi\n");
    ASSERT_TRUE(host.WaitScreen("hal> hi"));
    peer.Write("not a sealed text");
    ASSERT_TRUE(host.WaitErr("Error:"));
    ::kill(host.Pid(), SIGINT);
    ASSERT_TRUE(host.Wait());

    std::string screen = host.Screen();
    EXPECT_EQ(colours(screen).empty(), !c.coloured) << screen;
    // The typing line's own movements and erasures stay.
    for (std::string_view kept : {utils::kEraseLine, utils::kPasteOn, utils::kPasteOff}) {
      EXPECT_NE(screen.find(kept), std::string::npos) << "lost " << kept.substr(1);
    }
  }
}

// Without colour every other byte is as with it: a host's whole output, byte
// for byte, with the colour sequences taken out.
TEST(NoColour, EveryOtherByteAsWithColour) {
  int port = FreePort();
  Process host(HostArgs({port}, "0.1", {"-d", "-u", "hal"}), {.env = {"NO_COLOR=yes"}});
  ASSERT_TRUE(WaitListening(port));
  RawConn peer = RawConn::Dial(port);
  ASSERT_TRUE(peer);
  ASSERT_TRUE(host.WaitErr("Connected to"));
  peer.Write("bob> hello\n");
  ASSERT_TRUE(host.WaitOut("bob> hello\n\n"));
  host.Write("hi\n");
  ASSERT_EQ(peer.ReadUntil("hal> hi\n", 20s), "hal> hi\n");
  peer.Close();
  EXPECT_EQ(host.Wait(20s), 0);
  std::string coloured = std::string(kPrintColours) + std::string(kErrColours) +
                         std::string(kPrintColours) + std::string(kPrintColours) +
                         std::string(kPrintColours) + std::string(kPrintColours) + "\n" +
                         HostShown("bob> hello\n") + HostRedraw("hal> hi\n", Erased::kOne);
  EXPECT_EQ(host.Out(), std::regex_replace(coloured, std::regex("\x1b\\[[0-9;]*m"), ""));
}

}  // namespace
}  // namespace velto::testing
