#include "netcli/chat/peer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include "crypt/seal.h"
#include "testkit/capture.h"
#include "utils/ansi.h"
#include "utils/log.h"

namespace velto::netcli {
namespace {

using namespace std::chrono_literals;

// The entries a queue shows from now on, marking each shown as the display does.
std::vector<std::string> showAll(ReceivedQueue& queue) {
  std::vector<std::string> shown;
  while (auto first = queue.Take().first) {
    shown.push_back(*first);
    queue.Shown(*first);
  }
  return shown;
}

// Past either bound the oldest entries go and are counted; the newest always
// stays, and so does the entry the display is showing.
TEST(ReceivedQueue, KeepsTheNewestWithinItsBounds) {
  struct Case {
    const char* name;
    ReceivedLimits limits;
    bool showingFirst;  // the display took the first entry before the pushes
    std::vector<std::string> pushed;
    std::vector<std::string> kept;
    size_t dropped;
  };
  const std::vector<Case> cases{
      {"within bounds", {3, 100}, false, {"a", "b", "c"}, {"a", "b", "c"}, 0},
      {"entries", {3, 100}, false, {"a", "b", "c", "d", "e"}, {"c", "d", "e"}, 2},
      {"bytes", {100, 6}, false, {"aaa", "bb", "c", "dd"}, {"bb", "c", "dd"}, 1},
      {"one entry over the bytes stays", {100, 4}, false, {"aa", "bbbbbbbb"}, {"bbbbbbbb"}, 1},
      {"the shown entry stays", {2, 100}, true, {"a", "b", "c", "d"}, {"a", "d"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReceivedQueue queue(c.limits);
    size_t pushed = 0;
    if (c.showingFirst) {
      queue.Push(c.pushed[pushed++]);
      ASSERT_EQ(queue.Take().first, c.pushed[0]);
    }
    while (pushed < c.pushed.size()) queue.Push(c.pushed[pushed++]);
    EXPECT_LE(queue.Size(), c.limits.entries);
    ReceivedQueue::Turn turn = queue.Take();
    EXPECT_EQ(turn.dropped, c.dropped);
    ASSERT_TRUE(turn.first);
    queue.Shown(*turn.first);
    std::vector<std::string> shown{*turn.first};
    for (const std::string& text : showAll(queue)) shown.push_back(text);
    EXPECT_EQ(shown, c.kept);
    EXPECT_EQ(queue.Take().dropped, 0u) << "a drop reported twice";
    EXPECT_EQ(queue.Bytes(), 0u);
  }
}

// Showing an entry removes every entry equal to it, the rest in order.
TEST(ReceivedQueue, ShownRemovesEqualEntries) {
  ReceivedQueue queue;
  for (const char* text : {"dup", "x", "dup", "y", "dup"}) queue.Push(text);
  EXPECT_EQ(queue.Bytes(), 11u);
  EXPECT_EQ(showAll(queue), (std::vector<std::string>{"dup", "x", "y"}));
  EXPECT_EQ(queue.Size(), 0u);
  EXPECT_EQ(queue.Bytes(), 0u);
}

TEST(ReceivedQueue, WaitForWorkSleepsUntilAnEntryComes) {
  ReceivedQueue queue;
  auto woke = std::async(std::launch::async, [&] { queue.WaitForWork(); });
  EXPECT_EQ(woke.wait_for(100ms), std::future_status::timeout);
  queue.Push("a");
  EXPECT_EQ(woke.wait_for(10s), std::future_status::ready);
  // With something queued it does not wait at all.
  queue.WaitForWork();
}

// The reader's end wakes a display that waits for work or sleeps out its
// pause, and the display finds what is still queued, then the end.
TEST(ReceivedQueue, TheEndWakesTheDisplay) {
  ReceivedQueue empty;
  auto waiting = std::async(std::launch::async, [&] { empty.WaitForWork(); });
  EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
  empty.End();
  EXPECT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(empty.Take().ended);

  ReceivedQueue queue;
  auto sleeping =
      std::async(std::launch::async, [&] { queue.Rest(std::chrono::steady_clock::now() + 1h); });
  EXPECT_EQ(sleeping.wait_for(100ms), std::future_status::timeout);
  queue.Push("last");
  EXPECT_EQ(sleeping.wait_for(100ms), std::future_status::timeout);
  queue.End();
  EXPECT_EQ(sleeping.wait_for(10s), std::future_status::ready);
  ReceivedQueue::Turn turn = queue.Take();
  EXPECT_EQ(turn.first, "last");
  EXPECT_TRUE(turn.ended);
  queue.Shown("last");
  EXPECT_FALSE(queue.Take().first);
}

// The end cuts the display's rest short and wakes it from its wait; the
// reader waits until the display says all is shown.
TEST(ReceivedQueue, TheEndEndsTheRestAndWaitsForTheDisplay) {
  ReceivedQueue queue;
  queue.Push("a");
  auto rest =
      std::async(std::launch::async, [&] { queue.Rest(std::chrono::steady_clock::now() + 1h); });
  EXPECT_EQ(rest.wait_for(100ms), std::future_status::timeout);
  EXPECT_FALSE(queue.Take().ended);
  queue.End();
  EXPECT_EQ(rest.wait_for(10s), std::future_status::ready);
  // Once ended, nothing waits: not the rest, not the wait for work.
  queue.Rest(std::chrono::steady_clock::now() + 1h);
  auto allShown = std::async(std::launch::async, [&] { queue.WaitAllShown([] { return false; }); });
  ReceivedQueue::Turn turn = queue.Take();
  EXPECT_TRUE(turn.ended);
  EXPECT_EQ(turn.first, "a");
  queue.Shown("a");
  queue.WaitForWork();
  EXPECT_EQ(allShown.wait_for(100ms), std::future_status::timeout);
  queue.AllShown();
  EXPECT_EQ(allShown.wait_for(10s), std::future_status::ready);
}

// A screen that stopped taking writes must not hold the end: the caller's
// word that showing is over ends the wait without the display.
TEST(ReceivedQueue, TheWaitForTheDisplayEndsWhenTheCallerGivesUp) {
  static std::atomic<bool> givingUp{false};
  ReceivedQueue queue;
  queue.Push("never shown");
  queue.End();
  auto allShown =
      std::async(std::launch::async, [&] { queue.WaitAllShown([] { return givingUp.load(); }); });
  EXPECT_EQ(allShown.wait_for(150ms), std::future_status::timeout);
  givingUp = true;
  EXPECT_EQ(allShown.wait_for(10s), std::future_status::ready);
}

// ---- Steps shown ------------------------------------------------------------

const std::string kPair = std::string(utils::kRed) + std::string(utils::kResetColour);

std::string pairs(int count) {
  std::string written;
  for (int i = 0; i < count; ++i) written += kPair;
  return written;
}

// Each passed step is its bare colour pair; a failure kept for the caller's
// own words shows nothing more, a reported one its red line.
TEST(ShowSteps, WritesAPairPerPassedStepThenTheFailureAsAsked) {
  const utils::Prefix prefix = utils::GetPrefix();
  utils::SetPrefix(utils::Prefix::kNone);
  struct Case {
    int passed;
    utils::Error err;
    StepFailure failure;
    std::string out;
    std::string logged;
  };
  const utils::Error broken("ciphertext too short");
  const std::string red(utils::kRed), reset(utils::kResetColour);
  const std::vector<Case> cases = {
      {0, {}, StepFailure::kReported, "", ""},
      {2, {}, StepFailure::kReported, pairs(2), ""},
      {32, {}, StepFailure::kFatal, pairs(32), ""},
      {2, broken, StepFailure::kKept, pairs(2), ""},
      {1, broken, StepFailure::kReported, pairs(1) + red + reset, "Error: ciphertext too short\n"},
      {0, broken, StepFailure::kReported, red + reset, "Error: ciphertext too short\n"},
  };
  for (const Case& c : cases) {
    testing::Captured written = testing::Capture([&] { ShowSteps(c.passed, c.err, c.failure); });
    EXPECT_EQ(written.out, c.out) << c.passed << " " << c.err.Message();
    EXPECT_EQ(written.err, c.logged) << c.passed << " " << c.err.Message();
  }
  utils::SetPrefix(prefix);
}

// A fatal failure ends the process after its passed steps' pairs and its
// report; both descriptors go to one pipe here, to pin the order too.
TEST(ShowStepsDeathTest, AFatalFailureEndsTheProcessAfterItsReport) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  const std::string red(utils::kRed), reset(utils::kResetColour);
  for (int passed : {0, 1, 2}) {
    EXPECT_EXIT(
        {
          utils::SetPrefix(utils::Prefix::kNone);
          std::fflush(stdout);
          ::dup2(STDERR_FILENO, STDOUT_FILENO);
          ShowSteps(passed, utils::Error("invalid AES key size 5"), StepFailure::kFatal);
        },
        ::testing::ExitedWithCode(1),
        ::testing::Matcher<const std::string&>(pairs(passed) + red +
                                               "Error: invalid AES key size 5\n" + reset))
        << passed;
  }
}

TEST(Seal, ShowsItsTwoStepsAndSealsWhatOpens) {
  const std::string password = "0123456789abcdefghijklmnopqrstuv";
  std::string sealed;
  testing::Captured written = testing::Capture([&] { sealed = Seal("bob> hi\n", password); });
  EXPECT_EQ(written.out, pairs(2));
  EXPECT_EQ(written.err, "");
  auto [opened, passed, err] = crypt::DecryptAES(sealed, password);
  EXPECT_FALSE(err) << err.Message();
  EXPECT_EQ(opened, "bob> hi\n");
}

TEST(SealDeathTest, APasswordOfNoAesKeySizeEndsTheProcess) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(
      {
        utils::SetPrefix(utils::Prefix::kNone);
        static_cast<void>(Seal("x", "short"));
      },
      ::testing::ExitedWithCode(1),
      ::testing::Matcher<const std::string&>("Error: invalid AES key size 5\n"));
}

}  // namespace
}  // namespace velto::netcli
