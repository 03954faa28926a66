// The benchmark's one table: for each job, velto's samples and its
// reference's from the same run, their spread, the ratio of the medians with
// its 95% interval, and the goal the job is held to.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velto::bench {

struct Side {
  std::string name;
  std::vector<double> values;
  // A reference that is a fixed figure rather than a measurement.
  std::optional<double> fixed;
};

// What a row is held to: the ratio of the medians, or velto's median alone.
// A goal is shown as met, not met, or "cannot tell" when the 95% interval
// holds the limit; the benchmark never fails on one.
struct Goal {
  enum class Kind { kNone, kRatioAtMost, kValueAtMost };
  Kind kind = Kind::kNone;
  double limit = 0;
  std::string text;
};

struct Row {
  std::string job;
  std::string unit;
  int decimals = 1;
  Side velto;
  Side reference;
  Goal goal;
  // The quantile the median column, the ratio and the goal take: 0.5, or
  // 0.99 for a row that shows a tail.
  double statistic = 0.5;
  // Why the row could not be measured; such a row fails the run.
  std::string problem;
  // Why the row does not apply on this machine (not root, say); it does not fail the run.
  std::string skipped;
};

// The q-quantile (0 to 1) with linear interpolation between order statistics.
double Quantile(std::vector<double> values, double q);

// Where the true figure lies, 95 times in 100.
struct Interval {
  double low = 0;
  double high = 0;
};

// The interval of the side's median (or of its `q`-quantile): a bootstrap
// over its samples (a fixed figure is its own interval). Nothing without samples.
std::optional<Interval> MedianInterval(const Side& side, double q = 0.5);
// The interval of the ratio of the medians, velto's over the reference's: a
// bootstrap over the pairs when both sides took their samples in the same
// rounds (as many on each), else over each side on its own. Nothing when a
// reference median can be zero.
std::optional<Interval> RatioInterval(const Row& row);

// Whether the row has what its table line needs: samples on both sides.
bool Measured(const Row& row);

// The rows as a Markdown table.
std::string FormatTable(const std::vector<Row>& rows);

}  // namespace velto::bench
