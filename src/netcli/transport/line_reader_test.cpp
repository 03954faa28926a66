#include "netcli/transport/line_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace velto::netcli {
namespace {

// What a reader handed out, in a form that shows a long line by its size.
struct Got {
  std::string text;
  bool last = false;
  bool cut = false;
  bool runOn = false;
  bool operator==(const Got&) const = default;
};

void PrintTo(const Got& got, std::ostream* out) {
  *out << "{" << got.text.size() << " bytes";
  if (!got.text.empty()) {
    *out << " \"" << got.text.substr(0, 12) << (got.text.size() > 24 ? "..." : "")
         << (got.text.size() > 12 ? got.text.substr(std::max<size_t>(12, got.text.size() - 12))
                                  : "")
         << "\"";
  }
  *out << (got.last ? " last" : "") << (got.cut ? " cut" : "") << (got.runOn ? " run-on" : "")
       << "}";
}

// How the bytes arrive: each read ends at the next cut, after `step` bytes,
// or where the reader's buffer is full, whichever comes first.
struct Chunking {
  const char* name;
  size_t step;  // 0: no step of its own
  // Cuts around the long line, which starts at `start`, is `length` bytes
  // long before its newline, and is read with the bound `bound`.
  std::vector<long> (*cuts)(long start, long length, long bound);
};

std::vector<long> noCuts(long, long, long) {
  return {};
}

LineReader::Source chunked(const std::string& input, size_t step, std::vector<long> cuts) {
  std::set<size_t> at;
  for (long cut : cuts) {
    if (cut > 0 && static_cast<size_t>(cut) < input.size()) at.insert(static_cast<size_t>(cut));
  }
  size_t pos = 0;
  return [&input, step, at = std::move(at), pos](char* buffer, size_t size) mutable -> size_t {
    size_t n = std::min(size, input.size() - pos);
    if (step != 0) n = std::min(n, step);
    auto next = at.upper_bound(pos);
    if (next != at.end()) n = std::min(n, *next - pos);
    std::copy_n(input.data() + pos, n, buffer);
    pos += n;
    return n;
  };
}

// Everything a reader hands out, up to and including its last line.
std::vector<Got> readAll(LineReader& reader) {
  std::vector<Got> got;
  while (got.empty() || !got.back().last) {
    LineReader::Line line = reader.ReadLine();
    got.push_back({line.text, line.last, line.cut, line.runOn});
  }
  return got;
}

const Chunking kChunkings[] = {
    {"OneWrite", 0, noCuts},
    {"Bytes", 1, noCuts},
    {"Sevens", 7, noCuts},
    {"AlmostABuffer", 4095, noCuts},
    {"AroundTheNewline", 0,
     [](long start, long length, long) -> std::vector<long> {
       long newline = start + length;
       return {newline - 1, newline, newline + 1, newline + 2};
     }},
    {"RightAfterTheNewline", 0,
     [](long start, long length, long) -> std::vector<long> { return {start + length + 1}; }},
    {"AroundTheBound", 0,
     [](long start, long, long bound) -> std::vector<long> {
       return {start + bound - 1, start + bound, start + bound + 1};
     }},
    {"AtTheBoundAndTheNewline", 0,
     [](long start, long length, long bound) -> std::vector<long> {
       return {start + bound, start + length, start + length + 1};
     }},
};

// A line read behind the prompt "hal> ", as the host's keyboard is.
constexpr size_t kBound = kMessageBound - 5;

struct Length {
  const char* name;
  size_t length;  // the long line's, before its newline
};

const Length kLengths[] = {
    {"Empty", 0},
    {"OneBuffer", 4096},
    {"JustUnderTheBound", kBound - 1},  // with its newline exactly the bound
    {"AtTheBound", kBound},
    {"OneOverTheBound", kBound + 1},
    {"SixtyFourKiB", 64 * 1024},
    {"ThreeTimesTheBound", 3 * kBound},
    {"TwoMiB", 2 << 20},
};

void PrintTo(const Chunking& chunking, std::ostream* out) {
  *out << chunking.name;
}

void PrintTo(const Length& length, std::ostream* out) {
  *out << length.name;
}

class LineReaderChunkings : public ::testing::TestWithParam<std::tuple<Chunking, Length>> {};

INSTANTIATE_TEST_SUITE_P(Table, LineReaderChunkings,
                         ::testing::Combine(::testing::ValuesIn(kChunkings),
                                            ::testing::ValuesIn(kLengths)),
                         [](const ::testing::TestParamInfo<std::tuple<Chunking, Length>>& param) {
                           return std::string(std::get<0>(param.param).name) + "_" +
                                  std::get<1>(param.param).name;
                         });

// A line under the bound comes out whole; a longer one is cut to the bound
// and the rest of it dropped; either way the lines after it come out whole,
// however the bytes arrived.
TEST_P(LineReaderChunkings, LinesAfterALongLineComeOutWhole) {
  const auto& [chunking, length] = GetParam();
  const std::string before = "before\n";
  const std::string line(length.length, 'w');
  const std::string input = before + line + "\nafter\nmore\n";
  const long start = static_cast<long>(before.size());
  const long size = static_cast<long>(length.length);
  LineReader reader(
      kBound, kLongestRun,
      chunked(input, chunking.step, chunking.cuts(start, size, static_cast<long>(kBound))));

  std::vector<Got> want{{"before\n"}};
  if (length.length < kBound) {
    want.push_back({line + "\n"});
  } else {
    want.push_back({std::string(kBound, 'w'), false, true});
  }
  want.insert(want.end(), {{"after\n"}, {"more\n"}, {"", true}});
  EXPECT_EQ(readAll(reader), want);
}

// The end of the input: what follows the last newline is the last line, a
// cut one has its start handed out and nothing more, and the reader gives
// nothing after its last line.
TEST(LineReader, EndOfInput) {
  struct Case {
    std::string input;
    std::vector<Got> want;
  };
  const size_t bound = 8;
  const std::vector<Case> cases = {
      {"", {{"", true}}},
      {"a\n", {{"a\n"}, {"", true}}},
      {"a\nb", {{"a\n"}, {"b", true}}},
      {"a\n12345678", {{"a\n"}, {"12345678", true}}},
      {"a\n123456789", {{"a\n"}, {"12345678", false, true}, {"", true}}},
      {"1234567\n\n", {{"1234567\n"}, {"\n"}, {"", true}}},
  };
  for (const Case& c : cases) {
    for (size_t step : {size_t{0}, size_t{1}, size_t{3}}) {
      LineReader reader(bound, kLongestRun, chunked(c.input, step, {}));
      EXPECT_EQ(readAll(reader), c.want) << "\"" << c.input << "\" in steps of " << step;
      LineReader::Line after = reader.ReadLine();
      EXPECT_TRUE(after.last && after.text.empty());
    }
  }
}

// A cut line whose rest ends within the longest run is dropped and reading
// goes on; one that runs on past it stops the reading, also when its end
// comes in the same read.
TEST(LineReader, RunOnStopsTheReading) {
  const size_t bound = 8, run = 16;
  const std::string kept(bound, 'x');
  for (size_t step : {size_t{0}, size_t{1}, size_t{5}}) {
    SCOPED_TRACE("steps of " + std::to_string(step));
    const std::string dropped = std::string(bound + run, 'x') + "\nafter\n";
    LineReader goesOn(bound, run, chunked(dropped, step, {}));
    EXPECT_EQ(readAll(goesOn), (std::vector<Got>{{kept, false, true}, {"after\n"}, {"", true}}));

    const std::string endless = std::string(bound + run + 1, 'x') + "\nafter\n";
    LineReader stops(bound, run, chunked(endless, step, {}));
    EXPECT_EQ(readAll(stops), (std::vector<Got>{{kept, false, true}, {"", true, false, true}}));
  }
}

}  // namespace
}  // namespace velto::netcli
