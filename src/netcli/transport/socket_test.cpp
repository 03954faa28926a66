#include "netcli/transport/socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "testkit/ports.h"

namespace velto::netcli {
namespace {

using velto::testing::FreePort;

TEST(SocketTest, FailuresReadLikeTheCallThatFailed) {
  std::string refused = "127.0.0.1:" + std::to_string(FreePort());
  struct Case {
    std::string address;
    std::string want;
  };
  const std::vector<Case> cases = {
      {refused, "dial tcp " + refused + ": connect: connection refused"},
      {"127.0.0.1", "dial tcp 127.0.0.1: no port after the address"},
      {"::1:5000", "dial tcp ::1:5000: no port after the address"},
      {"127.0.0.1:abc", "dial tcp 127.0.0.1:abc: port \"abc\" is not a number from 0 to 65535"},
      {"127.0.0.1:70000",
       "dial tcp 127.0.0.1:70000: port \"70000\" is not a number from 0 to 65535"},
      {"myhost:5000", "dial tcp myhost:5000: \"myhost\" is not a numeric IP address"},
  };
  for (const Case& c : cases) {
    auto [conn, err] = Dial(c.address);
    EXPECT_FALSE(conn) << c.address;
    EXPECT_EQ(err.Message(), c.want);
  }
}

TEST(SocketTest, ListenerServesBothStacksAndNamesTheEnds) {
  int port = FreePort();
  auto [listener, err] = Listen(std::to_string(port));
  ASSERT_FALSE(err) << err.Message();
  auto [again, inUse] = Listen(std::to_string(port));
  EXPECT_EQ(inUse.Message(),
            "listen tcp :" + std::to_string(port) + ": bind: address already in use");

  for (std::string host : {"127.0.0.1", "::1"}) {
    std::string address = host == "::1" ? "[::1]" : host;
    auto [client, dialErr] = Dial(address + ":" + std::to_string(port));
    ASSERT_FALSE(dialErr) << dialErr.Message();
    auto [served, acceptErr] = listener.Accept();
    ASSERT_FALSE(acceptErr) << acceptErr.Message();
    // An IPv4 peer of the dual-stack listener shows as a plain dotted address.
    EXPECT_EQ(served.RemoteAddr(), client.LocalAddr());
    EXPECT_EQ(served.LocalAddr(), address + ":" + std::to_string(port));

    ASSERT_FALSE(client.Write("ping"));
    EXPECT_EQ(served.Read(16384).value, "ping");
    client.Close();
    EXPECT_EQ(served.Read(16384).err.Message(), "EOF");
  }
}

// Ten clients dial a listener at once; it takes one and closes. The kernel
// can drop a handshake it is finishing as the listener closes, telling its
// client nothing: a plain close left such a client connected to nobody in
// about one round in three here. Every other client must be refused or reset.
TEST(SocketTest, AClosedListenerLeavesNoDiallerConnectedToNobody) {
  constexpr int kClients = 10, kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto [listener, err] = Listen("0");
    ASSERT_FALSE(err) << err.Message();
    const std::string address = "127.0.0.1:" + listener.Port();
    std::atomic<bool> go{false};
    std::vector<std::future<utils::Result<Conn>>> dials;
    for (int i = 0; i < kClients; ++i) {
      dials.push_back(std::async(std::launch::async, [&] {
        while (!go) std::this_thread::yield();
        return Dial(address);
      }));
    }
    go = true;
    auto [served, acceptErr] = listener.Accept();
    ASSERT_FALSE(acceptErr) << acceptErr.Message();
    listener.Close();
    for (auto& dial : dials) {
      auto [client, dialErr] = dial.get();
      if (dialErr || client.LocalAddr() == served.RemoteAddr()) continue;
      EXPECT_TRUE(client.ResetWithin(std::chrono::seconds(2))) << client.LocalAddr();
    }
  }
}

// A dialled connection names the address it dialled, even when the peer
// reset it before the dial returned (as a host refusing it does).
TEST(SocketTest, ADialledConnectionNamesItsPeerAfterAnEarlyReset) {
  int port = FreePort();
  auto listened = Listen(std::to_string(port));
  ASSERT_FALSE(listened.err) << listened.err.Message();
  const Listener& listener = listened.value;
  constexpr int kDials = 50;
  std::atomic<bool> resetterDone{false};
  std::thread resetter([&listener, &resetterDone] {
    for (int dial = 0; dial < kDials; ++dial) {
      auto accepted = listener.Accept();
      if (accepted.err) break;
      accepted.value.Reset();
    }
    resetterDone.store(true);
  });
  const std::string address = "127.0.0.1:" + std::to_string(port);
  int unnamed = 0;
  int named = 0;
  for (int dial = 0; dial < kDials; ++dial) {
    auto [client, dialErr] = Dial(address);
    // A reset that comes before the connect returns fails the dial itself,
    // which names the address it dialled anyway.
    if (dialErr) {
      EXPECT_TRUE(dialErr.IsErrno(ECONNRESET)) << dialErr.Message();
      continue;
    }
    ++named;
    if (client.RemoteAddr() != address) ++unnamed;
  }
  // A dial that failed may never have reached the queue: more dials let the
  // resetter take its count.
  while (!resetterDone.load()) static_cast<void>(Dial(address));
  resetter.join();
  EXPECT_GT(named, 0);
  EXPECT_EQ(unnamed, 0) << "of " << named << " dials";
}

// A connection has one owner: handing it on leaves the stream open and the
// old holder empty, and only the last owner's end closes the descriptor.
static_assert(!std::is_copy_constructible_v<Conn> && !std::is_copy_assignable_v<Conn>);

TEST(SocketTest, AMovedConnectionKeepsItsStream) {
  int port = FreePort();
  auto [listener, err] = Listen(std::to_string(port));
  ASSERT_FALSE(err) << err.Message();
  auto [client, dialErr] = Dial("127.0.0.1:" + std::to_string(port));
  ASSERT_FALSE(dialErr) << dialErr.Message();
  auto accepted = listener.Accept();
  ASSERT_FALSE(accepted.err) << accepted.err.Message();

  Conn owner;
  {
    Conn first = std::move(accepted.value);
    owner = std::move(first);
    EXPECT_FALSE(first);
    // `first` goes here, and with it nothing of the stream.
  }
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner.RemoteAddr(), client.LocalAddr());
  ASSERT_FALSE(client.Write("after the move"));
  EXPECT_EQ(owner.Read(16384).value, "after the move");
  ASSERT_FALSE(owner.Write("back"));
  EXPECT_EQ(client.Read(16384).value, "back");

  // The owner's end reaches the peer at once.
  owner = Conn();
  EXPECT_EQ(client.Read(16384).err.Message(), "EOF");
}

TEST(SocketTest, HostsAndPortsJoinAndSplitWithBracketsForIPv6) {
  struct Case {
    std::string host;
    std::string address;
  };
  const std::vector<Case> cases = {
      {"10.0.0.7", "10.0.0.7:5000"},
      {"::1", "[::1]:5000"},
      {"fd00::a:1", "[fd00::a:1]:5000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JoinHostPort(c.host, "5000"), c.address);
    EXPECT_EQ(HostOf(c.address), c.host);
  }
  // Without a port, the whole text; an unclosed bracket is cut like any text.
  EXPECT_EQ(HostOf("10.0.0.7"), "10.0.0.7");
  EXPECT_EQ(HostOf("[::1"), "[");
}

// A write that finds no room past its time says so once, while it still
// waits, and then delivers the whole; one that completes in time never does.
TEST(SocketTest, ALateWriteSaysSoOnceAndDeliversTheWhole) {
  using namespace std::chrono_literals;
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  Conn conn{Fd(pair[0])};
  Fd peer(pair[1]);
  std::atomic<int> late{0};
  const std::string small = "a line\n";
  ASSERT_FALSE(conn.Write(small, std::chrono::steady_clock::now() + 10s, [&] { ++late; }));
  EXPECT_EQ(late.load(), 0);
  std::string received(small.size(), '\0');
  ASSERT_EQ(::read(peer.Get(), received.data(), received.size()),
            static_cast<ssize_t>(small.size()));
  EXPECT_EQ(received, small);

  // Far larger than the pair's buffers: the write waits for the reader.
  const std::string big(4 << 20, 'x');
  auto write = std::async(std::launch::async, [&] {
    return conn.Write(big, std::chrono::steady_clock::now() + 100ms, [&] { ++late; });
  });
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (late.load() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(late.load(), 1) << "not told while the write waited";
  EXPECT_EQ(write.wait_for(0ms), std::future_status::timeout);
  received.clear();
  char buffer[65536];
  while (received.size() < big.size()) {
    ssize_t n = ::read(peer.Get(), buffer, sizeof buffer);
    if (n <= 0) break;
    received.append(buffer, static_cast<size_t>(n));
  }
  EXPECT_FALSE(write.get());
  EXPECT_EQ(received, big);
  EXPECT_EQ(late.load(), 1);
}

}  // namespace
}  // namespace velto::netcli
