#include "testkit/capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace velto::testing {

namespace capture_detail {

namespace {

int tempFile() {
  char path[] = "/tmp/velto-capture-XXXXXX";
  int fd = ::mkostemp(path, O_CLOEXEC);
  ::unlink(path);
  return fd;
}

std::string readAll(int fd) {
  std::string text;
  ::lseek(fd, 0, SEEK_SET);
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return text;
}

}  // namespace

Redirect::Redirect() : out_(tempFile()), err_(tempFile()) {
  std::fflush(nullptr);
  savedOut_ = ::dup(STDOUT_FILENO);
  savedErr_ = ::dup(STDERR_FILENO);
  ::dup2(out_, STDOUT_FILENO);
  ::dup2(err_, STDERR_FILENO);
}

Captured Redirect::Finish() {
  std::fflush(nullptr);
  ::dup2(savedOut_, STDOUT_FILENO);
  ::dup2(savedErr_, STDERR_FILENO);
  ::close(savedOut_);
  ::close(savedErr_);
  return {readAll(out_), readAll(err_)};
}

}  // namespace capture_detail

std::optional<std::string> StripTimePrefix(const std::string& text) {
  const std::string shape = "00:00:00 ";
  if (text.size() < shape.size()) return std::nullopt;
  for (size_t i = 0; i < shape.size(); ++i) {
    bool digit = text[i] >= '0' && text[i] <= '9';
    if (shape[i] == '0' ? !digit : text[i] != shape[i]) return std::nullopt;
  }
  return text.substr(shape.size());
}

}  // namespace velto::testing
