// Error values: what an operation that can fail hands back beside its result.
// The text is what a user reads; the kind and the errno are what callers
// decide on, so no decision ever depends on the wording.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace velto::utils {

// An error value; a default-constructed one is absent (success).
class [[nodiscard]] Error {
 public:
  enum class Kind {
    kOther,        // any failure without a code of its own
    kEndOfStream,  // the peer ended the stream in order; the text is "EOF"
    kSystem,       // a system call failed; Errno() tells which way
    kLibrary,      // a library failed in its own right (say, for want of memory), not on bad input
  };

  Error() = default;
  explicit Error(std::string message) : Error(Kind::kOther, std::move(message), 0) {}

  // The end of a stream, reading "EOF".
  static Error EndOfStream() { return Error(Kind::kEndOfStream, "EOF", 0); }
  // A failed system call, reading like
  // "dial tcp 127.0.0.1:5000: connect: connection refused": `context` is the
  // operation, network and address, `call` the system call, `errnum` its errno.
  static Error System(std::string_view context, std::string_view call, int errnum);
  // A library's own failure, in its own words.
  static Error Library(std::string message) { return Error(Kind::kLibrary, std::move(message), 0); }

  explicit operator bool() const { return present_; }
  const std::string& Message() const { return message_; }
  Kind GetKind() const { return kind_; }
  // The errno of a failed system call; 0 for every other error.
  int Errno() const { return errno_; }

  bool IsEndOfStream() const { return present_ && kind_ == Kind::kEndOfStream; }
  // Whether a system call failed with `errnum`.
  bool IsErrno(int errnum) const { return present_ && kind_ == Kind::kSystem && errno_ == errnum; }
  bool IsLibrary() const { return present_ && kind_ == Kind::kLibrary; }

 private:
  Error(Kind kind, std::string message, int errnum)
      : message_(std::move(message)), kind_(kind), errno_(errnum), present_(true) {}

  std::string message_;
  Kind kind_ = Kind::kOther;
  int errno_ = 0;
  bool present_ = false;
};

// A result and its error, for `auto [value, err] = Operation();`.
template <typename T>
struct [[nodiscard]] Result {
  T value{};
  Error err;
};

}  // namespace velto::utils
