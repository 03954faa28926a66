/*
 * Turns rows of samples into a Markdown table with medians, spreads, ratios and verdicts on goals.
 * FormatTable passes each measurable row through spread, the ratio and goalCell, and gives the
 * others a line with the reason instead. Intervals come from resampling: bootstrap repeats a
 * draw-and-summarise function and takes percentiles of its results. Quantile does the arithmetic
 * under all of these and works on its own copy, so the rows keep their samples in the order taken,
 * which the paired draws depend on.
 */
#include "table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>

namespace velto::bench {

namespace {

std::string number(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string withUnit(double value, const Row& row) {
  if (row.unit.empty()) return number(value, row.decimals);
  // A rate reads as "110.5/s", a quantity as "324.1 ms".
  return number(value, row.decimals) + (row.unit[0] == '/' ? "" : " ") + row.unit;
}

double medianOf(const Side& side, double q) {
  return side.fixed ? *side.fixed : Quantile(side.values, q);
}

// n, median (or the row's quantile), p10, p90 of one side.
std::vector<std::string> spread(const Side& side, const Row& row) {
  // A fixed figure has no count or spread, but four cells must still come back to keep the columns
  // in line.
  if (side.fixed) return {"—", withUnit(*side.fixed, row), "—", "—"};
  return {std::to_string(side.values.size()), withUnit(Quantile(side.values, row.statistic), row),
          withUnit(Quantile(side.values, 0.1), row), withUnit(Quantile(side.values, 0.9), row)};
}

std::string line(const std::vector<std::string>& cells) {
  std::string text = "|";
  for (const std::string& cell : cells) text += " " + cell + " |";
  return text + "\n";
}

// Resamples enough for the 2.5th and 97.5th percentiles to settle; a fixed
// seed gives the same interval for the same samples.
constexpr int kResamples = 4000;
constexpr unsigned kSeed = 20261221;

// `count` indices into a side's samples, drawn with replacement.
std::vector<size_t> drawOf(std::mt19937& random, size_t count) {
  // `count` must be at least 1, as `count - 1` would wrap round at zero. The interval functions
  // turn away empty samples before they get here.
  std::uniform_int_distribution<size_t> pick(0, count - 1);
  std::vector<size_t> draw(count);
  for (size_t& index : draw) index = pick(random);
  return draw;
}

// The 2.5th and 97.5th percentiles of a statistic over resampled samples.
Interval bootstrap(const std::function<double(std::mt19937&)>& resampled) {
  // A new generator for each call keeps one row's interval independent of which rows were worked
  // out before it.
  std::mt19937 random(kSeed);
  std::vector<double> figures;
  figures.reserve(kResamples);
  for (int i = 0; i < kResamples; ++i) figures.push_back(resampled(random));
  // With 4000 figures the lower bound falls at position 0.025 × 3999 = 99.975, so about a hundred
  // figures lie beyond each end.
  return {Quantile(figures, 0.025), Quantile(figures, 0.975)};
}

// Taking the draw as an argument lets a caller apply the same one to two sets of samples. Every
// index must be below `values.size()`.
double medianAt(const std::vector<double>& values, const std::vector<size_t>& draw,
                double q = 0.5) {
  std::vector<double> picked;
  picked.reserve(draw.size());
  for (size_t index : draw) picked.push_back(values[index]);
  return Quantile(std::move(picked), q);
}

std::string intervalText(const Interval& interval, int decimals) {
  return "(" + number(interval.low, decimals) + "–" + number(interval.high, decimals) + ")";
}

// Met when the whole interval is within the limit, not met when all of it
// is beyond, and otherwise the samples cannot tell.
std::string verdict(std::optional<Interval> interval, double limit) {
  if (!interval) return "—";
  // The limit itself counts as met. Against 50, an interval of 48–50 is met, 51–53 is not met, and
  // 50–52 cannot tell.
  if (interval->high <= limit) return "met";
  if (interval->low > limit) return "not met";
  return "cannot tell";
}

std::string goalCell(const Row& row) {
  const Goal& goal = row.goal;
  if (goal.kind == Goal::Kind::kNone) return goal.text.empty() ? "—" : goal.text;
  if (goal.kind == Goal::Kind::kRatioAtMost) {
    return goal.text + ": " + verdict(RatioInterval(row), goal.limit);
  }
  std::optional<Interval> median = MedianInterval(row.velto, row.statistic);
  std::string cell = goal.text + ": " + verdict(median, goal.limit);
  if (median) cell += " " + intervalText(*median, row.decimals);
  return cell;
}

}  // namespace

// Interpolates between the two nearest sorted values; `q` must lie in 0 to 1. For 10, 20, 30, 40
// and q = 0.9 the position is 2.7, which gives 30 + 10 × 0.7 = 37. No values give NaN.
double Quantile(std::vector<double> values, double q) {
  if (values.empty()) return std::nan("");
  std::sort(values.begin(), values.end());
  double position = q * static_cast<double>(values.size() - 1);
  size_t below = static_cast<size_t>(std::floor(position));
  // At q = 1 or with a single value there is no next element, so the index stays on the last one.
  size_t above = std::min(below + 1, values.size() - 1);
  double fraction = position - static_cast<double>(below);
  return values[below] + (values[above] - values[below]) * fraction;
}

std::optional<Interval> MedianInterval(const Side& side, double q) {
  if (side.fixed) return Interval{*side.fixed, *side.fixed};
  if (side.values.empty()) return std::nullopt;
  return bootstrap([&side, q](std::mt19937& random) {
    return medianAt(side.values, drawOf(random, side.values.size()), q);
  });
}

std::optional<Interval> RatioInterval(const Row& row) {
  const std::vector<double>& velto = row.velto.values;
  const Side& reference = row.reference;
  if (velto.empty()) return std::nullopt;
  if (reference.fixed) {
    if (*reference.fixed <= 0) return std::nullopt;
    // Samples are known to exist here, so the optional holds a value. Dividing by a positive
    // constant keeps low below high.
    Interval median = *MedianInterval(row.velto, row.statistic);
    return Interval{median.low / *reference.fixed, median.high / *reference.fixed};
  }
  // Every resampled median of the reference lies between its extremes.
  const std::vector<double>& against = reference.values;
  // One sample at or below zero is enough to give up the interval, since some draw could make it
  // the divisor.
  if (against.empty() || *std::min_element(against.begin(), against.end()) <= 0) {
    return std::nullopt;
  }
  // Pairs go by index, so both sides must have been filled in the same order of rounds.
  if (velto.size() == against.size()) {
    // A pair met the same moment of the machine: it is drawn whole.
    return bootstrap([&](std::mt19937& random) {
      std::vector<size_t> draw = drawOf(random, velto.size());
      return medianAt(velto, draw, row.statistic) / medianAt(against, draw, row.statistic);
    });
  }
  return bootstrap([&](std::mt19937& random) {
    // Drawn in a statement of its own: the operands of a division have no set order of evaluation,
    // and the generator's sequence must reach the two sides in a fixed one.
    double top = medianAt(velto, drawOf(random, velto.size()), row.statistic);
    return top / medianAt(against, drawOf(random, against.size()), row.statistic);
  });
}

// A problem rules the row out even when samples were gathered before it. `skipped` is not looked
// at here, so FormatTable tests it separately.
bool Measured(const Row& row) {
  return row.problem.empty() && !row.velto.values.empty() &&
         (row.reference.fixed || !row.reference.values.empty());
}

std::string FormatTable(const std::vector<Row>& rows) {
  std::string text = line({"job", "velto n", "median", "p10", "p90", "reference", "n", "median",
                           "p10", "p90", "ratio", "goal"});
  text +=
      line({"---", "--:", "--:", "--:", "--:", "---", "--:", "--:", "--:", "--:", "--:", "---"});
  for (const Row& row : rows) {
    if (!row.skipped.empty() || !Measured(row)) {
      std::string why = !row.skipped.empty()   ? "skipped: " + row.skipped
                        : !row.problem.empty() ? "not measured: " + row.problem
                                               : "not measured: no samples";
      // Twelve cells, as in the header; the reason takes the place of velto's median.
      text += line({row.job, "—", why, "—", "—", row.reference.name, "—", "—", "—", "—", "—",
                    row.goal.text.empty() ? "—" : row.goal.text});
      continue;
    }
    std::vector<std::string> cells{row.job};
    std::vector<std::string> velto = spread(row.velto, row);
    cells.insert(cells.end(), velto.begin(), velto.end());
    cells.push_back(row.reference.name);
    std::vector<std::string> reference = spread(row.reference, row);
    cells.insert(cells.end(), reference.begin(), reference.end());
    double veltoMedian = medianOf(row.velto, row.statistic);
    double referenceMedian = medianOf(row.reference, row.statistic);
    std::optional<double> ratio;
    if (referenceMedian > 0) ratio = veltoMedian / referenceMedian;
    std::optional<Interval> interval = RatioInterval(row);
    std::string ratioCell = ratio ? number(*ratio, 2) + "×" : "—";
    // The ratio comes from the samples themselves and can stand without an interval: references of
    // 0, 2 and 4 have a median of 2 to divide by, but the zero rules out resampling.
    if (ratio && interval) ratioCell += " " + intervalText(*interval, 2);
    cells.push_back(ratioCell);
    cells.push_back(goalCell(row));
    text += line(cells);
  }
  return text;
}

}  // namespace velto::bench
