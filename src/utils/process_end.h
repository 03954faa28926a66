// The one way the process ends, and the signals that end it.
#pragma once

#include "utils/error.h"

namespace velto::utils {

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

// Makes SIGINT, SIGTERM and SIGHUP end the process as they would any tool,
// the terminal restored and typed-ahead input discarded first, and, where
// velto will edit the typing line, lets Ctrl-Z stop it with the terminal as
// found and a resize redraw the line: blocks these signals and leaves them
// to a thread of their own. Called before any other thread starts. When
// that thread cannot start, the signals keep their default action (velto
// then ends by them at once, only without resetting the colour) and the
// error is returned for the caller to report.
[[nodiscard]] Error EndOnSignals();

}  // namespace velto::utils
