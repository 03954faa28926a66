// The logger writes each message with one write(2) on standard error, so that
// lines of different tasks never mix; the colour sequences go unbuffered to
// standard output, so each reaches the terminal before the line it colours.
#include "utils/log.h"

#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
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

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a failed write changes nothing
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// writeAll of the parts, joined, in as few writes as the descriptor takes.
template <size_t kCount>
void writeAllParts(int fd, iovec (&parts)[kCount]) {
  iovec* next = parts;
  size_t left = kCount;
  while (left > 0) {
    ssize_t n = ::writev(fd, next, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a failed write changes nothing
    auto done = static_cast<size_t>(n);
    while (left > 0 && done >= next->iov_len) {
      done -= next->iov_len;
      ++next;
      --left;
    }
    if (left == 0) return;
    next->iov_base = static_cast<char*>(next->iov_base) + done;
    next->iov_len -= done;
  }
}

// The last colour sequence written to standard output was not the reset, so
// an end must reset the colour for the shell that follows.
std::atomic<bool> colourLeft{false};

// Writes to standard output and notes the colour that `text` leaves set.
void writeScreen(std::string_view text) {
  writeAll(STDOUT_FILENO, text);
  for (size_t end = text.rfind('m'); end != std::string_view::npos && end >= 2;
       end = text.rfind('m', end - 1)) {
    size_t start = text.rfind(kControlIntroducer, end);
    if (start == std::string_view::npos) return;
    std::string_view parameters = text.substr(start + 2, end - start - 2);
    if (parameters.find_first_not_of("0123456789;") == std::string_view::npos) {
      colourLeft.store(text.substr(start, end + 1 - start) != kResetColour);
      return;
    }
  }
}

// What reached the screen since the last redraw of a typed line, from the
// least to the most that the redraw must leave standing.
enum class Since { kNothing, kShown, kPrinted };

// Every write that moves the cursor or prints a row, the logger's lines
// included, goes out under the lock, so that what the state says of the rows
// above the cursor holds when the next write is decided. Tasks may still
// write while the process ends.
struct Screen {
  Mutex lock;
  Since since GUARDED_BY(lock) = Since::kNothing;
  // The row above the cursor holds the last logged line.
  bool lineAbove GUARDED_BY(lock) = false;
};
NoDestructor<Screen> screen;

void atLeast(Since& since, Since least) {
  if (since < least) since = least;
}

// Whether a whole typed line waits in the terminal unread: its echo is
// already on the screen. A terminal in line mode counts only whole lines.
bool lineTypedAhead() {
  int waiting = 0;
  return ::isatty(STDIN_FILENO) == 1 && ::ioctl(STDIN_FILENO, FIONREAD, &waiting) == 0 &&
         waiting > 0;
}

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

// Whether a write to standard output would not block: an end must not wait
// on a reader that has stopped reading (a pipe nobody drains, a terminal
// stopped with its buffer full).
bool outputWritable() {
  pollfd ready{STDOUT_FILENO, POLLOUT, 0};
  return ::poll(&ready, 1, 0) == 1 && (ready.revents & POLLOUT) != 0;
}

// Waits for the end signals, which every other thread keeps blocked: here a
// signal is an ordinary event, and the end may use any call.
[[noreturn]] void endBySignal(sigset_t signals) {
  int signal = 0;
  while (sigwait(&signals, &signal) != 0) {
  }
  if (outputWritable()) writeAll(STDOUT_FILENO, Colour(kResetColour));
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
  if (colourLeft.load()) writeAll(STDOUT_FILENO, kResetColour);
  discardTypedAhead();
  ::_exit(static_cast<int>(status));
}

void ExitOutOfMemory() {
  try {
    Err(Error("out of memory"), true);
  } catch (const std::bad_alloc&) {
    // The colour, if it came out, is reset by Exit.
    writeAll(STDERR_FILENO, "Error: out of memory\n");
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

void LogMessage(std::string_view message) {
  // The line's parts go out in one write, joined by the call rather than in
  // a buffer: a report that memory ran out must not need any.
  std::string prefix;  // short enough to need no allocation either
  if (GetPrefix() == Prefix::kTimeOfDay) prefix = timeOfDay();
  const bool ends = !message.empty() && message.back() == '\n';
  iovec parts[] = {{prefix.data(), prefix.size()},
                   {const_cast<char*>(message.data()), message.size()},
                   {const_cast<char*>("\n"), ends ? 0u : 1u}};
  MutexLock hold(screen->lock);
  writeAllParts(STDERR_FILENO, parts);
  screen->since = Since::kPrinted;
  screen->lineAbove = true;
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

void EndOnSignals() {
  sigset_t signals = endSignals();
  if (sigisemptyset(&signals)) return;
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  Error err = StartTask([signals] { endBySignal(signals); });
  if (err) {
    // Without the thread the signals keep their default action: velto
    // ends by them at once, only without resetting the colour.
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    Err(err, false);
  }
}

void WriteOut(std::string_view text) {
  MutexLock hold(screen->lock);
  writeScreen(text);
  screen->since = Since::kPrinted;
  screen->lineAbove = false;
}

// A colour changes no row, but it goes out in the screen's order all the
// same, so that what an end finds left set is what the terminal got last.
void WriteColour(std::string_view sgr) {
  MutexLock hold(screen->lock);
  writeScreen(Colour(sgr));
}

void WriteShown(std::string_view entry) {
  MutexLock hold(screen->lock);
  if (screen->lineAbove) writeAll(STDOUT_FILENO, "\n");
  writeScreen(entry);
  atLeast(screen->since, Since::kShown);
  screen->lineAbove = false;
}

void WriteRedraw(std::string_view drawn) {
  MutexLock hold(screen->lock);
  int rows = 0;
  if (screen->since == Since::kNothing) rows = 2;
  if (screen->since == Since::kShown) rows = 1;
  std::string redraw;
  for (int row = 0; row < rows; ++row) {
    redraw += kPreviousLine;
    redraw += kEraseToEnd;
  }
  redraw += drawn;
  writeScreen(redraw);
  // A line typed ahead was echoed before this redraw: where it stands now
  // is not known.
  screen->since = lineTypedAhead() ? Since::kPrinted : Since::kNothing;
  screen->lineAbove = false;
}

void ReadingStarts() {
  MutexLock hold(screen->lock);
  // A line logged since the last screen write stands right above the
  // cursor: the redraw must leave it.
  if (!lineTypedAhead() && !screen->lineAbove) screen->since = Since::kNothing;
}

void Err(const Error& err, bool critical) {
  WriteColour(kRed);
  if (err) {
    Println({"Error:", err});
    if (critical) {
      // The reset first, so that the shell the user returns to is not red.
      WriteColour(kResetColour);
      Exit(ExitStatus::kFailure);
    }
  }
  WriteColour(kResetColour);
}

void Print(std::string_view v, int level) {
  WriteColour(kYellow);
  SetPrefix(Prefix::kTimeOfDay);
  if (level <= verbose) PrintForm({"System: ", v});
  WriteColour(kResetColour);
}

}  // namespace velto::utils
