// The typing line in real terminals (tmux panes 80 wide): what a person types
// is never split, doubled or left behind, whatever arrives meanwhile, and the
// terminal is left as it was found. Each test counts the rows of the typed
// text on the whole pane, its history included.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "peers.h"
#include "testkit/files.h"
#include "testkit/wait.h"
#include "tmux.h"

namespace velto::testing {
namespace {

constexpr int kWidth = 80;

struct Start {
  const char* name;
  int row;  // where the shell leaves the cursor, 1 for the top
};
void PrintTo(const Start& start, std::ostream* out) {
  *out << start.name;
}

std::string shellLine(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) line += " '" + word + "'";
  return line;
}

// The rows of the whole pane that hold `text`.
size_t rowsWith(const TmuxServer& tmux, const std::string& session, const std::string& text) {
  size_t rows = 0;
  for (const std::string& row : tmux.History(session)) rows += row.find(text) != std::string::npos;
  return rows;
}

// How often `text` stands on the whole pane.
size_t timesOn(const TmuxServer& tmux, const std::string& session, const std::string& text) {
  size_t seen = 0;
  for (const std::string& row : tmux.History(session)) seen += Count(row, text);
  return seen;
}

// A host named hal in a pane of its own, the cursor put on `row` first, with
// a raw peer connected to it.
struct HostPane {
  HostPane(TmuxServer& tmux, int row) {
    std::string place = "printf '\\033[H\\033[2J\\033[" + std::to_string(row) + ";1H'; exec";
    tmux.Start("host",
               {"/bin/sh", "-c",
                place + shellLine(VeltoArgs(
                            {"-l", "-p", std::to_string(port), "-d", "-s", "0.05", "-u", "hal"}))},
               kWidth);
    if (!WaitListening(port)) return;
    peer = RawConn::Dial(port);
    ready = peer && tmux.WaitCount("host", "Connected to", 1);
  }
  int port = FreePort();
  RawConn peer;
  bool ready = false;
};

class TypingLine : public ::testing::TestWithParam<Start> {};

INSTANTIATE_TEST_SUITE_P(HostCursor, TypingLine,
                         ::testing::Values(Start{"Top", 1}, Start{"Middle", 10},
                                           Start{"LastRow", 20}),
                         [](const ::testing::TestParamInfo<Start>& start) {
                           return start.param.name;
                         });

// Half a line typed, a line arrives, the rest typed: the line goes out whole,
// the entry stands right above it, and nothing of the half is left.
TEST_P(TypingLine, APartLineSurvivesAnIncomingLine) {
  if (std::string why = WhyNoTmux(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  TmuxServer tmux(dir);
  HostPane host(tmux, GetParam().row);
  ASSERT_TRUE(host.ready);
  tmux.Keys("host", "half 2");
  ASSERT_GE(tmux.WaitRow("host", "half 2"), 0);
  host.peer.Write("bob> arrives\n");
  ASSERT_GE(tmux.WaitRow("host", "bob> arrives"), 0);
  tmux.Keys("host", " more");
  tmux.Press("host", {"Enter"});
  EXPECT_EQ(host.peer.ReadUntil("hal> half 2 more\n", 20s), "hal> half 2 more\n");
  ASSERT_TRUE(tmux.WaitCount("host", "hal> half 2 more", 1));
  EXPECT_EQ(timesOn(tmux, "host", "half 2"), 1u);
  EXPECT_EQ(timesOn(tmux, "host", "more"), 1u);
  std::vector<std::string> rows = tmux.Rows("host");
  int entry = -1, own = -1;
  for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
    if (rows[i].find("bob> arrives") != std::string::npos) entry = i;
    if (rows[i].find("hal> half 2 more") != std::string::npos) own = i;
  }
  ASSERT_GE(entry, 0);
  EXPECT_EQ(own, entry + 1) << "a row between the entry and the own line";
  // The typing line, empty, right below.
  EXPECT_EQ(tmux.CursorRow("host"), own + 1);
}

// A line wider than the pane takes its two rows once, as the sent line.
TEST_P(TypingLine, AWideLineLeavesNoRowBehind) {
  if (std::string why = WhyNoTmux(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  TmuxServer tmux(dir);
  HostPane host(tmux, GetParam().row);
  ASSERT_TRUE(host.ready);
  const std::string wide = "wide" + std::string(120, 'w') + " end";
  tmux.Keys("host", wide);
  ASSERT_TRUE(tmux.WaitCount("host", " end", 1));
  // Typed on across both rows, the cursor in the line's middle.
  tmux.Press("host", {"Home", "Right", "Right"});
  tmux.Keys("host", "-");
  tmux.Press("host", {"Enter"});
  const std::string sent = "hal> wi-de" + std::string(120, 'w') + " end\n";
  EXPECT_EQ(host.peer.ReadUntil(sent, 20s), sent);
  ASSERT_TRUE(tmux.WaitCount("host", "hal> wi-de", 1));
  EXPECT_EQ(rowsWith(tmux, "host", "wwwww"), 2u);
  EXPECT_EQ(timesOn(tmux, "host", " end"), 1u);
}

// Eight pasted lines go out in order, each drawn once.
TEST(TypingLine, APasteOfEightLinesArrivesInOrder) {
  if (std::string why = WhyNoTmux(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  TmuxServer tmux(dir);
  HostPane host(tmux, 20);
  ASSERT_TRUE(host.ready);
  std::string pasted, sent;
  for (int i = 1; i <= 8; ++i) {
    pasted += "pasted" + std::to_string(i) + "\n";
    sent += "hal> pasted" + std::to_string(i) + "\n";
  }
  tmux.Paste("host", pasted);
  EXPECT_EQ(host.peer.ReadUntil("hal> pasted8\n", 20s), sent);
  ASSERT_TRUE(tmux.WaitCount("host", "hal> pasted8", 1));
  for (int i = 1; i <= 8; ++i) {
    EXPECT_EQ(timesOn(tmux, "host", "pasted" + std::to_string(i)), 1u) << i;
  }
  EXPECT_EQ(rowsWith(tmux, "host", "pasted"), 8u);
}

// The editing keys, each run of them ended with Enter: what the peer gets.
TEST(TypingLine, KeysEditTheLine) {
  if (std::string why = WhyNoTmux(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  TmuxServer tmux(dir);
  HostPane host(tmux, 20);
  ASSERT_TRUE(host.ready);
  const std::set<std::string> names{"Left", "Right", "Home", "End", "BSpace", "DC",
                                    "Up",   "Down",  "C-a",  "C-e", "C-u",    "C-w"};
  struct Case {
    std::vector<std::string> keys;
    std::string line;
  };
  const Case cases[] = {
      {{"a\xe4\xb8\xad\xf0\x9f\x98\x80"
        "b",
        "BSpace", "BSpace"},
       "a\xe4\xb8\xad"},
      {{"x\xf0\x9f\x98\x80y", "Left", "BSpace"}, "xy"},
      {{"\xe4\xb8\xad\xe6\x96\x87", "Left", "Left", "DC"}, "\xe6\x96\x87"},
      {{"wrld", "Home", "hello ", "End", "!"}, "hello wrld!"},
      {{"abc", "Left", "Left", "X", "Right", "Y"}, "aXbYc"},
      {{"bc", "C-a", "a", "C-e", "d"}, "abcd"},
      {{"junk", "C-u", "kept"}, "kept"},
      {{"one two", "C-w", "three"}, "one three"},
      {{"Up"}, "one three"},
      {{"draft", "Up", "Up", "Down", "Down"}, "draft"},
  };
  for (const Case& c : cases) {
    for (const std::string& key : c.keys) {
      if (names.count(key) != 0) {
        tmux.Press("host", {key});
      } else {
        tmux.Keys("host", key);
      }
    }
    tmux.Press("host", {"Enter"});
    const std::string sent = "hal> " + c.line + "\n";
    EXPECT_EQ(host.peer.ReadUntil(sent, 20s), sent);
  }
  ASSERT_TRUE(tmux.WaitCount("host", "hal> draft", 1));
  EXPECT_EQ(timesOn(tmux, "host", "one three"), 2u);
  EXPECT_EQ(timesOn(tmux, "host", "junk"), 0u);
}

// A resize mid-line: the line is drawn anew for the new width and sent whole.
TEST(TypingLine, AResizeRedrawsTheLine) {
  if (std::string why = WhyNoTmux(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  TmuxServer tmux(dir);
  HostPane host(tmux, 20);
  ASSERT_TRUE(host.ready);
  tmux.Keys("host", std::string(100, 'r'));
  ASSERT_TRUE(tmux.WaitCount("host", "rrrr", 2));
  tmux.Resize("host", 60);
  tmux.Keys("host", "X");
  tmux.Press("host", {"Enter"});
  const std::string sent = "hal> " + std::string(100, 'r') + "X\n";
  EXPECT_EQ(host.peer.ReadUntil(sent, 20s), sent);
  ASSERT_TRUE(tmux.WaitCount("host", "rX", 1));
  // 106 columns on a pane 60 wide: two rows, and none left from before.
  EXPECT_EQ(rowsWith(tmux, "host", "rrrr"), 2u);
}

std::string contents(const std::filesystem::path& path) {
  std::ifstream file(path);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// An interactive shell with job control in a pane of its own.
void startShell(TmuxServer& tmux) {
  tmux.Start("shell", {"env", "PS1=$ ", "/bin/sh", "-i"}, kWidth);
}

// Ctrl-Z stops velto with the terminal as it was found; after fg the typing
// line is back with what was typed, and it goes out whole.
TEST(TypingLine, CtrlZThenFgKeepsTheLine) {
  if (std::string why = WhyNoTmux(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  TmuxServer tmux(dir);
  startShell(tmux);
  const int port = FreePort();
  const auto before = dir.Path() / "before";
  const auto during = dir.Path() / "during";
  tmux.Type("shell",
            "stty -g > " + before.string() + ";" +
                shellLine(VeltoArgs({"-l", "-p", std::to_string(port), "-d", "-u", "hal"})));
  ASSERT_TRUE(WaitListening(port));
  RawConn peer = RawConn::Dial(port);
  ASSERT_TRUE(peer);
  ASSERT_TRUE(tmux.WaitCount("shell", "Connected to", 1));
  tmux.Keys("shell", "stop");
  ASSERT_TRUE(tmux.WaitCount("shell", "stop", 1));
  tmux.Press("shell", {"C-z"});
  ASSERT_TRUE(tmux.WaitCount("shell", "Stopped", 1));
  EXPECT_EQ(timesOn(tmux, "shell", "stop"), 0u) << "the typing line stayed on the shell's screen";
  tmux.Type("shell", "stty -g > " + during.string() + "; fg");
  ASSERT_TRUE(PollUntil([&] { return !contents(during).empty(); }, 20s));
  EXPECT_EQ(contents(during), contents(before)) << "the terminal was not as found while stopped";
  ASSERT_TRUE(tmux.WaitCount("shell", "stop", 1)) << "the typing line was not drawn again";
  tmux.Keys("shell", "ped");
  tmux.Press("shell", {"Enter"});
  EXPECT_EQ(peer.ReadUntil("hal> stopped\n", 20s), "hal> stopped\n");
  ASSERT_TRUE(tmux.WaitCount("shell", "hal> stopped", 1));
}

// Ctrl-C of a host and Ctrl-D on a client's empty line end velto with the
// terminal as it was found, and the typing line gone from the screen.
TEST(TypingLine, EndsLeaveTheTerminalAsFound) {
  if (std::string why = WhyNoTmux(); !why.empty()) GTEST_SKIP() << why;
  struct Case {
    const char* name;
    bool host;
    std::string key;
  };
  for (const Case& c : {Case{"Ctrl-C", true, "C-c"}, Case{"Ctrl-D", false, "C-d"}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    TmuxServer tmux(dir);
    startShell(tmux);
    const int port = FreePort();
    std::optional<RawListener> listener;
    if (!c.host) listener.emplace(port);
    std::vector<std::string> args =
        c.host ? std::vector<std::string>{"-l"} : std::vector<std::string>{"-h", "127.0.0.1"};
    args.insert(args.end(), {"-p", std::to_string(port), "-d", "-u", "hal"});
    const auto before = dir.Path() / "before";
    const auto after = dir.Path() / "after";
    tmux.Type("shell", "stty -g > " + before.string() + ";" + shellLine(VeltoArgs(args)));
    RawConn peer;
    if (c.host) {
      ASSERT_TRUE(WaitListening(port));
      peer = RawConn::Dial(port);
    } else {
      peer = listener->Accept(20s);
    }
    ASSERT_TRUE(peer);
    ASSERT_TRUE(tmux.WaitCount("shell", "Connected to", 1));
    tmux.Keys("shell", "gone");
    ASSERT_TRUE(tmux.WaitCount("shell", "gone", 1));
    tmux.Press("shell", {"C-u", c.key});
    ASSERT_TRUE(peer.WaitClosed(20s)) << "velto did not end";
    // Typed once velto is gone, so that the shell reads it.
    tmux.Type("shell", "stty -g > " + after.string() + "; echo ended");
    ASSERT_TRUE(PollUntil([&] { return !contents(after).empty(); }, 20s));
    EXPECT_EQ(contents(after), contents(before));
    ASSERT_GE(tmux.WaitRow("shell", "ended"), 0);
    EXPECT_EQ(timesOn(tmux, "shell", "gone"), 0u);
  }
}

}  // namespace
}  // namespace velto::testing
