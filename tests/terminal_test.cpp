// Host and client in real terminals (tmux sessions on a private server): a
// line typed in one shows in the other in its sender's colour, above the
// line where the typing goes on.
#include <gtest/gtest.h>
#include <signal.h>

#include <sstream>

#include "harness.h"
#include "peers.h"

namespace velto::testing {
namespace {

bool haveTmux() {
  try {
    Process probe({"tmux", "-V"});
    return probe.Wait(10s) == 0;
  } catch (const std::exception&) {
    return false;
  }
}

// The number a tmux format printed, or -1.
int number(const std::string& text) {
  try {
    return std::stoi(text);
  } catch (const std::exception&) {
    return -1;
  }
}

// A tmux server of the test's own, killed with whatever runs in it.
class TmuxServer {
 public:
  explicit TmuxServer(const TempDir& dir) : socket_((dir.Path() / "sock").string()) {}
  ~TmuxServer() {
    for (const std::string& session : sessions_) {
      int pid = number(Run({"display-message", "-p", "-t", session, "#{pane_pid}"}));
      if (pid > 0) ::kill(pid, SIGKILL);
    }
    Run({"kill-server"});
  }
  TmuxServer(const TmuxServer&) = delete;
  TmuxServer& operator=(const TmuxServer&) = delete;

  // No user configuration, and a shell of its own: the test must not depend on
  // the login shell of whoever runs it (nor on SHELL being set at all).
  std::string Run(std::vector<std::string> args) const {
    args.insert(args.begin(), {"tmux", "-f", "/dev/null", "-S", socket_});
    Process tmux(args, {.env = {"SHELL=/bin/sh"}});
    tmux.Wait(20s);
    return tmux.Out();
  }

  // The command's words go to tmux one by one, so it runs them without a shell.
  void Start(const std::string& session, const std::vector<std::string>& command) {
    std::vector<std::string> args{"new-session", "-d", "-s", session, "-x", "100", "-y", "20"};
    args.insert(args.end(), command.begin(), command.end());
    Run(args);
    sessions_.push_back(session);
  }

  // The rows of a session's screen, with their colours.
  std::vector<std::string> Rows(const std::string& session) const {
    std::istringstream screen(Run({"capture-pane", "-e", "-p", "-t", session}));
    std::vector<std::string> rows;
    for (std::string row; std::getline(screen, row);) rows.push_back(row);
    return rows;
  }

  int CursorRow(const std::string& session) const {
    return number(Run({"display-message", "-p", "-t", session, "#{cursor_y}"}));
  }

  // Polls until some row holds `text`; its index, or -1 on timeout.
  int WaitRow(const std::string& session, const std::string& text,
              std::chrono::milliseconds timeout = 20s) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      auto rows = Rows(session);
      for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].find(text) != std::string::npos) return static_cast<int>(i);
      }
      std::this_thread::sleep_for(50ms);
    }
    return -1;
  }

 private:
  std::string socket_;
  std::vector<std::string> sessions_;
};

TEST(Terminal, LinesShowInTheOtherTerminalInTheSendersColour) {
  if (!haveTmux()) GTEST_SKIP() << "no tmux: run scripts/setup test to include these tests";
  TempDir dir;
  TmuxServer tmux(dir);
  int port = FreePort();
  // The client writes bright cyan before every shown line; a host name of
  // another colour shows that the name's colour wins.
  std::string name;
  for (const char* candidate : {"hal", "ian", "joe", "kim", "lea"}) {
    if (ColourOf(candidate) != "\x1b[96m") {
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

  tmux.Run({"send-keys", "-t", "client", "hello there", "Enter"});
  int row = tmux.WaitRow("host", "bob> hello there");
  ASSERT_GE(row, 0) << "never shown on the host";
  EXPECT_TRUE(tmux.Rows("host")[row].starts_with(ColourOf("bob") + "bob> hello there"))
      << tmux.Rows("host")[row];
  EXPECT_LT(row, tmux.CursorRow("host"));

  tmux.Run({"send-keys", "-t", "host", "hi bob", "Enter"});
  row = tmux.WaitRow("client", name + "> hi bob");
  ASSERT_GE(row, 0) << "never shown on the client";
  EXPECT_TRUE(tmux.Rows("client")[row].starts_with(ColourOf(name) + name + "> hi bob"))
      << tmux.Rows("client")[row];
  EXPECT_LT(row, tmux.CursorRow("client"));
  // Each side's own line stays on its screen, in white.
  EXPECT_GE(tmux.WaitRow("client", "\x1b[37mbob> hello there"), 0);
  EXPECT_GE(tmux.WaitRow("host", "\x1b[37m" + name + "> hi bob"), 0);
}

}  // namespace
}  // namespace velto::testing
