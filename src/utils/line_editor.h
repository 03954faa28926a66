// The typing line's model: the keys a person presses turned into an edited
// line, and where that line's characters and cursor stand on a terminal of a
// given width. It writes nothing itself; the screen draws what it says.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velto::utils {

// The columns a terminal gives `point`: 2 for wide (East Asian wide and
// full-width characters, most emoji), 0 for combining marks and other
// zero-width characters, 1 otherwise. Our own table, the same in every
// locale.
int DisplayWidth(char32_t point);

// Where text drawn from the first column of a row leaves things, on a
// terminal `width` columns wide that wraps at its right edge (a wide
// character that no longer fits goes whole to the next row).
struct Place {
  int row = 0;
  int column = 0;
};

class LineEditor {
 public:
  // What a run of keys asks of the rest of velto, in the order pressed.
  struct Event {
    enum Kind { kEnter, kEnd, kClear } kind;
    std::string line;  // kEnter: the line as typed, without its end
  };

  // Takes the bytes the keyboard sent, which may split a key or a UTF-8
  // character anywhere; what is incomplete waits for the next call.
  std::vector<Event> Feed(std::string_view keys);

  // The line as it would be sent, and the cursor as a byte offset into it.
  std::string Line() const;
  size_t CursorByte() const;
  // The cursor as a display column from the line's start.
  int CursorColumn() const;

  // The bytes that draw `above` (whole rows each, already sent or waiting)
  // and then the prompt and line from the first column of a row, leaving
  // the terminal's cursor on the line's cursor; and the rows, counted from
  // the first, that the cursor is left on and that the drawing reached.
  struct Drawn {
    std::string bytes;
    int cursorRow = 0;
    int lastRow = 0;
  };
  Drawn Draw(const std::vector<std::string>& above, std::string_view prompt, int width) const;

 private:
  // One character as typed: a whole UTF-8 sequence, or one byte that does not
  // begin one, with the combining marks that follow it.
  struct Glyph {
    std::string bytes;
    std::string shown;  // what the terminal is sent for it
    int width = 1;
  };

  void key(std::string_view sequence, std::vector<Event>& events);
  void control(unsigned char byte, std::vector<Event>& events);
  void escape(std::string_view sequence);
  void insert(std::string_view bytes);
  void enter(std::vector<Event>& events);
  void recall(int step);
  void setLine(std::string_view text);

  std::vector<Glyph> glyphs_;
  size_t cursor_ = 0;    // in glyphs
  std::string pending_;  // the start of a key or character not complete yet
  bool pasting_ = false;
  bool afterReturn_ = false;  // the last key was CR: a LF right after it is its pair
  bool ended_ = false;
  std::vector<std::string> history_;
  size_t recalled_ = 0;  // history_.size() while on the line being typed
  std::string unsent_;   // that line, kept while walking the history
};

}  // namespace velto::utils
