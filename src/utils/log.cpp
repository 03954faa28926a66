// The logger writes each message with one write(2) on standard error, so that
// lines of different tasks never mix; the colour sequences go unbuffered to
// standard output, so each reaches the terminal before the line it colours.
#include "utils/log.h"

#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <new>

#include "utils/ansi.h"
#include "utils/lock.h"
#include "utils/no_destructor.h"
#include "utils/task.h"

namespace velto::utils {

int verbose = 0;

namespace {

std::atomic<Prefix> prefixSetting{Prefix::kNone};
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

std::string timeOfDay() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d ", local.tm_hour, local.tm_min,
                local.tm_sec);
  return buffer;
}

std::string joinPrint(std::initializer_list<Operand> operands) {
  std::string message;
  const Operand* previous = nullptr;
  for (const Operand& operand : operands) {
    if (previous != nullptr && !previous->isText && !operand.isText) message += ' ';
    message += operand.text;
    previous = &operand;
  }
  return message;
}

std::string joinPrintln(std::initializer_list<Operand> operands) {
  std::string message;
  bool first = true;
  for (const Operand& operand : operands) {
    if (!first) message += ' ';
    message += operand.text;
    first = false;
  }
  message += '\n';
  return message;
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

void SetPrefix(Prefix prefix) {
  prefixSetting.store(prefix);
}
Prefix GetPrefix() {
  return prefixSetting.load();
}

void ResetPrefix(bool time) {
  SetPrefix(Prefix::kNone);
  if (time) SetPrefix(Prefix::kTimeOfDay);
}

std::string LogLine(std::string_view message) {
  std::string line;
  if (GetPrefix() == Prefix::kTimeOfDay) line = timeOfDay();
  line += message;
  if (line.empty() || line.back() != '\n') line += '\n';
  return line;
}

void LogMessage(std::string_view message) {
  WriteLogged(LogLine(message));
}

std::string Println(std::initializer_list<Operand> operands) {
  std::string message = joinPrintln(operands);
  LogMessage(message);
  return message;
}

std::string PrintForm(std::initializer_list<Operand> operands) {
  std::string message = joinPrint(operands);
  LogMessage(message);
  return message;
}

std::string Printf(std::string_view format, std::initializer_list<Operand> operands) {
  std::string message;
  auto next = operands.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 'v') {
      ++i;
      if (next == operands.end()) {
        message += "%v";  // an operand short: keep the verb visible
      } else {
        message += (next++)->text;
      }
    } else {
      message += format[i];
    }
  }
  LogMessage(message);
  return message;
}

void Fatal(std::initializer_list<Operand> operands) {
  LogMessage(joinPrintln(operands));
  Exit(ExitStatus::kFailure);
}

void EndOnSignals() {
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
  if (sigisemptyset(&signals)) return;
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  Error err = StartTask([signals] { onSignals(signals); });
  if (err) {
    // Without the thread the signals keep their default action: velto
    // ends by them at once, only without resetting the colour.
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    Err(err, false);
  }
}

// Each report goes out as one request: its colour pair and its line, so
// that no other write lands inside it.
void Err(const Error& err, bool critical) {
  if (!err) {
    WriteReport(kRed, "");
    return;
  }
  WriteReport(kRed, LogLine(joinPrintln({"Error:", err})));
  // The reset went out with the line, so the shell the user returns to is
  // not red.
  if (critical) Exit(ExitStatus::kFailure);
}

std::string Print(std::string_view v, int level) {
  SetPrefix(Prefix::kTimeOfDay);
  std::string line = "System: ";
  line += v;
  WriteReport(kYellow, level <= verbose ? LogLine(line) : "");
  return line;
}

}  // namespace velto::utils
