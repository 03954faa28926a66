#include "utils/escape.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velto::utils {
namespace {

TEST(TextHelpersTest, CaretEscapeShowsControlsLikeCatV) {
  struct Case {
    std::string text;
    std::string want;
  };
  std::vector<Case> cases = {
      {"plain text", "plain text"},
      {"a\nb\tc", "a\nb\tc"},
      {"\x1b[31mred", "^[[31mred"},
      {std::string("a\0b", 3), "a^@b"},
      {"\r\x07\x08\x1f", "^M^G^H^_"},
      {"\x7f", "^?"},
      {"\xC2\x80", "M-^@"},
      {"\xC2\x9B"
       "2J",
       "M-^[2J"},
      {"\xC2\x9F", "M-^_"},
      {"\xC2\xA0\xC3\xA9\xE2\x82\xAC", "\xC2\xA0\xC3\xA9\xE2\x82\xAC"},  // NBSP, é, €
      // Lone C1 bytes are the 8-bit form of the same controls; other invalid bytes stay.
      {"\x9B"
       "2J\x80\xFF\xA0",
       "M-^[2JM-^@\xFF\xA0"},
      {"end\xC2", "end\xC2"},
      {"\xC3\x82\x80", "\xC3\x82M-^@"},  // Â then a stray continuation byte
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CaretEscape(c.text), c.want) << c.text;
}

// Inside a one-line report the text's own line breaks and tabs show too;
// everything else is shown as in the chat.
TEST(TextHelpersTest, CaretEscapeLineShowsBreaksAndTabsToo) {
  struct Case {
    std::string text;
    std::string want;
  };
  std::vector<Case> cases = {
      {"10.0.0.1\n", "10.0.0.1^J"},     {"a\nb\tc\r\n", "a^Jb^Ic^M^J"},
      {"\x1b[2J\xC2\x9B", "^[[2JM-^["}, {"\xE2\x80\xAE", "M-bM-^@M-."},
      {"fd00::/8", "fd00::/8"},
  };
  for (const Case& c : cases) EXPECT_EQ(CaretEscapeLine(c.text), c.want) << c.text;
}

// Bidirectional controls and the separators are shown byte by byte as
// `cat -v` shows them; their neighbours in the same blocks print as they are.
TEST(TextHelpersTest, CaretEscapeShowsReorderingCharactersByteByByte) {
  struct Case {
    std::string text;
    std::string want;
  };
  std::vector<Case> cases = {
      {"\xE2\x80\xAA", "M-bM-^@M-*"},  // U+202A left-to-right embedding
      {"\xE2\x80\xAB", "M-bM-^@M-+"},
      {"\xE2\x80\xAC", "M-bM-^@M-,"},
      {"\xE2\x80\xAD", "M-bM-^@M--"},
      {"\xE2\x80\xAE", "M-bM-^@M-."},  // U+202E right-to-left override
      {"\xE2\x81\xA6", "M-bM-^AM-&"},  // U+2066 left-to-right isolate
      {"\xE2\x81\xA7", "M-bM-^AM-'"},
      {"\xE2\x81\xA8", "M-bM-^AM-("},
      {"\xE2\x81\xA9", "M-bM-^AM-)"},  // U+2069 pop directional isolate
      {"\xE2\x80\xA8", "M-bM-^@M-("},  // U+2028 line separator
      {"\xE2\x80\xA9", "M-bM-^@M-)"},  // U+2029 paragraph separator
      // A file name that an override would show as "txt.exe" reversed.
      {"eve> evil\xE2\x80\xAEtxt.exe\n", "eve> evilM-bM-^@M-.txt.exe\n"},
      {"\xE2\x80\xAE\xE2\x80\xAE\x1b", "M-bM-^@M-.M-bM-^@M-.^["},
      // Just outside the ranges: U+2027, U+202F, U+2065, U+206A.
      {"\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA",
       "\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA"},
      // Cut short, the bytes are no character: the lead stays, the C1 byte is shown.
      {"\xE2\x80", "\xE2M-^@"},
      {"\xE2\x80x\xAE", "\xE2M-^@x\xAE"},
  };
  for (const Case& c : cases) EXPECT_EQ(CaretEscape(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace velto::utils
