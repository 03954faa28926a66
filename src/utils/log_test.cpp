#include "utils/log.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "testkit/capture.h"
#include "utils/ansi.h"
#include "utils/process_end.h"

namespace velto::utils {
namespace {

using velto::testing::Capture;
using velto::testing::StripTimePrefix;

// What Err and Print leave around their lines.
const std::string kRedReset = std::string(kRed) + std::string(kResetColour);
const std::string kYellowReset = std::string(kYellow) + std::string(kResetColour);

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
    EXPECT_EQ(captured.out, kRedReset) << critical;
    EXPECT_EQ(captured.err, "") << critical;
  }
}

TEST_F(LoggerTest, ErrReportsAndReturnsWhenNotCritical) {
  auto captured = Capture([] { Err(Error("boom"), false); });
  EXPECT_EQ(captured.out, kRedReset);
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
  EXPECT_EQ(captured.out, kRedReset);
  EXPECT_EQ(captured.err, "Error: boom\n");
}

TEST_F(LoggerTest, FatalEndsWithStatusOne) {
  EXPECT_EXIT(Fatal({"read", Error("gone")}), ::testing::ExitedWithCode(1),
              ::testing::Eq("read gone\n"));
}

TEST_F(LoggerTest, PrintAboveTheLevelLogsNothingButSwitchesToTime) {
  auto captured = Capture([] { Print("hidden", 1); });
  EXPECT_EQ(captured.out, kYellowReset);
  EXPECT_EQ(captured.err, "");
  EXPECT_EQ(GetPrefix(), Prefix::kTimeOfDay);
}

TEST_F(LoggerTest, PrintShowsTheLineWithTheTime) {
  auto captured = Capture([] { Print("Connected to 127.0.0.1", 0); });
  EXPECT_EQ(captured.out, kYellowReset);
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

// The redraw of a typed line erases the echo and velto's blank row above it
// only when nothing else reached the screen since the last redraw; after
// shown entries one row, after anything that printed a row none.
TEST_F(LoggerTest, RedrawErasesOnlyTheRowsItMay) {
  const std::string erase = std::string(kPreviousLine) + std::string(kEraseToEnd);
  auto shown = [] { WriteShown("<entry>"); };
  struct Case {
    const char* name;
    std::function<void()> between;
    std::string erased;
  };
  const Case cases[] = {
      {"nothing", [] {}, erase + erase},
      {"a colour only", [] { WriteColour(kYellow); }, erase + erase},
      {"shown entries",
       [&] {
         shown();
         shown();
       },
       erase},
      {"a logged line", [] { LogMessage("status"); }, ""},
      {"a shown entry, then a logged line",
       [&] {
         shown();
         LogMessage("status");
       },
       ""},
      {"a logged line, then a shown entry",
       [&] {
         LogMessage("status");
         shown();
       },
       ""},
      {"an empty line", [] { WriteOut("\n"); }, ""},
      {"a logged line, then the input's start",
       [] {
         LogMessage("status");
         ReadingStarts();
       },
       ""},
      {"a logged line, the empty line, then the input's start",
       [] {
         LogMessage("status");
         WriteOut("\n");
         ReadingStarts();
       },
       erase + erase},
  };
  for (const Case& c : cases) {
    Capture([] { WriteRedraw(""); });  // counts anew
    Capture(c.between);
    EXPECT_EQ(Capture([] { WriteRedraw("<line>"); }).out, c.erased + "<line>") << c.name;
  }
}

// A shown entry goes to the row above the typing line; after a logged line,
// which stands there, it first opens a row of its own.
TEST_F(LoggerTest, ShownEntryKeepsTheLoggedLineAboveIt) {
  Capture([] { WriteOut(""); });
  EXPECT_EQ(Capture([] { WriteShown("<entry>"); }).out, "<entry>");
  Capture([] { LogMessage("status"); });
  EXPECT_EQ(Capture([] { WriteShown("<entry>"); }).out, "\n<entry>");
  EXPECT_EQ(Capture([] { WriteShown("<entry>"); }).out, "<entry>");
}

}  // namespace
}  // namespace velto::utils
