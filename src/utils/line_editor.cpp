// The editor keeps the line as glyphs, so that no key can ever split a UTF-8
// character or leave a combining mark without its base, and lays it out the
// way a terminal that wraps at its edge does, so that the cursor can be put
// back on the right cell of any row.
#include "utils/line_editor.h"

#include <algorithm>
#include <iterator>

#include "utils/ansi.h"
#include "utils/escape.h"
#include "utils/utf8.h"

namespace velto::utils {

namespace {

struct Range {
  char32_t first;
  char32_t last;
};

// Characters that take no column of their own: combining marks, joiners,
// variation selectors and the invisible format characters.
constexpr Range kZeroWidth[] = {
    {0x0300, 0x036F},   {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2},
    {0x05C4, 0x05C5},   {0x05C7, 0x05C7}, {0x0610, 0x061A}, {0x064B, 0x065F}, {0x0670, 0x0670},
    {0x06D6, 0x06DC},   {0x06DF, 0x06E4}, {0x06E7, 0x06E8}, {0x06EA, 0x06ED}, {0x0711, 0x0711},
    {0x0730, 0x074A},   {0x0900, 0x0902}, {0x093A, 0x093A}, {0x093C, 0x093C}, {0x0941, 0x0948},
    {0x094D, 0x094D},   {0x0951, 0x0957}, {0x0962, 0x0963}, {0x0E31, 0x0E31}, {0x0E34, 0x0E3A},
    {0x0E47, 0x0E4E},   {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F}, {0x2060, 0x2064},
    {0x20D0, 0x20FF},   {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xE0000, 0xE007F},
    {0xE0100, 0xE01EF},
};

// Characters that take two columns: East Asian wide and full-width forms,
// and the emoji that terminals draw wide.
constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},
    {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},
    {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},
    {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},
    {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x2E80, 0x303E},
    {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},
    {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4},
    {0x17000, 0x18AFF}, {0x1B000, 0x1B2FF}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F202}, {0x1F210, 0x1F23B},
    {0x1F240, 0x1F248}, {0x1F250, 0x1F251}, {0x1F260, 0x1F265}, {0x1F300, 0x1F320},
    {0x1F32D, 0x1F335}, {0x1F337, 0x1F37C}, {0x1F37E, 0x1F393}, {0x1F3A0, 0x1F3CA},
    {0x1F3CF, 0x1F3D3}, {0x1F3E0, 0x1F3F0}, {0x1F3F4, 0x1F3F4}, {0x1F3F8, 0x1F43E},
    {0x1F440, 0x1F440}, {0x1F442, 0x1F4FC}, {0x1F4FF, 0x1F53D}, {0x1F54B, 0x1F54E},
    {0x1F550, 0x1F567}, {0x1F57A, 0x1F57A}, {0x1F595, 0x1F596}, {0x1F5A4, 0x1F5A4},
    {0x1F5FB, 0x1F64F}, {0x1F680, 0x1F6C5}, {0x1F6CC, 0x1F6CC}, {0x1F6D0, 0x1F6D2},
    {0x1F6D5, 0x1F6D7}, {0x1F6DC, 0x1F6DF}, {0x1F6EB, 0x1F6EC}, {0x1F6F4, 0x1F6FC},
    {0x1F7E0, 0x1F7EB}, {0x1F7F0, 0x1F7F0}, {0x1F90C, 0x1F93A}, {0x1F93C, 0x1F945},
    {0x1F947, 0x1F9FF}, {0x1FA70, 0x1FAFF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

template <size_t N>
bool within(const Range (&ranges)[N], char32_t point) {
  auto after =
      std::upper_bound(std::begin(ranges), std::end(ranges), point,
                       [](char32_t value, const Range& range) { return value < range.first; });
  return after != std::begin(ranges) && point <= std::prev(after)->last;
}

constexpr unsigned char kEsc = 0x1B;
// What one line may hold: past these, typed or pasted characters are
// dropped. Either is far over any message velto sends, so such a line is
// refused as too long when entered.
constexpr size_t kLongestLine = 1 << 18;  // glyphs
constexpr size_t kLongestGlyph = 64;      // bytes, a character with its marks
constexpr unsigned char kDelete = 0x7F;

// The width of what the terminal is sent, which holds no control.
int widthOf(std::string_view shown) {
  int width = 0;
  for (size_t at = 0; at < shown.size();) {
    CodePoint point = DecodeUtf8(shown.substr(at));
    width += DisplayWidth(point.value);
    at += point.size;
  }
  return width;
}

// How many bytes the UTF-8 character that `text` begins with still lacks,
// or 0 when it is complete or can never be.
size_t missingBytes(std::string_view text) {
  auto lead = static_cast<unsigned char>(text[0]);
  size_t size = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 1;
  if (lead >= 0xF5 || text.size() >= size) return 0;
  for (size_t i = 1; i < text.size(); ++i) {
    auto next = static_cast<unsigned char>(text[i]);
    if (next < 0x80 || next > 0xBF) return 0;
  }
  return size - text.size();
}

bool isSpace(std::string_view bytes) {
  return bytes == " " || bytes == "\t";
}

}  // namespace

int DisplayWidth(char32_t point) {
  if (within(kZeroWidth, point)) return 0;
  if (within(kWide, point)) return 2;
  return 1;
}

std::vector<LineEditor::Event> LineEditor::Feed(std::string_view keys) {
  std::vector<Event> events;
  if (ended_) return events;
  pending_ += keys;
  size_t at = 0;
  while (at < pending_.size() && !ended_) {
    std::string_view rest = std::string_view(pending_).substr(at);
    auto byte = static_cast<unsigned char>(rest[0]);
    size_t size = 1;
    if (byte == kEsc) {
      if (rest.size() < 2) break;
      if (rest[1] == '[') {
        // A control sequence: parameters and intermediates, then a final byte.
        size = 2;
        while (size < rest.size() && static_cast<unsigned char>(rest[size]) >= 0x20 &&
               static_cast<unsigned char>(rest[size]) < 0x40) {
          ++size;
        }
        if (size == rest.size()) break;
        auto last = static_cast<unsigned char>(rest[size]);
        // A byte that ends no sequence ends it all the same, unread.
        if (last >= 0x40 && last <= 0x7E) ++size;
      } else if (rest[1] == 'O') {
        if (rest.size() < 3) break;
        size = 3;
      } else {
        size = 2;  // an Alt- key: swallowed with its key
      }
      escape(rest.substr(0, size));
    } else if (byte < 0x20 || byte == kDelete) {
      control(byte, events);
    } else {
      if (missingBytes(rest) != 0) break;
      size = DecodeUtf8(rest).size;
      insert(rest.substr(0, size));
    }
    afterReturn_ = byte == '\r';
    at += size;
  }
  pending_.erase(0, at);
  if (ended_) pending_.clear();
  return events;
}

void LineEditor::escape(std::string_view sequence) {
  if (sequence == kPasteStarts) pasting_ = true;
  if (sequence == kPasteEnds) pasting_ = false;
  if (pasting_) return;  // a sequence inside a paste is text no key may read
  std::string_view body = sequence.substr(2);
  if (body == "D") cursor_ -= cursor_ > 0 ? 1 : 0;
  if (body == "C") cursor_ += cursor_ < glyphs_.size() ? 1 : 0;
  if (body == "H" || body == "1~" || body == "7~") cursor_ = 0;
  if (body == "F" || body == "4~" || body == "8~") cursor_ = glyphs_.size();
  if (body == "3~" && cursor_ < glyphs_.size()) glyphs_.erase(glyphs_.begin() + cursor_);
  if (body == "A") recall(-1);
  if (body == "B") recall(1);
}

void LineEditor::control(unsigned char byte, std::vector<Event>& events) {
  if (byte == '\r' || byte == '\n') {
    // CR LF, as some pastes and terminals send a line end, is one end.
    if (byte == '\n' && afterReturn_) return;
    enter(events);
    return;
  }
  if (pasting_) {
    if (byte == '\t') insert("\t");
    return;  // no pasted byte is a key
  }
  switch (byte) {
    case 0x01:  // Ctrl-A
      cursor_ = 0;
      break;
    case 0x05:  // Ctrl-E
      cursor_ = glyphs_.size();
      break;
    case 0x02:  // Ctrl-B
      cursor_ -= cursor_ > 0 ? 1 : 0;
      break;
    case 0x06:  // Ctrl-F
      cursor_ += cursor_ < glyphs_.size() ? 1 : 0;
      break;
    case 0x04:  // Ctrl-D
      if (glyphs_.empty()) {
        ended_ = true;
        events.push_back({Event::kEnd, {}});
      } else if (cursor_ < glyphs_.size()) {
        glyphs_.erase(glyphs_.begin() + cursor_);
      }
      break;
    case 0x08:  // Ctrl-H
    case kDelete:
      if (cursor_ > 0) glyphs_.erase(glyphs_.begin() + --cursor_);
      break;
    case 0x0B:  // Ctrl-K
      glyphs_.erase(glyphs_.begin() + cursor_, glyphs_.end());
      break;
    case 0x15:  // Ctrl-U
      glyphs_.erase(glyphs_.begin(), glyphs_.begin() + cursor_);
      cursor_ = 0;
      break;
    case 0x17: {  // Ctrl-W: the spaces before the cursor, then the word
      size_t from = cursor_;
      while (from > 0 && isSpace(glyphs_[from - 1].bytes)) --from;
      while (from > 0 && !isSpace(glyphs_[from - 1].bytes)) --from;
      glyphs_.erase(glyphs_.begin() + from, glyphs_.begin() + cursor_);
      cursor_ = from;
      break;
    }
    case 0x0C:  // Ctrl-L
      events.push_back({Event::kClear, {}});
      break;
    case 0x10:  // Ctrl-P
      recall(-1);
      break;
    case 0x0E:  // Ctrl-N
      recall(1);
      break;
    default:
      break;  // a control with no meaning here is dropped, never inserted
  }
}

void LineEditor::insert(std::string_view bytes) {
  CodePoint point = DecodeUtf8(bytes);
  Glyph glyph{std::string(bytes), {}, 1};
  if (point.value == kReplacementCharacter && point.size == 1 && bytes.size() == 1 &&
      static_cast<unsigned char>(bytes[0]) >= 0x80) {
    // A byte that begins no character is kept as typed, and shown as the
    // replacement the terminal would draw for it.
    EncodeUtf8(kReplacementCharacter, &glyph.shown);
  } else if (bytes == "\t") {
    glyph.shown = " ";
  } else {
    glyph.shown = CaretEscape(bytes);
    glyph.width = widthOf(glyph.shown);
  }
  // A mark that takes no column belongs to the character before it.
  if (glyph.width == 0 && cursor_ > 0) {
    if (glyphs_[cursor_ - 1].bytes.size() >= kLongestGlyph) return;
    glyphs_[cursor_ - 1].bytes += glyph.bytes;
    glyphs_[cursor_ - 1].shown += glyph.shown;
    return;
  }
  if (glyphs_.size() >= kLongestLine) return;
  glyphs_.insert(glyphs_.begin() + cursor_++, std::move(glyph));
}

void LineEditor::enter(std::vector<Event>& events) {
  std::string line = Line();
  if (!line.empty() && (history_.empty() || history_.back() != line)) history_.push_back(line);
  recalled_ = history_.size();
  unsent_.clear();
  glyphs_.clear();
  cursor_ = 0;
  events.push_back({Event::kEnter, std::move(line)});
}

void LineEditor::recall(int step) {
  if (step < 0 && recalled_ == 0) return;
  if (step > 0 && recalled_ >= history_.size()) return;
  if (recalled_ == history_.size()) unsent_ = Line();
  recalled_ = step < 0 ? recalled_ - 1 : recalled_ + 1;
  setLine(recalled_ == history_.size() ? unsent_ : history_[recalled_]);
}

void LineEditor::setLine(std::string_view text) {
  glyphs_.clear();
  cursor_ = 0;
  for (size_t at = 0; at < text.size();) {
    size_t size = DecodeUtf8(text.substr(at)).size;
    insert(text.substr(at, size));
    at += size;
  }
}

std::string LineEditor::Line() const {
  std::string line;
  for (const Glyph& glyph : glyphs_) line += glyph.bytes;
  return line;
}

size_t LineEditor::CursorByte() const {
  size_t bytes = 0;
  for (size_t i = 0; i < cursor_; ++i) bytes += glyphs_[i].bytes.size();
  return bytes;
}

int LineEditor::CursorColumn() const {
  int column = 0;
  for (size_t i = 0; i < cursor_; ++i) column += glyphs_[i].width;
  return column;
}

LineEditor::Drawn LineEditor::Draw(const std::vector<std::string>& above, std::string_view prompt,
                                   int width) const {
  width = std::max(width, 2);
  Drawn drawn;
  Place at;
  // Puts one glyph where the terminal would: a glyph that does not fit in
  // what is left of the row starts the next one.
  auto place = [&](int glyphWidth) {
    if (glyphWidth > 0 && at.column + glyphWidth > width) {
      ++at.row;
      at.column = 0;
    }
    at.column += glyphWidth;
  };
  LineEditor text;
  for (const std::string& row : above) {
    text.setLine(row);
    for (const Glyph& glyph : text.glyphs_) {
      place(glyph.width);
      drawn.bytes += glyph.shown;
    }
    drawn.bytes += "\r\n";
    ++at.row;
    at.column = 0;
  }
  text.setLine(prompt);
  std::vector<const Glyph*> line;
  for (const Glyph& glyph : text.glyphs_) line.push_back(&glyph);
  size_t cursor = line.size() + cursor_;
  for (const Glyph& glyph : glyphs_) line.push_back(&glyph);
  Place cursorAt;
  for (size_t i = 0; i <= line.size(); ++i) {
    if (i == cursor) {
      // The cursor stands where the glyph under it (a blank past the end)
      // would be put.
      Place before = at;
      place(i < line.size() ? std::max(line[i]->width, 1) : 1);
      cursorAt = {at.row, at.column - (i < line.size() ? std::max(line[i]->width, 1) : 1)};
      at = before;
    }
    if (i == line.size()) break;
    place(line[i]->width);
    drawn.bytes += line[i]->shown;
  }
  if (cursor == line.size() && cursorAt.row == at.row) {
    // Already there: the cursor follows what was drawn.
  } else if (cursorAt.row > at.row) {
    // The line ends right at the edge, where the terminal waits to wrap:
    // a line end takes the cursor to the row the next glyph would start.
    drawn.bytes += "\r\n";
  } else {
    if (at.row > cursorAt.row) drawn.bytes += CursorUp(at.row - cursorAt.row);
    drawn.bytes += "\r";
    if (cursorAt.column > 0) drawn.bytes += CursorRight(cursorAt.column);
  }
  drawn.cursorRow = cursorAt.row;
  drawn.lastRow = std::max(at.row, cursorAt.row);
  return drawn;
}

}  // namespace velto::utils
