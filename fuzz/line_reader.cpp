// The keyboard's line reader, over any input in any chunking. Every line
// that ends in a newline comes out whole, or, when it is over the bound, as
// its first `bound` bytes marked cut; nothing after it is lost; what follows
// the last newline comes out as the last line; and only a cut line that runs
// on past the longest run stops the reading. The input's first bytes choose
// the bound, the longest run and the sizes of the reads, cycled; the rest is
// the text.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "netcli/transport/line_reader.h"
#include "support.h"

namespace {

using velto::fuzz::Shown;
using velto::netcli::LineReader;

struct Out {
  std::string text;
  bool last = false;
  bool cut = false;
  bool runOn = false;
  bool operator==(const Out&) const = default;
};

std::string describe(const std::vector<Out>& outs) {
  std::string text;
  for (const Out& out : outs) {
    text += "[" + Shown(out.text) + (out.last ? " last" : "") + (out.cut ? " cut" : "") +
            (out.runOn ? " run-on" : "") + "]";
  }
  return text;
}

// What the reader must hand out for `text`, judged from the whole text at
// once, without chunks.
std::vector<Out> expected(std::string_view text, size_t bound, size_t longestRun) {
  std::vector<Out> outs;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t newline = text.find('\n', pos);
    size_t length = (newline == std::string_view::npos ? text.size() : newline) - pos;
    if (newline != std::string_view::npos && length < bound) {
      outs.push_back({std::string(text.substr(pos, length + 1))});
      pos = newline + 1;
      continue;
    }
    if (newline == std::string_view::npos && length <= bound) {
      outs.push_back({std::string(text.substr(pos)), true});
      return outs;
    }
    outs.push_back({std::string(text.substr(pos, bound)), false, true});
    if (length - bound > longestRun) {
      outs.push_back({"", true, false, true});
      return outs;
    }
    if (newline == std::string_view::npos) break;
    pos = newline + 1;
  }
  outs.push_back({"", true});
  return outs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const size_t bound = data[0] % 32;
  const size_t longestRun = data[1] % 64;
  const size_t sizes = data[2] % 16;
  if (size < 3 + sizes) return 0;
  // A read size of 0 stands for "as much as the reader asks".
  std::vector<size_t> reads(data + 3, data + 3 + sizes);
  std::string_view text = velto::fuzz::TextOf(data + 3 + sizes, size - 3 - sizes);

  size_t pos = 0, read = 0;
  LineReader reader(bound, longestRun, [&](char* buffer, size_t room) -> size_t {
    size_t n = std::min(room, text.size() - pos);
    if (!reads.empty() && reads[read % reads.size()] != 0) {
      n = std::min(n, reads[read % reads.size()]);
    }
    ++read;
    std::copy_n(text.data() + pos, n, buffer);
    pos += n;
    return n;
  });

  std::vector<Out> got;
  while (got.empty() || !got.back().last) {
    // Each line gives at most its start and the stop.
    FUZZ_CHECK(got.size() <= 2 * text.size() + 2, "the reader never ends on " + Shown(text));
    LineReader::Line line = reader.ReadLine();
    got.push_back({line.text, line.last, line.cut, line.runOn});
  }
  LineReader::Line after = reader.ReadLine();
  FUZZ_CHECK(after.last && after.text.empty(), "a line after the last one of " + Shown(text));

  std::vector<Out> want = expected(text, bound, longestRun);
  FUZZ_CHECK(got == want, "bound " + std::to_string(bound) + ", run " + std::to_string(longestRun) +
                              ", text " + Shown(text) + ": got " + describe(got) + ", want " +
                              describe(want));
  return 0;
}
