// What a call writes to the standard output and error descriptors, caught in
// the test's own process, for code that writes to them directly.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace velto::testing {

struct Captured {
  std::string out;
  std::string err;
};

// Runs `call` with descriptors 1 and 2 sent to temporary files.
template <typename Call>
Captured Capture(Call&& call);

// Only what `call` writes to standard output.
template <typename Call>
std::string CaptureOut(Call&& call) {
  return Capture(std::forward<Call>(call)).out;
}

// `text` without its leading time of day ("15:04:05 "), or nothing when it
// does not begin with one.
std::optional<std::string> StripTimePrefix(const std::string& text);

namespace capture_detail {
// Points descriptors 1 and 2 at temporary files until Finish puts them back.
class Redirect {
 public:
  Redirect();
  Captured Finish();
  Redirect(const Redirect&) = delete;
  Redirect& operator=(const Redirect&) = delete;

 private:
  int savedOut_, savedErr_, out_, err_;
};
}  // namespace capture_detail

template <typename Call>
Captured Capture(Call&& call) {
  capture_detail::Redirect redirect;
  call();
  return redirect.Finish();
}

}  // namespace velto::testing
