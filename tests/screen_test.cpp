// What a person sees on the host: a two-port host and two clients in real
// terminals, with the host's cursor wherever the shell left it. Every line of
// the conversation stays on the host's screen, in order, and no line that
// velto printed is erased by the redraw of a typed one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "peers.h"
#include "tmux.h"

namespace velto::testing {
namespace {

// Where the shell leaves the host's cursor on a cleared pane of 20 rows.
struct Start {
  const char* name;
  int row;  // 1 for the top
};
void PrintTo(const Start& start, std::ostream* out) {
  *out << start.name;
}

// `words` as one shell command line.
std::string shellLine(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) line += " '" + word + "'";
  return line;
}

// The index of the first row from `from` on that holds `text`, or -1.
int rowOf(const std::vector<std::string>& rows, const std::string& text, int from) {
  for (int i = from; i < static_cast<int>(rows.size()); ++i) {
    if (rows[i].find(text) != std::string::npos) return i;
  }
  return -1;
}

// Whether `rows` hold every one of `wanted`, each on a row of its own below
// the previous one; names the first that is missing or out of place.
::testing::AssertionResult inOrder(const std::vector<std::string>& rows,
                                   const std::vector<std::string>& wanted) {
  int from = 0;
  for (const std::string& text : wanted) {
    int at = rowOf(rows, text, from);
    if (at < 0) {
      std::string screen;
      for (const std::string& row : rows) screen += row + "\n";
      return ::testing::AssertionFailure() << "\"" << text << "\" missing or out of order in\n"
                                           << screen;
    }
    from = at + 1;
  }
  return ::testing::AssertionSuccess();
}

class Screen : public ::testing::TestWithParam<Start> {};

INSTANTIATE_TEST_SUITE_P(HostCursor, Screen,
                         ::testing::Values(Start{"Top", 1}, Start{"Middle", 10},
                                           Start{"LastRow", 20}),
                         [](const ::testing::TestParamInfo<Start>& start) {
                           return start.param.name;
                         });

TEST_P(Screen, HostKeepsEveryLineInOrder) {
  if (std::string why = WhyNoTmux(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  TmuxServer tmux(dir);
  const int portA = FreePort();
  const int portB = FreePort();
  // The pane is cleared and the cursor put on its row before velto starts.
  std::string place = "printf '\\033[H\\033[2J\\033[" + std::to_string(GetParam().row) + ";1H'";
  tmux.Start("host",
             {"/bin/sh", "-c",
              place + "; exec" +
                  shellLine(VeltoArgs({"-l", "-p", std::to_string(portA), std::to_string(portB),
                                       "-d", "-s", "0.1", "-u", "hal"}))});
  ASSERT_TRUE(WaitListening(portA));
  ASSERT_TRUE(WaitListening(portB));
  // Typed before any peer is there: read once the first peer's input starts,
  // after its "Connected to" line, which its redraw must leave in place.
  tmux.Type("host", "early bird");
  ASSERT_GE(tmux.WaitRow("host", "early bird"), 0);

  auto client = [&](const std::string& name, int port) {
    tmux.Start(name, VeltoArgs({"-h", "127.0.0.1", "-p", std::to_string(port), "-d", "-s", "0.1",
                                "-u", name}));
  };
  client("alice", portA);
  ASSERT_TRUE(tmux.WaitCount("host", "hal> early bird", 1));
  ASSERT_TRUE(tmux.WaitCount("host", "Connected to 127.0.0.1:", 1, 1s))
      << "the early line's redraw erased the \"Connected to\" line";
  client("bob", portB);
  ASSERT_TRUE(tmux.WaitCount("host", "Connected to 127.0.0.1:", 2));

  // Each line is waited for on every screen before the next is typed, so
  // each screen's order is the conversation's.
  struct Said {
    std::string who;
    std::string text;
  };
  const std::vector<Said> conversation{
      {"alice", "one from alice"}, {"bob", "one from bob"},   {"hal", "one from hal"},
      {"alice", "two from alice"}, {"bob", "two from bob"},   {"alice", "three from alice"},
      {"hal", "two from hal"},     {"bob", "three from bob"},
  };
  std::vector<std::string> wanted{"System: Connected to 127.0.0.1:",
                                  "System: Connected to 127.0.0.1:"};
  std::vector<std::string> said;
  for (const Said& line : conversation) {
    tmux.Type(line.who == "hal" ? "host" : line.who, line.text);
    std::string text = line.who + "> " + line.text;
    for (const char* screen : {"host", "alice", "bob"}) {
      ASSERT_TRUE(tmux.WaitCount(screen, text, 1)) << text << " never shown on " << screen;
    }
    wanted.push_back(text);
    said.push_back(text);
  }
  // The clients' screens keep the conversation too.
  EXPECT_TRUE(inOrder(tmux.History("alice"), said));
  EXPECT_TRUE(inOrder(tmux.History("bob"), said));
  EXPECT_TRUE(inOrder(tmux.History("host"), wanted));
  // The early line waited on the typing line: it is drawn once, sent, below
  // the first "Connected to" line, and no bare echo of it is left.
  EXPECT_TRUE(
      inOrder(tmux.History("host"), {"System: Connected to 127.0.0.1:", "hal> early bird"}));
  size_t early = 0;
  for (const std::string& row : tmux.History("host")) early += Count(row, "early bird");
  EXPECT_EQ(early, 1u);
  // And the typing goes on below the last line shown.
  std::vector<std::string> rows = tmux.Rows("host");
  int last = -1;
  for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
    if (rows[i].find("bob> three from bob") != std::string::npos) last = i;
  }
  EXPECT_GE(last, 0);
  EXPECT_LT(last, tmux.CursorRow("host"));
}

// Entries of more than one row: two messages that came in one read, and a
// line wider than the pane. Every row of each stays when the next entry is
// shown, on the host's screen and on a client's alike.
TEST_P(Screen, EntriesOfManyRowsKeepEveryRow) {
  if (std::string why = WhyNoTmux(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  TmuxServer tmux(dir);
  const std::string place =
      "printf '\\033[H\\033[2J\\033[" + std::to_string(GetParam().row) + ";1H'; exec";
  const int hostPort = FreePort();
  tmux.Start("host", {"/bin/sh", "-c",
                      place + shellLine(VeltoArgs({"-l", "-p", std::to_string(hostPort), "-d", "-s",
                                                   "0.1", "-u", "hal"}))});
  ASSERT_TRUE(WaitListening(hostPort));
  RawConn toHost = RawConn::Dial(hostPort);
  ASSERT_TRUE(toHost);
  const int clientPort = FreePort();
  RawListener listener(clientPort);
  tmux.Start("client",
             {"/bin/sh", "-c",
              place + shellLine(VeltoArgs({"-h", "127.0.0.1", "-p", std::to_string(clientPort),
                                           "-d", "-s", "0.1", "-u", "cat"}))});
  RawConn toClient = listener.Accept(20s);
  ASSERT_TRUE(toClient);
  ASSERT_TRUE(tmux.WaitCount("host", "Connected to", 1));

  const std::string wide = "bob> wide " + std::string(130, 'w') + " end of wide\n";
  const std::vector<std::pair<std::string, std::vector<std::string>>> sent{
      {"bob> first of two\nbob> second of two\n", {"bob> first of two", "bob> second of two"}},
      {wide, {"bob> wide www", "end of wide"}},
      {"bob> third\n", {"bob> third"}},
      {"bob> fourth\n", {"bob> fourth"}},
  };
  std::vector<std::string> wanted;
  for (const auto& [text, rows] : sent) {
    toHost.Write(text);
    toClient.Write(text);
    for (const char* screen : {"host", "client"}) {
      ASSERT_TRUE(tmux.WaitCount(screen, rows.back(), 1)) << rows.back() << " never on " << screen;
    }
    wanted.insert(wanted.end(), rows.begin(), rows.end());
  }
  EXPECT_TRUE(inOrder(tmux.History("host"), wanted));
  EXPECT_TRUE(inOrder(tmux.History("client"), wanted));
}

}  // namespace
}  // namespace velto::testing
