// Knowing who you chat with: key fingerprints that two people compare out
// of band, also against a man in the middle who runs a handshake with each
// side, and a host's allow list that turns away every other peer before it
// is given anything.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "crypt/rsa.h"
#include "crypt/seal.h"
#include "harness.h"
#include "peers.h"

namespace velto::testing {
namespace {

// The fingerprint of `der` as the test itself computes it: SHA-256, then
// base64 without its fill.
std::string fingerprintOf(std::string_view der) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EXPECT_EQ(EVP_Digest(der.data(), der.size(), digest, &size, EVP_sha256(), nullptr), 1);
  unsigned char text[64] = {};
  int length = EVP_EncodeBlock(text, digest, static_cast<int>(size));
  std::string encoded(reinterpret_cast<char*>(text), static_cast<size_t>(length));
  EXPECT_EQ(encoded.size(), 44u);
  EXPECT_EQ(encoded.back(), '=');
  encoded.pop_back();
  return "SHA256:" + encoded;
}

// A status line as a regular expression.
std::string statusLine(const std::string& text) {
  return std::string(kTime) + "System: " + text + "\n";
}

// Dials 127.0.0.1 at `port` from the loopback address `source`.
RawConn dialFrom(const std::string& source, int port) {
  RawConn conn = RawConn::DialFrom(source, port);
  if (!conn) ADD_FAILURE() << "cannot dial port " << port << " from " << source;
  return conn;
}

std::vector<std::string> clientArgs(int port, std::vector<std::string> extra) {
  std::vector<std::string> args{"-h", "127.0.0.1", "-p", std::to_string(port), "-u", "bob"};
  args.insert(args.end(), extra.begin(), extra.end());
  return VeltoArgs(args);
}

// ---- Fingerprints ---------------------------------------------------------------------------

// Through a recording proxy, both sides show the fingerprint of the very
// bytes of message 1, at level 0, and no other line is added.
TEST(Fingerprint, ClientAndHostShowTheHashOfTheKeyOnTheWire) {
  int port = FreePort(), proxyPort = FreePort();
  Process host(HostArgs({port}, "0.1", {"-u", "hal", "--fingerprint"}));
  ASSERT_TRUE(WaitListening(port));
  Proxy proxy(proxyPort, port);
  Process client(clientArgs(proxyPort, {"--fingerprint"}));

  ASSERT_TRUE(proxy.WaitToClient(2)) << client.Err() << host.Err();
  client.Write("hello\n");
  ASSERT_TRUE(host.WaitOut(ShownText("bob> hello\n"))) << host.Out() << host.Err();

  const std::string key = proxy.ToHost().at(0);
  ASSERT_EQ(key.size(), 270u);
  const std::string fingerprint = fingerprintOf(key);
  EXPECT_EQ(fingerprint.size(), 7u + 43u);
  EXPECT_TRUE(Matches(client.Err(),
                      statusLine("Connected to 127\\.0\\.0\\.1:" + std::to_string(proxyPort)) +
                          statusLine("Key fingerprint: " + RegexQuote(fingerprint))))
      << client.Err();
  EXPECT_TRUE(Matches(
      host.Err(), statusLine("Connected to 127\\.0\\.0\\.1:[0-9]+") +
                      statusLine("Key fingerprint of 127\\.0\\.0\\.1: " + RegexQuote(fingerprint))))
      << host.Err();
}

// Raw peers on either side compute the fingerprint of what they sent or
// received themselves.
TEST(Fingerprint, RawPeersAgreeWithEitherSide) {
  int hostPort = FreePort();
  Process host(HostArgs({hostPort}, "0.1", {"--fingerprint"}));
  ASSERT_TRUE(WaitListening(hostPort));
  RawConn peer = RawConn::Dial(hostPort);
  std::string sent = crypt::MarshalPublicKey(crypt::GenKeys().value).value;
  ASSERT_TRUE(peer.Write(sent));
  EXPECT_TRUE(
      host.WaitErr("System: Key fingerprint of 127.0.0.1: " + fingerprintOf(sent) + "\n", 20s))
      << host.Err();

  int clientPort = FreePort();
  RawListener listener(clientPort);
  Process client(clientArgs(clientPort, {"--fingerprint"}));
  RawConn side = listener.Accept(20s);
  ASSERT_TRUE(side);
  auto received = side.ReadOnce(20s, 4096);
  ASSERT_TRUE(received && received->size() == 270u) << client.Err();
  EXPECT_TRUE(client.WaitErr("System: Key fingerprint: " + fingerprintOf(*received) + "\n"))
      << client.Err();
}

// A man in the middle runs one handshake with the client and another with
// the host and relays the chat between them: nothing but the fingerprints
// tells, and they differ.
TEST(Fingerprint, DifferThroughAManInTheMiddle) {
  int hostPort = FreePort(), middlePort = FreePort();
  Process host(HostArgs({hostPort}, "0.1", {"-u", "hal", "--fingerprint"}));
  ASSERT_TRUE(WaitListening(hostPort));
  RawListener middle(middlePort);
  Process client(clientArgs(middlePort, {"--fingerprint"}));

  // The host's half, towards the client, under a password of his own.
  RawConn toClient = middle.Accept(20s);
  ASSERT_TRUE(toClient);
  auto clientKey = toClient.ReadOnce(20s, 4096);
  ASSERT_TRUE(clientKey && clientKey->size() == 270u);
  auto [parsed, parseErr] = crypt::ParsePublicKey(*clientKey);
  ASSERT_FALSE(parseErr) << parseErr.Message();
  auto [block, encryptErr] = crypt::EncryptRSA(parsed, kPassword);
  ASSERT_FALSE(encryptErr) << encryptErr.Message();
  ASSERT_TRUE(toClient.Write(block));
  auto confirmation = toClient.ReadOnce(20s, 512);
  ASSERT_TRUE(confirmation);
  EXPECT_EQ(Open(*confirmation, kPassword), kPassword);
  ASSERT_TRUE(toClient.Write(Seal("success", kPassword)));

  // The client's half, towards the host, with a key of his own.
  RawConn toHost = RawConn::Dial(hostPort);
  ASSERT_TRUE(toHost);
  crypt::Key ownKey = crypt::GenKeys().value;
  const std::string ownDer = crypt::MarshalPublicKey(ownKey).value;
  ASSERT_TRUE(toHost.Write(ownDer));
  auto hostBlock = toHost.ReadOnce(20s, 512);
  ASSERT_TRUE(hostBlock && hostBlock->size() == 256u) << host.Err();
  const std::string hostPassword = crypt::DecryptRSA(ownKey, *hostBlock).value;
  ASSERT_TRUE(toHost.Write(Seal(hostPassword, hostPassword)));
  auto verdict = toHost.ReadOnce(20s, 512);
  ASSERT_TRUE(verdict);
  EXPECT_EQ(Open(*verdict, hostPassword), "success");

  // He reads the client's line and passes it on under the host's password.
  client.Write("hello\n");
  auto line = toClient.ReadOnce(20s);
  ASSERT_TRUE(line) << client.Err();
  EXPECT_EQ(Open(*line, kPassword), "bob> hello\n");
  ASSERT_TRUE(toHost.Write(Seal(Open(*line, kPassword), hostPassword)));
  ASSERT_TRUE(host.WaitOut(ShownText("bob> hello\n"))) << host.Out() << host.Err();

  const std::string clientShows = fingerprintOf(*clientKey);
  const std::string hostShows = fingerprintOf(ownDer);
  EXPECT_NE(clientShows, hostShows);
  EXPECT_TRUE(client.WaitErr("System: Key fingerprint: " + clientShows + "\n")) << client.Err();
  EXPECT_TRUE(host.WaitErr("System: Key fingerprint of 127.0.0.1: " + hostShows + "\n"))
      << host.Err();
  EXPECT_EQ(Count(client.Err(), "Key fingerprint"), 1u) << client.Err();
  EXPECT_EQ(Count(host.Err(), "Key fingerprint"), 1u) << host.Err();
}

// With a preset password or none there is no key, and nothing to show.
TEST(Fingerprint, NothingWithoutAKey) {
  for (bool sealed : {true, false}) {
    int port = FreePort();
    std::vector<std::string> extra = ModeArgs(sealed);
    extra.push_back("--fingerprint");
    Process host(HostArgs({port}, "0.1", extra));
    ASSERT_TRUE(WaitListening(port));
    Process client(clientArgs(port, extra));
    client.Write("hello\n");
    ASSERT_TRUE(host.WaitOut(ShownText("bob> hello\n"))) << host.Out() << host.Err();
    client.CloseStdin();
    EXPECT_EQ(host.Wait(20s), 0);
    EXPECT_EQ(client.Wait(20s), 0);
    EXPECT_EQ(Count(client.Err(), "fingerprint"), 0u) << client.Err();
    EXPECT_EQ(Count(host.Err(), "fingerprint"), 0u) << host.Err();
  }
}

// ---- The allow list ---------------------------------------------------------------------------

// A peer from outside the list is closed at once: no handshake, not a byte,
// and the port is still free for the peer the list names, served as usual.
TEST(AllowList, RefusesOthersThenServesTheListedPeer) {
  int port = FreePort();
  Process host(HostArgs({port}, "0.1", {"-u", "hal", "-v", "--allow", "127.0.0.2/32"}));
  ASSERT_TRUE(WaitListening(port));

  RawConn stranger = dialFrom("127.0.0.1", port);
  ASSERT_TRUE(stranger);
  int strangerPort = LocalPort(stranger);
  EXPECT_EQ(stranger.WaitClosed(20s), std::string())
      << "the host sent something, or kept the connection";
  ASSERT_TRUE(host.WaitErr("not allowed\n", 20s)) << host.Err();
  EXPECT_TRUE(Matches(host.Err(), statusLine("Listening on port " + std::to_string(port)) +
                                      std::string(kTime) + "Refused 127\\.0\\.0\\.1:" +
                                      std::to_string(strangerPort) + ": not allowed\n"))
      << host.Err();
  // The stranger may well have sent a key first; it changes nothing.
  RawConn second = dialFrom("127.0.0.1", port);
  second.Write(crypt::MarshalPublicKey(crypt::GenKeys().value).value);
  EXPECT_EQ(second.WaitClosed(20s), std::string());

  RawConn friendly = dialFrom("127.0.0.2", port);
  ASSERT_TRUE(friendly);
  auto handshake = ClientHandshake(friendly);
  ASSERT_TRUE(handshake) << host.Err();
  EXPECT_EQ(handshake->verdict, "success");
  friendly.Write(Seal("amy> hi\n", handshake->password));
  EXPECT_TRUE(host.WaitOut(ShownText("amy> hi\n"))) << host.Out() << host.Err();
  EXPECT_TRUE(
      host.WaitErr("System: Connected to 127.0.0.2:" + std::to_string(LocalPort(friendly)) + "\n"))
      << host.Err();
  EXPECT_EQ(Count(host.Err(), "Connected to"), 1u) << host.Err();
  EXPECT_EQ(Count(host.Err(), "Waiting for RSA key"), 1u) << host.Err();
  friendly.Close();
  EXPECT_EQ(host.Wait(20s), 0);
}

struct Peer {
  const char* name;
  std::string list;
  std::string from;  // the loopback address the peer dials from
  bool served;
};

void PrintTo(const Peer& peer, std::ostream* out) {
  *out << peer.name;
}

class AllowListPeers : public ::testing::TestWithParam<Peer> {};

INSTANTIATE_TEST_SUITE_P(
    Ranges, AllowListPeers,
    ::testing::Values(
        // The dual-stack listener takes an IPv4 peer as ::ffff:127.0.0.1.
        Peer{"MappedPeerMatchesIpv4", "127.0.0.1", "127.0.0.1", true},
        Peer{"MappedPeerMatchesMappedEntry", "::ffff:127.0.0.0/104", "127.0.0.1", true},
        Peer{"Ipv4RangeOfSeveral", "10.0.0.0/8,127.0.0.0/30", "127.0.0.3", true},
        Peer{"Ipv4OutsideRange", "127.0.0.0/31", "127.0.0.2", false},
        Peer{"Ipv6Entry", "::1", "::1", true},
        Peer{"Ipv6EntryRefusesIpv4", "::1", "127.0.0.1", false},
        Peer{"Ipv4EntryRefusesIpv6", "127.0.0.0/8", "::1", false},
        Peer{"Ipv6Range", "fd00::/8,::/127", "::1", true}),
    [](const ::testing::TestParamInfo<Peer>& peer) { return peer.param.name; });

TEST_P(AllowListPeers, ServedOrRefused) {
  const Peer& peer = GetParam();
  int port = FreePort();
  Process host(HostArgs({port}, "0.1", {"-d", "--allow", peer.list}));
  ASSERT_TRUE(WaitListening(port));
  bool v6 = peer.from.find(':') != std::string::npos;
  RawConn conn = v6 ? RawConn::Dial(port, peer.from) : dialFrom(peer.from, port);
  ASSERT_TRUE(conn);
  std::string shown = v6 ? "[" + peer.from + "]" : peer.from;
  shown += ":" + std::to_string(LocalPort(conn));
  if (peer.served) {
    conn.Write("amy> hi\n");
    EXPECT_TRUE(host.WaitOut(ShownText("amy> hi\n"))) << host.Out() << host.Err();
    EXPECT_TRUE(host.WaitErr("System: Connected to " + shown + "\n")) << host.Err();
    EXPECT_EQ(Count(host.Err(), "Refused"), 0u) << host.Err();
  } else {
    EXPECT_EQ(conn.WaitClosed(20s), std::string());
    EXPECT_TRUE(host.WaitErr(" Refused " + shown + ": not allowed\n")) << host.Err();
    EXPECT_EQ(Count(host.Err(), "Connected to"), 0u) << host.Err();
    EXPECT_TRUE(host.Running());
  }
}

// A refused client is reset, not closed in order: it ends through a read
// error with status 1, with or without the handshake.
TEST(AllowList, ARefusedClientEndsOnAReadError) {
  struct Case {
    std::vector<std::string> mode;
    std::string after;  // what follows the client's Connected line
  };
  // Whether a line carries the time depends on which task set the logger's
  // prefix last.
  const std::string time = "(" + std::string(kTime) + ")?";
  const std::vector<Case> cases = {
      {{"-d"},
       time + "Error reading data: read tcp 127\\.0\\.0\\.1:[0-9]+->127\\.0\\.0\\.1:PORT: read: "
              "connection reset by peer\n"},
      {{},
       time + "Connection unexpectedly closed\\. Aborting Setup\n" + time +
           "Error: connection failed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode.empty() ? "handshake" : "plain");
    int port = FreePort();
    std::vector<std::string> hostExtra = c.mode;
    hostExtra.insert(hostExtra.end(), {"--allow", "127.0.0.2/32"});
    Process host(HostArgs({port}, "0.1", hostExtra));
    ASSERT_TRUE(WaitListening(port));
    Process client(clientArgs(port, c.mode));
    EXPECT_EQ(client.Wait(20s), 1) << client.Err();
    std::string after = std::regex_replace(c.after, std::regex("PORT"), std::to_string(port));
    EXPECT_TRUE(Matches(
        client.Err(),
        "^" + statusLine("Connected to 127\\.0\\.0\\.1:" + std::to_string(port)) + after + "$"))
        << client.Err();
    EXPECT_TRUE(host.WaitErr(": not allowed\n")) << host.Err();
    EXPECT_TRUE(host.Running());
  }
}

// An outsider that keeps dialling gets its first refusal written, then at
// most one line per 10 seconds with the refusals since; every other
// address still has its first refusal written at once.
TEST(AllowList, ARefusalStormWritesOneLinePerAddressAndWindow) {
  int port = FreePort();
  Process host(HostArgs({port}, "0.1", {"-d", "--allow", "127.0.0.2/32"}));
  ASSERT_TRUE(WaitListening(port));
  auto refuse = [port](const std::string& from) {
    RawConn conn = dialFrom(from, port);
    int local = LocalPort(conn);
    EXPECT_EQ(conn.WaitClosed(20s), std::string());
    return local;
  };
  constexpr int kStorm = 40;
  int first = refuse("127.0.0.1");
  auto firstRefused = std::chrono::steady_clock::now();
  for (int i = 1; i < kStorm; ++i) {
    refuse("127.0.0.1");
    if (i == kStorm / 2) refuse("127.0.0.3");
  }
  ASSERT_LT(std::chrono::steady_clock::now() - firstRefused, 8s) << "the storm took too long";
  std::this_thread::sleep_until(firstRefused + 10s + 200ms);
  int last = refuse("127.0.0.1");
  ASSERT_TRUE(host.WaitErr(" more)\n")) << host.Err();
  EXPECT_TRUE(Matches(
      host.Err(), "^" + std::string(kTime) + "Refused 127\\.0\\.0\\.1:" + std::to_string(first) +
                      ": not allowed\n" + std::string(kTime) +
                      "Refused 127\\.0\\.0\\.3:[0-9]+: not allowed\n" + std::string(kTime) +
                      "Refused 127\\.0\\.0\\.1:" + std::to_string(last) + ": not allowed \\(" +
                      std::to_string(kStorm - 1) + " more\\)\n$"))
      << host.Err();
}

// A list that cannot be read ends the host before any port listens.
TEST(AllowList, MalformedListIsFatalBeforeListening) {
  struct Malformed {
    std::vector<std::string> args;
    std::string reason;
  };
  const std::vector<Malformed> cases = {
      {{"--allow", "10.0.0.0/33"}, "\"10.0.0.0/33\" is not an address or CIDR range"},
      {{"--allow", "192.168.1.0/24,,fd00::/8"}, "\"\" is not an address or CIDR range"},
      {{"--allow", "myhost"}, "\"myhost\" is not an address or CIDR range"},
      // A control character of an entry never reaches the terminal as itself.
      {{"--allow", "10.0.0.1\n"}, "\"10.0.0.1^J\" is not an address or CIDR range"},
      {{"--allow", "::1,\x1b[2J\t"}, "\"^[[2J^I\" is not an address or CIDR range"},
      {{"--allow"}, "no address or range given"},
  };
  for (const Malformed& c : cases) {
    int first = FreePort(), second = FreePort();
    std::vector<std::string> args{"-l", "-p", std::to_string(first), std::to_string(second), "-v"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult run = RunVelto(args);
    EXPECT_EQ(run.status, 1) << c.reason;
    EXPECT_EQ(run.err, "Error: allow list invalid: " + c.reason + "\n");
    EXPECT_EQ(run.out, std::string(kErrColours) + std::string(kErrColours));
  }
}

}  // namespace
}  // namespace velto::testing
