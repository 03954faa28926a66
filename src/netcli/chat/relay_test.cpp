#include "netcli/chat/relay.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "testkit/capture.h"
#include "testkit/wait.h"
#include "utils/log.h"

namespace velto::netcli {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> texts(const std::vector<RelayList::Shared>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) out.push_back(entry->origin + "|" + entry->text);
  return out;
}

// Everything `relay` can take now, round after round, as the relay task
// would: a round's mark moves on only while there is a backlog.
std::vector<std::string> takeAll(RelayList& list, size_t relay) {
  std::vector<std::string> taken;
  uint64_t before = list.Mark();
  while (true) {
    RelayList::Round round = list.TakeRound(relay, before);
    for (const std::string& text : texts(round.entries)) taken.push_back(text);
    if (!round.backlog) return taken;
    before = list.Mark();
  }
}

// Appends on a task of its own, which may have to wait for room.
class Producer {
 public:
  Producer(RelayList& list, std::string origin, std::string text)
      : done_(std::async(std::launch::async, [&list, origin, text, this] {
                return list.Append(origin, text, stop_.get_token());
              }).share()) {}
  ~Producer() {
    stop_.request_stop();
    done_.wait();
  }
  // Whether the append went through within `timeout`.
  bool Appended(std::chrono::milliseconds timeout) {
    return done_.wait_for(timeout) == std::future_status::ready && done_.get();
  }

 private:
  std::stop_source stop_;
  std::shared_future<bool> done_;
};

TEST(RelayList, EachRelayTakesEveryOtherOriginsEntriesOnceInOrder) {
  RelayList list;
  size_t first = list.Join("5000");
  size_t second = list.Join("5001");
  ASSERT_TRUE(list.Append("5000", "a"));
  ASSERT_TRUE(list.Append("0", "b"));
  ASSERT_TRUE(list.Append("5001", "c"));
  // Never a relay's own origin: the first relay skips "a", the second "c".
  EXPECT_EQ(takeAll(list, first), (std::vector<std::string>{"0|b", "5001|c"}));
  ASSERT_TRUE(list.Append("5002", "d"));
  EXPECT_EQ(takeAll(list, first), (std::vector<std::string>{"5002|d"}));
  EXPECT_TRUE(takeAll(list, first).empty());
  // The second relay was slower: it still gets its three, once.
  EXPECT_EQ(takeAll(list, second), (std::vector<std::string>{"5000|a", "0|b", "5002|d"}));
  EXPECT_TRUE(takeAll(list, second).empty());
  EXPECT_EQ(list.Pending(), 0u);
}

TEST(RelayList, RelaysShareOneCopyOfEachEntry) {
  RelayList list;
  size_t first = list.Join("5001");
  size_t second = list.Join("5002");
  ASSERT_TRUE(list.Append("5000", std::string(1000, 'x')));
  RelayList::Round one = list.TakeRound(first, list.Mark());
  RelayList::Round two = list.TakeRound(second, list.Mark());
  ASSERT_EQ(one.entries.size(), 1u);
  ASSERT_EQ(two.entries.size(), 1u);
  EXPECT_EQ(one.entries[0].get(), two.entries[0].get());
}

TEST(RelayList, EntriesLeaveOnceEveryRelayTookThem) {
  RelayList list;
  size_t first = list.Join("6000");
  size_t second = list.Join("6001");
  ASSERT_TRUE(list.Append("5000", "a"));
  ASSERT_TRUE(list.Append("5000", "b"));
  EXPECT_EQ(list.Pending(), 2u);
  static_cast<void>(takeAll(list, first));
  EXPECT_EQ(list.Pending(), 2u);
  ASSERT_TRUE(list.Append("5001", "c"));
  static_cast<void>(takeAll(list, second));
  EXPECT_EQ(list.Pending(), 1u);  // "c" still waits for the first relay
  EXPECT_EQ(list.Pending("5001"), 1u);
  static_cast<void>(takeAll(list, first));
  EXPECT_EQ(list.Pending(), 0u);
}

// A relay's own origin does not wait for it.
TEST(RelayList, OwnLinesWaitForNobodyButTheOthers) {
  RelayList list;
  size_t own = list.Join("5000");
  size_t other = list.Join("5001");
  ASSERT_TRUE(list.Append("5000", "a"));
  static_cast<void>(takeAll(list, other));
  EXPECT_EQ(list.Pending(), 0u);
  EXPECT_TRUE(takeAll(list, own).empty());
}

TEST(RelayList, LateRelayGetsNoBacklogAndHoldsNothingBack) {
  RelayList list;
  size_t early = list.Join("6000");
  ASSERT_TRUE(list.Append("5000", "before"));
  size_t late = list.Join("6001");
  ASSERT_TRUE(list.Append("0", "after"));
  ASSERT_TRUE(list.Append("5001", "new origin"));
  EXPECT_EQ(takeAll(list, late), (std::vector<std::string>{"0|after", "5001|new origin"}));
  EXPECT_EQ(takeAll(list, early),
            (std::vector<std::string>{"5000|before", "0|after", "5001|new origin"}));
  EXPECT_EQ(list.Pending(), 0u);
}

TEST(RelayList, WithoutRelaysNothingIsKept) {
  RelayList list;
  ASSERT_TRUE(list.Append("0", "lost"));
  EXPECT_EQ(list.Pending(), 0u);
}

// Under a backlog the origins take turns, each in its own order; with at
// most one entry per origin, a round is simply the order of appending.
TEST(RelayList, RoundsInterleaveOriginsInAppendOrder) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> appended;
    std::vector<std::vector<std::string>> rounds;
  };
  const std::vector<Case> cases{
      {{{"b", "1"}, {"a", "1"}, {"0", "1"}},  //
       {{"b|1", "a|1", "0|1"}}},
      {{{"a", "1"}, {"a", "2"}, {"b", "1"}, {"a", "3"}, {"c", "1"}, {"c", "2"}},
       {{"a|1", "b|1", "c|1"}, {"a|2", "c|2"}, {"a|3"}}},
      {{{"f", "1"}, {"f", "2"}, {"f", "3"}, {"f", "4"}, {"h", "1"}},  //
       {{"f|1", "h|1"}, {"f|2"}, {"f|3"}, {"f|4"}}},
  };
  for (const Case& c : cases) {
    RelayList list;
    size_t relay = list.Join("9999");
    for (const auto& [origin, text] : c.appended) ASSERT_TRUE(list.Append(origin, text));
    const uint64_t before = list.Mark();
    for (size_t r = 0; r < c.rounds.size(); ++r) {
      RelayList::Round round = list.TakeRound(relay, before);
      EXPECT_EQ(texts(round.entries), c.rounds[r]) << "round " << r;
      EXPECT_EQ(round.backlog, r + 1 < c.rounds.size()) << "round " << r;
    }
    EXPECT_TRUE(list.TakeRound(relay, before).entries.empty());
  }
}

// A round takes nothing appended after its mark, unless a later mark lets it.
TEST(RelayList, ARoundTakesOnlyWhatCameBeforeItsMark) {
  RelayList list;
  size_t relay = list.Join("9999");
  ASSERT_TRUE(list.Append("a", "1"));
  const uint64_t before = list.Mark();
  ASSERT_TRUE(list.Append("b", "1"));
  EXPECT_EQ(texts(list.TakeRound(relay, before).entries), std::vector<std::string>{"a|1"});
  EXPECT_TRUE(list.TakeRound(relay, before).entries.empty());
  EXPECT_EQ(texts(list.TakeRound(relay, list.Mark()).entries), std::vector<std::string>{"b|1"});
}

// An origin with its whole share pending waits, in entries or in bytes,
// until the slowest relay takes; other origins are not held back.
TEST(RelayList, AnOriginBeyondItsShareWaitsAlone) {
  struct Case {
    const char* name;
    RelayLimits limits;
    std::vector<std::string> filling;  // appended before the one that must wait
    std::string waiting;
  };
  const std::vector<Case> cases{
      {"entries", {3, 1 << 20, 3s}, {"a", "b", "c"}, "d"},
      {"bytes", {100, 10, 3s}, {"12345", "6789"}, "xy"},
      {"one large entry fits an empty share", {100, 10, 3s}, {std::string(50, 'x')}, "y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RelayList list(c.limits);
    size_t slow = list.Join("6000");
    size_t fast = list.Join("6001");
    for (const std::string& text : c.filling) ASSERT_TRUE(list.Append("5000", text));
    static_cast<void>(takeAll(list, fast));
    Producer flooder(list, "5000", c.waiting);
    EXPECT_FALSE(flooder.Appended(200ms)) << "the share did not hold";
    ASSERT_TRUE(list.Append("5001", "other origin"));
    ASSERT_TRUE(list.Append("0", "host"));
    static_cast<void>(takeAll(list, slow));
    EXPECT_TRUE(flooder.Appended(10s));
    EXPECT_EQ(takeAll(list, fast),
              (std::vector<std::string>{"5001|other origin", "0|host", "5000|" + c.waiting}));
  }
}

// A relay whose write does not complete stops holding the shares once it
// counts as stalled; when its write completes it goes on with what is still
// pending, in order, having missed what left meanwhile.
TEST(RelayList, AStalledRelayHoldsNobodyBackAndResumes) {
  RelayList list({2, 1 << 20, 300ms});
  size_t stuck = list.Join("6000");
  size_t moving = list.Join("6001");
  ASSERT_TRUE(list.Append("5000", "a"));
  ASSERT_TRUE(list.Append("5000", "b"));
  EXPECT_EQ(texts(list.TakeRound(stuck, list.Mark()).entries), std::vector<std::string>{"5000|a"});
  list.Writing(stuck);
  static_cast<void>(takeAll(list, moving));
  ASSERT_TRUE(list.Append("5000", "c"));
  static_cast<void>(takeAll(list, moving));
  EXPECT_EQ(list.Pending("5000"), 2u);  // b and c wait for the stuck relay
  EXPECT_FALSE(list.Stalled(stuck));

  // The share is full until the stuck relay's write has lasted long enough.
  Producer next(list, "5000", "d");
  EXPECT_TRUE(next.Appended(10s));
  EXPECT_TRUE(list.Stalled(stuck));
  ASSERT_TRUE(list.Append("5000", "e"));
  EXPECT_EQ(list.Pending("5000"), 2u);  // d and e, for the moving relay alone

  list.Written(stuck);
  EXPECT_FALSE(list.Stalled(stuck));
  // Its first round after the write says what went past: b and c.
  RelayList::Round resumed = list.TakeRound(stuck, list.Mark());
  EXPECT_EQ(resumed.missed, 2u);
  EXPECT_EQ(texts(resumed.entries), std::vector<std::string>{"5000|d"});
  EXPECT_EQ(takeAll(list, stuck), std::vector<std::string>{"5000|e"});
  EXPECT_EQ(list.Pending("5000"), 2u);  // counted again: the moving relay has yet to take them
  static_cast<void>(takeAll(list, moving));
  EXPECT_EQ(list.Pending(), 0u);
}

// A write that completes in time leaves the relay counted.
TEST(RelayList, AWriteWithinTheStallTimeKeepsTheRelay) {
  RelayList list({1, 1 << 20, 10s});
  size_t relay = list.Join("6000");
  ASSERT_TRUE(list.Append("5000", "a"));
  list.Writing(relay);
  Producer next(list, "5000", "b");
  EXPECT_FALSE(next.Appended(200ms));
  list.Written(relay);
  EXPECT_FALSE(list.Stalled(relay));
  EXPECT_EQ(takeAll(list, relay), (std::vector<std::string>{"5000|a"}));
  EXPECT_TRUE(next.Appended(10s));
}

// Producers and relays at once, producers often waiting for their share:
// every relay sees each producer's entries exactly once, in that producer's
// order, and the list ends empty.
TEST(RelayList, ConcurrentProducersAndRelays) {
  constexpr int kPerProducer = 2000;
  RelayList list({16, 1 << 20, 10s});
  std::vector<size_t> relays{list.Join("r0"), list.Join("r1"), list.Join("r2")};
  std::vector<std::vector<std::vector<int>>> seen(relays.size(), std::vector<std::vector<int>>(2));
  {
    std::vector<std::jthread> tasks;  // producers and relays, joined at the end of the block
    for (int p = 0; p < 2; ++p) {
      tasks.emplace_back([&list, p] {
        for (int i = 0; i < kPerProducer; ++i) {
          ASSERT_TRUE(list.Append(std::to_string(p), std::to_string(i)));
        }
      });
    }
    for (size_t r = 0; r < relays.size(); ++r) {
      tasks.emplace_back([&, r] {
        size_t total = 0;
        while (total < 2 * kPerProducer) {
          ASSERT_TRUE(list.WaitPending(relays[r]));
          RelayList::Round round = list.TakeRound(relays[r], list.Mark());
          for (const auto& entry : round.entries) {
            seen[r][std::stoi(entry->origin)].push_back(std::stoi(entry->text));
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

// A relay whose peer is gone holds no share from then on, takes nothing,
// and the producer of its own origin, waiting for room, gives up at once.
TEST(RelayList, ARelayThatLeftHoldsNothingAndItsOriginGivesUp) {
  RelayList list({1, 1 << 20, 10s});
  size_t own = list.Join("5000");
  size_t other = list.Join("5001");
  ASSERT_TRUE(list.Append("5000", "a"));  // waits for `other`
  ASSERT_TRUE(list.Append("5001", "b"));  // waits for `own`
  Producer ownOrigin(list, "5000", "c");
  Producer otherOrigin(list, "5001", "d");
  EXPECT_FALSE(ownOrigin.Appended(200ms));
  EXPECT_FALSE(otherOrigin.Appended(0ms));

  list.Leave(own);
  // "b" no longer waits for anybody: "d" goes in, and out, at once.
  EXPECT_TRUE(otherOrigin.Appended(10s));
  EXPECT_EQ(list.Pending("5001"), 0u);
  // "a" still waits for `other`, but its sender's peer is gone.
  EXPECT_FALSE(ownOrigin.Appended(10s));
  EXPECT_EQ(list.Pending("5000"), 1u);
  EXPECT_TRUE(takeAll(list, own).empty());
  EXPECT_EQ(takeAll(list, other), std::vector<std::string>{"5000|a"});
  EXPECT_EQ(list.Pending(), 0u);
}

// A port's next peer takes the place of the one that left: the list does
// not grow, the newcomer takes only what comes from its join on, and its
// origin's lines go in again.
TEST(RelayList, ARelayThatJoinsAnOriginAgainTakesThePlaceItLeft) {
  RelayList list;
  size_t first = list.Join("5000");
  size_t other = list.Join("5001");
  list.Leave(first);
  ASSERT_TRUE(list.Append("5001", "before"));
  size_t again = list.Join("5000");
  EXPECT_EQ(again, first);
  EXPECT_EQ(list.Join("5002"), 2u);
  ASSERT_TRUE(list.Append("5001", "after"));
  EXPECT_EQ(takeAll(list, again), std::vector<std::string>{"5001|after"});
  ASSERT_TRUE(list.Append("5000", "back"));
  EXPECT_EQ(takeAll(list, other), std::vector<std::string>{"5000|back"});
}

// A relay task whose peer is gone (here the other end of its socket pair
// closed) leaves the list and returns, so that it holds no share.
TEST(RelayLoop, EndsWhenItsPeerIsGone) {
  RelayList list({1, 1 << 20, 10s});
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  Conn conn{Fd(pair[0])};
  size_t relay = list.Join("6000");
  auto loop = std::async(std::launch::async, [&] { RelayLoop(list, relay, conn, {1ms, 0ms}); });
  ::close(pair[1]);
  ASSERT_TRUE(list.Append("5000", "a"));
  EXPECT_EQ(loop.wait_for(10s), std::future_status::ready) << "the relay went on writing";
  // With its only relay gone, nothing waits in the list any more.
  EXPECT_EQ(list.Pending(), 0u);
  ASSERT_TRUE(list.Append("5000", "b"));
  EXPECT_EQ(list.Pending(), 0u);
}

// The relay's two lines about a peer that stops reading: one when it is
// left behind, one with the count when it goes on. Both name the port the
// relay joined with, whatever its connection's address text: here an IPv6
// connection whose local port differs from it.
TEST(RelayLoop, StallAndDropLinesNameTheListedPort) {
  int listener = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  int peer = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int small = 4096;
  ::setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ASSERT_EQ(::connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ::close(listener);
  ASSERT_GE(accepted, 0);
  ::setsockopt(accepted, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  Conn conn{Fd(accepted)};
  ASSERT_EQ(conn.LocalAddr().front(), '[') << conn.LocalAddr();
  const std::string port = "42768";
  ASSERT_EQ(conn.LocalAddr().find(port), std::string::npos) << conn.LocalAddr();

  // One entry a share, a stall after 200 ms, and entries far larger than
  // the socket's buffers, so that the first write blocks while nobody reads.
  RelayList list({1, 1 << 22, 200ms});
  size_t stuck = list.Join(port);
  size_t moving = list.Join("5001");
  const std::string big(1 << 20, 'x');
  std::string received;
  bool stalled = false, resumed = false;
  std::stop_source stop;
  auto drain = [&](size_t bytes) {
    char buffer[65536];
    while (received.size() < bytes) {
      ssize_t n = ::read(peer, buffer, sizeof buffer);
      if (n <= 0) return;
      received.append(buffer, static_cast<size_t>(n));
    }
  };
  const utils::Prefix prefix = utils::GetPrefix();
  utils::SetPrefix(utils::Prefix::kNone);
  velto::testing::Captured logged = velto::testing::Capture([&] {
    std::jthread loop([&] { RelayLoop(list, stuck, conn, {1ms, 0ms}, stop.get_token()); });
    if (!list.Append("5002", big + "1")) return;
    takeAll(list, moving);
    // "1" is being written; "2" waits for the stuck relay, and "3" finds
    // the share full until the stuck relay counts as stalled.
    if (!velto::testing::PollUntil([&] { return list.Pending("5002") == 0; }, 10s)) return;
    if (!list.Append("5002", "2")) return;
    takeAll(list, moving);
    if (!list.Append("5002", "3")) return;
    stalled = list.Stalled(stuck);
    takeAll(list, moving);
    drain(big.size() + 1);
    if (!velto::testing::PollUntil([&] { return !list.Stalled(stuck); }, 10s)) return;
    // The next entry's round says what went past: "2" and "3".
    if (!list.Append("5002", "4")) return;
    drain(big.size() + 2);
    resumed = received.size() == big.size() + 2;
    stop.request_stop();
  });
  utils::SetPrefix(prefix);
  ::close(peer);
  EXPECT_TRUE(stalled);
  EXPECT_TRUE(resumed) << received.size();
  EXPECT_EQ(logged.err,
            "Relay to port 42768 stalled\n"
            "Relay to port 42768 behind, messages dropped: 2\n");
}

// What this process has written to its standard error so far, while a
// capture sends it to a file.
std::string loggedSoFar() {
  std::string text;
  Fd err(::open("/proc/self/fd/2", O_RDONLY | O_CLOEXEC));
  char buffer[4096];
  ssize_t n;
  while (err && (n = ::read(err.Get(), buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

// A peer that stops reading is told of once the relay's write to it has
// lasted the stall time, though its share is far from full and nothing is
// appended after: it is not yet left behind, so nothing is dropped earlier.
// A relay whose peer reads is never told of.
TEST(RelayLoop, AStallIsToldWithoutAFullShare) {
  int stuckPair[2], movingPair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, stuckPair), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, movingPair), 0);
  Conn stuckConn{Fd(stuckPair[0])}, movingConn{Fd(movingPair[0])};
  Fd stuckPeer(stuckPair[1]), movingPeer(movingPair[1]);
  RelayList list({1024, 1 << 22, 200ms});
  size_t stuck = list.Join("6000");
  size_t moving = list.Join("6001");
  // Far larger than any socket buffer, from the moving relay's own peer:
  // only the stuck relay writes it, and its write blocks.
  const std::string big(1 << 20, 'x');
  std::string received;
  bool told = false, stalled = true;
  size_t pending = 0;
  const utils::Prefix prefix = utils::GetPrefix();
  utils::SetPrefix(utils::Prefix::kNone);
  velto::testing::Captured logged = velto::testing::Capture([&] {
    std::stop_source stop;
    std::jthread stuckLoop([&] {
      RelayLoop(list, stuck, stuckConn, {1ms, 0ms}, stop.get_token());
    });
    std::jthread movingLoop([&] {
      RelayLoop(list, moving, movingConn, {1ms, 0ms}, stop.get_token());
    });
    std::jthread reader([&] {
      char buffer[4096];
      ssize_t n;
      while ((n = ::read(movingPeer.Get(), buffer, sizeof buffer)) > 0) {
        received.append(buffer, static_cast<size_t>(n));
      }
    });
    if (list.Append("6001", big) && list.Append("0", "a\n") && list.Append("0", "b\n")) {
      told = velto::testing::PollUntil(
          [] { return loggedSoFar().find("stalled") != std::string::npos; }, 10s);
      // Held for the stuck relay, which still counts.
      const bool held = list.Append("6001", "c\n");
      // Long enough for a second line, or one about the moving relay.
      std::this_thread::sleep_for(600ms);
      stalled = list.Stalled(stuck);
      pending = held ? list.Pending("6001") : 0;
    }
    stop.request_stop();
    // The blocked write fails on the closed pair and the relay leaves.
    stuckPeer.Close();
    stuckLoop.join();
    movingLoop.join();
    movingConn.Close();
    reader.join();
  });
  utils::SetPrefix(prefix);
  EXPECT_TRUE(told);
  EXPECT_EQ(logged.err, "Relay to port 6000 stalled\n");
  EXPECT_FALSE(stalled) << "left behind with room in its share";
  EXPECT_EQ(pending, 1u) << "dropped for the stuck relay";
  EXPECT_EQ(received, "a\nb\n") << "the moving relay was held back";
}

TEST(RelayList, WaitPendingEndsOnStop) {
  RelayList list;
  size_t relay = list.Join("6000");
  std::stop_source stop;
  auto waited =
      std::async(std::launch::async, [&] { return list.WaitPending(relay, stop.get_token()); });
  EXPECT_EQ(waited.wait_for(100ms), std::future_status::timeout);
  stop.request_stop();
  EXPECT_FALSE(waited.get());
  ASSERT_TRUE(list.Append("5000", "a"));
  EXPECT_TRUE(list.WaitPending(relay));
}

}  // namespace
}  // namespace velto::netcli
