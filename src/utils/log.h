// Console reporting: the process-wide logger on standard error, the colour
// sequences on standard output around its lines, Err and Print.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

#include "utils/error.h"
#include "utils/screen.h"

namespace velto::utils {

// ---- The logger (standard error) ------------------------------------------

enum class Prefix { kNone, kTimeOfDay };
// The process-wide prefix setting; atomic, changed by any task at any time.
void SetPrefix(Prefix prefix);
Prefix GetPrefix();
// Sets the prefix to none, then to the time of day when `time` is set.
void ResetPrefix(bool time);

// One operand of a log form: texts stay texts, integers become decimal,
// errors become their message.
struct Operand {
  Operand(std::string_view value) : text(value), isText(true) {}
  Operand(const char* value) : text(value), isText(true) {}
  Operand(const std::string& value) : text(value), isText(true) {}
  Operand(const Error& err) : text(err.Message()), isText(false) {}
  template <typename Int, typename = std::enable_if_t<std::is_integral_v<Int>>>
  Operand(Int value) : text(std::to_string(value)), isText(false) {}

  std::string text;
  bool isText;
};

// Writes one message in one write, in the screen's order, prefix first,
// adding a final newline when the message lacks one.
void LogMessage(std::string_view message);
// The message as LogMessage writes it: the prefix, and a final newline.
std::string LogLine(std::string_view message);

// Each form below returns the message it logged, without the prefix, for
// the transcript (utils/transcript.h) to keep as it reads.
// println: operands joined by single spaces, then a newline (always).
std::string Println(std::initializer_list<Operand> operands);
// print: operands joined, with a space only between two non-text neighbours.
std::string PrintForm(std::initializer_list<Operand> operands);
// printf: `format` with each %v replaced by the next operand's text.
std::string Printf(std::string_view format, std::initializer_list<Operand> operands);
// fatal: the println message, then the process ends with status 1.
[[noreturn]] void Fatal(std::initializer_list<Operand> operands);

// ---- Reporting ------------------------------------------------------------

// The verbosity level; written only by Format, before any task starts.
extern int verbose;

// Reports `err` in red when present; with `critical` the process then ends,
// the colour reset, with status 1.
void Err(const Error& err, bool critical);
// Reports "System: " and `v` in yellow when `level` is not above `verbose`;
// switches the logger's prefix to the time of day on every call. Returns
// the line as it reads, shown or not.
std::string Print(std::string_view v, int level);

}  // namespace velto::utils
