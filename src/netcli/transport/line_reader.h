// Keyboard lines, each up to and including its "\n", taken from whatever
// chunks the input arrives in: a line over the bound is cut and the rest of
// it dropped, and input that runs on without any line end stops the reading.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "netcli/transport/limits.h"

namespace velto::netcli {

// The keyboard of a process keeps one, with its leftover. Each byte is
// searched for the newline once, however long the line grows, and at most
// `bound` bytes and one chunk are held.
class LineReader {
 public:
  struct Line {
    std::string text;
    bool last = false;   // nothing more is read after `text`
    bool cut = false;    // `text` is the start of a line longer than the bound
    bool runOn = false;  // the reading stopped on a line without end (`last` too)
  };

  // Fills at most `size` bytes of `buffer` and says how many; 0 at the end of
  // the input or when it cannot be read.
  using Source = std::function<size_t(char* buffer, size_t size)>;
  // Standard input, as the reads of the moment bring it.
  static Source StandardInput();

  // Keeps at most `bound` bytes of one line; gives up once a cut line runs
  // on for more than `longestRun` bytes past them without its end.
  explicit LineReader(size_t bound, size_t longestRun = kLongestRun,
                      Source source = StandardInput());

  // The next line: whole with its "\n"; or the first `bound` bytes of a
  // longer one, marked cut, whose rest is dropped up to its "\n"; or, at
  // the end of the input, what came after the last "\n".
  Line ReadLine();

 private:
  // The end of the input: `text` is the last line given.
  Line finish(std::string text, bool runOn = false);

  const size_t bound_;
  const size_t longestRun_;
  Source source_;
  std::string pending_;  // read but not handed out from start_ on
  size_t start_ = 0;
  size_t scanned_ = 0;     // pending_ holds no newline from start_ up to here
  bool skipping_ = false;  // the rest of a cut line is being dropped
  size_t skipped_ = 0;     // bytes of it dropped so far
  bool over_ = false;
};

}  // namespace velto::netcli
