#include "cpus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velto::bench {
namespace {

// Two reads of /proc/stat one window apart: CPU 0 and 1 were kept busy by
// another job, 2 was idle, 3 half busy (part of it I/O wait, which counts
// as idle), 5 idle but not allowed.
const std::string kBefore =
    "cpu  400 0 400 4000 0 0 0 0 0 0\n"
    "cpu0 100 0 100 1000 0 0 0 0 0 0\n"
    "cpu1 100 0 100 1000 0 0 0 0 0 0\n"
    "cpu2 100 0 100 1000 0 0 0 0 0 0\n"
    "cpu3 100 0 100 1000 0 0 0 0 0 0\n"
    "cpu5 100 0 100 1000 0 0 0 0 0 0\n"
    "intr 12345 0 0\n"
    "ctxt 999\n";
const std::string kAfter =
    "cpu  800 0 800 4800 0 0 0 0 0 0\n"
    "cpu0 190 0 100 1010 0 0 0 0 0 0\n"
    "cpu1 150 0 100 1000 0 0 50 0 0 0\n"
    "cpu2 100 0 101 1099 0 0 0 0 0 0\n"
    "cpu3 125 0 100 1050 25 0 0 0 0 0\n"
    "cpu5 100 0 100 1100 0 0 0 0 0 0\n"
    "intr 12399 0 0\n";

TEST(CpusTest, ReadsEachCpuLineAndNotTheSum) {
  CpuTimes times = ParseCpuTimes(kAfter);
  ASSERT_EQ(times.size(), 5u);
  EXPECT_EQ(times.count(0), 1u);
  EXPECT_EQ(times.at(3).busy, 225);  // user and system; idle and I/O wait are not busy
  EXPECT_EQ(times.at(3).total, 1300);
  EXPECT_EQ(times.at(1).busy, 300);  // soft interrupts are busy
}

TEST(CpusTest, PicksTheLeastBusyOfTheAllowedCpus) {
  CpuTimes before = ParseCpuTimes(kBefore);
  CpuTimes after = ParseCpuTimes(kAfter);
  struct Case {
    std::vector<int> allowed;
    size_t count;
    std::vector<int> chosen;
  };
  const std::vector<Case> cases{
      {{0, 1, 2, 3}, 2, {2, 3}},                          // not the first two
      {{0, 1, 2, 3, 5}, 2, {2, 5}}, {{0, 1}, 2, {0, 1}},  // only two allowed, however busy
      {{0, 1, 3}, 1, {3}},          {{2}, 2, {2}},        // fewer allowed than asked for
      {{4, 2, 9}, 2, {2}},                                // CPUs /proc/stat does not list
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LeastBusy(before, after, c.allowed, c.count), c.chosen) << c.allowed.size();
  }
}

}  // namespace
}  // namespace velto::bench
