#include "utils/utils.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "cli_support.h"

namespace velto::utils {
namespace {

using velto::testing::Capture;
using velto::testing::StripTimePrefix;

const std::string kRed = "\x1b[31m";
const std::string kYellow = "\x1b[33m";
const std::string kReset = "\x1b[0m";

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    verbose = 0;
    SetPrefix(Prefix::kNone);
  }
};

TEST_F(LoggerTest, ErrWithoutErrorWritesOnlyTheColours) {
  for (bool critical : {false, true}) {
    auto captured = Capture([&] { Err(Error(), critical); });
    EXPECT_EQ(captured.out, kRed + kReset) << critical;
    EXPECT_EQ(captured.err, "") << critical;
  }
}

TEST_F(LoggerTest, ErrReportsAndReturnsWhenNotCritical) {
  auto captured = Capture([] { Err(Error("boom"), false); });
  EXPECT_EQ(captured.out, kRed + kReset);
  EXPECT_EQ(captured.err, "Error: boom\n");
  // println form: a message that ends with a newline still gets one.
  captured = Capture([] { Err(Error("boom\n"), false); });
  EXPECT_EQ(captured.err, "Error: boom\n\n");
}

TEST_F(LoggerTest, CriticalErrEndsWithStatusZero) {
  EXPECT_EXIT(Err(Error("boom"), true), ::testing::ExitedWithCode(0),
              ::testing::Eq("Error: boom\n"));
}

TEST_F(LoggerTest, FatalEndsWithStatusOne) {
  EXPECT_EXIT(Fatal({"read", Error("gone")}), ::testing::ExitedWithCode(1),
              ::testing::Eq("read gone\n"));
}

TEST_F(LoggerTest, PrintAboveTheLevelLogsNothingButSwitchesToTime) {
  auto captured = Capture([] { Print("hidden", 1); });
  EXPECT_EQ(captured.out, kYellow + kReset);
  EXPECT_EQ(captured.err, "");
  EXPECT_EQ(GetPrefix(), Prefix::kTimeOfDay);
}

TEST_F(LoggerTest, PrintShowsTheLineWithTheTime) {
  auto captured = Capture([] { Print("Connected to 127.0.0.1", 0); });
  EXPECT_EQ(captured.out, kYellow + kReset);
  EXPECT_EQ(StripTimePrefix(captured.err), "System: Connected to 127.0.0.1\n") << captured.err;

  verbose = 2;
  captured = Capture([] { Print("Generating password\n", 2); });
  EXPECT_EQ(StripTimePrefix(captured.err), "System: Generating password\n") << captured.err;
}

TEST_F(LoggerTest, FormsJoinTheirOperands) {
  struct Case {
    std::function<void()> call;
    std::string err;
  };
  Error err("bad");
  std::vector<Case> cases = {
      {[] {
         Println({"a", "b", 7});
       },
       "a b 7\n"},
      {[] { Println({"line\n"}); }, "line\n\n"},
      {[&] {
         PrintForm({"a", 1, 2, "b", err, 3});
       },
       "a1 2bbad 3\n"},
      {[] { PrintForm({"ends\n"}); }, "ends\n"},
      {[] { PrintForm({""}); }, "\n"},
      {[] {
         Printf("%v-%v %v", {1, "x", Error("e")});
       },
       "1-x e\n"},
      {[] { Printf("100% %v", {"sure"}); }, "100% sure\n"},
      {[] { Printf("%v and %v", {"one"}); }, "one and %v\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Capture(c.call).err, c.err);
  }
}

TEST_F(LoggerTest, TimePrefixStandsOnlyBeforeTheFirstLine) {
  SetPrefix(Prefix::kTimeOfDay);
  auto captured = Capture([] { Printf("one\ntwo: %v", {"three"}); });
  EXPECT_EQ(StripTimePrefix(captured.err), "one\ntwo: three\n") << captured.err;

  ResetPrefix(false);
  EXPECT_EQ(GetPrefix(), Prefix::kNone);
  ResetPrefix(true);
  EXPECT_EQ(GetPrefix(), Prefix::kTimeOfDay);
}

TEST(SystemErrorTest, ReadsLikeTheCallThatFailed) {
  EXPECT_EQ(SystemError("dial tcp 127.0.0.1:5000", "connect", ECONNREFUSED).Message(),
            "dial tcp 127.0.0.1:5000: connect: connection refused");
}

// ---- Text helpers ---------------------------------------------------------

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
