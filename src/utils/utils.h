// velto::utils — console reporting, the small text helpers, and the options
// record with its parsing and validation. Everything else in velto builds on it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace velto::utils {

// ---- Error values ---------------------------------------------------------

// An error value; a default-constructed one is absent (success).
class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)), present_(true) {}

  explicit operator bool() const { return present_; }
  const std::string& Message() const { return message_; }

 private:
  std::string message_;
  bool present_ = false;
};

// A result and its error, for `auto [value, err] = Operation();`.
template <typename T>
struct [[nodiscard]] Result {
  T value{};
  Error err;
};

// The error of a failed system call, reading like
// "dial tcp 127.0.0.1:5000: connect: connection refused": `context` is the
// operation, network and address, `call` the system call, `errnum` its errno.
Error SystemError(std::string_view context, std::string_view call, int errnum);

// ---- Process end ----------------------------------------------------------

// Every end of the process goes through here: flush, then _exit, so that no
// static destructor runs while other tasks still use what it would destroy.
[[noreturn]] void Exit(int status);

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

// ---- Standard output --------------------------------------------------------

// Writes `text` to standard output at once, unbuffered; the outcome is ignored.
void WriteOut(std::string_view text);

// ---- Reporting ------------------------------------------------------------

// The verbosity level; written only by Format, before any task starts.
extern int verbose;

// Reports `err` in red when present; with `critical` the process then ends (status 0).
void Err(const Error& err, bool critical);
// Reports "System: " and `v` in yellow when `level` is not above `verbose`;
// switches the logger's prefix to the time of day on every call.
void Print(std::string_view v, int level);

// ---- Text helpers -----------------------------------------------------------

// The text before the first ":".
std::string FilterIp(std::string_view ip);
// The texts after each ":", joined.
std::string FilterPort(std::string_view ip);
// Before the first `ch` (`before` set), or the texts after each `ch`, joined.
std::string FilterChar(std::string_view str, std::string_view ch, bool before);
// `list` without any entry equal to `str`.
std::vector<std::string> Remove(const std::vector<std::string>& list, std::string_view str);
// One entry of `strings` chosen by the letters of `username`; empty for an empty list.
std::string GetRandomString(const std::vector<std::string>& strings, std::string_view username);
// Whether some entry of `s` equals `str` byte for byte.
bool InSlice(const std::vector<std::string>& s, std::string_view str);
// `text` with every control character but newline and tab (C0, DEL, C1) in
// caret notation, so that what a peer sends cannot drive the terminal.
std::string CaretEscape(std::string_view text);

// ---- Options record -----------------------------------------------------------

struct Input {
  std::string Action;
  std::string Ip;
  std::vector<std::string> Port;
  std::string Username;
  bool Time = false;
  double TimeOut = 0;  // milliseconds
  std::string Enc;
};

// Parses the whole argument list (the program's path first) into a record;
// sets `verbose`; ends the process on a short list or a faulty option.
Input Format(const std::vector<std::string>& args);
// Overwrites, in the process's own argument memory, the password that -e
// gave, so that it no longer shows in ps or /proc/<pid>/cmdline.
void HideSecretArgument(int argc, char** argv);
// The values a mode still needs, as an error naming them; absent when none is missing.
Error CheckInput(Input input);

}  // namespace velto::utils
