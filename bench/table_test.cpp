#include "table.h"

#include <gtest/gtest.h>

#include <cmath>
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
  const std::vector<Case> cases{
      {{5, 1, 4, 2, 3}, 0.5, 3},    // unsorted input
      {{5, 1, 4, 2, 3}, 0.1, 1.4},  // a tenth of the way from 1 to 2
      {{5, 1, 4, 2, 3}, 0.9, 4.6}, {{10, 20}, 0.5, 15},    {{7}, 0.1, 7}, {{7}, 0.9, 7},
      {{1, 2, 3, 4}, 0.0, 1},      {{1, 2, 3, 4}, 1.0, 4},
  };
  for (const Case& each : cases) {
    EXPECT_DOUBLE_EQ(Quantile(each.values, each.q), each.expected) << "q " << each.q;
  }
  EXPECT_TRUE(std::isnan(Quantile({}, 0.5)));
}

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
  missed.goal = {Goal::Kind::kRatioAtMost, 2.0, "≤ 2×"};
  Row absolute = measuredRow();
  absolute.goal = {Goal::Kind::kValueAtMost, 4.5, "≤ 4.5 µs"};
  std::vector<std::string> body = bodyOf(FormatTable({met, missed, absolute}));
  ASSERT_EQ(body.size(), 3u);
  EXPECT_EQ(body[0],
            "| open | 3 | 5.0 µs | 4.2 µs | 5.8 µs | raw | 3 | 2.0 µs | 2.0 µs | 2.0 µs | 2.50× | "
            "≤ 2.5×: met |");
  EXPECT_NE(body[1].find("| 2.50× | ≤ 2×: not met |"), std::string::npos) << body[1];
  EXPECT_NE(body[2].find("| 2.50× | ≤ 4.5 µs: not met |"), std::string::npos) << body[2];
}

TEST(FormatTableTest, AFixedReferenceHasNoSpreadAndAZeroReferenceNoRatio) {
  Row deadline = measuredRow();
  deadline.unit = "ms";
  deadline.reference = {"1 s ping deadline", {}, 1000.0};
  Row idle = measuredRow();
  idle.unit = "/s";
  idle.reference = {"broker", {0, 0, 0}, std::nullopt};
  idle.goal = {Goal::Kind::kValueAtMost, 2, "≤ 2/s"};
  std::vector<std::string> body = bodyOf(FormatTable({deadline, idle}));
  ASSERT_EQ(body.size(), 2u);
  EXPECT_NE(body[0].find("| 1 s ping deadline | — | 1000.0 ms | — | — | 0.01× |"),
            std::string::npos)
      << body[0];
  EXPECT_NE(body[1].find("| 5.0/s |"), std::string::npos) << body[1];
  EXPECT_NE(body[1].find("| — | ≤ 2/s: not met |"), std::string::npos) << body[1];
}

TEST(FormatTableTest, RowsThatWereNotMeasuredSayWhy) {
  Row skipped = measuredRow();
  skipped.velto.values.clear();
  skipped.skipped = "needs root";
  Row failed = measuredRow();
  failed.problem = "the host did not listen";
  Row empty = measuredRow();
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
