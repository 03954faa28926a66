// Console reporting and text helpers. The logger writes each message with one
// write(2) on standard error so that lines of different tasks never mix.
#include "utils/utils.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

namespace velto::utils {

int verbose = 0;

namespace {

std::atomic<Prefix> prefixSetting{Prefix::kNone};

// Never destroyed: tasks may still log while the process ends.
std::mutex& logLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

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

Error SystemError(std::string_view context, std::string_view call, int errnum) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not be in `buffer`.
  std::string description = strerror_r(errnum, buffer, sizeof buffer);
  if (!description.empty() && description[0] >= 'A' && description[0] <= 'Z') {
    description[0] = static_cast<char>(description[0] - 'A' + 'a');
  }
  std::string message(context);
  message += ": ";
  message += call;
  message += ": ";
  message += description;
  return Error(std::move(message));
}

void Exit(int status) {
  std::fflush(nullptr);
  ::_exit(status);
}

void SetPrefix(Prefix prefix) { prefixSetting.store(prefix); }
Prefix GetPrefix() { return prefixSetting.load(); }

void ResetPrefix(bool time) {
  SetPrefix(Prefix::kNone);
  if (time) SetPrefix(Prefix::kTimeOfDay);
}

void LogMessage(std::string_view message) {
  std::string line;
  if (GetPrefix() == Prefix::kTimeOfDay) line = timeOfDay();
  line += message;
  if (line.empty() || line.back() != '\n') line += '\n';
  std::lock_guard<std::mutex> hold(logLock());
  writeAll(STDERR_FILENO, line);
}

void Println(std::initializer_list<Operand> operands) { LogMessage(joinPrintln(operands)); }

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
      message += next != operands.end() ? (next++)->text : std::string("%!v(MISSING)");
      ++i;
    } else {
      message += format[i];
    }
  }
  LogMessage(message);
}

void Fatal(std::initializer_list<Operand> operands) {
  LogMessage(joinPrintln(operands));
  Exit(1);
}

void WriteOut(std::string_view text) { writeAll(STDOUT_FILENO, text); }

void Err(const Error& err, bool critical) {
  WriteOut("\x1b[31m");
  if (err) {
    Println({"Error:", err});
    if (critical) Exit(0);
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
