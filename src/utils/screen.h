// The terminal's one owner: what velto draws on standard output and the
// logger's lines on standard error go out through here, in the order asked,
// written by one writer task so that no task that touches a connection ever
// waits on the terminal. When standard input and output are both terminals,
// velto also edits the typing line itself: the terminal's mode, its width,
// bracketed paste, the line being typed, and the restore on every end.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velto::utils {

// ---- Set-up and ends --------------------------------------------------------

// Starts the writer task: from then on every screen write is handed to it
// through a bounded queue. Before, each is written by the task that asks.
void StartScreenWriter();
// Whether standard input and output are both terminals, so that velto will
// edit the typing line (and wants the terminal's job-control signals).
bool WillEditLine();
// Takes the typing line over when WillEditLine() holds and velto runs in the
// terminal's foreground: the mode (no canonical lines, no echo, the signal
// keys kept), bracketed paste, and the task that reads the keys.
void StartTypingLine();
// Whether velto edits the typing line.
bool EditingLine();
// Whether standard output stopped taking what velto draws: the writer has
// been inside one write for longer than a moving screen takes.
bool ScreenBlocked();

// The end of the process: writes what waits (as long as the screen still
// takes it), then leaves the terminal as it was found, below everything
// shown, with its colour reset when one was left set (always, with
// `resetColour`).
void ScreenEnds(bool resetColour);
// Ctrl-Z: the terminal as it was found, before the process stops.
void ScreenStops();
// After a stop, or any continue: the typing line's mode again and the line
// redrawn, once velto is in the foreground.
void ScreenContinues();
// The terminal's size changed: the typing line is drawn anew for it.
void ScreenResized();

// ---- Writes -------------------------------------------------------------------

// Writes `text` (lines, cursor movement) to standard output. On the typing
// line of velto's own, complete rows go above the line and a last row
// without its end becomes the line's prompt (a question waiting for its
// answer).
void WriteOut(std::string_view text);
// A mode's own screen set-up; a typing line of velto's own needs none.
void WriteSetUp(std::string_view text);
// Writes a colour sequence, or nothing when colour is off (utils/ansi.h).
void WriteColour(std::string_view sgr);
// One line of the logger, prefix and newline included, on standard error.
void WriteLogged(std::string_view line);
// A report: the colour `sgr`, the logger's `line` (none when empty) and the
// reset, handed on as one request, so that nothing lands inside it and
// each of its colour pairs is one write.
void WriteReport(std::string_view sgr, std::string_view line);

// A received entry: `colours` (as they go out) and then `text`, drawn above
// the typing line.
void WriteEntry(std::string_view colours, std::string_view text);
// The own typed `message` in white, once, above the typing line; the colour
// `endColour` is left set after it.
void WriteTyped(std::string_view message, std::string_view endColour);

// Where the terminal echoes (input or output not a terminal), a typed line's
// redraw erases its echo and velto's blank row above it, never a row velto
// printed; what reached the screen since the last redraw tells which.
//
// One shown entry whole, so that nothing lands between its move to the row
// above and its text; it leaves a blank row above the cursor.
void WriteShown(std::string_view entry);
// Erases the rows the redraw may (2 after nothing, 1 after shown entries
// only, none after anything else), writes `drawn` and counts anew.
void WriteRedraw(std::string_view drawn);
// Called as an input task begins to read: unless a typed line already waits
// (its echo then stands above what velto printed), the next echo comes after
// everything on the screen so far.
void ReadingStarts();

// ---- Reading the typing line -------------------------------------------------

struct TypedLine {
  std::string text;   // with its "\n"
  bool last = false;  // the end of input: nothing more comes
  bool cut = false;   // `text` is the first `bound` bytes of a longer line
};
// The next line entered on the typing line, for whichever task asks first;
// each line goes to exactly one.
TypedLine ReadTypedLine(size_t bound);

}  // namespace velto::utils
