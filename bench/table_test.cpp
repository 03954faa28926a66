/*
 * Checks the benchmark table through its figures and its printed text: quantiles, bootstrap
 * intervals, verdicts on goals, and rows that have no measurement. The table tests start from a
 * small known row, change the fields under test, then either ask for an interval directly or
 * format the rows and compare the body lines. Where the samples fix the result, the figures are
 * exact; where the resampling decides, they are only bounded. The tests share no state, so their
 * order does not matter.
 */
#include "table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace velto::bench {
namespace {

TEST(QuantileTest, InterpolatesBetweenOrderStatistics) {
  struct Case {
    std::vector<double> values;
    double q;
    double expected;
  };
  // The rank is q * (n - 1), counted from 0 in sorted order: 0.9 over five values gives 3.6, so 4
  // + 0.6 = 4.6. A single value is every quantile of itself.
  const std::vector<Case> cases{
      {{5, 1, 4, 2, 3}, 0.5, 3},    // unsorted input
      {{5, 1, 4, 2, 3}, 0.1, 1.4},  // a tenth of the way from 1 to 2
      {{5, 1, 4, 2, 3}, 0.9, 4.6}, {{10, 20}, 0.5, 15},    {{7}, 0.1, 7}, {{7}, 0.9, 7},
      {{1, 2, 3, 4}, 0.0, 1},      {{1, 2, 3, 4}, 1.0, 4},
  };
  for (const Case& each : cases) {
    EXPECT_DOUBLE_EQ(Quantile(each.values, each.q), each.expected) << "q " << each.q;
  }
  // NaN compares unequal even to itself, so the empty case cannot stand in the list above.
  EXPECT_TRUE(std::isnan(Quantile({}, 0.5)));
}

// Medians 5 and 2, so a ratio of 2.5. Both sides have three samples, which makes the row count as
// paired until a test changes one side's count.
Row measuredRow() {
  Row row;
  row.job = "open";
  row.unit = "µs";
  row.decimals = 1;
  row.velto = {"velto", {4, 6, 5}, std::nullopt};
  row.reference = {"raw", {2, 2, 2}, std::nullopt};
  return row;
}

// The table's lines past its two header lines.
std::vector<std::string> bodyOf(const std::string& table) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < table.size()) {
    // Relies on every table line ending in a newline, the last one included; end + 1 then steps
    // over it.
    size_t end = table.find('\n', start);
    lines.push_back(table.substr(start, end - start));
    start = end + 1;
  }
  return {lines.begin() + 2, lines.end()};
}

TEST(FormatTableTest, ShowsBothSidesTheRatioOfMediansAndTheGoal) {
  Row met = measuredRow();
  met.goal = {Goal::Kind::kRatioAtMost, 2.5, "≤ 2.5×"};
  Row missed = measuredRow();
  // The limit equals the interval's low end, and a limit on the edge still counts as inside. The
  // low end is exactly 4 / 2, since 7 of the 27 possible resamples hold 4 at least twice.
  missed.goal = {Goal::Kind::kRatioAtMost, 2.0, "≤ 2×"};
  Row absolute = measuredRow();
  // This goal is judged on velto's own median, so its interval, 4.0–6.0, is printed after the
  // verdict.
  absolute.goal = {Goal::Kind::kValueAtMost, 4.5, "≤ 4.5 µs"};
  std::vector<std::string> body = bodyOf(FormatTable({met, missed, absolute}));
  ASSERT_EQ(body.size(), 3u);
  // Three samples a side cannot place the ratio on either side of a goal.
  EXPECT_EQ(body[0],
            "| open | 3 | 5.0 µs | 4.2 µs | 5.8 µs | raw | 3 | 2.0 µs | 2.0 µs | 2.0 µs | "
            "2.50× (2.00–3.00) | ≤ 2.5×: cannot tell |");
  EXPECT_NE(body[1].find("| 2.50× (2.00–3.00) | ≤ 2×: cannot tell |"), std::string::npos)
      << body[1];
  EXPECT_NE(body[2].find("| 2.50× (2.00–3.00) | ≤ 4.5 µs: cannot tell (4.0–6.0) |"),
            std::string::npos)
      << body[2];
  // Formatting the same rows twice must give the same text, so the bootstrap's draws have to be
  // repeatable.
  EXPECT_EQ(FormatTable({met, missed, absolute}), FormatTable({met, missed, absolute}));
}

// 40 rounds of a velto near twice its reference, both wandering a little.
Row twiceRow() {
  Row row = measuredRow();
  row.velto.values.clear();
  row.reference.values.clear();
  for (int i = 0; i < 40; ++i) {
    // Cycles of 5 and 7 keep the two sides out of step, so the ratio varies between rounds. The
    // medians are 20.6 and 10.6, a ratio of about 1.94.
    row.velto.values.push_back(20 + (i % 5) * 0.3);
    row.reference.values.push_back(10 + (i % 7) * 0.2);
  }
  return row;
}

TEST(FormatTableTest, TheGoalIsMetOrMissedOnlyWhenTheWholeIntervalSaysSo) {
  Row row = twiceRow();
  std::optional<Interval> interval = RatioInterval(row);
  ASSERT_TRUE(interval);
  const double ratio = Quantile(row.velto.values, 0.5) / Quantile(row.reference.values, 0.5);
  // Strictly below, or the midpoint used as a limit further down would not lie inside the
  // interval.
  ASSERT_LT(interval->low, interval->high);
  EXPECT_LE(interval->low, ratio);
  EXPECT_GE(interval->high, ratio);
  struct Case {
    double limit;
    std::string verdict;
  };
  for (const Case& c :
       {Case{interval->high + 0.01, ": met |"}, Case{interval->low - 0.01, ": not met |"},
        Case{(interval->low + interval->high) / 2, ": cannot tell |"}}) {
    Row held = row;
    held.goal = {Goal::Kind::kRatioAtMost, c.limit, "goal"};
    std::vector<std::string> body = bodyOf(FormatTable({held}));
    ASSERT_EQ(body.size(), 1u);
    // The colon that opens each verdict keeps "met" from matching the end of "not met".
    EXPECT_TRUE(body[0].ends_with("| goal" + c.verdict)) << c.limit << ": " << body[0];
  }
}

TEST(FormatTableTest, PairedSamplesKeepWhatTheRoundsShare) {
  // Each round's velto is exactly twice its reference, while the rounds
  // themselves swing tenfold: only a bootstrap that draws whole pairs sees
  // that the ratio never moved.
  Row paired = measuredRow();
  paired.velto.values.clear();
  paired.reference.values.clear();
  for (int i = 0; i < 30; ++i) {
    double round = 10.0 + (i * 37 % 90);
    paired.reference.values.push_back(round);
    paired.velto.values.push_back(2 * round);
  }
  std::optional<Interval> together = RatioInterval(paired);
  ASSERT_TRUE(together);
  EXPECT_DOUBLE_EQ(together->low, 2.0);
  EXPECT_DOUBLE_EQ(together->high, 2.0);
  // One sample fewer on a side: the rounds no longer pair, and the swing shows.
  Row unpaired = paired;
  unpaired.reference.values.pop_back();
  std::optional<Interval> apart = RatioInterval(unpaired);
  ASSERT_TRUE(apart);
  EXPECT_LT(apart->low, 1.8);
  EXPECT_GT(apart->high, 2.2);
}

TEST(IntervalTest, MediansOfASideAndOfAFixedFigure) {
  Side side{"velto", {}, std::nullopt};
  // Each value is also its place in the order, so the bounds below can be read as ranks around 51.
  for (int i = 1; i <= 101; ++i) side.values.push_back(i);
  std::optional<Interval> median = MedianInterval(side);
  ASSERT_TRUE(median);
  EXPECT_LT(median->low, 51);
  EXPECT_GT(median->high, 51);
  EXPECT_GT(median->low, 30);  // about ±10 order statistics for 101 samples
  EXPECT_LT(median->high, 72);
  EXPECT_FALSE(MedianInterval(Side{"none", {}, std::nullopt}));

  Row deadline = measuredRow();
  deadline.reference = {"deadline", {}, 10.0};
  std::optional<Interval> fixedRatio = RatioInterval(deadline);
  std::optional<Interval> veltoMedian = MedianInterval(deadline.velto);
  ASSERT_TRUE(fixedRatio && veltoMedian);
  // A fixed figure adds no spread of its own: velto's interval is just divided by 10.
  EXPECT_DOUBLE_EQ(fixedRatio->low, veltoMedian->low / 10);
  EXPECT_DOUBLE_EQ(fixedRatio->high, veltoMedian->high / 10);
  Row zero = measuredRow();
  // The median here is 1, but a resample such as 0, 0, 1 has median 0, so no ratio is given.
  zero.reference.values = {0, 1, 1};
  EXPECT_FALSE(RatioInterval(zero));
}

TEST(FormatTableTest, AFixedReferenceHasNoSpreadAndAZeroReferenceNoRatio) {
  Row deadline = measuredRow();
  deadline.unit = "ms";
  // The ratios 0.005, 0.004 and 0.006 print as 0.01, 0.00 and 0.01. A fixed figure has no sample
  // count or spread, hence the dashes.
  deadline.reference = {"1 s ping deadline", {}, 1000.0};
  Row idle = measuredRow();
  idle.unit = "/s";
  idle.reference = {"broker", {0, 0, 0}, std::nullopt};
  // A goal on the value needs no ratio: the whole interval, from 4 to 6, lies above 2.
  idle.goal = {Goal::Kind::kValueAtMost, 2, "≤ 2/s"};
  std::vector<std::string> body = bodyOf(FormatTable({deadline, idle}));
  ASSERT_EQ(body.size(), 2u);
  EXPECT_NE(body[0].find("| 1 s ping deadline | — | 1000.0 ms | — | — | 0.01× (0.00–0.01) |"),
            std::string::npos)
      << body[0];
  EXPECT_NE(body[1].find("| 5.0/s |"), std::string::npos) << body[1];
  EXPECT_NE(body[1].find("| — | ≤ 2/s: not met (4.0–6.0) |"), std::string::npos) << body[1];
}

TEST(FormatTableTest, RowsThatWereNotMeasuredSayWhy) {
  Row skipped = measuredRow();
  skipped.velto.values.clear();
  skipped.skipped = "needs root";
  Row failed = measuredRow();
  // The samples stay in place, so this shows that a problem alone makes the row unmeasured.
  failed.problem = "the host did not listen";
  Row empty = measuredRow();
  // No reason is set here, so the table has to supply its own.
  empty.reference.values.clear();
  EXPECT_TRUE(Measured(measuredRow()));
  EXPECT_FALSE(Measured(failed));
  EXPECT_FALSE(Measured(empty));
  std::vector<std::string> body = bodyOf(FormatTable({skipped, failed, empty}));
  ASSERT_EQ(body.size(), 3u);
  EXPECT_NE(body[0].find("skipped: needs root"), std::string::npos) << body[0];
  EXPECT_NE(body[1].find("not measured: the host did not listen"), std::string::npos) << body[1];
  EXPECT_NE(body[2].find("not measured: no samples"), std::string::npos) << body[2];
}

}  // namespace
}  // namespace velto::bench
