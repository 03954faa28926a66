#include "utils/text.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace velto::utils {
namespace {

const std::string kFFFD = "\xEF\xBF\xBD";

TEST(TextHelpersTest, CutTextsByCodePoint) {
  enum Kind { kIp, kPort, kBefore, kAfter };
  struct Case {
    Kind kind;
    std::string text;
    std::string ch;  // for FilterChar
    std::string want;
  };
  std::vector<Case> cases = {
      {kIp, "192.168.1.7:5000", "", "192.168.1.7"},
      {kIp, "no colon", "", "no colon"},
      {kIp, ":5000", "", ""},
      {kIp, "", "", ""},
      {kIp, "[::1]:5000", "", "["},
      {kIp, "h\xC3\xA9:1", "", "h\xC3\xA9"},
      // Built code point by code point: invalid bytes come back as U+FFFD.
      {kIp, "a\xFF:1", "", "a" + kFFFD},
      {kIp, "\xC0\x80", "", kFFFD + kFFFD},                          // overlong NUL
      {kIp, "\xED\xA0\x80", "", kFFFD + kFFFD + kFFFD},              // a surrogate
      {kIp, "\xE2\x82", "", kFFFD + kFFFD},                          // cut short
      {kIp, "\xF4\x90\x80\x80", "", kFFFD + kFFFD + kFFFD + kFFFD},  // past U+10FFFF
      {kIp, "\xF0\x9F\x98\x80:", "", "\xF0\x9F\x98\x80"},
      {kPort, "127.0.0.1:5000", "", "5000"},
      {kPort, "host:", "", ""},
      {kPort, "host", "", ""},
      {kPort, "a:b:c", "", "b:cc"},
      // Remainders are the input's own bytes.
      {kPort, "\xFF:\xFE", "", "\xFE"},
      {kBefore, "bob> hi\n", ">", "bob"},
      {kBefore, "no marker", ">", "no marker"},
      {kBefore, "b\xFFo>x", ">", "b" + kFFFD + "o"},
      {kBefore,
       "a\xC3\xA9"
       "b\xC3\xA9"
       "c",
       "\xC3\xA9", "a"},
      {kBefore, "ab", "", "ab"},
      {kBefore, "abc", "bc", "abc"},  // two code points never match
      {kBefore,
       "a\xFF"
       "b",
       "\xFF", "a" + kFFFD + "b"},
      {kBefore,
       "a\xFF"
       "b",
       kFFFD, "a"},
      {kAfter, "192.168.1.7/24", "/", "24"},
      {kAfter, "a/b/c", "/", "b/cc"},
      {kAfter, "no slash", "/", ""},
      {kAfter,
       "a\xC3\xA9"
       "b\xC3\xA9"
       "c",
       "\xC3\xA9",
       "b\xC3\xA9"
       "cc"},
      {kAfter, "abc", "", ""},
      {kAfter, "abcbc", "bc", ""},
  };
  for (const Case& c : cases) {
    std::string got;
    switch (c.kind) {
      case kIp:
        got = FilterIp(c.text);
        break;
      case kPort:
        got = FilterPort(c.text);
        break;
      case kBefore:
        got = FilterChar(c.text, c.ch, true);
        break;
      case kAfter:
        got = FilterChar(c.text, c.ch, false);
        break;
    }
    EXPECT_EQ(got, c.want) << "kind " << c.kind << " text \"" << c.text << "\" ch \"" << c.ch
                           << "\"";
  }
}

TEST(TextHelpersTest, RemoveAndInSlice) {
  const std::vector<std::string> list = {"a", "x", "b", "x", "x", "c"};
  EXPECT_EQ(Remove(list, "x"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(list.size(), 6u);
  EXPECT_EQ(Remove(list, "y"), list);
  EXPECT_TRUE(Remove({"x", "x", "x"}, "x").empty());
  EXPECT_TRUE(Remove({}, "x").empty());
  EXPECT_EQ(Remove({"x", "x "}, "x"), (std::vector<std::string>{"x "}));

  EXPECT_TRUE(InSlice({"velto", "-l"}, "-l"));
  EXPECT_FALSE(InSlice({"--listen", "-lx", "l"}, "-l"));
  EXPECT_FALSE(InSlice({}, ""));
  EXPECT_TRUE(InSlice({"a", ""}, ""));
}

TEST(TextHelpersTest, GetRandomStringPicksByLetterSum) {
  EXPECT_EQ(GetRandomString({}, "bob"), "");
  EXPECT_EQ(GetRandomString({}, ""), "");
  EXPECT_EQ(GetRandomString({"only"}, "anyone"), "only");

  std::vector<std::string> many;
  for (int i = 0; i < 1000; ++i) many.push_back(std::to_string(i));
  // Each group has one letter sum; upper-casing maps the dotless i to I and
  // the long s to S, and everything but letters counts nothing.
  std::vector<std::vector<std::string>> sameSum = {
      {"Bob", "BOB", "bob!", "obb", "b o b", "b\xC3\xA9ob"},
      {"bib",
       "b\xC4\xB1"
       "b",
       "BIB"},
      {"sa",
       "\xC5\xBF"
       "a",
       "AS"},
      {"z", "ay", "YA",
       "\xC5\xBF"
       "g",
       "\xC4\xB1q"},
      {"", "7", " ", "\xC3\xA9", "\xFF", "\xE2\x84\xAA", "\xEF\xBD\x81"},  // Kelvin, fullwidth a
  };
  std::set<std::string> picked;
  for (const auto& group : sameSum) {
    std::string first = GetRandomString(many, group[0]);
    for (const std::string& name : group) EXPECT_EQ(GetRandomString(many, name), first) << name;
    picked.insert(first);
  }
  EXPECT_EQ(picked.size(), sameSum.size()) << "different sums should rarely collide in 1000";

  // The pick is fixed by the generator's definition, on every machine: the
  // first SplitMix64 output for seed 0 is 0xE220A8397B1DCDAF.
  std::vector<std::string> sixteen(many.begin(), many.begin() + 16);
  EXPECT_EQ(GetRandomString(sixteen, ""), "15");
  EXPECT_EQ(GetRandomString(many, "z"), "314");
}

}  // namespace
}  // namespace velto::utils
