// The transcript is opened once and never closed: tasks may still write to
// it while the process ends. Its lines go out in one write each, so that
// the lines of different tasks never mix in the file.
#include "utils/transcript.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>

#include "utils/escape.h"
#include "utils/log.h"
#include "utils/no_destructor.h"

namespace velto::utils {

namespace {

struct Transcript {
  // Set before any task starts, only read afterwards.
  int fd = -1;
  std::string path;
  // A write failed: it was reported, and nothing more is written.
  std::atomic<bool> stopped{false};
};
NoDestructor<Transcript> transcript;

// "YYYY-MM-DD HH:MM:SS " in local time, as the logger's own prefix is.
std::string dateAndTime() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[32];
  size_t length = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S ", &local);
  return std::string(buffer, length);
}

// One write for the whole record; a partial one (the disk filling up in the
// middle) is finished by the next, whose failure then tells why.
Error writeRecord(int fd, std::string_view record) {
  while (!record.empty()) {
    ssize_t written = ::write(fd, record.data(), record.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      return Error::System("Log " + transcript->path, "write", written < 0 ? errno : EIO);
    }
    record.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

}  // namespace

Error OpenTranscript(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Error::System("log " + path, "open", errno);
  transcript->fd = fd;
  transcript->path = path;
  return {};
}

void Transcribe(std::string_view text) {
  if (transcript->fd < 0 || transcript->stopped.load()) return;
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  const std::string stamp = dateAndTime();
  const std::string escaped = CaretEscape(text);
  std::string record;
  for (size_t start = 0;;) {
    size_t end = escaped.find('\n', start);
    record += stamp;
    record.append(escaped, start, end == std::string::npos ? std::string::npos : end - start);
    record += '\n';
    if (end == std::string::npos) break;
    start = end + 1;
  }
  Error err = writeRecord(transcript->fd, record);
  if (err && !transcript->stopped.exchange(true)) {
    Println({err.Message() + "; no longer logging"});
  }
}

}  // namespace velto::utils
