// The logger writes each message with one write(2) on standard error, so that
// lines of different tasks never mix; the colour sequences go unbuffered to
// standard output, so each reaches the terminal before the line it colours.
#include "utils/log.h"

#include <atomic>
#include <cstdio>
#include <ctime>

#include "utils/ansi.h"
#include "utils/process_end.h"

namespace velto::utils {

int verbose = 0;

namespace {

std::atomic<Prefix> prefixSetting{Prefix::kNone};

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
