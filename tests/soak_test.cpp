// A ten-port host soaked by hostile peers while two honest velto clients chat
// through it: the host stays up, passes every honest line on exactly once and
// in order, and keeps its memory and threads within bounds.
//
// Short by default; VELTO_SOAK_SECONDS=600 velto_tests --gtest_filter='*Soak.*'
// soaks for ten minutes (beyond CTest's time limit, so run the binary itself).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "harness.h"
#include "hostile.h"
#include "peers.h"
#include "testkit/usage.h"

namespace velto::testing {
namespace {

constexpr int kPorts = 10;
constexpr int kDefaultSeconds = 10;
// Each honest client types four lines a second: within what a client may
// send, and more than the host's own display shows.
constexpr auto kLinePace = 250ms;

// Every honest message, either name's, is this long, so that its sealed text
// fills its last base64 group and needs no "=" fill.
constexpr size_t kMessageSize = 59;
static_assert((16 + kMessageSize) % 3 == 0);

// The handshake that opens each honest connection, in bytes: the PKCS#1 key
// of the client's 2048-bit pair and the sealed password it confirms, then the
// host's RSA block and sealed "success".
constexpr size_t kKeyBytes = 270;
constexpr size_t kBlockBytes = 256;
constexpr size_t kPasswordBytes = 32;
constexpr size_t kVerdictBytes = 7;

// Bounds. Threads: the main one and six per port. A served peer has four
// tasks, which leaves room for one or two more each; nothing may grow with
// the connections that hostile peers keep making.
constexpr long kThreadBound = 1 + 6 * kPorts;
// Memory: 256 MB. What the host keeps for each peer is bounded, so ten ports
// stay far below that whatever their peers send; a host that keeps whatever
// arrives is past it within seconds.
constexpr long kMemoryBoundKb = 256 * 1024;

const Attack kAttacks[] = {Attack::kCloseAtOnce, Attack::kResetAtOnce,  Attack::kGarbageFirst,
                           Attack::kHugeLine,    Attack::kFloodNoRead,  Attack::kSilent,
                           Attack::kNotBase64,   Attack::kReconnectLoop};
static_assert(std::size(kAttacks) == kPorts - 2, "one hostile peer on every port but two");

std::chrono::seconds soakLength() {
  const char* asked = std::getenv("VELTO_SOAK_SECONDS");
  long seconds = asked != nullptr ? std::strtol(asked, nullptr, 10) : 0;
  return std::chrono::seconds(seconds > 0 ? seconds : kDefaultSeconds);
}

// Under ASan the host sets this much freed memory aside, not the default
// quarter of a gigabyte, so that its peak still shows what it holds.
constexpr int kQuarantineMb = 32;

// ASan adds red zones and shadow to every block besides its quarantine; TSan
// keeps four bytes of shadow for every byte the program touches.
long memoryBoundKb() {
  switch (BuildSanitizer()) {
    case Sanitizer::kAddress:
      return kMemoryBoundKb * 3 / 2;
    case Sanitizer::kThread:
      return kMemoryBoundKb * 6;
    case Sanitizer::kNone:
      break;
  }
  return kMemoryBoundKb;
}

SpawnOptions hostOptions() {
  SpawnOptions options;
  if (BuildSanitizer() == Sanitizer::kAddress) {
    const char* inherited = std::getenv("ASAN_OPTIONS");
    std::string flags =
        inherited != nullptr && *inherited != '\0' ? std::string(inherited) + ":" : "";
    options.env.push_back("ASAN_OPTIONS=" + flags +
                          "quarantine_size_mb=" + std::to_string(kQuarantineMb));
  }
  return options;
}

// The `number`th line `name` types: the name again, the number, and letters,
// so that with "name> " and "\n" it makes a message of kMessageSize bytes.
std::string typedLine(const std::string& name, size_t number) {
  std::string digits = std::to_string(number);
  std::string body = name + std::string(6 - std::min<size_t>(6, digits.size()), '0') + digits;
  size_t fill = kMessageSize - name.size() - 3 - body.size();
  for (size_t i = 0; i < fill; ++i) body += static_cast<char>('a' + (number + i) % 26);
  return body + "\n";
}

// What went wrong with the lines `from` typed on their way to `to`: "" when
// every line typed after the warm-up came exactly once and in order, and
// nothing else came.
std::string judge(const std::string& from, const std::string& to,
                  const std::vector<std::string>& sent, size_t warm, size_t measured,
                  const MessageCutter& got) {
  std::ostringstream problems;
  const size_t typed = warm + measured;
  if (sent.size() != typed) {
    problems << typed << " lines typed at " << from << ", " << sent.size()
             << " left it for the host; ";
  }
  std::set<std::string> warmUp(sent.begin(), sent.begin() + std::min(warm, sent.size()));
  std::map<std::string, size_t> index;
  for (size_t i = warm; i < sent.size(); ++i) index[sent[i]] = i - warm;

  std::vector<size_t> seen(sent.size() > warm ? sent.size() - warm : 0, 0);
  size_t foreign = 0, disorder = 0, late = 0;
  std::string foreignSample;
  long last = -1;
  for (const std::string& message : got.Messages()) {
    if (warmUp.count(message) != 0) {
      late += last >= 0 ? 1 : 0;
      continue;
    }
    auto found = index.find(message);
    if (found == index.end()) {
      if (foreign++ == 0) foreignSample = message.substr(0, 80);
      continue;
    }
    size_t at = found->second;
    if (seen[at]++ == 0 && static_cast<long>(at) < last) ++disorder;
    last = std::max(last, static_cast<long>(at));
  }
  size_t lost = 0, twice = 0;
  std::string lostSample;
  for (size_t i = 0; i < seen.size(); ++i) {
    if (seen[i] == 0 && lost++ < 8) lostSample += " #" + std::to_string(i);
    if (seen[i] > 1) ++twice;
  }
  if (lost != 0) {
    problems << lost << " of " << seen.size() << " never came (" << lostSample.substr(1)
             << (lost > 8 ? " ..." : "") << "); ";
  }
  if (twice != 0) problems << twice << " came more than once; ";
  if (disorder != 0) problems << disorder << " came after a later one; ";
  if (late != 0) problems << late << " warm-up lines came after the soak's; ";
  if (foreign != 0) {
    problems << foreign << " messages " << from << " never sent (\"" << foreignSample << "\"); ";
  }
  if (got.FragmentCount() != 0) {
    problems << got.FragmentCount() << " broken messages (";
    for (const std::string& piece : got.Fragments()) problems << "\"" << piece << "\" ";
    problems << "); ";
  }
  std::string text = problems.str();
  if (text.empty()) return text;
  return from + " to " + to + ": " + text;
}

bool shareAny(const std::vector<std::string>& some, const std::vector<std::string>& others) {
  std::set<std::string> known(others.begin(), others.end());
  return std::any_of(some.begin(), some.end(),
                     [&](const std::string& m) { return known.count(m) != 0; });
}

// The soak's judge sees what the host passed on only through the cutter: it
// must find honest messages whole wherever hostile bytes surround them, also
// when two come back to back, and count a cut one as broken, never as sent.
TEST(SoakCutter, FindsHonestMessagesAmongHostileBytes) {
  std::mt19937_64 random(7);
  for (bool sealed : {false, true}) {
    SCOPED_TRACE(sealed ? "sealed" : "plain");
    std::vector<std::string> messages;
    for (size_t i = 0; i < 4; ++i) {
      std::string message = "alice> " + typedLine("alice", i);
      messages.push_back(sealed ? Seal(message, kPassword) : message);
    }
    const size_t size = messages[0].size();
    ASSERT_EQ(size, sealed ? SealedSize(kMessageSize) : kMessageSize);
    const std::string handshake = HostileBytes(33, random, true) + "AAAA";
    const std::string& cut = messages[2];
    // Plain lines carry no boundary of their own, so the rest of a cut one
    // may run straight into a whole one.
    const std::string glued = sealed ? "" : "ce000";
    std::string stream = handshake + HostileBytes(5000, random, true) + messages[0] + messages[1] +
                         HostileBytes(3, random, false) + cut.substr(0, size / 2) + "\n" +
                         cut.substr(size / 2) + "\n" + glued + messages[3] +
                         HostileBytes(20000, random, false);

    MessageCutter cutter(sealed, size, handshake.size());
    // In pieces of every length, as reads return them.
    for (size_t at = 0; at < stream.size();) {
      size_t piece = std::min<size_t>(1 + random() % 700, stream.size() - at);
      cutter.Feed(std::string_view(stream).substr(at, piece));
      at += piece;
    }
    EXPECT_EQ(cutter.Messages(), (std::vector<std::string>{messages[0], messages[1], messages[3]}));
    EXPECT_EQ(cutter.FragmentCount(), sealed ? 2u : 3u);
    EXPECT_EQ(cutter.Bytes(), stream.size());
  }
}

class Soak : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(Modes, Soak, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& handshake) {
                           return handshake.param ? "Handshake" : "Plain";
                         });

// Two honest clients chat on the first two ports, one hostile peer of each
// kind keeps coming on each of the other eight.
TEST_P(Soak, TenPortHostUnderHostilePeers) {
  const bool handshake = GetParam();
  const auto length = soakLength();
  std::vector<int> ports;
  for (int i = 0; i < kPorts; ++i) ports.push_back(FreePort());
  std::vector<std::string> mode;
  if (!handshake) mode.push_back("-d");

  std::vector<std::string> hostExtra{"-u", "hal"};
  hostExtra.insert(hostExtra.end(), mode.begin(), mode.end());
  Process host(HostArgs(ports, "1", hostExtra), hostOptions());
  for (int port : ports) ASSERT_TRUE(WaitListening(port)) << host.Err();

  // Honest clients on the first two ports, each through a tap.
  const size_t size = handshake ? SealedSize(kMessageSize) : kMessageSize;
  const size_t fromClient = handshake ? kKeyBytes + SealedSize(kPasswordBytes) : 0;
  const size_t fromHost = handshake ? kBlockBytes + SealedSize(kVerdictBytes) : 0;
  MessageCutter aliceSent(handshake, size, fromClient), aliceGot(handshake, size, fromHost);
  MessageCutter bobSent(handshake, size, fromClient), bobGot(handshake, size, fromHost);
  const int aliceTapPort = FreePort(), bobTapPort = FreePort();
  WireTap aliceTap(aliceTapPort, ports[0], aliceSent, aliceGot);
  WireTap bobTap(bobTapPort, ports[1], bobSent, bobGot);
  auto clientArgs = [&](int port, const std::string& name) {
    std::vector<std::string> args{"-h", "127.0.0.1", "-p", std::to_string(port), "-u", name};
    args.insert(args.end(), mode.begin(), mode.end());
    return VeltoArgs(args);
  };
  Process alice(clientArgs(aliceTapPort, "alice"));
  Process bob(clientArgs(bobTapPort, "bobby"));
  static_assert(std::string_view("alice").size() == std::string_view("bobby").size());

  // A relay passes on only what comes once it runs: warm up until each side
  // has heard the other.
  size_t warm = 0;
  auto relaying = [&] {
    return shareAny(bobGot.Messages(), aliceSent.Messages()) &&
           shareAny(aliceGot.Messages(), bobSent.Messages());
  };
  for (auto until = std::chrono::steady_clock::now() + 60s; !relaying(); ++warm) {
    ASSERT_LT(std::chrono::steady_clock::now(), until)
        << "the honest clients never heard each other\n"
        << host.Err() << alice.Err() << bob.Err();
    alice.Write(typedLine("alice", warm));
    bob.Write(typedLine("bobby", warm));
    std::this_thread::sleep_for(300ms);
  }

  std::vector<std::unique_ptr<HostilePeer>> hostiles;
  for (size_t i = 0; i < std::size(kAttacks); ++i) {
    hostiles.push_back(std::make_unique<HostilePeer>(kAttacks[i], ports[2 + i], handshake));
  }
  long threads = 0;
  auto sample = [&] { threads = std::max(threads, static_cast<long>(Threads(host.Pid()))); };
  size_t measured = 0;
  for (auto until = std::chrono::steady_clock::now() + length;
       std::chrono::steady_clock::now() < until && host.Running(); ++measured) {
    alice.Write(typedLine("alice", warm + measured));
    bob.Write(typedLine("bobby", warm + measured));
    sample();
    std::this_thread::sleep_for(kLinePace);
  }
  // The hostile peers fall quiet but stay connected: a host stuck writing to
  // one that never reads must not be set free by its leaving.
  for (auto& hostile : hostiles) hostile->Stop();

  const size_t typed = warm + measured;
  auto arrived = [&](const MessageCutter& sent, const MessageCutter& got) {
    auto out = sent.Messages();
    if (out.size() < typed) return false;
    auto in = got.Messages();
    return std::find(in.begin(), in.end(), out.back()) != in.end();
  };
  auto drainUntil = std::chrono::steady_clock::now() + std::max<std::chrono::seconds>(45s, length);
  while (!(arrived(aliceSent, bobGot) && arrived(bobSent, aliceGot)) &&
         std::chrono::steady_clock::now() < drainUntil && host.Running()) {
    sample();
    std::this_thread::sleep_for(100ms);
  }
  // A copy sent twice would come right behind the last line.
  std::this_thread::sleep_for(1s);
  sample();
  const std::optional<size_t> hwm = PeakMemoryKiB(host.Pid());

  std::cout << "soak of " << length.count() << " s: " << measured << " lines each way; alice got "
            << aliceGot.Count() << " messages in " << aliceGot.Bytes() << " bytes, bobby "
            << bobGot.Count() << " in " << bobGot.Bytes() << "; host peak "
            << hwm.value_or(0) / 1024 << " MB, " << threads << " threads\n";
  for (const auto& hostile : hostiles) {
    std::cout << "  " << AttackName(hostile->Kind()) << ": " << hostile->Connections()
              << " connections, " << hostile->BytesSent() << " bytes sent\n";
  }

  EXPECT_TRUE(host.Running()) << "the host ended: " << host.Err().substr(0, 4000);
  EXPECT_TRUE(alice.Running()) << alice.Err().substr(0, 2000);
  EXPECT_TRUE(bob.Running()) << bob.Err().substr(0, 2000);
  for (const auto& hostile : hostiles) {
    EXPECT_GE(hostile->Connections(), 1u) << AttackName(hostile->Kind()) << " never got in";
    if (handshake && AfterHandshake(hostile->Kind())) {
      EXPECT_EQ(hostile->Handshakes(), 1u) << AttackName(hostile->Kind()) << " found no handshake";
    }
  }

  EXPECT_EQ(judge("alice", "bobby", aliceSent.Messages(), warm, measured, bobGot), "");
  EXPECT_EQ(judge("bobby", "alice", bobSent.Messages(), warm, measured, aliceGot), "");

  EXPECT_LE(threads, kThreadBound) << "host threads";
  if (hwm) {
    EXPECT_LE(static_cast<long>(*hwm), memoryBoundKb()) << "host peak memory in kB";
  }

  EXPECT_EQ(SanitizerReport(host.Err()), "");
  EXPECT_EQ(SanitizerReport(alice.Err()), "");
  EXPECT_EQ(SanitizerReport(bob.Err()), "");
}

}  // namespace
}  // namespace velto::testing
