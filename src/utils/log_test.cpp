#include "utils/log.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "support/capture.h"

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

TEST_F(LoggerTest, CriticalErrEndsWithStatusOne) {
  EXPECT_EXIT(Err(Error("boom"), true), ::testing::ExitedWithCode(1),
              ::testing::Eq("Error: boom\n"));
}

// What reaches the exit hook, thrown back to the test.
struct Ended {
  int status;
};

TEST_F(LoggerTest, CriticalErrResetsTheColourBeforeItEnds) {
  SetExitHook([](int status) { throw Ended{status}; });
  std::optional<int> status;
  auto captured = Capture([&] {
    try {
      Err(Error("boom"), true);
    } catch (const Ended& ended) {
      status = ended.status;
    }
  });
  SetExitHook(nullptr);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(captured.out, kRed + kReset);
  EXPECT_EQ(captured.err, "Error: boom\n");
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

}  // namespace
}  // namespace velto::utils
