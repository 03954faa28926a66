// One peer per port, and nobody left hanging: a latecomer on a taken port is
// refused at its dial, a client given several ports takes the first free
// one, and a peer whose handshake failed sees its connection end.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "peers.h"

namespace velto::testing {
namespace {

std::vector<std::string> clientArgs(const std::vector<std::string>& ports,
                                    const std::vector<std::string>& extra) {
  std::vector<std::string> args{"-h", "127.0.0.1", "-p"};
  args.insert(args.end(), ports.begin(), ports.end());
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// A second client on a port whose one peer came first is refused at once,
// whichever the encryption; the first peer goes on chatting.
TEST(Ports, ALatecomerIsRefused) {
  for (bool handshake : {false, true}) {
    SCOPED_TRACE(handshake ? "handshake" : "plain");
    int port = FreePort();
    Process host(HostArgs({port}, "0.1",
                          handshake ? std::vector<std::string>{"-u", "hal"}
                                    : std::vector<std::string>{"-d", "-u", "hal"}));
    ASSERT_TRUE(WaitListening(port)) << host.Err();
    RawConn first = RawConn::Dial(port);
    ASSERT_TRUE(first);
    std::optional<Handshake> agreed;
    if (handshake) {
      agreed = ClientHandshake(first);
      ASSERT_TRUE(agreed) << host.Err();
    }
    ASSERT_TRUE(host.WaitErr("Connected to")) << host.Err();

    RunResult late =
        RunVelto(clientArgs({std::to_string(port)}, handshake ? std::vector<std::string>{}
                                                              : std::vector<std::string>{"-d"}),
                 "", 20s);
    EXPECT_EQ(late.status, 1) << late.err;
    EXPECT_EQ(late.err, "Error: connection refused by destination\n");

    host.Write("still yours\n");
    auto line = first.ReadOnce(20s);
    ASSERT_TRUE(line) << host.Err();
    EXPECT_EQ(handshake ? Open(*line, agreed->password) : *line, "hal> still yours\n");
    EXPECT_TRUE(host.Running());
  }
}

// Ten clients started together, each with all ten ports of a host: a
// connect that completes in the instant before a port's listener closes
// after its one accept is reset, and that client moves on like a refused
// one. Every round, every client is served on a port of its own. Twenty
// rounds in all, in four runs that CTest may start side by side, so that a
// sanitizer build stays well inside the time each test is given.
class TenClients : public ::testing::TestWithParam<int> {};

INSTANTIATE_TEST_SUITE_P(Rounds, TenClients, ::testing::Range(0, 4));

TEST_P(TenClients, JoinTenPortsTogether) {
  constexpr int kPorts = 10, kRounds = 5;
  for (int round = GetParam() * kRounds; round < (GetParam() + 1) * kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<int> ports;
    std::vector<std::string> portTexts;
    for (int i = 0; i < kPorts; ++i) {
      ports.push_back(FreePort());
      portTexts.push_back(std::to_string(ports.back()));
    }
    Process host(HostArgs(ports, "0.1", {"-d", "-u", "hal"}));
    for (int port : ports) ASSERT_TRUE(WaitListening(port)) << host.Err();
    std::vector<std::unique_ptr<Process>> clients;
    for (int i = 0; i < kPorts; ++i) {
      clients.push_back(std::make_unique<Process>(VeltoArgs(clientArgs(portTexts, {"-d"}))));
    }
    if (!WaitErrCount(host, "Connected to", kPorts)) {
      std::string all;
      for (auto& client : clients) all += client->Err() + "--\n";
      FAIL() << host.Err() << "\nclients:\n" << all;
    }
    std::set<std::string> taken;
    for (auto& client : clients) {
      ASSERT_TRUE(client->WaitErr("\n", 20s)) << client->Err();
      std::smatch port;
      std::string err = client->Err();
      ASSERT_TRUE(
          std::regex_search(err, port, std::regex("Connected to 127\\.0\\.0\\.1:([0-9]+)\n")))
          << err;
      taken.insert(port[1]);
      EXPECT_EQ(Count(err, "Connected to"), 1u) << err;
    }
    EXPECT_EQ(taken.size(), static_cast<size_t>(kPorts));
    // A client that was reset after its Connected line would end now.
    std::this_thread::sleep_for(100ms);
    for (auto& client : clients) EXPECT_TRUE(client->Running()) << client->Err();
  }
}

// Port 0 lets the kernel pick: the host names the port it got at every
// verbosity, and uses that name for the port from then on. An asked-for
// port is still named at level 1 only.
TEST(Ports, PortZeroIsNamedAsBound) {
  const std::regex listening("System: Listening on port ([0-9]+)\n");
  for (int zeros : {1, 2}) {
    SCOPED_TRACE(std::to_string(zeros) + " x port 0");
    std::vector<std::string> args{"-l", "-p"};
    for (int i = 0; i < zeros; ++i) args.push_back("0");
    args.insert(args.end(), {"-d", "-s", "0.1"});
    Process host(VeltoArgs(args));
    ASSERT_TRUE(WaitErrCount(host, "Listening on port", zeros)) << host.Err();
    std::string err = host.Err();
    std::set<int> bound;
    for (std::sregex_iterator it(err.begin(), err.end(), listening), end; it != end; ++it) {
      bound.insert(std::stoi((*it)[1]));
    }
    ASSERT_EQ(bound.size(), static_cast<size_t>(zeros)) << err;
    EXPECT_TRUE(Matches(err, "^(" + std::string(kTime) + "System: Listening on port [0-9]+\n)+$"))
        << err;
    for (int port : bound) {
      EXPECT_NE(port, 0);
      EXPECT_TRUE(IsListening(port)) << port;
    }
    int port = *bound.begin();
    RawConn peer = RawConn::Dial(port);
    ASSERT_TRUE(peer);
    ASSERT_TRUE(host.WaitErr("Connected to")) << host.Err();
    peer.Close();
    EXPECT_TRUE(host.WaitErr("Connection on port " + std::to_string(port) + " closed\n"))
        << host.Err();
  }
  int port = FreePort();
  Process asked(HostArgs({port}, "0.1", {"-d"}));
  ASSERT_TRUE(WaitListening(port));
  RawConn peer = RawConn::Dial(port);
  ASSERT_TRUE(asked.WaitErr("Connected to")) << asked.Err();
  EXPECT_EQ(Count(asked.Err(), "Listening"), 0u) << asked.Err();
}

// A client given two ports of a host whose first port is taken chats
// through the second, and names the port it took.
TEST(Ports, AClientTakesTheFirstFreePort) {
  int taken = FreePort(), free = FreePort();
  Process host(HostArgs({taken, free}, "0.1", {"-d", "-u", "hal"}));
  ASSERT_TRUE(WaitListening(taken) && WaitListening(free)) << host.Err();
  RawConn first = RawConn::Dial(taken);
  ASSERT_TRUE(first);
  ASSERT_TRUE(host.WaitErr("Connected to")) << host.Err();

  Process client(
      VeltoArgs(clientArgs({std::to_string(taken), std::to_string(free)}, {"-d", "-u", "bob"})));
  ASSERT_TRUE(WaitErrCount(host, "Connected to", 2)) << host.Err();
  ASSERT_TRUE(client.WaitErr("\n", 20s)) << client.Err();
  EXPECT_TRUE(Matches(client.Err(), std::string(kTime) + "System: Connected to 127\\.0\\.0\\.1:" +
                                        std::to_string(free) + "\n"))
      << client.Err();
  SyncRelays(host, {&first});

  client.Write("hello\n");
  EXPECT_EQ(first.ReadUntil("bob> hello\n", 20s), "bob> hello\n");
  EXPECT_TRUE(host.WaitOut(ShownText("bob> hello\n"))) << host.Out();
  host.Write("hi\n");
  EXPECT_TRUE(client.WaitOut(ShownText("hal> hi\n"), 20s)) << client.Out() << client.Err();
}

// Only when every port refused is the dial refused; any other failure ends
// the client at once, without dialling the ports after it.
TEST(Ports, AClientsPortListEnds) {
  int refused = FreePort(), other = FreePort();
  RunResult allRefused =
      RunVelto(clientArgs({std::to_string(refused), std::to_string(other)}, {"-d"}), "", 20s);
  EXPECT_EQ(allRefused.status, 1);
  EXPECT_EQ(allRefused.err, "Error: connection refused by destination\n");

  int listening = FreePort();
  RawListener listener(listening);
  RunResult badPort = RunVelto(
      clientArgs({std::to_string(refused), "abc", std::to_string(listening)}, {"-d"}), "", 20s);
  EXPECT_EQ(badPort.status, 1);
  EXPECT_EQ(badPort.err,
            "Error: dial tcp 127.0.0.1:abc: port \"abc\" is not a number from 0 to 65535\n");
  EXPECT_FALSE(listener.Accept(300ms)) << "the port after the failure was dialled";
}

// A plain client that dialled a host in handshake mode fails the handshake
// with its first line: the host closes that connection, so the client ends,
// and goes on waiting on its other port.
TEST(Ports, APlainClientOfAHandshakeHostEnds) {
  int port = FreePort(), other = FreePort();
  Process host(HostArgs({port, other}, "0.1", {"-u", "hal"}));
  ASSERT_TRUE(WaitListening(port) && WaitListening(other)) << host.Err();
  Process client(VeltoArgs(clientArgs({std::to_string(port)}, {"-d", "-u", "bob"})));
  ASSERT_TRUE(client.WaitErr("Connected to", 20s)) << client.Err();
  client.Write("hello\n");
  EXPECT_TRUE(host.WaitErr("received data not RSA publickey\n", 20s)) << host.Err();
  EXPECT_EQ(client.Wait(20s), 0) << client.Err();
  EXPECT_TRUE(client.Err().ends_with("System: Connection closed by remote host\n")) << client.Err();

  EXPECT_TRUE(host.Running());
  EXPECT_TRUE(IsListening(other));
  RawConn honest = RawConn::Dial(other);
  ASSERT_TRUE(honest);
  auto agreed = ClientHandshake(honest);
  ASSERT_TRUE(agreed) << host.Err();
  EXPECT_EQ(agreed->verdict, "success");
}

}  // namespace
}  // namespace velto::testing
