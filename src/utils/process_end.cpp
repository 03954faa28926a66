// The process ends by _exit, from Exit or from the signal thread, both
// restoring the terminal through the screen first.
#include "utils/process_end.h"

#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <new>
#include <string_view>

#include "utils/log.h"
#include "utils/screen.h"
#include "utils/task.h"

namespace velto::utils {

namespace {

std::atomic<ExitHook> exitHook{nullptr};

// Lines typed into a velto that is ending were meant for it, not for the
// shell that reads the terminal next. Only a process in the terminal's
// foreground may discard them: for one in the background the terminal
// would stop it instead, and what is typed there is not its input anyway.
void discardTypedAhead() {
  if (::tcgetpgrp(STDIN_FILENO) == ::getpgrp()) ::tcflush(STDIN_FILENO, TCIFLUSH);
}

constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The end signals that this process may receive: one that its starter
// ignored (nohup, a shell's background job) stays ignored, as it would for
// any tool, since a blocked signal is waited for even when ignored.
sigset_t endSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal : kEndSignals) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    sigaddset(&signals, signal);
  }
  return signals;
}

// Ctrl-Z: the terminal as found, then the stop the key asked for, by the
// signal's own default action. The thread goes on here once continued.
void stopBySignal() {
  ScreenStops();
  std::signal(SIGTSTP, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, SIGTSTP);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(SIGTSTP);
  pthread_sigmask(SIG_BLOCK, &only, nullptr);
}

// Waits for the signals, which every other thread keeps blocked: here a
// signal is an ordinary event, and the end may use any call.
[[noreturn]] void onSignals(sigset_t signals) {
  int signal = 0;
  while (true) {
    if (sigwait(&signals, &signal) != 0) continue;
    if (signal == SIGTSTP) {
      stopBySignal();
    } else if (signal == SIGCONT) {
      ScreenContinues();
    } else if (signal == SIGWINCH) {
      ScreenResized();
    } else {
      break;
    }
  }
  ScreenEnds(true);
  discardTypedAhead();
  // The signal's own default action ends the process, so the shell sees it
  // ended by that signal.
  std::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);  // not reached: the default action of each ends the process
}

}  // namespace

void Exit(ExitStatus status) {
  std::fflush(nullptr);
  if (ExitHook hook = exitHook.load()) hook(static_cast<int>(status));
  ScreenEnds(false);
  discardTypedAhead();
  ::_exit(static_cast<int>(status));
}

void ExitOutOfMemory() {
  try {
    Err(Error("out of memory"), true);
  } catch (const std::bad_alloc&) {
    // The colour, if it came out, is reset by Exit. One write of a fixed
    // line, as nothing may be allocated for it; a failed write changes nothing.
    constexpr std::string_view kLine = "Error: out of memory\n";
    if (::write(STDERR_FILENO, kLine.data(), kLine.size()) < 0) Exit(ExitStatus::kFailure);
  }
  Exit(ExitStatus::kFailure);
}

void SetExitHook(ExitHook hook) {
  exitHook.store(hook);
}

Error EndOnSignals() {
  sigset_t signals = endSignals();
  if (WillEditLine()) {
    // Ctrl-Z stays as the starter left it: a shell without job control
    // ignores it, and so does velto then.
    struct sigaction stop {};
    if (::sigaction(SIGTSTP, nullptr, &stop) == 0 && stop.sa_handler != SIG_IGN) {
      sigaddset(&signals, SIGTSTP);
    }
    sigaddset(&signals, SIGCONT);
    sigaddset(&signals, SIGWINCH);
  }
  if (sigisemptyset(&signals)) return Error();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  Error err = StartTask([signals] { onSignals(signals); });
  // Without the thread the signals keep their default action.
  if (err) pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
  return err;
}

}  // namespace velto::utils
