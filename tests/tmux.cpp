// The tmux server behind the terminal tests.
#include "tmux.h"

#include <signal.h>

#include <sstream>

#include "testkit/wait.h"

namespace velto::testing {

namespace {

// The number a tmux format printed, or -1.
int number(const std::string& text) {
  try {
    return std::stoi(text);
  } catch (const std::exception&) {
    return -1;
  }
}

std::vector<std::string> lines(const std::string& text) {
  std::istringstream stream(text);
  std::vector<std::string> rows;
  for (std::string row; std::getline(stream, row);) rows.push_back(row);
  return rows;
}

}  // namespace

std::string WhyNoTmux() {
  try {
    Process probe({"tmux", "-V"});
    if (probe.Wait(10s) == 0) return "";
  } catch (const std::exception&) {
  }
  return "needs tmux: run scripts/setup test to install it";
}

TmuxServer::TmuxServer(const TempDir& dir) : socket_((dir.Path() / "sock").string()) {}

TmuxServer::~TmuxServer() {
  for (const std::string& session : sessions_) {
    int pid = number(Run({"display-message", "-p", "-t", session, "#{pane_pid}"}));
    if (pid > 0) ::kill(pid, SIGKILL);
  }
  Run({"kill-server"});
}

// No user configuration, and a shell of its own: the test must not depend on
// the login shell of whoever runs it (nor on SHELL being set at all).
std::string TmuxServer::Run(std::vector<std::string> args) const {
  args.insert(args.begin(), {"tmux", "-f", "/dev/null", "-S", socket_});
  // A UTF-8 locale, so that the panes show what velto writes beyond ASCII.
  Process tmux(args, {.env = {"SHELL=/bin/sh", "LC_CTYPE=C.UTF-8"}});
  tmux.Wait(20s);
  return tmux.Out();
}

void TmuxServer::Start(const std::string& session, const std::vector<std::string>& command) {
  Start(session, command, 100);
}

void TmuxServer::Start(const std::string& session, const std::vector<std::string>& command,
                       int width) {
  std::vector<std::string> args{"new-session",         "-d", "-s", session, "-x",
                                std::to_string(width), "-y", "20"};
  args.insert(args.end(), command.begin(), command.end());
  Run(args);
  sessions_.push_back(session);
}

void TmuxServer::Keys(const std::string& session, const std::string& text) const {
  Run({"send-keys", "-t", session, "-l", text});
}

void TmuxServer::Press(const std::string& session, const std::vector<std::string>& keys) const {
  std::vector<std::string> args{"send-keys", "-t", session};
  args.insert(args.end(), keys.begin(), keys.end());
  Run(args);
}

void TmuxServer::Paste(const std::string& session, const std::string& text) const {
  Run({"set-buffer", "-b", "velto", "--", text});
  // -p: bracketed, as the application asked; -r: line ends kept as typed.
  Run({"paste-buffer", "-p", "-r", "-d", "-b", "velto", "-t", session});
}

void TmuxServer::Resize(const std::string& session, int width) const {
  Run({"resize-window", "-t", session, "-x", std::to_string(width)});
}

void TmuxServer::Type(const std::string& session, const std::string& text) const {
  // -l: the text as it is, never read as key names.
  Run({"send-keys", "-t", session, "-l", text});
  Run({"send-keys", "-t", session, "Enter"});
}

std::vector<std::string> TmuxServer::Rows(const std::string& session) const {
  return lines(Run({"capture-pane", "-e", "-p", "-t", session}));
}

std::vector<std::string> TmuxServer::History(const std::string& session) const {
  return lines(Run({"capture-pane", "-p", "-S", "-", "-t", session}));
}

int TmuxServer::CursorRow(const std::string& session) const {
  return number(Run({"display-message", "-p", "-t", session, "#{cursor_y}"}));
}

int TmuxServer::WaitRow(const std::string& session, const std::string& text,
                        std::chrono::milliseconds timeout) const {
  int found = -1;
  PollUntil(
      [&] {
        auto rows = Rows(session);
        for (size_t i = 0; i < rows.size(); ++i) {
          if (rows[i].find(text) != std::string::npos) {
            found = static_cast<int>(i);
            return true;
          }
        }
        std::this_thread::sleep_for(50ms);
        return false;
      },
      timeout);
  return found;
}

bool TmuxServer::WaitCount(const std::string& session, const std::string& text, size_t count,
                           std::chrono::milliseconds timeout) const {
  return PollUntil(
      [&] {
        size_t seen = 0;
        for (const std::string& row : History(session)) seen += Count(row, text);
        if (seen >= count) return true;
        std::this_thread::sleep_for(50ms);
        return false;
      },
      timeout);
}

}  // namespace velto::testing
