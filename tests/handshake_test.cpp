// The password handshake: two velto processes agreeing on their own, a
// velto host against peers that break the exchange, and a velto client
// against hosts that do.
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/ioctl.h>

#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <thread>

#include "crypt/rsa.h"
#include "harness.h"
#include "peers.h"
#include "testkit/der.h"

namespace velto::testing {
namespace {

// The 256 modulus bytes of a fresh key's PKCS#1 form.
std::string freshModulus() {
  std::string der = crypt::MarshalPublicKey(crypt::GenKeys().value).value;
  return der.substr(9, 256);
}

std::string exponentOneKey() {
  return PublicKeyDer(freshModulus(), std::string(1, '\x01'));
}

std::string shortKey() {
  crypt::Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(512)));
  std::string bytes = KeyNumber(key, "n");
  EXPECT_EQ(bytes.size(), 64u);
  return PublicKeyDer(bytes, std::string("\x01\x00\x01", 3));
}

std::string wrappedKey() {
  crypt::Key key = crypt::GenKeys().value;
  unsigned char* der = nullptr;
  int length = i2d_PUBKEY(key.get(), &der);
  auto release = [](unsigned char* bytes) { OPENSSL_free(bytes); };
  std::unique_ptr<unsigned char, decltype(release)> owner(der, release);
  return std::string(reinterpret_cast<char*>(der), static_cast<size_t>(length));
}

std::string randomBytes(size_t length) {
  std::mt19937 generator(5);
  std::string bytes(length, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator());
  bytes[0] = '\x5a';  // not a SEQUENCE
  return bytes;
}

// ---- Two velto processes ---------------------------------------------------------

struct Level {
  const char* name;
  std::vector<std::string> flag;
  int verbose;
};

void PrintTo(const Level& level, std::ostream* out) {
  *out << level.name;
}

class HandshakeLevels : public ::testing::TestWithParam<Level> {};

INSTANTIATE_TEST_SUITE_P(Verbosity, HandshakeLevels,
                         ::testing::Values(Level{"Quiet", {}, 0}, Level{"One", {"-v"}, 1},
                                           Level{"Debug", {"-v", "2"}, 3}),
                         [](const ::testing::TestParamInfo<Level>& level) {
                           return level.param.name;
                         });

std::string statusLines(const std::vector<std::pair<int, std::string>>& lines, int verbose) {
  std::string pattern;
  for (const auto& [level, text] : lines) {
    if (level <= verbose) pattern += std::string(kTime) + "System: " + text + "\n";
  }
  return pattern;
}

// Host and client agree through a recording proxy: each message of the
// exchange is one read, the chat after it travels sealed, and each side
// reports exactly the steps its verbosity asks for.
TEST_P(HandshakeLevels, TwoVeltoProcesses) {
  const Level& level = GetParam();
  int port = FreePort(), proxyPort = FreePort();
  std::vector<std::string> hostExtra{"-u", "hal"};
  hostExtra.insert(hostExtra.end(), level.flag.begin(), level.flag.end());
  Process host(HostArgs({port}, "0.1", hostExtra));
  ASSERT_TRUE(WaitListening(port));
  Proxy proxy(proxyPort, port);
  std::vector<std::string> clientArgs{"-h", "127.0.0.1", "-p", std::to_string(proxyPort),
                                      "-u", "bob"};
  clientArgs.insert(clientArgs.end(), level.flag.begin(), level.flag.end());
  Process client(VeltoArgs(clientArgs));

  ASSERT_TRUE(proxy.WaitToClient(2)) << client.Err() << host.Err();
  client.Write("hello\n");
  ASSERT_TRUE(host.WaitOut(ShownText("bob> hello\n"))) << host.Out() << host.Err();
  host.Write("hi\n");
  ASSERT_TRUE(client.WaitOut(ShownText("hal> hi\n"), 20s)) << client.Out() << client.Err();

  auto toHost = proxy.ToHost();
  auto toClient = proxy.ToClient();
  ASSERT_EQ(toHost.size(), 3u);
  ASSERT_EQ(toClient.size(), 3u);
  EXPECT_EQ(toHost[0].size(), 270u);
  EXPECT_TRUE(toHost[0].starts_with("\x30\x82\x01\x0a\x02\x82\x01\x01\x00"));
  EXPECT_TRUE(toHost[0].ends_with(std::string("\x02\x03\x01\x00\x01", 5)));
  EXPECT_EQ(toClient[0].size(), 256u);
  EXPECT_EQ(toHost[1].size(), 64u);
  EXPECT_TRUE(IsBase64(toHost[1])) << toHost[1];
  EXPECT_EQ(toClient[1].size(), 32u);
  EXPECT_TRUE(IsBase64(toClient[1])) << toClient[1];
  // "bob> hello\n" and "hal> hi\n", sealed: base64 of IV and text.
  EXPECT_EQ(toHost[2].size(), 36u);
  EXPECT_TRUE(IsBase64(toHost[2])) << toHost[2];
  EXPECT_EQ(toClient[2].size(), 32u);
  EXPECT_TRUE(IsBase64(toClient[2])) << toClient[2];

  const std::string clientLines =
      statusLines({{0, "Connected to 127\\.0\\.0\\.1:" + std::to_string(proxyPort)},
                   {1, "Generating RSA Keys"},
                   {2, "Sending Public Key"},
                   {2, "Waiting for response"},
                   {1, "Password received"},
                   {2, "Seinding Password confirmation package"},
                   {2, "Waiting for Control package"},
                   {2, "Received Control Package"},
                   {1, "Setup finished"},
                   {3, "Started client routine"}},
                  level.verbose);
  EXPECT_TRUE(Matches(client.Err(), clientLines)) << client.Err();
  const std::string hostLines = statusLines({{2, "Generating password"},
                                             {1, "Listening on port " + std::to_string(port)},
                                             {0, "Connected to 127\\.0\\.0\\.1:[0-9]+"},
                                             {1, "Waiting for RSA key from 127\\.0\\.0\\.1"},
                                             {1, "Publickey received from 127\\.0\\.0\\.1"},
                                             {2, "Sending Password"},
                                             {2, "Waiting for password confirmation"},
                                             {2, "Received password confirmation"},
                                             {1, "Setup finished"},
                                             {3, "Started host routine"}},
                                            level.verbose);
  EXPECT_TRUE(Matches(host.Err(), hostLines)) << host.Err();
}

// ---- A velto host against hostile peers ---------------------------------------

struct Hostile {
  const char* name;
  // Plays the peer over `conn`; returns what the host is to log.
  std::function<std::string(RawConn& conn)> play;
  // Whether the peer is still connected when the host gives up, so that the
  // host's close can be seen.
  bool staysOpen;
};

void sendKeyTakeBlock(RawConn& conn) {
  conn.Write(crypt::MarshalPublicKey(crypt::GenKeys().value).value);
  auto block = conn.ReadOnce(20s, 512);
  EXPECT_TRUE(block && block->size() == 256u);
}

// Cannot be opened at all: the third character is not base64.
constexpr std::string_view kPlainConfirmation = "bob> hi\n";

const Hostile kHostiles[] = {
    {"CloseBeforeKey",
     [](RawConn& conn) {
       conn.Close();
       return std::string("connection closed");
     },
     false},
    {"WrappedKey",
     [](RawConn& conn) {
       conn.Write(wrappedKey());
       return std::string("received data not RSA publickey");
     },
     true},
    {"RandomBytes",
     [](RawConn& conn) {
       conn.Write(randomBytes(270));
       return std::string("received data not RSA publickey");
     },
     true},
    // The next two parse but cannot carry the password; their report is the
    // encryption's own text, not an error line.
    {"ShortKey",
     [](RawConn& conn) {
       conn.Write(shortKey());
       return std::string("(?!Error)[^\n]+");
     },
     true},
    {"ExponentOne",
     [](RawConn& conn) {
       conn.Write(exponentOneKey());
       return std::string("(?!Error)[^\n]+");
     },
     true},
    {"CloseAfterKey",
     [](RawConn& conn) {
       sendKeyTakeBlock(conn);
       conn.ShutdownWrite();
       return std::string("connection closed");
     },
     true},
    {"ResetAfterKey",
     [](RawConn& conn) {
       sendKeyTakeBlock(conn);
       conn.Reset();
       return std::string("[^\n]*connection reset by peer");
     },
     false},
    {"WrongConfirmation",
     [](RawConn& conn) {
       sendKeyTakeBlock(conn);
       // Well formed, but sealed under another password.
       conn.Write(Seal(kPassword, kPassword));
       auto verdict = conn.ReadOnce(20s, 512);
       EXPECT_TRUE(verdict && verdict->size() == 40u);
       return std::string("wrong password");
     },
     true},
    {"PlainConfirmation",
     [](RawConn& conn) {
       sendKeyTakeBlock(conn);
       conn.Write(kPlainConfirmation);
       return std::string("illegal base64 data at input byte 3");
     },
     true},
};

void PrintTo(const Hostile& hostile, std::ostream* out) {
  *out << hostile.name;
}

class HostilePeers : public ::testing::TestWithParam<Hostile> {};

INSTANTIATE_TEST_SUITE_P(Cases, HostilePeers, ::testing::ValuesIn(kHostiles),
                         [](const ::testing::TestParamInfo<Hostile>& hostile) {
                           return hostile.param.name;
                         });

// The hostile peer's failure is reported after its "Connected to" line.
std::string failurePattern(int hostilePort, const std::string& report) {
  return "System: Connected to 127\\.0\\.0\\.1:" + std::to_string(hostilePort) + "\n(" +
         std::string(kTime) + ")?" + report + "\n";
}

// With two ports a hostile peer on one leaves the honest client on the
// other chatting, and the host ends normally when that client leaves.
TEST_P(HostilePeers, LeaveTheOtherPortChatting) {
  const Hostile& hostile = GetParam();
  int hostilePort = FreePort(), honestPort = FreePort();
  Process host(HostArgs({hostilePort, honestPort}, "0.1", {"-u", "hal"}));
  ASSERT_TRUE(WaitListening(hostilePort) && WaitListening(honestPort));

  RawConn honest = RawConn::Dial(honestPort);
  ASSERT_TRUE(honest);
  auto agreed = ClientHandshake(honest);
  ASSERT_TRUE(agreed) << host.Err();
  EXPECT_EQ(agreed->verdict, "success");

  RawConn peer = RawConn::Dial(hostilePort);
  ASSERT_TRUE(peer);
  const int peerPort = LocalPort(peer);
  std::string report = hostile.play(peer);
  EXPECT_TRUE(WaitErrMatch(host, failurePattern(peerPort, report))) << host.Err();
  if (hostile.staysOpen) {
    // The port is over, and its peer sees the end of the stream instead of
    // waiting for a chat that never comes.
    EXPECT_TRUE(peer.WaitClosed(20s)) << "the connection was left open";
  }

  honest.Write(Seal("carol> still here\n", agreed->password));
  EXPECT_TRUE(host.WaitOut(ShownText("carol> still here\n"))) << host.Out() << host.Err();
  host.Write("hi\n");
  auto line = honest.ReadOnce(20s);
  ASSERT_TRUE(line);
  EXPECT_EQ(Open(*line, agreed->password), "hal> hi\n");
  EXPECT_TRUE(host.Running());

  honest.Close();
  EXPECT_EQ(host.Wait(20s), 0) << host.Err();
}

// A single-port host whose one handshake failed has nothing left to serve.
TEST_P(HostilePeers, EndTheSinglePortHost) {
  const Hostile& hostile = GetParam();
  int port = FreePort();
  Process host(HostArgs({port}, "0.1", {}));
  ASSERT_TRUE(WaitListening(port));
  RawConn peer = RawConn::Dial(port);
  ASSERT_TRUE(peer);
  const int peerPort = LocalPort(peer);
  std::string report = hostile.play(peer);
  EXPECT_EQ(host.Wait(20s), 0);
  EXPECT_TRUE(Matches(host.Err(), std::string(kTime) + failurePattern(peerPort, report)))
      << host.Err();
}

// ---- A velto client against hostile hosts ---------------------------------------

struct HostSide {
  RawConn conn;
  crypt::Key clientKey;
};

// Accepts the client and takes its public key.
HostSide acceptKey(const RawListener& listener) {
  HostSide side{listener.Accept(20s), nullptr};
  EXPECT_TRUE(side.conn);
  auto der = side.conn.ReadOnce(20s, 4096);
  EXPECT_TRUE(der && der->size() == 270u);
  auto [key, err] = crypt::ParsePublicKey(der.value_or(""));
  EXPECT_FALSE(err) << err.Message();
  side.clientKey = std::move(key);
  return side;
}

// Plays an honest host up to the verdict; checks the client's confirmation.
void sendPasswordTakeConfirmation(HostSide& side) {
  auto [block, err] = crypt::EncryptRSA(side.clientKey, kPassword);
  ASSERT_FALSE(err) << err.Message();
  side.conn.Write(block);
  auto confirmation = side.conn.ReadOnce(20s, 512);
  ASSERT_TRUE(confirmation);
  EXPECT_EQ(confirmation->size(), 64u);
  EXPECT_EQ(Open(*confirmation, kPassword), kPassword);
}

std::vector<std::string> clientArgs(int port) {
  return VeltoArgs({"-h", "127.0.0.1", "-p", std::to_string(port), "-u", "bob"});
}

TEST(Handshake, ClientRejectsBlockForAnotherKey) {
  int port = FreePort();
  RawListener listener(port);
  Process client(clientArgs(port));
  HostSide side = acceptKey(listener);
  auto [block, err] = crypt::EncryptRSA(crypt::GenKeys().value, kPassword);
  ASSERT_FALSE(err);
  side.conn.Write(block);
  EXPECT_EQ(client.Wait(20s), 1);
  EXPECT_TRUE(WaitErrMatch(client, "\n" + std::string(kTime) + "Error: [^\n]+\n$")) << client.Err();
  EXPECT_EQ(side.conn.ReadUntil("never", 20s), "") << "the client went on";
}

TEST(Handshake, ClientWhoseHostClosesBeforeThePassword) {
  int port = FreePort();
  RawListener listener(port);
  Process client(clientArgs(port));
  HostSide side = acceptKey(listener);
  side.conn.Close();
  EXPECT_EQ(client.Wait(20s), 1);
  EXPECT_TRUE(Matches(client.Err(), std::string(kTime) + "System: Connected to 127\\.0\\.0\\.1:" +
                                        std::to_string(port) + "\n" + std::string(kTime) +
                                        "Connection unexpectedly closed\\. Aborting Setup\n" +
                                        std::string(kTime) + "Error: connection failed\n"))
      << client.Err();
  EXPECT_TRUE(client.Out().ends_with(kErrColours));
}

TEST(Handshake, ClientTakesWrongPasswordVerdict) {
  int port = FreePort();
  RawListener listener(port);
  Process client(clientArgs(port));
  HostSide side = acceptKey(listener);
  sendPasswordTakeConfirmation(side);
  side.conn.Write(Seal("wrong password", kPassword));
  EXPECT_EQ(client.Wait(20s), 1);
  EXPECT_TRUE(Matches(client.Err(), std::string(kTime) + "System: Connected to 127\\.0\\.0\\.1:" +
                                        std::to_string(port) + "\n" + std::string(kTime) +
                                        "Wrong password\\. Aborting connection\n" +
                                        std::string(kTime) + "Error: wrong password\n"))
      << client.Err();
}

class Verdicts : public ::testing::TestWithParam<const char*> {};

INSTANTIATE_TEST_SUITE_P(OtherThanWrongPassword, Verdicts,
                         ::testing::Values("success", "", "wrong password!", "anything"));

// Only the exact "wrong password" verdict stops the client.
TEST_P(Verdicts, ClientChatsWithTheAgreedPassword) {
  int port = FreePort();
  RawListener listener(port);
  Process client(clientArgs(port));
  HostSide side = acceptKey(listener);
  sendPasswordTakeConfirmation(side);
  side.conn.Write(Seal(GetParam(), kPassword));

  client.Write("hello\n");
  auto line = side.conn.ReadOnce(20s);
  ASSERT_TRUE(line) << client.Err();
  EXPECT_EQ(Open(*line, kPassword), "bob> hello\n");
  side.conn.Write(Seal("alice> hi\n", kPassword));
  EXPECT_TRUE(client.WaitOut(ShownText("alice> hi\n"), 20s)) << client.Out();
}

// A host may send its first chat line right behind the verdict, and a late
// reader then takes both at once: the verdict's fixed length tells them
// apart, and the line is the chat's first message. Behind the sealed
// "success" in one write: a line whose sealed text has no padding, and one
// whose text ends in it.
TEST(Handshake, ClientShowsWhatCameInTheVerdictsRead) {
  for (const std::string line : {"hal> typed ahead\n", "hal> typed ahead!\n"}) {
    int port = FreePort();
    RawListener listener(port);
    Process client(clientArgs(port));
    HostSide side = acceptKey(listener);
    sendPasswordTakeConfirmation(side);
    side.conn.Write(Seal("success", kPassword) + Seal(line, kPassword));
    EXPECT_TRUE(client.WaitOut(ShownText(line), 20s)) << client.Out() << client.Err();
    EXPECT_TRUE(client.Running()) << client.Err();
    EXPECT_EQ(Count(client.Err(), "Error"), 0u) << client.Err();
    client.Write("hello\n");
    auto sent = side.conn.ReadOnce(20s);
    ASSERT_TRUE(sent) << client.Err();
    EXPECT_EQ(Open(*sent, kPassword), "bob> hello\n");
  }
}

// The same with a velto host that has a line typed before its peer came: a
// go-between passes the handshake on, but takes the host's side only 200 ms
// after the confirmation, as a client that reads late would, and hands the
// client the verdict and the line in one write.
TEST(Handshake, LateClientShowsTheLineTypedAheadAtTheHost) {
  int hostPort = FreePort();
  int frontPort = FreePort();
  Process host(HostArgs({hostPort}, "0.1", {"-u", "hal"}));
  host.Write("typed ahead\n");
  ASSERT_TRUE(WaitListening(hostPort));
  RawListener front(frontPort);
  Process client(
      VeltoArgs({"-h", "127.0.0.1", "-p", std::to_string(frontPort), "-u", "bob", "-s", "0.1"}));
  RawConn toClient = front.Accept(20s);
  ASSERT_TRUE(toClient);
  RawConn toHost = RawConn::Dial(hostPort);
  ASSERT_TRUE(toHost);
  auto key = toClient.ReadOnce(20s, 4096);
  ASSERT_TRUE(key);
  ASSERT_TRUE(toHost.Write(*key));
  auto block = toHost.ReadOnce(20s);
  ASSERT_TRUE(block) << host.Err();
  ASSERT_TRUE(toClient.Write(*block));
  auto confirmation = toClient.ReadOnce(20s);
  ASSERT_TRUE(confirmation) << client.Err();
  ASSERT_TRUE(toHost.Write(*confirmation));

  std::this_thread::sleep_for(200ms);
  // The verdict is 32 bytes: once more is waiting, the line came behind it.
  ASSERT_TRUE(PollUntil(
      [&] {
        int waiting = 0;
        return ::ioctl(toHost.Fd(), FIONREAD, &waiting) == 0 && waiting > 32;
      },
      20s))
      << host.Err();
  auto late = toHost.ReadOnce(20s);
  ASSERT_TRUE(late);
  ASSERT_TRUE(toClient.Write(*late));
  EXPECT_TRUE(client.WaitOut(ShownText("hal> typed ahead\n"), 20s)) << client.Out() << client.Err();
  EXPECT_TRUE(client.Running()) << client.Err();
  EXPECT_EQ(Count(client.Err(), "Error"), 0u) << client.Err();
}

// A client with a preset password sends no key: its first line is what the
// host reads as one, and the host serves that port no further.
TEST(Handshake, PresetPasswordClientAgainstAutoHost) {
  int port = FreePort();
  Process host(HostArgs({port}, "0.1", {}));
  ASSERT_TRUE(WaitListening(port));
  Process client(VeltoArgs(
      {"-h", "127.0.0.1", "-p", std::to_string(port), "-u", "bob", "-e", std::string(kPassword)}));
  ASSERT_TRUE(client.WaitErr("Connected to", 20s));

  std::ifstream file("/proc/" + std::to_string(client.Pid()) + "/cmdline");
  std::string cmdline((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(cmdline.find("127.0.0.1"), std::string::npos);
  EXPECT_EQ(cmdline.find(kPassword), std::string::npos) << "the password shows in ps";

  client.Write("hello\n");
  EXPECT_EQ(host.Wait(20s), 0);
  EXPECT_TRUE(host.Err().ends_with("received data not RSA publickey\n")) << host.Err();
  EXPECT_EQ(client.Wait(20s), 0);
  EXPECT_TRUE(client.Err().ends_with("System: Connection closed by remote host\n")) << client.Err();
}

}  // namespace
}  // namespace velto::testing
