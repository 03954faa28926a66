#include "utils/line_editor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velto::utils {
namespace {

const std::string kLeft = "\x1b[D";
const std::string kRight = "\x1b[C";
const std::string kUp = "\x1b[A";
const std::string kDown = "\x1b[B";
const std::string kHome = "\x1b[H";
const std::string kEnd = "\x1b[F";
const std::string kDel = "\x1b[3~";
const std::string kBackspace = "\x7f";
const std::string kCjk = "\xe4\xb8\xad";        // U+4E2D, two columns
const std::string kEmoji = "\xf0\x9f\x98\x80";  // U+1F600, two columns
const std::string kAcute = "\xcc\x81";          // U+0301, combining

TEST(DisplayWidth, WideZeroAndNarrow) {
  EXPECT_EQ(DisplayWidth(U'a'), 1);
  EXPECT_EQ(DisplayWidth(U'\u00e9'), 1);
  EXPECT_EQ(DisplayWidth(U'\u4e2d'), 2);
  EXPECT_EQ(DisplayWidth(U'\uac00'), 2);
  EXPECT_EQ(DisplayWidth(U'\U0001F600'), 2);
  EXPECT_EQ(DisplayWidth(U'\u0301'), 0);
  EXPECT_EQ(DisplayWidth(U'\u200d'), 0);
  EXPECT_EQ(DisplayWidth(U'\ufe0f'), 0);
}

// Keys in (each string one read of the keyboard), the line and the cursor's
// column out.
TEST(LineEditor, KeysMakeTheLine) {
  struct Case {
    const char* name;
    std::vector<std::string> reads;
    std::string line;
    int column;
  };
  const Case cases[] = {
      {"typed", {"hello"}, "hello", 5},
      {"inserted at the cursor", {"held", kLeft, "l", kLeft, kLeft, kRight}, "helld", 3},
      {"home and end", {"bc", kHome, "a", kEnd, "d"}, "abcd", 4},
      {"ctrl-a and ctrl-e", {"bc", "\x01", "a", "\x05", "d"}, "abcd", 4},
      {"backspace over ascii", {"abc", kBackspace}, "ab", 2},
      {"backspace at the start", {"ab", kHome, kBackspace}, "ab", 0},
      {"backspace over cjk", {"a" + kCjk + kCjk, kBackspace}, "a" + kCjk, 3},
      {"backspace over an emoji", {kEmoji + "x", kLeft, kBackspace}, "x", 0},
      {"delete under the cursor", {"a" + kCjk + "b", kHome, kDel}, kCjk + "b", 0},
      {"ctrl-d inside the line deletes", {"ab", kLeft, "\x04"}, "a", 1},
      {"a combining mark joins its base",
       {"e" + kAcute + "x", kLeft, kLeft},
       "e" + kAcute + "x",
       0},
      {"ctrl-u cuts before", {"one two", kLeft, kLeft, "\x15"}, "wo", 0},
      {"ctrl-k cuts after", {"one two", kLeft, kLeft, kLeft, "\x0b"}, "one ", 4},
      {"ctrl-w cuts the word before", {"one two  ", "\x17"}, "one ", 4},
      {"ctrl-w twice", {"one two", "\x17\x17"}, "", 0},
      {"a character split across reads", {"a\xe4", "\xb8", "\xad"}, "a" + kCjk, 3},
      {"a key split across reads", {"ab\x1b", "[", "D", "c"}, "acb", 2},
      {"an invalid byte is one character", {"a\xff", "b", kLeft, kBackspace}, "ab", 1},
      {"a lone continuation byte", {"\x80", "z"}, "\x80z", 2},
      {"unknown sequences are swallowed", {"a\x1b[1;5D\x1b[99~\x1bOQ\x1bxb"}, "ab", 2},
      {"other controls are dropped",
       {"a\x07\x09\x1a"
        "b"},
       "ab",
       2},
      {"no pasted byte is a key", {"\x1b[200~x\x1b[Dy\x7f\x01\x1b[201~"}, "xy", 2},
  };
  for (const Case& c : cases) {
    LineEditor editor;
    for (const std::string& keys : c.reads) EXPECT_TRUE(editor.Feed(keys).empty()) << c.name;
    EXPECT_EQ(editor.Line(), c.line) << c.name;
    EXPECT_EQ(editor.CursorColumn(), c.column) << c.name;
  }
}

TEST(LineEditor, EnterEndsTheLinesInOrder) {
  LineEditor editor;
  auto events = editor.Feed("one\rtwo\r\nthree\n\x1b[200~four\r\nfive\x1b[201~");
  std::vector<std::string> lines;
  for (const auto& event : events) {
    EXPECT_EQ(event.kind, LineEditor::Event::kEnter);
    lines.push_back(event.line);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three", "four"}));
  EXPECT_EQ(editor.Line(), "five");
}

TEST(LineEditor, CtrlDOnAnEmptyLineEndsTheInput) {
  LineEditor editor;
  auto events = editor.Feed(
      "a\r\x04"
      "after");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].kind, LineEditor::Event::kEnd);
  EXPECT_EQ(editor.Line(), "");
  EXPECT_TRUE(editor.Feed("more\r").empty());
}

TEST(LineEditor, UpAndDownWalkTheLinesSent) {
  LineEditor editor;
  editor.Feed("first\rsecond\rdraft");
  editor.Feed(kUp);
  EXPECT_EQ(editor.Line(), "second");
  editor.Feed(kUp + kUp + kUp);
  EXPECT_EQ(editor.Line(), "first");
  EXPECT_EQ(editor.CursorColumn(), 5);
  editor.Feed(kDown);
  EXPECT_EQ(editor.Line(), "second");
  editor.Feed(kDown + kDown);
  EXPECT_EQ(editor.Line(), "draft");
  auto events = editor.Feed(kUp + "\r");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].line, "second");
}

// A paste without end cannot grow the line without bound.
TEST(LineEditor, ALineHasABound) {
  LineEditor editor;
  const std::string chunk(1 << 16, 'z');
  for (int i = 0; i < 8; ++i) editor.Feed(chunk);
  EXPECT_EQ(editor.Line().size(), size_t{1} << 18);
  std::string marks = "e";
  for (int i = 0; i < 100; ++i) marks += "\xcc\x81";
  LineEditor marked;
  marked.Feed(marks);
  EXPECT_LE(marked.Line().size(), 66u);
  EXPECT_EQ(marked.CursorColumn(), 1);
}

TEST(LineEditor, CtrlLAsksForAClearScreen) {
  LineEditor editor;
  auto events = editor.Feed("ab\x0c");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, LineEditor::Event::kClear);
  EXPECT_EQ(editor.Line(), "ab");
}

// Where the drawing leaves the cursor, on a terminal 10 columns wide.
TEST(LineEditor, DrawWrapsAndPutsTheCursorBack) {
  struct Case {
    const char* name;
    std::vector<std::string> above;
    std::string prompt;
    std::string keys;
    std::string bytes;
    int row;
  };
  const Case cases[] = {
      {"short, cursor at the end", {}, "", "abc", "abc", 0},
      {"short, cursor inside", {}, "", "abc" + kLeft + kLeft, "abc\r\x1b[1C", 0},
      {"with a prompt", {}, "> ", "ab" + kHome, "> ab\r\x1b[2C", 0},
      {"exactly the width", {}, "", "0123456789", "0123456789\r\n", 1},
      {"wraps", {}, "", "0123456789ab", "0123456789ab", 1},
      {"cursor on the first row of two",
       {},
       "",
       "0123456789ab" + kHome,
       "0123456789ab\x1b[1A\r",
       0},
      {"a wide character that does not fit", {}, "", "012345678" + kCjk, "012345678" + kCjk, 1},
      {"on a wide character pushed to the next row",
       {},
       "",
       "012345678" + kCjk + "x" + kLeft + kLeft,
       "012345678" + kCjk + "x\r",
       1},
      {"waiting lines above", {"one", "0123456789"}, "", "x", "one\r\n0123456789\r\nx", 2},
  };
  for (const Case& c : cases) {
    LineEditor editor;
    editor.Feed(c.keys);
    LineEditor::Drawn drawn = editor.Draw(c.above, c.prompt, 10);
    EXPECT_EQ(drawn.bytes, c.bytes) << c.name;
    EXPECT_EQ(drawn.cursorRow, c.row) << c.name;
  }
}

}  // namespace
}  // namespace velto::utils
