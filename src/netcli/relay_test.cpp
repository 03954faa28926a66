#include "netcli/relay.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace velto::netcli {
namespace {

std::vector<std::string> texts(const std::vector<RelayList::Entry>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) out.push_back(entry.origin + "|" + entry.text);
  return out;
}

TEST(RelayList, EachRelayTakesEveryEntryOnceInOrder) {
  RelayList list;
  size_t first = list.Join();
  size_t second = list.Join();
  list.Append("5000", "a");
  list.Append("0", "b");
  EXPECT_EQ(texts(list.Take(first)), (std::vector<std::string>{"5000|a", "0|b"}));
  list.Append("5001", "c");
  EXPECT_EQ(texts(list.Take(first)), (std::vector<std::string>{"5001|c"}));
  EXPECT_TRUE(list.Take(first).empty());
  // The second relay was slower: it still gets all three, once.
  EXPECT_EQ(texts(list.Take(second)), (std::vector<std::string>{"5000|a", "0|b", "5001|c"}));
  EXPECT_TRUE(list.Take(second).empty());
}

TEST(RelayList, EntriesLeaveOnceEveryRelayTookThem) {
  RelayList list;
  size_t first = list.Join();
  size_t second = list.Join();
  list.Append("5000", "a");
  list.Append("5000", "b");
  EXPECT_EQ(list.Pending(), 2u);
  static_cast<void>(list.Take(first));
  EXPECT_EQ(list.Pending(), 2u);
  list.Append("5001", "c");
  static_cast<void>(list.Take(second));
  EXPECT_EQ(list.Pending(), 1u);  // "c" still waits for the first relay
  static_cast<void>(list.Take(first));
  EXPECT_EQ(list.Pending(), 0u);
}

TEST(RelayList, LateRelayGetsNoBacklogAndHoldsNothingBack) {
  RelayList list;
  size_t early = list.Join();
  list.Append("5000", "before");
  size_t late = list.Join();
  list.Append("0", "after");
  EXPECT_EQ(texts(list.Take(late)), (std::vector<std::string>{"0|after"}));
  EXPECT_EQ(texts(list.Take(early)), (std::vector<std::string>{"5000|before", "0|after"}));
  EXPECT_EQ(list.Pending(), 0u);
}

TEST(RelayList, AStuckRelayCannotMakeTheListGrowWithoutBound) {
  RelayList list;
  size_t stuck = list.Join();
  size_t moving = list.Join();
  for (size_t i = 0; i < RelayList::kMaxPending + 10; ++i) {
    list.Append("5000", std::to_string(i));
    EXPECT_EQ(list.Take(moving).size(), 1u);
  }
  EXPECT_EQ(list.Pending(), RelayList::kMaxPending);
  // The stuck relay lost the oldest ten and gets the rest in order.
  auto taken = list.Take(stuck);
  ASSERT_EQ(taken.size(), RelayList::kMaxPending);
  EXPECT_EQ(taken.front().text, "10");
  EXPECT_EQ(taken.back().text, std::to_string(RelayList::kMaxPending + 9));
  EXPECT_EQ(list.Pending(), 0u);
}

TEST(RelayList, WithoutRelaysNothingIsKept) {
  RelayList list;
  list.Append("0", "lost");
  EXPECT_EQ(list.Pending(), 0u);
}

// Producers and consumers at once: every relay sees each producer's entries
// exactly once, in that producer's order, and the list ends empty.
TEST(RelayList, ConcurrentProducersAndRelays) {
  constexpr int kPerProducer = 2000;
  RelayList list;
  std::vector<size_t> relays{list.Join(), list.Join(), list.Join()};
  std::vector<std::vector<std::vector<int>>> seen(relays.size(), std::vector<std::vector<int>>(2));
  {
    std::vector<std::jthread> tasks;  // producers and relays, joined at the end of the block
    for (int p = 0; p < 2; ++p) {
      tasks.emplace_back([&list, p] {
        for (int i = 0; i < kPerProducer; ++i) list.Append(std::to_string(p), std::to_string(i));
      });
    }
    for (size_t r = 0; r < relays.size(); ++r) {
      tasks.emplace_back([&, r] {
        size_t total = 0;
        while (total < 2 * kPerProducer) {
          for (const auto& entry : list.Take(relays[r])) {
            seen[r][std::stoi(entry.origin)].push_back(std::stoi(entry.text));
            ++total;
          }
        }
      });
    }
  }
  std::vector<int> expected(kPerProducer);
  for (int i = 0; i < kPerProducer; ++i) expected[i] = i;
  for (size_t r = 0; r < relays.size(); ++r) {
    EXPECT_EQ(seen[r][0], expected);
    EXPECT_EQ(seen[r][1], expected);
  }
  EXPECT_EQ(list.Pending(), 0u);
}

}  // namespace
}  // namespace velto::netcli
