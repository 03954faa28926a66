// The relay under load, with its pace and bounds lowered so that what takes
// minutes at the real pace takes a moment: real relay tasks writing to real
// sockets, producers that wait for their share as a host reader does, peers
// that read and one that does not.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "netcli/chat/relay.h"
#include "testkit/wait.h"

namespace velto::netcli {
namespace {

using namespace std::chrono_literals;

using velto::testing::PollUntil;

// One peer of the bed: the relay's end of a socket pair and the test's end,
// and what the test has read from it so far when it reads.
struct BedPeer {
  std::string origin;
  size_t relay = 0;
  Conn relaySide;
  int relayFd = -1;  // owned by relaySide
  int testSide = -1;
  std::mutex lock;  // guards received
  std::string received;

  std::string Received() {
    std::lock_guard<std::mutex> hold(lock);
    return received;
  }
  // The lines received from `origin`, as their numbers, in arrival order.
  std::vector<int> NumbersFrom(const std::string& from) {
    std::vector<int> numbers;
    std::istringstream lines(Received());
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      std::string who;
      int number = -1;
      words >> who >> number;
      if (who == from) numbers.push_back(number);
    }
    return numbers;
  }
};

// A relay list with one relay task per peer, as a host runs them.
class Bed {
 public:
  Bed(size_t count, RelayLimits limits, RelayPacing pacing) : list(limits) {
    for (size_t i = 0; i < count; ++i) {
      int pair[2];
      if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        ADD_FAILURE() << "socketpair";
        return;
      }
      auto peer = std::make_unique<BedPeer>();
      peer->origin = std::to_string(5000 + i);
      peer->relayFd = pair[0];
      peer->relaySide = Conn(Fd(pair[0]));
      peer->testSide = pair[1];
      peer->relay = list.Join(peer->origin);
      peers.push_back(std::move(peer));
    }
    for (auto& peer : peers) {
      relays.emplace_back([this, pacing, peer = peer.get()](std::stop_token stop) {
        RelayLoop(list, peer->relay, peer->relaySide, pacing, stop);
      });
    }
  }

  ~Bed() {
    // Unblocks every write first, so that every task can see its stop.
    for (auto& peer : peers) ::shutdown(peer->testSide, SHUT_RDWR);
    readers.clear();
    producers.clear();
    relays.clear();
    for (auto& peer : peers) ::close(peer->testSide);
  }

  // Keeps small socket buffers on a peer's pair, so that a peer that does
  // not read soon blocks its relay's writes.
  void Narrow(size_t peer) {
    int size = 4096;
    ::setsockopt(peers[peer]->testSide, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    ::setsockopt(peers[peer]->relayFd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  }

  // Reads everything that comes to `peer`, until the bed ends.
  void Read(size_t peer) {
    readers.emplace_back([p = peers[peer].get()](std::stop_token stop) {
      char buffer[65536];
      while (!stop.stop_requested()) {
        pollfd ready{p->testSide, POLLIN, 0};
        if (::poll(&ready, 1, 20) <= 0) continue;
        ssize_t n = ::read(p->testSide, buffer, sizeof buffer);
        if (n <= 0) return;
        std::lock_guard<std::mutex> hold(p->lock);
        p->received.append(buffer, static_cast<size_t>(n));
      }
    });
  }

  // Appends `count` numbered lines from `peer`'s origin (fewer if the bed
  // ends first), each as soon as its share lets it, as a host reader does.
  void Send(size_t peer, int count, size_t padding) {
    producers.emplace_back([this, peer, count, padding](std::stop_token stop) {
      const std::string& origin = peers[peer]->origin;
      for (int n = 0; n < count; ++n) {
        if (!list.Append(origin,
                         origin + " " + std::to_string(n) + " " + std::string(padding, '.') + "\n",
                         stop)) {
          return;
        }
      }
    });
  }

  RelayList list;
  std::vector<std::unique_ptr<BedPeer>> peers;
  std::vector<std::jthread> relays;
  std::vector<std::jthread> readers;
  std::vector<std::jthread> producers;
};

std::vector<int> upTo(int count) {
  std::vector<int> numbers(static_cast<size_t>(count));
  for (int n = 0; n < count; ++n) numbers[static_cast<size_t>(n)] = n;
  return numbers;
}

// Four senders at once, far beyond what the relays pass, and a fifth peer
// that never reads: every peer that reads gets every line of the others
// exactly once and in order; the lines pending per origin stay within the
// share; the peer that does not read holds nobody back, and once it reads
// it gets the rest of what is pending, in order and without repeats.
TEST(RelayLoad, NoLineLostForPeersThatReadAndNoneHeldBack) {
  constexpr int kLines = 150;
  constexpr size_t kSenders = 4;
  const RelayLimits limits{8, 8 << 10, 300ms};
  Bed bed(kSenders + 1, limits, {2ms, 1ms});
  const size_t silent = kSenders;
  bed.Narrow(silent);
  for (size_t peer = 0; peer < kSenders; ++peer) bed.Read(peer);
  std::atomic<bool> watching{true};
  std::atomic<size_t> mostPending{0};
  std::jthread watcher([&] {
    while (watching) {
      for (size_t peer = 0; peer < kSenders; ++peer) {
        size_t pending = bed.list.Pending(bed.peers[peer]->origin);
        if (pending > mostPending) mostPending = pending;
      }
      std::this_thread::sleep_for(1ms);
    }
  });
  for (size_t peer = 0; peer < kSenders; ++peer) bed.Send(peer, kLines, 100);

  auto allArrived = [&] {
    for (size_t to = 0; to < kSenders; ++to) {
      for (size_t from = 0; from < kSenders; ++from) {
        if (from == to) continue;
        if (bed.peers[to]->NumbersFrom(bed.peers[from]->origin).size() < kLines) return false;
      }
    }
    return true;
  };
  const bool arrived = PollUntil(allArrived, 60s);
  watching = false;
  EXPECT_TRUE(arrived) << "the peer that does not read held the others back";
  for (size_t to = 0; to < kSenders; ++to) {
    for (size_t from = 0; from < kSenders; ++from) {
      SCOPED_TRACE("from " + std::to_string(from) + " to " + std::to_string(to));
      std::vector<int> got = bed.peers[to]->NumbersFrom(bed.peers[from]->origin);
      if (from == to) {
        EXPECT_TRUE(got.empty()) << "a line came back to its sender";
      } else {
        EXPECT_EQ(got, upTo(kLines));
      }
    }
  }
  EXPECT_LE(mostPending.load(), limits.entries);
  EXPECT_TRUE(bed.list.Stalled(bed.peers[silent]->relay));

  // The silent peer starts reading: its relay's write completes, it counts
  // again, and a line appended from then on reaches it.
  bed.Read(silent);
  EXPECT_TRUE(PollUntil([&] { return !bed.list.Stalled(bed.peers[silent]->relay); }, 60s));
  ASSERT_TRUE(bed.list.Append("0", "0 0 last\n"));
  EXPECT_TRUE(PollUntil([&] { return !bed.peers[silent]->NumbersFrom("0").empty(); }, 60s))
      << "stalled " << bed.list.Stalled(bed.peers[silent]->relay) << ", pending "
      << bed.list.Pending() << ", received " << bed.peers[silent]->Received().size() << " bytes";
  for (size_t from = 0; from < kSenders; ++from) {
    std::vector<int> got = bed.peers[silent]->NumbersFrom(bed.peers[from]->origin);
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end()) &&
                std::adjacent_find(got.begin(), got.end()) == got.end())
        << "from " << from << ": out of order or repeated";
    EXPECT_LT(got.size(), static_cast<size_t>(kLines)) << "the silent peer missed nothing";
  }
}

// One origin floods, its share always full; another sends one line at a
// time, the next as soon as the last has arrived. The relay lets the two
// take turns: only a few flood lines come between two honest lines, where
// a first-come order would put the flood's whole share before each.
TEST(RelayLoad, AFloodTakesTurnsWithAnHonestSender) {
  constexpr int kHonest = 20;
  const RelayLimits limits{64, 1 << 20, 10s};
  Bed bed(3, limits, {20ms, 10ms});
  const size_t flooder = 0, honest = 1, reader = 2;
  bed.Read(honest);
  bed.Read(reader);
  bed.Send(flooder, 1 << 30, 10);
  ASSERT_TRUE(PollUntil(
      [&] { return bed.list.Pending(bed.peers[flooder]->origin) == limits.entries; }, 20s));

  const std::string& honestOrigin = bed.peers[honest]->origin;
  const std::string& floodOrigin = bed.peers[flooder]->origin;
  size_t mostBetween = 0;
  for (int n = 0; n < kHonest; ++n) {
    ASSERT_TRUE(bed.list.Append(honestOrigin, honestOrigin + " " + std::to_string(n) + "\n"));
    ASSERT_TRUE(PollUntil(
        [&] {
          return bed.peers[reader]->NumbersFrom(honestOrigin).size() > static_cast<size_t>(n);
        },
        60s));
  }
  // Count the flood lines between consecutive honest lines in the reader's stream.
  std::istringstream lines(bed.peers[reader]->Received());
  size_t between = 0;
  bool started = false;
  std::vector<int> honestSeen, floodSeen;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string who;
    int number = -1;
    words >> who >> number;
    if (who == honestOrigin) {
      if (started) mostBetween = std::max(mostBetween, between);
      started = true;
      between = 0;
      honestSeen.push_back(number);
    } else if (who == floodOrigin) {
      ++between;
      floodSeen.push_back(number);
    }
  }
  EXPECT_EQ(honestSeen, upTo(kHonest));
  EXPECT_EQ(floodSeen, upTo(static_cast<int>(floodSeen.size()))) << "the flood's own order";
  EXPECT_LE(mostBetween, limits.entries / 4);
  EXPECT_LE(bed.list.Pending(floodOrigin), limits.entries);
}

}  // namespace
}  // namespace velto::netcli
