#include "netcli/chat/refusal_log.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velto::netcli {
namespace {

using namespace std::chrono_literals;

// A refusal at `at` after the start, and the line it should write.
struct Refusal {
  std::chrono::milliseconds at;
  std::string address;
  std::optional<std::string> line;
};

TEST(RefusalLogTest, FirstThenOneLinePerAddressAndWindowWithTheCount) {
  const std::string a = "10.0.0.1", b = "::1";
  const std::vector<Refusal> refusals = {
      {0ms, a, "Refused 10.0.0.1:1: not allowed"},
      {1ms, a, std::nullopt},
      {2ms, b, "Refused [::1]:1: not allowed"},
      {5000ms, a, std::nullopt},
      {9999ms, a, std::nullopt},
      {10000ms, a, "Refused 10.0.0.1:1: not allowed (3 more)"},
      {10002ms, b, "Refused [::1]:1: not allowed"},  // its window is over, nothing unwritten
      {15000ms, a, std::nullopt},
      {40000ms, a, "Refused 10.0.0.1:1: not allowed (1 more)"},
      {50000ms, a, "Refused 10.0.0.1:1: not allowed"},
  };
  RefusalLog log;
  const auto start = RefusalLog::Clock::now();
  for (const Refusal& refusal : refusals) {
    std::string remote = refusal.address == b ? "[::1]:1" : refusal.address + ":1";
    EXPECT_EQ(log.Line(refusal.address, remote, start + refusal.at), refusal.line)
        << refusal.at.count() << " ms";
  }
}

// Past the addresses it keeps, those whose window is over are forgotten:
// every address of a storm from many is still named, once per window.
TEST(RefusalLogTest, EveryAddressOfAStormFromManyIsNamed) {
  RefusalLog log;
  const auto start = RefusalLog::Clock::now();
  // Twice as many addresses as it keeps, each refused twice, a window apart.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 2048; ++i) {
      std::string address = "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
      auto line = log.Line(address, address + ":1", start + round * RefusalLog::kWindow);
      EXPECT_EQ(line, "Refused " + address + ":1: not allowed") << round << " " << address;
    }
  }
}

}  // namespace
}  // namespace velto::netcli
