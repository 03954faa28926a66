// In-process capture of what a call writes to the standard output and error
// descriptors, for unit tests of code that writes to them directly.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <utility>

namespace velto::testing {

struct Captured {
  std::string out;
  std::string err;
};

namespace capture_detail {

inline std::string readAll(std::FILE* file) {
  std::string text;
  std::rewind(file);
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  std::fclose(file);
  return text;
}

}  // namespace capture_detail

// Runs `call` with descriptors 1 and 2 sent to temporary files.
template <typename Call>
Captured Capture(Call&& call) {
  std::fflush(nullptr);
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  int savedOut = ::dup(STDOUT_FILENO);
  int savedErr = ::dup(STDERR_FILENO);
  ::dup2(::fileno(out), STDOUT_FILENO);
  ::dup2(::fileno(err), STDERR_FILENO);
  std::forward<Call>(call)();
  std::fflush(nullptr);
  ::dup2(savedOut, STDOUT_FILENO);
  ::dup2(savedErr, STDERR_FILENO);
  ::close(savedOut);
  ::close(savedErr);
  return {capture_detail::readAll(out), capture_detail::readAll(err)};
}

// `text` without its leading time of day ("15:04:05 "), or nothing when it
// does not begin with one.
inline std::optional<std::string> StripTimePrefix(const std::string& text) {
  const std::string shape = "00:00:00 ";
  if (text.size() < shape.size()) return std::nullopt;
  for (size_t i = 0; i < shape.size(); ++i) {
    bool digit = text[i] >= '0' && text[i] <= '9';
    if (shape[i] == '0' ? !digit : text[i] != shape[i]) return std::nullopt;
  }
  return text.substr(shape.size());
}

}  // namespace velto::testing
