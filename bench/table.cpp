#include "table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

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

double medianOf(const Side& side) {
  return side.fixed ? *side.fixed : Quantile(side.values, 0.5);
}

// n, median, p10, p90 of one side.
std::vector<std::string> spread(const Side& side, const Row& row) {
  if (side.fixed) return {"—", withUnit(*side.fixed, row), "—", "—"};
  return {std::to_string(side.values.size()), withUnit(Quantile(side.values, 0.5), row),
          withUnit(Quantile(side.values, 0.1), row), withUnit(Quantile(side.values, 0.9), row)};
}

std::string line(const std::vector<std::string>& cells) {
  std::string text = "|";
  for (const std::string& cell : cells) text += " " + cell + " |";
  return text + "\n";
}

std::string goalCell(const Row& row, double veltoMedian, std::optional<double> ratio) {
  const Goal& goal = row.goal;
  if (goal.kind == Goal::Kind::kNone) return goal.text.empty() ? "—" : goal.text;
  bool met = false;
  if (goal.kind == Goal::Kind::kRatioAtMost) {
    if (!ratio) return goal.text + ": —";
    met = *ratio <= goal.limit;
  } else {
    met = veltoMedian <= goal.limit;
  }
  return goal.text + (met ? ": met" : ": not met");
}

}  // namespace

double Quantile(std::vector<double> values, double q) {
  if (values.empty()) return std::nan("");
  std::sort(values.begin(), values.end());
  double position = q * static_cast<double>(values.size() - 1);
  size_t below = static_cast<size_t>(std::floor(position));
  size_t above = std::min(below + 1, values.size() - 1);
  double fraction = position - static_cast<double>(below);
  return values[below] + (values[above] - values[below]) * fraction;
}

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
    double veltoMedian = medianOf(row.velto);
    double referenceMedian = medianOf(row.reference);
    std::optional<double> ratio;
    if (referenceMedian > 0) ratio = veltoMedian / referenceMedian;
    cells.push_back(ratio ? number(*ratio, 2) + "×" : "—");
    cells.push_back(goalCell(row, veltoMedian, ratio));
    text += line(cells);
  }
  return text;
}

}  // namespace velto::bench
