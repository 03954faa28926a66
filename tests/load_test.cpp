// The chat under load at its real pace: clients that send as fast as a
// client may, peers that flood and peers that never read. What must hold:
// no line lost or repeated for a peer that reads and a sender within its
// share, turns shared fairly under a flood, and memory within bounds.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <regex>
#include <thread>

#include "harness.h"
#include "peers.h"
#include "testkit/usage.h"

namespace velto::testing {
namespace {

// `count` ports of the test's own.
std::vector<int> freePorts(size_t count) {
  std::vector<int> ports;
  for (size_t i = 0; i < count; ++i) ports.push_back(FreePort());
  return ports;
}

// A raw peer on each of `ports`, once `host` has accepted every one; none
// when a dial or an accept failed.
std::vector<RawConn> dialAll(const Process& host, const std::vector<int>& ports) {
  std::vector<RawConn> peers;
  for (int port : ports) {
    peers.push_back(RawConn::Dial(port));
    if (!peers.back()) return {};
  }
  if (!WaitErrCount(host, "Connected to", ports.size(), 60s)) return {};
  return peers;
}

// "ann> line 0007\n": of a length whose sealed text ends in "=", so that a
// stream of them can be cut into its texts.
std::string numbered(std::string_view name, int n) {
  std::string number = std::to_string(n);
  return std::string(name) + "> line " + std::string(4 - number.size(), '0') + number + "\n";
}

// Whether `text` holds each of `lines` exactly once, in their order.
::testing::AssertionResult onceInOrder(const std::string& text,
                                       const std::vector<std::string>& lines) {
  size_t last = 0;
  for (const std::string& line : lines) {
    size_t at = text.find(line);
    if (at == std::string::npos) return ::testing::AssertionFailure() << "missing: " << line;
    if (text.find(line, at + 1) != std::string::npos) {
      return ::testing::AssertionFailure() << "repeated: " << line;
    }
    if (at < last) return ::testing::AssertionFailure() << "out of order: " << line;
    last = at;
  }
  return ::testing::AssertionSuccess();
}

// Reads what comes to a set of raw peers, each into a text of its own,
// until it is destroyed.
class Readers {
 public:
  explicit Readers(std::vector<const RawConn*> peers)
      : peers_(std::move(peers)),
        received_(peers_.size()),
        task_([this](std::stop_token stop) { run(stop); }) {}

  std::string Received(size_t peer) const {
    std::lock_guard<std::mutex> hold(lock_);
    return received_[peer];
  }

 private:
  void run(std::stop_token stop) {
    std::vector<pollfd> ready;
    for (const RawConn* peer : peers_) ready.push_back({peer->Fd(), POLLIN, 0});
    char buffer[65536];
    while (!stop.stop_requested()) {
      if (::poll(ready.data(), ready.size(), 20) <= 0) continue;
      for (size_t i = 0; i < ready.size(); ++i) {
        if (!(ready[i].revents & POLLIN)) continue;
        ssize_t n = ::recv(ready[i].fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0) {
          ready[i].fd = -1;  // gone: poll skips it from now on
          continue;
        }
        std::lock_guard<std::mutex> hold(lock_);
        received_[i].append(buffer, static_cast<size_t>(n));
      }
    }
  }

  std::vector<const RawConn*> peers_;
  mutable std::mutex lock_;  // guards received_
  std::vector<std::string> received_;
  std::jthread task_;
};

// Four velto clients on a six-port host, sealed, each typing its lines at
// once, so that each sends one line per 100 ms, more than the relays pass;
// two raw peers on the other ports only listen. Every line reaches each
// listener once, in order. (Whether the host's own display could open every
// read is not asked: on a loaded machine two lines may reach one read however
// soon the reader reads, and the wire has no boundaries to tell them apart.)
TEST(Load, FourClientsAtFullSpeedLoseNoLine) {
  constexpr int kLines = 40;
  const std::vector<std::string> names{"ann", "bob", "cat", "dan"};
  constexpr size_t kListeners = 2;
  const std::string password(kPassword);
  std::vector<int> ports;
  for (size_t i = 0; i < names.size() + kListeners; ++i) ports.push_back(FreePort());
  Process host(HostArgs(ports, "0.1", {"-e", password, "-u", "hal"}));
  for (int port : ports) ASSERT_TRUE(WaitListening(port));
  std::vector<std::unique_ptr<Process>> clients;
  for (size_t i = 0; i < names.size(); ++i) {
    clients.push_back(std::make_unique<Process>(VeltoArgs(
        {"-h", "127.0.0.1", "-p", std::to_string(ports[i]), "-u", names[i], "-e", password})));
  }
  std::vector<RawConn> listeners;
  for (size_t i = 0; i < kListeners; ++i) {
    listeners.push_back(RawConn::Dial(ports[names.size() + i]));
    ASSERT_TRUE(listeners.back());
  }
  Readers readers({&listeners[0], &listeners[1]});
  ASSERT_TRUE(WaitErrCount(host, "Connected to", ports.size())) << host.Err();
  // What reached a listener so far, opened text by text.
  auto delivered = [&](size_t listener) {
    std::vector<std::string> lines;
    for (const std::string& text : SplitSealed(readers.Received(listener))) {
      lines.push_back(Open(text, password));
    }
    return lines;
  };
  // Every relay runs once each client has shown, and each listener has
  // heard, the host's line.
  const std::string sync = ShownText("hal> sync\n");
  ASSERT_TRUE(PollUntil(
      [&] {
        host.Write("sync\n");
        std::this_thread::sleep_for(300ms);
        for (const auto& client : clients) {
          if (client->Out().find(sync) == std::string::npos) return false;
        }
        for (size_t i = 0; i < kListeners; ++i) {
          if (delivered(i).empty()) return false;
        }
        return true;
      },
      60s));

  for (size_t i = 0; i < names.size(); ++i) {
    std::string typed;
    for (int n = 0; n < kLines; ++n) typed += numbered(names[i], n).substr(names[i].size() + 2);
    clients[i]->Write(typed);
  }
  // Everyone's lines for each listener, at most 20 a second.
  auto complete = [&] {
    for (size_t i = 0; i < kListeners; ++i) {
      std::vector<std::string> lines = delivered(i);
      if (std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return !line.starts_with("hal> ");
          }) < static_cast<std::ptrdiff_t>(names.size() * kLines)) {
        return false;
      }
    }
    return true;
  };
  EXPECT_TRUE(PollUntil(complete, 120s));
  for (size_t to = 0; to < kListeners; ++to) {
    std::vector<std::string> lines = delivered(to);
    for (const std::string& from : names) {
      SCOPED_TRACE(from + " to listener " + std::to_string(to));
      std::vector<std::string> got, expected;
      for (const std::string& line : lines) {
        if (line.starts_with(from + "> ")) got.push_back(line);
      }
      for (int n = 0; n < kLines; ++n) expected.push_back(numbered(from, n));
      EXPECT_EQ(got, expected);
    }
  }
  EXPECT_TRUE(host.Running()) << host.Err();
}

// A 50-port host: ten peers flood it with large chunks and never read, most
// other peers never read either, and one honest peer talks to another.
// The host keeps its memory and threads within bounds, and the honest
// peer's lines all come through, once and in order, between the floods.
TEST(Load, FloodedFiftyPortHostStaysSmallAndFair) {
  constexpr size_t kPorts = 50, kFlooders = 10;
  constexpr int kHonestLines = 15;
  std::vector<int> ports = freePorts(kPorts);
  Process host(HostArgs(ports, "1", {"-d", "-u", "hal"}), SpawnOptions{{}, true});
  for (int port : ports) ASSERT_TRUE(WaitListening(port));
  std::vector<RawConn> peers = dialAll(host, ports);
  ASSERT_EQ(peers.size(), kPorts) << host.Err();
  const RawConn& talker = peers[kFlooders];
  const RawConn& listener = peers[kFlooders + 1];
  // The talker reads too, so that only the peers that never read stall.
  Readers readers({&talker, &listener});
  // The relays of the two run once the listener hears the talker.
  ASSERT_TRUE(PollUntil(
      [&] {
        talker.Write("ann> sync\n");
        std::this_thread::sleep_for(300ms);
        return readers.Received(1).find("ann> sync\n") != std::string::npos;
      },
      30s));

  std::atomic<bool> flooding{true};
  std::vector<std::jthread> flooders;
  for (size_t f = 0; f < kFlooders; ++f) {
    flooders.emplace_back([&, f] {
      // Distinct chunks, each one read's worth, as fast as the host takes them.
      std::string chunk(16384, 'x');
      for (uint64_t n = 0; flooding; ++n) {
        std::string tag = std::to_string(f) + ":" + std::to_string(n) + ":";
        std::copy(tag.begin(), tag.end(), chunk.begin());
        if (::send(peers[f].Fd(), chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL) <= 0) {
          std::this_thread::sleep_for(1ms);
        }
      }
    });
  }
  std::vector<std::string> honest;
  for (int n = 0; n < kHonestLines; ++n) {
    honest.push_back(numbered("ann", n));
    talker.Write(honest.back());
    std::this_thread::sleep_for(400ms);
  }
  EXPECT_TRUE(
      PollUntil([&] { return readers.Received(1).find(honest.back()) != std::string::npos; }, 120s))
      << "the floods starved the honest peer";
  flooding = false;
  flooders.clear();

  EXPECT_TRUE(host.Running());
  std::optional<size_t> peak = PeakMemoryKiB(host.Pid());
  size_t threads = Threads(host.Pid());
  ASSERT_TRUE(peak);
  RecordProperty("host_peak_KiB", std::to_string(*peak));
  RecordProperty("host_threads", std::to_string(threads));
  if (!Sanitized()) {
    EXPECT_LT(*peak, 256u << 10) << "peak " << *peak << " KiB";
    // A reader, display, input and relay per port, the main thread, the
    // one that waits for the end signals, the relays' stall watcher and the
    // screen's writer.
    EXPECT_LE(threads, 4 * kPorts + 4);
  }
  EXPECT_TRUE(onceInOrder(readers.Received(1), honest));
  EXPECT_EQ(Count(readers.Received(0), "ann> line"), 0u) << "a line came back to its sender";
}

// Peers that flood a 50-port host and never read, until their sockets have
// taken no more for a while: the host's receive buffers are full and its
// relays behind. Then all of them reset at once. The host ends within
// seconds, where relays that went on writing every share to dead sockets
// at their pace, holding the readers of what was still buffered, kept it
// running for minutes.
TEST(Load, FloodedHostEndsSoonAfterItsPeersReset) {
  constexpr size_t kPorts = 50;
  std::vector<int> ports = freePorts(kPorts);
  Process host(HostArgs(ports, "1", {"-d", "-u", "hal"}), SpawnOptions{{}, true});
  for (int port : ports) ASSERT_TRUE(WaitListening(port));
  std::vector<RawConn> peers = dialAll(host, ports);
  ASSERT_EQ(peers.size(), kPorts) << host.Err();

  // One read's worth a chunk, until a peer's socket has refused more for a
  // while: its reader has stopped reading.
  const std::string chunk(16384, 'x');
  std::vector<int> refused(kPorts, 0);
  const bool flooded = PollUntil(
      [&] {
        bool all = true;
        for (size_t i = 0; i < kPorts; ++i) {
          if (::send(peers[i].Fd(), chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
            refused[i] = 0;
          } else {
            ++refused[i];
          }
          all = all && refused[i] >= 200;
        }
        return all;
      },
      60s);
  ASSERT_TRUE(flooded) << "the host went on reading";
  ASSERT_TRUE(host.Running()) << host.Err();

  for (RawConn& peer : peers) peer.Reset();
  EXPECT_TRUE(host.Wait(30s)) << "the host outlived its peers";
  EXPECT_EQ(Count(host.Err(), "Error reading data:") + Count(host.Err(), " closed\n"), kPorts)
      << host.Err();
  EXPECT_EQ(SanitizerReport(host.Err()), "");
}

// A 50-port host whose address space is bounded to 2 GiB, as by "ulimit -v
// 2097152", serves a peer on every port: the host's line reaches all of
// them, and a peer's line all the others.
TEST(Load, FiftyPortHostServesFiftyPeersInTwoGiB) {
  if (Sanitized()) {
    GTEST_SKIP() << "the sanitizers reserve terabytes of address space for their shadow "
                    "memory: the default and clang builds include this test";
  }
  constexpr size_t kPorts = 50;
  std::vector<int> ports = freePorts(kPorts);
  // The shell sets the limit in the child and becomes velto.
  std::vector<std::string> argv{"sh", "-c", "ulimit -v 2097152 && exec \"$0\" \"$@\""};
  for (const std::string& arg : VeltoArgs(HostArgs(ports, "0.1", {"-d", "-u", "hal"}))) {
    argv.push_back(arg);
  }
  Process host(argv);
  for (int port : ports) ASSERT_TRUE(WaitListening(port, 30s)) << host.Err();
  std::vector<RawConn> peers = dialAll(host, ports);
  ASSERT_EQ(peers.size(), kPorts) << host.Err();

  // Every relay runs once it has passed on a line typed at the host; the
  // host says it again until each has, as a relay joins a moment after its
  // peer is accepted.
  std::vector<std::string> received(kPorts);
  auto heard = [&](const std::string& line) {
    return std::all_of(received.begin(), received.end(),
                       [&](const std::string& got) { return got.find(line) != std::string::npos; });
  };
  ASSERT_TRUE(PollUntil(
      [&] {
        host.Write("hello all\n");
        for (size_t i = 0; i < kPorts; ++i) {
          if (received[i].find("hal> hello all\n") != std::string::npos) continue;
          if (auto got = peers[i].ReadOnce(50ms)) received[i] += *got;
        }
        return heard("hal> hello all\n");
      },
      90s))
      << host.Err();

  ASSERT_TRUE(peers[0].Write("ann> hello\n"));
  for (size_t i = 1; i < kPorts; ++i) {
    EXPECT_NE(peers[i].ReadUntil("ann> hello\n", 30s).find("ann> hello\n"), std::string::npos)
        << "peer " << i;
  }
  EXPECT_TRUE(host.Running()) << host.Err();
  EXPECT_EQ(Count(host.Err(), "Error"), 0u) << host.Err();
}

// A host in a bounded address space, as under "ulimit -v": short of
// memory it ends with its error lines and status 1, never by a signal and
// never blaming its peers; with enough it serves. Its peers come on every
// port that listens (running the handshake with the one-port host), talk,
// then close in order.
enum class Outcome { kFails, kServes, kEither };
struct Bound {
  const char* name;
  size_t ports;
  bool handshake;
  size_t limitKiB;
  Outcome outcome;
};

void PrintTo(const Bound& bound, std::ostream* out) {
  *out << bound.name;
}

std::string boundName(const ::testing::TestParamInfo<Bound>& bound) {
  return bound.param.name;
}

class AddressSpace : public ::testing::TestWithParam<Bound> {};

INSTANTIATE_TEST_SUITE_P(
    Limits, AddressSpace,
    ::testing::Values(Bound{"FiftyPortsIn12MiB", 50, false, 12288, Outcome::kFails},
                      Bound{"FiftyPortsIn32MiB", 50, false, 32768, Outcome::kFails},
                      Bound{"FiftyPortsIn64MiB", 50, false, 65536, Outcome::kEither},
                      Bound{"FiftyPortsIn128MiB", 50, false, 131072, Outcome::kServes},
                      Bound{"HandshakeIn12MiB", 1, true, 12288, Outcome::kFails},
                      Bound{"HandshakeIn14MiB", 1, true, 14336, Outcome::kEither},
                      Bound{"HandshakeIn16MiB", 1, true, 16384, Outcome::kEither},
                      Bound{"HandshakeIn64MiB", 1, true, 65536, Outcome::kServes}),
    boundName);

TEST_P(AddressSpace, HostEndsWithItsErrorLinesOrServes) {
  if (Sanitized()) {
    GTEST_SKIP() << "the sanitizers reserve terabytes of address space for their shadow "
                    "memory: the default and clang builds include this test";
  }
  const Bound& bound = GetParam();
  std::vector<int> ports = freePorts(bound.ports);
  std::vector<std::string> argv{
      "sh", "-c", "ulimit -v " + std::to_string(bound.limitKiB) + " && exec \"$0\" \"$@\""};
  std::vector<std::string> extra{"-u", "hal"};
  if (!bound.handshake) extra.push_back("-d");
  for (const std::string& arg : VeltoArgs(HostArgs(ports, "0.1", extra))) argv.push_back(arg);
  Process host(argv);
  // Too short of memory, it may end before any port listens.
  ASSERT_TRUE(PollUntil(
      [&] {
        return !host.Running() ||
               std::all_of(ports.begin(), ports.end(), [](int port) { return IsListening(port); });
      },
      30s))
      << host.Err();

  std::vector<RawConn> peers;
  if (host.Running()) {
    for (int port : ports) peers.push_back(RawConn::Dial(port));
    WaitErrCount(host, "Connected to", ports.size(), 30s);
  }
  bool agreed = true;
  if (bound.handshake) {
    for (const RawConn& peer : peers) {
      auto handshake = peer ? ClientHandshake(peer) : std::nullopt;
      agreed = agreed && handshake && handshake->verdict == "success";
    }
  }
  if (host.Running()) host.Write(bound.handshake ? "" : "hello all\n");
  for (const RawConn& peer : peers) {
    if (peer && !bound.handshake) peer.Write("ann> hi\n");
  }
  std::this_thread::sleep_for(1s);
  const bool servedAll =
      host.Running() && peers.size() == ports.size() && agreed && Count(host.Err(), "Error") == 0;
  // Each peer takes what came, then ends in order.
  for (RawConn& peer : peers) {
    if (!peer) continue;
    peer.ReadFor(50ms);
    peer.ShutdownWrite();
  }
  std::optional<int> status = host.Wait(60s);
  ASSERT_TRUE(status) << "the host did not end once its peers had gone\n" << host.Err();
  for (RawConn& peer : peers) peer.Close();

  const std::string err = host.Err();
  EXPECT_EQ(err.find("terminate called"), std::string::npos) << err;
  EXPECT_EQ(err.find("received data not RSA publickey"), std::string::npos) << err;
  // Each line is a port's own, or the start's last.
  const std::string time = "(" + std::string(kTime) + ")?";
  const std::string line = time +
                           "(System: Connected to 127\\.0\\.0\\.1:[0-9]+|Connection on port [0-9]+ "
                           "closed|Error on port [0-9]+: [^\n]+|Error: [^\n]+)\n";
  EXPECT_TRUE(std::regex_match(err, std::regex("(" + line + ")*"))) << err;
  const bool served = servedAll && *status == 0;
  if (!served) {
    // Never a signal: the status a failure ends with, after its lines.
    EXPECT_EQ(*status, 1) << err;
    EXPECT_NE(err.find("Error"), std::string::npos) << err;
  }
  if (bound.outcome == Outcome::kFails) {
    EXPECT_FALSE(served) << err;
  } else if (bound.outcome == Outcome::kServes) {
    EXPECT_TRUE(served) << err;
  }
  RecordProperty("served", served ? "yes" : "no");
}

// A host that floods a velto client: the client reads on (so the flood
// goes out at once, where a reader that waited for its display would stop
// it), lets go of what its display cannot show, and says so.
TEST(Load, FloodedClientReadsOnAndSaysWhatItDropped) {
  int port = FreePort();
  RawListener listener(port);
  Process client(VeltoArgs({"-h", "127.0.0.1", "-p", std::to_string(port), "-u", "bob", "-d"}));
  RawConn host = listener.Accept(20s);
  ASSERT_TRUE(host);
  ASSERT_TRUE(client.WaitErr("Connected to"));

  auto flood = std::async(std::launch::async, [&] {
    std::string chunk(16384, '.');
    for (int n = 0; n < 4096; ++n) {
      std::string tag = "ann> " + std::to_string(n) + " ";
      std::copy(tag.begin(), tag.end(), chunk.begin());
      if (!host.Write(chunk)) return false;
    }
    return true;
  });
  ASSERT_EQ(flood.wait_for(60s), std::future_status::ready) << "the client stopped reading";
  EXPECT_TRUE(flood.get());
  EXPECT_TRUE(client.WaitErr("Display behind, messages dropped: ")) << client.Err();
  std::optional<size_t> peak = PeakMemoryKiB(client.Pid());
  ASSERT_TRUE(peak);
  if (!Sanitized()) {
    EXPECT_LT(*peak, 64u << 10) << "peak " << *peak << " KiB";
  }
  EXPECT_TRUE(client.Running());
  host.Close();
  EXPECT_EQ(client.Wait(20s), 0) << client.Err();
}

// A flooded display shows the newest: once the flood is over, the peer's
// next line comes after what the queue kept, not after the whole flood.
TEST(Load, FloodedDisplayShowsTheNewest) {
  int port = FreePort();
  Process host(HostArgs({port}, "0.1", {"-d", "-u", "hal"}));
  ASSERT_TRUE(WaitListening(port));
  RawConn peer = RawConn::Dial(port);
  ASSERT_TRUE(peer);
  ASSERT_TRUE(host.WaitErr("Connected to"));

  std::string line(200, '.');
  line.back() = '\n';
  for (int n = 0; n < 20000; ++n) {
    std::string tag = "ann> " + std::to_string(n) + " ";
    std::copy(tag.begin(), tag.end(), line.begin());
    ASSERT_TRUE(peer.Write(line));
  }
  // Alone in its read, so that it is an entry of its own.
  std::this_thread::sleep_for(500ms);
  peer.Write("ann> last\n");
  EXPECT_TRUE(host.WaitOut(HostShown("ann> last\n"), 60s)) << host.Err();
  EXPECT_TRUE(host.WaitErr("Display behind, messages dropped: ")) << host.Err();
}

}  // namespace
}  // namespace velto::testing
