// Every screen write is decided under one lock, in the order asked, from what
// the screen is known to hold; its bytes then go to one writer task through a
// bounded queue. The writer alone may block on a terminal that stopped
// reading: what waits for it are only the display and the keyboard, while
// log lines past the bound are counted and dropped.
#include "utils/screen.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "utils/ansi.h"
#include "utils/line_editor.h"
#include "utils/lock.h"
#include "utils/log.h"
#include "utils/no_destructor.h"
#include "utils/task.h"

namespace velto::utils {

namespace {

// Beyond this many waiting writes, or bytes, what is drawn waits for room,
// and log lines are dropped while the terminal does not take them.
constexpr size_t kQueueBound = 256;
constexpr size_t kQueueBytes = 64 << 10;
// How long a write may last before the screen counts as stopped: well past
// what a busy machine keeps a moving writer waiting for its turn.
constexpr std::chrono::milliseconds kStuck(500);
// How long an end waits for a writer that moves no further.
constexpr std::chrono::milliseconds kEndPatience(500);
constexpr size_t kKeyRead = 4096;

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a failed write changes nothing
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// Whether a write to `fd` would not block: an end must not wait on a reader
// that has stopped reading (a pipe nobody drains, a terminal stopped with its
// buffer full).
bool writable(int fd) {
  pollfd ready{fd, POLLOUT, 0};
  return ::poll(&ready, 1, 0) == 1 && (ready.revents & POLLOUT) != 0;
}

// What reached the screen since the last redraw of a typed line, from the
// least to the most that the redraw must leave standing.
enum class Since { kNothing, kEntriesOnly, kPrinted };

// One write: its descriptor and bytes.
struct Piece {
  int fd;
  std::string bytes;
};
// What one request writes, in order; it goes out whole or not at all.
using Item = std::vector<Piece>;

// A line entered on the typing line, waiting for a task to take it.
struct Entered {
  std::string text;
  bool shown;          // already drawn above the line (an answer to a prompt)
  bool drawn = false;  // drawn on the typing line as waiting
};

struct Screen {
  Mutex lock;
  std::condition_variable room;     // the queue has room, or the end came
  std::condition_variable work;     // the queue has something for the writer
  std::condition_variable written;  // the writer finished a round
  std::condition_variable entered;  // a line was entered, or the input ended

  // ---- The writer and its queue.
  bool writer GUARDED_BY(lock) = false;
  std::deque<Item> queue GUARDED_BY(lock);
  size_t queuedBytes GUARDED_BY(lock) = 0;
  bool writing GUARDED_BY(lock) = false;
  // When the writer last moved: began its round, or finished a write in it.
  std::chrono::steady_clock::time_point lastMoved GUARDED_BY(lock);
  uint64_t rounds GUARDED_BY(lock) = 0;
  uint64_t dropped GUARDED_BY(lock) = 0;
  bool ending GUARDED_BY(lock) = false;

  // ---- What the screen holds, as the writes asked so far leave it.
  Since since GUARDED_BY(lock) = Since::kNothing;
  // The row above the cursor holds the last logged line.
  bool lineAbove GUARDED_BY(lock) = false;
  // The last colour sequence, so that an end resets a colour left set.
  std::string colour GUARDED_BY(lock);

  // ---- The typing line of velto's own.
  bool editing GUARDED_BY(lock) = false;
  bool stopped GUARDED_BY(lock) = false;  // the terminal is as found
  bool drawn GUARDED_BY(lock) = false;    // the typing line stands on the screen
  bool logsOnTerminal GUARDED_BY(lock) = false;
  termios found GUARDED_BY(lock){};
  termios editingMode GUARDED_BY(lock){};
  LineEditor editor GUARDED_BY(lock);
  std::string prompt GUARDED_BY(lock);
  int width GUARDED_BY(lock) = 80;
  // Of the typing line's rows, counted from the first: the cursor's, and
  // the last drawn.
  int cursorRow GUARDED_BY(lock) = 0;
  int lastRow GUARDED_BY(lock) = 0;
  std::deque<Entered> lines GUARDED_BY(lock);
  int readersWaiting GUARDED_BY(lock) = 0;
  bool inputEnded GUARDED_BY(lock) = false;
  int wake[2] = {-1, -1};  // written to make the key task look at the state again
};
NoDestructor<Screen> screen;

bool colourLeft(const Screen& s) REQUIRES(s.lock) {
  return !s.colour.empty() && s.colour != kResetColour;
}

// Notes the colour that `text`, on its way to standard output, leaves set.
void noteColour(Screen& s, std::string_view text) REQUIRES(s.lock) {
  for (size_t end = text.rfind('m'); end != std::string_view::npos && end >= 2;
       end = text.rfind('m', end - 1)) {
    size_t start = text.rfind(kControlIntroducer, end);
    if (start == std::string_view::npos) return;
    std::string_view parameters = text.substr(start + 2, end - start - 2);
    if (parameters.find_first_not_of("0123456789;") == std::string_view::npos) {
      s.colour = std::string(text.substr(start, end + 1 - start));
      return;
    }
  }
}

// How a request meets a full queue: a line is dropped (and counted), a
// colour dropped, what the display and the keyboard draw waits for room.
enum class Full { kDrop, kSkip, kWait };

// Whether a request may go on; waits for room when it must. Nothing is
// queued once the end has begun.
bool haveRoom(Screen& s, MutexLock& hold, Full full) REQUIRES(s.lock) {
  while (true) {
    if (s.ending) return false;
    if (!s.writer || (s.queue.size() < kQueueBound && s.queuedBytes < kQueueBytes)) return true;
    if (full != Full::kWait) {
      // A writer that still moves takes the line soon: only a screen that
      // stopped taking its writes loses lines.
      if (!s.writing || std::chrono::steady_clock::now() - s.lastMoved < kStuck) return true;
      if (full == Full::kDrop) ++s.dropped;
      return false;
    }
    hold.Wait(s.room);
  }
}

// Hands `item` to the writer, or writes it here while there is none.
void push(Screen& s, Item item) REQUIRES(s.lock) {
  for (const Piece& piece : item) {
    if (piece.fd == STDOUT_FILENO) noteColour(s, piece.bytes);
  }
  if (!s.writer) {
    for (const Piece& piece : item) writeAll(piece.fd, piece.bytes);
    return;
  }
  for (const Piece& piece : item) s.queuedBytes += piece.bytes.size();
  s.queue.push_back(std::move(item));
  s.work.notify_one();
}

// ---- The typing line ----------------------------------------------------------

// Whether the typing line is drawn by velto now.
bool drawing(const Screen& s) REQUIRES(s.lock) {
  return s.editing && !s.stopped;
}

// The entered lines that wait with nobody to take them at once.
std::vector<std::string> waitingLines(Screen& s) REQUIRES(s.lock) {
  std::vector<std::string> rows;
  int takenAtOnce = s.readersWaiting;
  for (Entered& line : s.lines) {
    if (line.shown) continue;
    if (takenAtOnce > 0) {
      --takenAtOnce;
      continue;
    }
    std::string row = line.text;
    if (!row.empty() && row.back() == '\n') row.pop_back();
    rows.push_back(std::move(row));
    line.drawn = true;
  }
  return rows;
}

// Back to the first column of the typing line's first row, with the line
// erased: where what goes above it is written. Row by row, since some
// terminals keep a screen erased from its top left corner as history.
std::string hideLine(Screen& s) REQUIRES(s.lock) {
  if (!s.drawn) return "";
  std::string bytes;
  if (s.lastRow > s.cursorRow) bytes += CursorDown(s.lastRow - s.cursorRow);
  for (int row = s.lastRow; row >= 0; --row) {
    bytes += "\r";
    bytes += kEraseLine;
    if (row > 0) bytes += kUpOne;
  }
  s.drawn = false;
  s.cursorRow = 0;
  s.lastRow = 0;
  return bytes;
}

// The typing line from the first column of the cursor's row, in the default
// colour; the colour left set before is set again after it.
std::string drawLine(Screen& s) REQUIRES(s.lock) {
  std::string bytes;
  bool coloured = colourLeft(s);
  if (coloured) bytes += kResetColour;
  LineEditor::Drawn line = s.editor.Draw(waitingLines(s), s.prompt, s.width);
  bytes += line.bytes;
  if (coloured) bytes += s.colour;
  s.cursorRow = line.cursorRow;
  s.lastRow = line.lastRow;
  s.drawn = true;
  return bytes;
}

// `rows` (whole rows, each with its "\n") drawn above the typing line, which
// is then drawn again below them.
Item above(Screen& s, std::string_view rows) REQUIRES(s.lock) {
  std::string bytes = hideLine(s);
  bytes += rows;
  bytes += drawLine(s);
  return {{STDOUT_FILENO, std::move(bytes)}};
}

// A logger's `line` on standard error, with `before` and `after` on
// standard output around it; on a terminal whose typing line velto draws,
// the line is hidden before them all and drawn again after.
void pushLine(Screen& s, std::string before, std::string_view line, std::string after)
    REQUIRES(s.lock) {
  Item item;
  bool around = drawing(s) && s.logsOnTerminal;
  if (around) before.insert(0, hideLine(s));
  if (!before.empty()) item.push_back({STDOUT_FILENO, std::move(before)});
  item.push_back({STDERR_FILENO, std::string(line)});
  if (around) after += drawLine(s);
  if (!after.empty()) item.push_back({STDOUT_FILENO, std::move(after)});
  push(s, std::move(item));
  s.since = Since::kPrinted;
  s.lineAbove = true;
}

// `text` ending with exactly one line end, however many it had.
std::string oneRowEnd(std::string_view text) {
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  std::string row(text);
  row += '\n';
  return row;
}

int terminalWidth() {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

bool inForeground() {
  return ::tcgetpgrp(STDIN_FILENO) == ::getpgrp();
}

void wakeKeys(const Screen& s) {
  char byte = 0;
  if (s.wake[1] >= 0) static_cast<void>(::write(s.wake[1], &byte, 1));
}

// What a run of keys asked, drawn in one write.
void takeKeys(Screen& s, std::string_view keys) REQUIRES(s.lock) {
  std::string rows;
  bool clear = false;
  for (LineEditor::Event& event : s.editor.Feed(keys)) {
    switch (event.kind) {
      case LineEditor::Event::kEnter: {
        // An answer to a prompt stands on the screen with its question.
        bool shown = !s.prompt.empty();
        if (shown) rows += s.prompt + event.line + "\n";
        s.prompt.clear();
        s.lines.push_back({event.line + "\n", shown});
        s.entered.notify_one();
        break;
      }
      case LineEditor::Event::kEnd:
        s.inputEnded = true;
        s.entered.notify_all();
        break;
      case LineEditor::Event::kClear:
        clear = true;
        rows.clear();
        break;
    }
  }
  std::string bytes = hideLine(s);
  if (clear) bytes += kClearScreen;
  bytes += rows;
  bytes += drawLine(s);
  push(s, {{STDOUT_FILENO, std::move(bytes)}});
}

// Reads the keys as they come, drawing each change at once. Sleeps in poll
// while nothing is typed; the wake-up descriptor makes it look again when the
// terminal stopped or came back.
[[noreturn]] void keyTask() {
  Screen& s = *screen;
  char buffer[kKeyRead];
  while (true) {
    bool listen;
    {
      MutexLock hold(s.lock);
      listen = !s.stopped && !s.inputEnded && !s.ending;
    }
    // Not listening, the keyboard is left out (a hung-up terminal would
    // wake poll at once, again and again).
    pollfd ready[2] = {{listen ? STDIN_FILENO : -1, POLLIN, 0}, {s.wake[0], POLLIN, 0}};
    if (::poll(ready, 2, -1) < 0) continue;
    if ((ready[1].revents & POLLIN) != 0) {
      char drain[64];
      static_cast<void>(::read(s.wake[0], drain, sizeof drain));
    }
    if (!listen || ready[0].revents == 0) continue;
    ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    MutexLock hold(s.lock);
    if (n <= 0) {
      // The terminal went away: the end of input, as for a pipe.
      s.inputEnded = true;
      s.entered.notify_all();
      continue;
    }
    if (!haveRoom(s, hold, Full::kWait)) continue;
    takeKeys(s, std::string_view(buffer, static_cast<size_t>(n)));
  }
}

// ---- The writer -----------------------------------------------------------------

// Writes what the queue holds, joining neighbouring writes to one descriptor
// into one write; the bytes stay as asked.
[[noreturn]] void writerTask() {
  Screen& s = *screen;
  std::vector<Piece> round;
  while (true) {
    {
      MutexLock hold(s.lock);
      while (s.queue.empty()) hold.Wait(s.work);
      round.clear();
      for (Item& item : s.queue) {
        for (Piece& piece : item) {
          if (!round.empty() && round.back().fd == piece.fd) {
            round.back().bytes += piece.bytes;
          } else {
            round.push_back(std::move(piece));
          }
        }
      }
      s.queue.clear();
      s.queuedBytes = 0;
      s.writing = true;
      s.lastMoved = std::chrono::steady_clock::now();
      s.room.notify_all();
    }
    for (const Piece& piece : round) {
      writeAll(piece.fd, piece.bytes);
      MutexLock hold(s.lock);
      s.lastMoved = std::chrono::steady_clock::now();
    }
    MutexLock hold(s.lock);
    s.writing = false;
    ++s.rounds;
    // The screen moves again: one line says what it missed meanwhile.
    if (s.dropped != 0 && !s.ending) {
      std::string line = LogLine("Screen behind, lines dropped: " + std::to_string(s.dropped));
      s.dropped = 0;
      pushLine(s, "", line, "");
    }
    s.written.notify_all();
  }
}

// Waits until the writer has written everything queued, or has moved no
// further for a while (the terminal stopped taking it).
void drain(Screen& s, MutexLock& hold) REQUIRES(s.lock) {
  uint64_t rounds = s.rounds;
  auto deadline = std::chrono::steady_clock::now() + kEndPatience;
  while (s.writer && (!s.queue.empty() || s.writing)) {
    if (!hold.WaitUntil(s.written, deadline)) {
      if (s.rounds == rounds) return;
      rounds = s.rounds;
      deadline = std::chrono::steady_clock::now() + kEndPatience;
    }
  }
}

// Whether a line typed ahead waits in the terminal unread: its echo is
// already on the screen. A terminal in line mode counts only whole lines.
bool lineTypedAhead() {
  int waiting = 0;
  return ::isatty(STDIN_FILENO) == 1 && ::ioctl(STDIN_FILENO, FIONREAD, &waiting) == 0 &&
         waiting > 0;
}

void atLeast(Since& since, Since least) {
  if (since < least) since = least;
}

}  // namespace

// ---- Set-up and ends ------------------------------------------------------------

void StartScreenWriter() {
  Screen& s = *screen;
  {
    MutexLock hold(s.lock);
    if (s.writer) return;
    s.writer = true;
  }
  if (Error err = StartTask(writerTask)) {
    MutexLock hold(s.lock);
    s.writer = false;  // each task then writes its own, as before
  }
}

bool WillEditLine() {
  return ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1;
}

void StartTypingLine() {
  Screen& s = *screen;
  if (!WillEditLine() || !inForeground()) return;
  MutexLock hold(s.lock);
  if (s.editing || ::tcgetattr(STDIN_FILENO, &s.found) != 0) return;
  if (::pipe2(s.wake, O_CLOEXEC | O_NONBLOCK) != 0) return;
  s.editingMode = s.found;
  // Keys one by one and no echo; the signal keys (and flow control) stay.
  s.editingMode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
  s.editingMode.c_cc[VMIN] = 1;
  s.editingMode.c_cc[VTIME] = 0;
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &s.editingMode) != 0) return;
  s.editing = true;
  s.logsOnTerminal = ::isatty(STDERR_FILENO) == 1;
  s.width = terminalWidth();
  if (Error err = StartTask(keyTask)) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &s.found);
    s.editing = false;
    return;
  }
  std::string bytes(kPasteOn);
  bytes += drawLine(s);
  push(s, {{STDOUT_FILENO, std::move(bytes)}});
}

bool EditingLine() {
  Screen& s = *screen;
  MutexLock hold(s.lock);
  return s.editing;
}

bool ScreenBlocked() {
  Screen& s = *screen;
  MutexLock hold(s.lock);
  return s.writer && s.writing && std::chrono::steady_clock::now() - s.lastMoved >= kStuck;
}

void ScreenEnds(bool resetColour) {
  Screen& s = *screen;
  std::string last;
  {
    MutexLock hold(s.lock);
    s.ending = true;
    s.room.notify_all();
    drain(s, hold);
    if (drawing(s)) last += hideLine(s);
    if (s.editing) {
      last += kPasteOff;
      ::tcsetattr(STDIN_FILENO, TCSANOW, &s.found);
    }
    if (resetColour || colourLeft(s)) last += Colour(kResetColour);
  }
  if (!last.empty() && writable(STDOUT_FILENO)) writeAll(STDOUT_FILENO, last);
}

void ScreenStops() {
  Screen& s = *screen;
  MutexLock hold(s.lock);
  if (!drawing(s)) return;
  std::string bytes = hideLine(s);
  bytes += kPasteOff;
  if (colourLeft(s)) bytes += kResetColour;
  push(s, {{STDOUT_FILENO, std::move(bytes)}});
  s.stopped = true;
  drain(s, hold);
  ::tcsetattr(STDIN_FILENO, TCSANOW, &s.found);
}

void ScreenContinues() {
  Screen& s = *screen;
  MutexLock hold(s.lock);
  if (!s.editing || s.ending || !inForeground()) return;
  // The shell may have set its own mode meanwhile.
  ::tcsetattr(STDIN_FILENO, TCSANOW, &s.editingMode);
  std::string bytes = hideLine(s);
  if (s.stopped && colourLeft(s)) bytes += s.colour;
  s.stopped = false;
  s.width = terminalWidth();
  bytes += kPasteOn;
  bytes += drawLine(s);
  push(s, {{STDOUT_FILENO, std::move(bytes)}});
  wakeKeys(s);
}

void ScreenResized() {
  Screen& s = *screen;
  MutexLock hold(s.lock);
  if (!drawing(s)) return;
  s.width = terminalWidth();
  // A terminal that rewraps its rows has moved the cursor as the line's
  // layout at the new width puts it.
  if (s.drawn) {
    LineEditor::Drawn now = s.editor.Draw(waitingLines(s), s.prompt, s.width);
    s.cursorRow = now.cursorRow;
    s.lastRow = now.lastRow;
  }
  push(s, above(s, ""));
}

// ---- Writes -----------------------------------------------------------------------

void WriteOut(std::string_view text) {
  Screen& s = *screen;
  MutexLock hold(s.lock);
  if (!haveRoom(s, hold, Full::kDrop)) return;
  if (drawing(s)) {
    size_t end = text.rfind('\n');
    std::string_view rows = end == std::string_view::npos ? "" : text.substr(0, end + 1);
    s.prompt = std::string(end == std::string_view::npos ? text : text.substr(end + 1));
    push(s, above(s, rows));
  } else {
    push(s, {{STDOUT_FILENO, std::string(text)}});
  }
  s.since = Since::kPrinted;
  s.lineAbove = false;
}

void WriteSetUp(std::string_view text) {
  if (!EditingLine()) WriteOut(text);
}

// A colour changes no row, but it goes out in the screen's order all the
// same, so that what an end finds left set is what the terminal got last.
void WriteColour(std::string_view sgr) {
  Screen& s = *screen;
  MutexLock hold(s.lock);
  if (Colour(sgr).empty() || !haveRoom(s, hold, Full::kSkip)) return;
  push(s, {{STDOUT_FILENO, std::string(Colour(sgr))}});
}

void WriteLogged(std::string_view line) {
  Screen& s = *screen;
  MutexLock hold(s.lock);
  if (!haveRoom(s, hold, Full::kDrop)) return;
  pushLine(s, "", line, "");
}

void WriteReport(std::string_view sgr, std::string_view line) {
  Screen& s = *screen;
  MutexLock hold(s.lock);
  if (!haveRoom(s, hold, line.empty() ? Full::kSkip : Full::kDrop)) return;
  std::string colour(Colour(sgr));
  std::string reset(Colour(kResetColour));
  if (line.empty()) {
    if (!colour.empty()) push(s, {{STDOUT_FILENO, colour + reset}});
    return;
  }
  // Reset first: the typing line below is drawn uncoloured.
  noteColour(s, reset);
  pushLine(s, std::move(colour), line, std::move(reset));
}

void WriteEntry(std::string_view colours, std::string_view text) {
  Screen& s = *screen;
  MutexLock hold(s.lock);
  if (!haveRoom(s, hold, Full::kWait)) return;
  if (drawing(s)) {
    std::string rows(colours);
    rows += oneRowEnd(text);
    // The reset before the row's end, so the line below starts uncoloured.
    rows.insert(rows.size() - 1, Colour(kResetColour));
    push(s, above(s, rows));
    return;
  }
  // To the row above the typing line, erased; the entry's own newlines then
  // leave the cursor below it, however many rows the entry took.
  std::string entry(kUpOne);
  entry += kFirstColumn;
  entry += kEraseLine;
  entry += colours;
  entry += text;
  entry += Colour(kResetColour);
  if (s.lineAbove) entry.insert(0, "\n");
  push(s, {{STDOUT_FILENO, std::move(entry)}});
  atLeast(s.since, Since::kEntriesOnly);
  s.lineAbove = false;
}

void WriteShown(std::string_view entry) {
  Screen& s = *screen;
  MutexLock hold(s.lock);
  if (!haveRoom(s, hold, Full::kWait)) return;
  std::string bytes = s.lineAbove ? "\n" : "";
  bytes += entry;
  push(s, {{STDOUT_FILENO, std::move(bytes)}});
  atLeast(s.since, Since::kEntriesOnly);
  s.lineAbove = false;
}

void WriteTyped(std::string_view message, std::string_view endColour) {
  Screen& s = *screen;
  if (!EditingLine()) {
    std::string drawn(Colour(kWhite));
    drawn += message;
    drawn += "\n";
    drawn += kDownTwo;
    drawn += Colour(endColour);
    WriteRedraw(drawn);
    return;
  }
  MutexLock hold(s.lock);
  if (!haveRoom(s, hold, Full::kWait)) return;
  std::string rows(Colour(kWhite));
  rows += oneRowEnd(message);
  rows += Colour(endColour);
  // The colour goes out before the line below is drawn, so that the line
  // knows to keep it.
  noteColour(s, rows);
  push(s, above(s, rows));
}

void WriteRedraw(std::string_view drawn) {
  Screen& s = *screen;
  MutexLock hold(s.lock);
  if (!haveRoom(s, hold, Full::kWait)) return;
  int rows = 0;
  if (s.since == Since::kNothing) rows = 2;
  if (s.since == Since::kEntriesOnly) rows = 1;
  std::string redraw;
  for (int row = 0; row < rows; ++row) {
    redraw += kPreviousLine;
    redraw += kEraseToEnd;
  }
  redraw += drawn;
  push(s, {{STDOUT_FILENO, std::move(redraw)}});
  // A line typed ahead was echoed before this redraw: where it stands now
  // is not known.
  s.since = lineTypedAhead() ? Since::kPrinted : Since::kNothing;
  s.lineAbove = false;
}

void ReadingStarts() {
  Screen& s = *screen;
  MutexLock hold(s.lock);
  // A line logged since the last screen write stands right above the
  // cursor: the redraw must leave it.
  if (!lineTypedAhead() && !s.lineAbove) s.since = Since::kNothing;
}

// ---- Reading the typing line ---------------------------------------------------------

TypedLine ReadTypedLine(size_t bound) {
  Screen& s = *screen;
  MutexLock hold(s.lock);
  ++s.readersWaiting;
  while (s.lines.empty() && !s.inputEnded) hold.Wait(s.entered);
  --s.readersWaiting;
  if (s.lines.empty()) return {.text = "", .last = true};
  Entered line = std::move(s.lines.front());
  s.lines.pop_front();
  // It waited on the typing line: the line is drawn without it.
  if (line.drawn && drawing(s)) push(s, above(s, ""));
  TypedLine typed{.text = std::move(line.text)};
  if (typed.text.size() > bound) {
    typed.text.resize(bound);
    typed.cut = true;
  }
  return typed;
}

}  // namespace velto::utils
