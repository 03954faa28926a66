// Console reporting: the process-wide logger on standard error, the colour
// sequences on standard output around its lines, Err and Print, and the one
// way the process ends.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

#include "utils/error.h"
#include "utils/screen.h"

namespace velto::utils {

// ---- Process end ----------------------------------------------------------

// Every end of the process goes through here: flush, reset a colour left set
// on standard output, discard what was typed on a foreground terminal but
// not read yet, then _exit, so that no static destructor runs while other
// tasks still use what it would destroy.
// The statuses a velto ends with: a failure is any end a script should not
// take for success.
enum class ExitStatus { kOk = 0, kFailure = 1 };
[[noreturn]] void Exit(ExitStatus status);
// Ends the process after an allocation failed where nothing narrower could
// end: "Error: out of memory" as Err writes it, and status 1; the line goes
// out even when its making finds no memory.
[[noreturn]] void ExitOutOfMemory();
// Replaces what Exit does after flushing, for fuzzing and tests that must get
// control back (a hook that throws); the hook must not return. It is given
// the status as the process would end with it.
using ExitHook = void (*)(int status);
void SetExitHook(ExitHook hook);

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

// Makes SIGINT, SIGTERM and SIGHUP end the process as they would any tool,
// the terminal restored and typed-ahead input discarded first, and, where
// velto will edit the typing line, lets Ctrl-Z stop it with the terminal as
// found and a resize redraw the line: blocks these signals and leaves them
// to a thread of their own. Called before any other thread starts.
void EndOnSignals();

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
