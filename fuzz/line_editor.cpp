// The typing line's model, under any keys in any chunking. The line and its
// events do not depend on how the keys were split into reads; the cursor
// stays inside the line; and what the drawing sends the terminal holds no
// control of the typed text: only the cursor moves, CR and LF. The first
// byte chooses the terminal's width, the second the size of the reads; the
// rest is the keys.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support.h"
#include "utils/line_editor.h"

namespace {

using velto::fuzz::Shown;
using velto::utils::LineEditor;

std::string describe(const std::vector<LineEditor::Event>& events) {
  std::string text;
  for (const LineEditor::Event& event : events) {
    text += "[" + std::to_string(event.kind) + " " + Shown(event.line) + "]";
  }
  return text;
}

// Whether `bytes` holds nothing but text, CR, LF and the cursor moves the
// drawing uses (CSI, digits, then A, B or C).
bool onlyCursorMoves(std::string_view bytes) {
  for (size_t at = 0; at < bytes.size(); ++at) {
    auto byte = static_cast<unsigned char>(bytes[at]);
    if (byte == '\r' || byte == '\n') continue;
    if (byte == 0x1B) {
      if (at + 1 >= bytes.size() || bytes[at + 1] != '[') return false;
      size_t end = at + 2;
      while (end < bytes.size() && bytes[end] >= '0' && bytes[end] <= '9') ++end;
      if (end == at + 2 || end >= bytes.size()) return false;
      if (bytes[end] != 'A' && bytes[end] != 'B' && bytes[end] != 'C') return false;
      at = end;
      continue;
    }
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int width = 2 + data[0] % 200;
  const size_t read = 1 + data[1] % 64;
  std::string_view keys = velto::fuzz::TextOf(data + 2, size - 2);

  LineEditor whole;
  std::vector<LineEditor::Event> wholeEvents = whole.Feed(keys);
  LineEditor split;
  std::vector<LineEditor::Event> splitEvents;
  for (size_t at = 0; at < keys.size(); at += read) {
    for (LineEditor::Event& event : split.Feed(keys.substr(at, read))) {
      splitEvents.push_back(std::move(event));
    }
  }
  FUZZ_CHECK(describe(wholeEvents) == describe(splitEvents),
             "the events depend on the reads: " + describe(wholeEvents) + " against " +
                 describe(splitEvents));
  FUZZ_CHECK(whole.Line() == split.Line(), "the line depends on the reads: " + Shown(whole.Line()) +
                                               " against " + Shown(split.Line()));
  FUZZ_CHECK(whole.CursorByte() <= whole.Line().size(), "the cursor left the line");

  std::vector<std::string> above;
  for (const LineEditor::Event& event : wholeEvents) above.push_back(event.line);
  LineEditor::Drawn drawn = whole.Draw(above, "> ", width);
  FUZZ_CHECK(onlyCursorMoves(drawn.bytes), "the drawing sends a control: " + Shown(drawn.bytes));
  FUZZ_CHECK(drawn.cursorRow >= 0 && drawn.cursorRow <= drawn.lastRow,
             "the cursor stands outside the rows drawn");
  return 0;
}
