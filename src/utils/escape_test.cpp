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

}  // namespace
}  // namespace velto::utils
