// velto in real terminals: a tmux server of the test's own, whose sessions
// run velto and whose panes the test types into and reads back.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "harness.h"

namespace velto::testing {

// Why a terminal test cannot run here, or "" when tmux is at hand.
std::string WhyNoTmux();

// A tmux server on a socket in `dir`, killed with whatever runs in it when
// the test ends, also when it fails.
class TmuxServer {
 public:
  explicit TmuxServer(const TempDir& dir);
  ~TmuxServer();
  TmuxServer(const TmuxServer&) = delete;
  TmuxServer& operator=(const TmuxServer&) = delete;

  // Runs one tmux command on this server; its standard output.
  std::string Run(std::vector<std::string> args) const;

  // A session of 100 by 20 cells running `command` (its words go to tmux one
  // by one, so it runs them without a shell).
  void Start(const std::string& session, const std::vector<std::string>& command);
  // The same, `width` cells wide.
  void Start(const std::string& session, const std::vector<std::string>& command, int width);
  // Types `text` and presses Enter.
  void Type(const std::string& session, const std::string& text) const;
  // Types `text` as it is, without Enter.
  void Keys(const std::string& session, const std::string& text) const;
  // Presses keys by their tmux names ("Left", "BSpace", "C-u", "Enter").
  void Press(const std::string& session, const std::vector<std::string>& keys) const;
  // Pastes `text` as a terminal pastes, marked as a paste.
  void Paste(const std::string& session, const std::string& text) const;
  // Makes the session's window `width` cells wide.
  void Resize(const std::string& session, int width) const;

  // The rows of a session's screen, with their colours.
  std::vector<std::string> Rows(const std::string& session) const;
  // The rows that scrolled away and then the screen's, as plain text.
  std::vector<std::string> History(const std::string& session) const;
  int CursorRow(const std::string& session) const;

  // Polls until some row holds `text`; its index, or -1 on timeout.
  int WaitRow(const std::string& session, const std::string& text,
              std::chrono::milliseconds timeout = 20s) const;
  // Polls until the screen and its history hold `text` `count` times.
  bool WaitCount(const std::string& session, const std::string& text, size_t count,
                 std::chrono::milliseconds timeout = 20s) const;

 private:
  std::string socket_;
  std::vector<std::string> sessions_;
};

}  // namespace velto::testing
