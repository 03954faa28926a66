// Console reporting: the process-wide logger on standard error, the colour
// sequences on standard output around its lines, Err and Print, and the one
// way the process ends.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

#include "utils/error.h"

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

// Writes one message in one write under the logger's lock, prefix first,
// adding a final newline when the message lacks one.
void LogMessage(std::string_view message);

// println: operands joined by single spaces, then a newline (always).
void Println(std::initializer_list<Operand> operands);
// print: operands joined, with a space only between two non-text neighbours.
void PrintForm(std::initializer_list<Operand> operands);
// printf: `format` with each %v replaced by the next operand's text.
void Printf(std::string_view format, std::initializer_list<Operand> operands);
// fatal: the println message, then the process ends with status 1.
[[noreturn]] void Fatal(std::initializer_list<Operand> operands);

// Makes SIGINT, SIGTERM and SIGHUP end the process as they would any tool,
// the colour reset and typed-ahead input discarded first: blocks them and
// leaves them to a thread of their own. Called before any other thread starts.
void EndOnSignals();

// ---- Standard output: the screen --------------------------------------------

// Writes `text` (lines, cursor movement) to standard output at once,
// unbuffered; the outcome is ignored.
void WriteOut(std::string_view text);
// Writes a colour sequence, or nothing when colour is off (utils/ansi.h).
void WriteColour(std::string_view sgr);

// The redraw of a typed line erases the rows above the cursor that hold its
// echo and the blank row velto left above that, but never a row that velto
// printed. What reached the screen since the last redraw tells which rows
// those are; where that cannot be known, the echo is left standing.
//
// Writes one shown entry whole, in one hold of the screen, so that no other
// write lands between its move to the row above the typing line and its
// text; after a logged line, which stands on that row, it first opens a row
// of its own. The entry leaves a blank row above the cursor.
void WriteShown(std::string_view entry);
// Erases, row by row from the cursor up, the rows the redraw may erase: 2
// (the echo and velto's blank row above it) when nothing reached the screen
// since the last redraw, 1 (the echo's row, or the blank row the display
// left) after shown entries only, none after anything else; then writes
// `drawn` and counts anew.
void WriteRedraw(std::string_view drawn);
// Called as an input task begins to read: unless a typed line already waits
// (its echo then stands above what velto printed), the next echo comes after
// everything on the screen so far.
void ReadingStarts();

// ---- Reporting ------------------------------------------------------------

// The verbosity level; written only by Format, before any task starts.
extern int verbose;

// Reports `err` in red when present; with `critical` the process then ends,
// the colour reset, with status 1.
void Err(const Error& err, bool critical);
// Reports "System: " and `v` in yellow when `level` is not above `verbose`;
// switches the logger's prefix to the time of day on every call.
void Print(std::string_view v, int level);

}  // namespace velto::utils
