// Where a cut line's rest ends decides where the next line begins, in
// whichever chunk that end arrives: the search for it starts right where the
// kept part ended, never past it.
#include "netcli/transport/line_reader.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace velto::netcli {

LineReader::Source LineReader::StandardInput() {
  return [](char* buffer, size_t size) -> size_t {
    while (true) {
      ssize_t n = ::read(STDIN_FILENO, buffer, size);
      if (n < 0 && errno == EINTR) continue;
      return n > 0 ? static_cast<size_t>(n) : 0;
    }
  };
}

LineReader::LineReader(size_t bound, size_t longestRun, Source source)
    : bound_(bound), longestRun_(longestRun), source_(std::move(source)) {}

LineReader::Line LineReader::ReadLine() {
  if (over_) return {.text = "", .last = true};
  while (true) {
    size_t newline = pending_.find('\n', scanned_);
    if (skipping_) {
      // The run is counted up to the line end alone, so where the chunks
      // happen to split it changes nothing.
      size_t end = newline != std::string::npos ? newline : pending_.size();
      skipped_ += end - start_;
      if (skipped_ > longestRun_) return finish("", true);
      if (newline != std::string::npos) {
        // The rest of a cut line ends here; the next line is read as any other.
        skipping_ = false;
        start_ = scanned_ = newline + 1;
        continue;
      }
      start_ = scanned_ = pending_.size();
    } else if (newline != std::string::npos && newline - start_ < bound_) {
      Line line{pending_.substr(start_, newline + 1 - start_)};
      start_ = scanned_ = newline + 1;
      return line;
    } else if (pending_.size() - start_ > bound_) {
      Line line{.text = pending_.substr(start_, bound_), .cut = true};
      start_ += bound_;
      // The cut line's end may be here already, past the kept part.
      scanned_ = newline != std::string::npos ? newline : pending_.size();
      skipping_ = true;
      skipped_ = 0;
      return line;
    } else {
      scanned_ = pending_.size();
    }
    // Only the unfinished line moves, once per line handed out.
    pending_.erase(0, start_);
    scanned_ -= start_;
    start_ = 0;
    char buffer[kKeyboardRead];
    size_t n = source_(buffer, sizeof buffer);
    if (n == 0) return finish(skipping_ ? std::string() : std::move(pending_));
    pending_.append(buffer, n);
  }
}

LineReader::Line LineReader::finish(std::string text, bool runOn) {
  over_ = true;
  pending_ = std::string();
  start_ = scanned_ = 0;
  return {.text = std::move(text), .last = true, .runOn = runOn};
}

}  // namespace velto::netcli
