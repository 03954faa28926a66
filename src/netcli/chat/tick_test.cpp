#include "netcli/chat/tick.h"

#include <gtest/gtest.h>

#include <vector>

namespace velto::netcli {
namespace {

using std::chrono::milliseconds;

TEST(NextTick, ResumesOnTheGridOfTheLastTick) {
  const auto last = std::chrono::steady_clock::time_point(milliseconds(10'000));
  struct Case {
    milliseconds pause;
    milliseconds sinceLast;  // when the task woke, after the last tick
    milliseconds next;       // the tick it resumes on, after the last tick
  };
  const std::vector<Case> cases = {
      {milliseconds(100), milliseconds(0), milliseconds(100)},
      {milliseconds(100), milliseconds(1), milliseconds(100)},
      {milliseconds(100), milliseconds(99), milliseconds(100)},
      {milliseconds(100), milliseconds(100), milliseconds(200)},  // a tick that just passed
      {milliseconds(100), milliseconds(2'345), milliseconds(2'400)},
      {milliseconds(1'000), milliseconds(59'999), milliseconds(60'000)},
      {milliseconds(0), milliseconds(250), milliseconds(250)},  // no pause: at once
      {milliseconds(100), milliseconds(-30), milliseconds(0)},  // woken before the last tick
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NextTick(last, c.pause, last + c.sinceLast) - last, c.next)
        << c.pause.count() << " " << c.sinceLast.count();
  }
}

}  // namespace
}  // namespace velto::netcli
