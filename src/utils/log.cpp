// The logger writes each message with one write(2) on standard error, so that
// lines of different tasks never mix; the colour sequences go unbuffered to
// standard output, so each reaches the terminal before the line it colours.
#include "utils/log.h"

#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include "utils/lock.h"
#include "utils/no_destructor.h"

namespace velto::utils {

int verbose = 0;

namespace {

std::atomic<Prefix> prefixSetting{Prefix::kNone};
std::atomic<ExitHook> exitHook{nullptr};

// Tasks may still log while the process ends.
NoDestructor<Mutex> logLock;

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a failed write changes nothing
    text.remove_prefix(static_cast<size_t>(n));
  }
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
  // Lines typed into a velto that is ending were meant for it, not for the
  // shell that reads the terminal next. Only a process in the terminal's
  // foreground may discard them: for one in the background the terminal
  // would stop it instead, and what is typed there is not its input anyway.
  if (::tcgetpgrp(STDIN_FILENO) == ::getpgrp()) ::tcflush(STDIN_FILENO, TCIFLUSH);
  ::_exit(static_cast<int>(status));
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

void LogMessage(std::string_view message) {
  std::string line;
  if (GetPrefix() == Prefix::kTimeOfDay) line = timeOfDay();
  line += message;
  if (line.empty() || line.back() != '\n') line += '\n';
  MutexLock hold(*logLock);
  writeAll(STDERR_FILENO, line);
}

void Println(std::initializer_list<Operand> operands) {
  LogMessage(joinPrintln(operands));
}

void PrintForm(std::initializer_list<Operand> operands) {
  std::string message;
  const Operand* previous = nullptr;
  for (const Operand& operand : operands) {
    if (previous != nullptr && !previous->isText && !operand.isText) message += ' ';
    message += operand.text;
    previous = &operand;
  }
  LogMessage(message);
}

void Printf(std::string_view format, std::initializer_list<Operand> operands) {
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
}

void Fatal(std::initializer_list<Operand> operands) {
  LogMessage(joinPrintln(operands));
  Exit(ExitStatus::kFailure);
}

void WriteOut(std::string_view text) {
  writeAll(STDOUT_FILENO, text);
}

void Err(const Error& err, bool critical) {
  WriteOut("\x1b[31m");
  if (err) {
    Println({"Error:", err});
    if (critical) {
      // The reset first, so that the shell the user returns to is not red.
      WriteOut("\x1b[0m");
      Exit(ExitStatus::kFailure);
    }
  }
  WriteOut("\x1b[0m");
}

void Print(std::string_view v, int level) {
  WriteOut("\x1b[33m");
  SetPrefix(Prefix::kTimeOfDay);
  if (level <= verbose) PrintForm({"System: ", v});
  WriteOut("\x1b[0m");
}

}  // namespace velto::utils
