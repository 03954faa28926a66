#include "netcli/chat/peer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace velto::netcli
