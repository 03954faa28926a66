// The subnet scan of a client started with -h and no address, inside the
// namespace test bed: the client's namespace holds 10.200.7.1/27, and the
// hosts of the range that a test needs get namespaces of their own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "netns.h"

namespace velto::testing {
namespace {

// Every namespace has ports of its own, so all beds use the same one.
constexpr int kPort = 5000;
const std::string kPortText = std::to_string(kPort);
constexpr const char* kAsk = "Do you want to connect? [y/n] ";
constexpr const char* kContinue = "Continue scan anyways? [y/n] ";

std::string question(const std::string& address) {
  return "Found open port on " + address + "\n" + kAsk;
}

// Polls until `needle` shows `times` times on the process's standard output.
bool waitCount(const Process& process, const std::string& needle, size_t times) {
  return PollUntil([&] { return Count(process.Out(), needle) >= times; }, 20s);
}

// The hosts named in the questions so far, in the order asked.
std::vector<std::string> asked(const std::string& out) {
  static const std::regex pattern("Found open port on ([0-9.]+)\n");
  std::vector<std::string> hosts;
  for (std::sregex_iterator it(out.begin(), out.end(), pattern), end; it != end; ++it) {
    hosts.push_back((*it)[1]);
  }
  return hosts;
}

// A `ping` first on the client's search path. Per address it reports the
// replies written in replies-<address> (none without the file), after the
// pause in delay-<address>, and notes the address in `pinged` once done;
// every start, with its arguments, goes to `called`.
class FakePing {
 public:
  FakePing() {
    std::string d = dir_.Path().string();
    std::ofstream script(dir_.Path() / "ping");
    script << "#!/bin/sh\n"
           << "echo \"$*\" >> '" << d << "/called'\n"
           << "ip=\"$7\"\n"
           << "[ -f '" << d << "/delay-'\"$ip\" ] && sleep \"$(cat '" << d << "/delay-'\"$ip\")\"\n"
           << "n=0\n"
           << "[ -f '" << d << "/replies-'\"$ip\" ] && n=\"$(cat '" << d << "/replies-'\"$ip\")\"\n"
           << "echo \"PING $ip ($ip) 56(84) bytes of data.\"\n"
           << "echo\n"
           << "echo \"--- $ip ping statistics ---\"\n"
           << "echo \"3 packets transmitted, $n received, time 402ms\"\n"
           << "echo \"$ip\" >> '" << d << "/pinged'\n"
           << "[ \"$n\" -gt 0 ]\n";
    script.close();
    ::chmod((dir_.Path() / "ping").c_str(), 0755);
  }
  void Replies(int host, int replies, const std::string& delay = "") {
    std::ofstream(dir_.Path() / ("replies-" + TestBed::Address(host))) << replies << "\n";
    if (!delay.empty()) std::ofstream(dir_.Path() / ("delay-" + TestBed::Address(host))) << delay;
  }
  // Whether ping has finished for every address of the range, .1 to .31;
  // each run of the client starts the record afresh.
  bool PingedAll() const {
    std::ifstream file(dir_.Path() / "pinged");
    std::set<std::string> seen;
    for (std::string line; std::getline(file, line);) seen.insert(line);
    for (int host = 1; host <= 31; ++host) {
      if (seen.count(TestBed::Address(host)) == 0) return false;
    }
    return seen.size() == 31;
  }
  void Reset() { std::filesystem::remove(dir_.Path() / "pinged"); }
  // How often ping was started, finished or not.
  size_t Calls() const {
    std::ifstream file(dir_.Path() / "called");
    size_t calls = 0;
    for (std::string line; std::getline(file, line);) ++calls;
    return calls;
  }
  // The command prefix that puts the fake first on the search path.
  std::vector<std::string> Env() const {
    const char* path = std::getenv("PATH");
    return {"env", "PATH=" + dir_.Path().string() + ":" + (path != nullptr ? path : "")};
  }

 private:
  TempDir dir_;
};

class ScanTest : public ::testing::Test {
 protected:
  // The scanning client in the client's namespace, with the fake ping or
  // the system's.
  std::unique_ptr<Process> StartClient(std::vector<std::string> flags, const FakePing* ping) {
    std::vector<std::string> argv = ping != nullptr ? ping->Env() : std::vector<std::string>{};
    argv.push_back(VeltoBinary());
    argv.insert(argv.end(), flags.begin(), flags.end());
    return std::make_unique<Process>(TestBed::In(bed_.Client(), argv));
  }
  std::unique_ptr<Process> StartHost(const std::string& ns, std::vector<std::string> flags) {
    std::vector<std::string> argv = VeltoArgs({"-l", "-p", kPortText, "-s", "0.1"});
    argv.insert(argv.end(), flags.begin(), flags.end());
    auto host = std::make_unique<Process>(TestBed::In(ns, argv));
    EXPECT_TRUE(WaitListeningIn(host->Pid(), kPort)) << host->Err();
    return host;
  }

  // Declared first, so that it is torn down after every process inside it.
  TestBed bed_;
};

TEST_F(ScanTest, DeclineContinueAndAcceptWithTheSystemPing) {
  VELTO_REQUIRE_BED(bed_);
  // .2 and .3 are chat hosts; .4 listens but ignores pings; .5 answers
  // pings with no listener; the client's own .1 is probed like any other.
  std::map<std::string, std::unique_ptr<Process>> hosts;
  for (int n : {2, 3}) {
    std::string ns = bed_.AddHost(n);
    ASSERT_TRUE(bed_.Ok()) << bed_.Problem();
    hosts[TestBed::Address(n)] = StartHost(ns, {"-d", "-u", "bob"});
  }
  std::string ns4 = bed_.AddHost(4, true);
  bed_.AddHost(5);
  ASSERT_TRUE(bed_.Ok()) << bed_.Problem();
  NsListener silent(ns4, kPort);
  ASSERT_TRUE(silent);

  auto client = StartClient({"-h", "-p", kPortText, "-d", "-u", "alice"}, nullptr);
  ASSERT_TRUE(waitCount(*client, kAsk, 1)) << client->Out() << client->Err();
  std::string declined = asked(client->Out()).at(0);
  ASSERT_EQ(hosts.count(declined), 1u) << declined;
  std::string chosen = declined == TestBed::Address(2) ? TestBed::Address(3) : TestBed::Address(2);
  client->Write("n\n");

  // The other chat host is still undecided, so the operator is asked on.
  ASSERT_TRUE(client->WaitOut(kContinue)) << client->Out();
  EXPECT_TRUE(client->Out().ends_with(question(declined) + kContinue)) << client->Out();
  client->Write("y\n");
  ASSERT_TRUE(waitCount(*client, kAsk, 2)) << client->Out();
  EXPECT_EQ(asked(client->Out()), (std::vector<std::string>{declined, chosen}));
  // The empty log line after the second answer; it went out before the next
  // question, but the two streams reach the test through pipes of their own.
  EXPECT_TRUE(client->WaitErr("\n")) << client->Err();
  EXPECT_EQ(client->Err(), "\n");
  client->Write("y\n");

  ASSERT_TRUE(client->WaitErr("System: Connected to " + chosen + ":" + kPortText + "\n"))
      << client->Err();
  client->Write("hello\n");
  EXPECT_TRUE(hosts[chosen]->WaitOut("alice> hello\n")) << hosts[chosen]->Out();
  hosts[chosen]->Write("hi\n");
  EXPECT_TRUE(client->WaitOut("bob> hi\n")) << client->Out();

  // The declined host keeps its connection; the silent one was never dialled.
  EXPECT_TRUE(HasConnection(hosts[declined]->Pid(), kPort));
  EXPECT_FALSE(silent.Accept(0ms));
  EXPECT_EQ(Count(client->Out(), kAsk), 2u);
}

TEST_F(ScanTest, OnlyTheFirstCharacterOfTheAnswerCounts) {
  VELTO_REQUIRE_BED(bed_);
  std::string ns = bed_.AddHost(2);
  ASSERT_TRUE(bed_.Ok()) << bed_.Problem();
  NsListener listener(ns, kPort);
  ASSERT_TRUE(listener);
  FakePing ping;
  ping.Replies(2, 3);

  struct Case {
    std::string answer;
    bool closeAfter;  // the end of standard input follows the answer
    bool accepts;
  };
  const std::vector<Case> cases = {
      {"n\n", false, false}, {"no\n", false, false}, {"nope\n", false, false},
      {"", true, false},  // nothing at all before the end of input declines
      {"y\n", false, true},  {"N\n", false, true},   {"x\n", false, true},
      {"\n", false, true},   {"yes", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("answer \"" + c.answer + "\"" + (c.closeAfter ? " then end of input" : ""));
    ping.Reset();
    auto client = StartClient({"-h", "-p", kPortText, "-d", "-u", "alice"}, &ping);
    ASSERT_TRUE(client->WaitOut(question(TestBed::Address(2)))) << client->Out() << client->Err();
    RawConn peer = listener.Accept();
    ASSERT_TRUE(peer);
    // The question's host is the last undecided one once every other probe
    // has found nothing; their counts go a millisecond after their ping,
    // later on a busy machine.
    ASSERT_TRUE(PollUntil([&] { return ping.PingedAll(); }, 20s));
    std::this_thread::sleep_for(1500ms);
    client->Write(c.answer);
    if (c.closeAfter) client->CloseStdin();

    if (c.accepts) {
      EXPECT_TRUE(client->WaitErr("System: Connected to 10.200.7.2:" + kPortText + "\n"))
          << client->Err();
      if (!c.closeAfter) {
        // The handed-over connection is the one the chat runs on.
        client->Write("hello\n");
        EXPECT_EQ(peer.ReadUntil("hello\n"), "alice> hello\n");
      }
    } else {
      EXPECT_EQ(client->Wait(), 1);
      EXPECT_TRUE(client->Err().ends_with("Error: no host found\n")) << client->Err();
      EXPECT_EQ(client->Out().find(kContinue), std::string::npos) << client->Out();
      EXPECT_TRUE(peer.WaitClosed());
    }
    EXPECT_EQ(Count(client->Out(), kAsk), 1u);
  }
}

TEST_F(ScanTest, DeclineAndStopEndsTheProcessQuietly) {
  VELTO_REQUIRE_BED(bed_);
  std::string ns2 = bed_.AddHost(2), ns3 = bed_.AddHost(3);
  ASSERT_TRUE(bed_.Ok()) << bed_.Problem();
  NsListener listener2(ns2, kPort), listener3(ns3, kPort);
  ASSERT_TRUE(listener2 && listener3);
  FakePing ping;
  ping.Replies(2, 3);
  ping.Replies(3, 3);

  auto client = StartClient({"-h", "-p", kPortText, "-d", "-t"}, &ping);
  ASSERT_TRUE(waitCount(*client, kAsk, 1)) << client->Out() << client->Err();
  client->Write("n\n");
  // The other host is connected and waiting, so it is still undecided.
  ASSERT_TRUE(client->WaitOut(kContinue)) << client->Out();
  client->Write("n\n");
  EXPECT_EQ(client->Wait(), 0);
  // Only the empty log line, behind the time of day that -t asks for.
  EXPECT_TRUE(std::regex_match(client->Err(), std::regex("[0-2][0-9]:[0-5][0-9]:[0-6][0-9] \n")))
      << client->Err();
  EXPECT_TRUE(client->Out().ends_with(kContinue)) << client->Out();
  EXPECT_EQ(Count(client->Out(), kAsk), 1u);
}

TEST_F(ScanTest, AHostAnsweringOnePingOfThreeIsNotDialled) {
  VELTO_REQUIRE_BED(bed_);
  std::string ns2 = bed_.AddHost(2), ns3 = bed_.AddHost(3);
  ASSERT_TRUE(bed_.Ok()) << bed_.Problem();
  NsListener listener2(ns2, kPort), listener3(ns3, kPort);
  ASSERT_TRUE(listener2 && listener3);
  FakePing ping;
  ping.Replies(2, 1);
  ping.Replies(3, 2);

  auto client = StartClient({"-h", "-p", kPortText, "-d"}, &ping);
  ASSERT_TRUE(client->WaitOut(question(TestBed::Address(3)))) << client->Out() << client->Err();
  RawConn peer = listener3.Accept();
  EXPECT_TRUE(peer);
  // Every address of the range is pinged, the client's own .1 included.
  ASSERT_TRUE(PollUntil([&] { return ping.PingedAll(); }, 20s));
  EXPECT_FALSE(listener2.Accept(300ms));
  client->Write("y\n");
  EXPECT_TRUE(client->WaitErr("System: Connected to 10.200.7.3:" + kPortText + "\n"))
      << client->Err();
  EXPECT_EQ(asked(client->Out()), std::vector<std::string>{TestBed::Address(3)});
}

TEST_F(ScanTest, NoQuestionFollowsAnAcceptance) {
  VELTO_REQUIRE_BED(bed_);
  std::string ns2 = bed_.AddHost(2), ns3 = bed_.AddHost(3);
  ASSERT_TRUE(bed_.Ok()) << bed_.Problem();
  NsListener listener2(ns2, kPort), listener3(ns3, kPort);
  ASSERT_TRUE(listener2 && listener3);
  FakePing ping;
  ping.Replies(2, 3);
  ping.Replies(3, 3, "2");  // connects after the acceptance

  auto client = StartClient({"-h", "-p", kPortText, "-d"}, &ping);
  ASSERT_TRUE(client->WaitOut(question(TestBed::Address(2)))) << client->Out() << client->Err();
  client->Write("y\n");
  EXPECT_TRUE(client->WaitErr("System: Connected to 10.200.7.2:" + kPortText + "\n"))
      << client->Err();
  // Its fake ping waits two seconds: generous time for a loaded machine.
  RawConn late = listener3.Accept(30s);
  ASSERT_TRUE(late);
  // A waiting probe looks for the prompt every second; give it that long.
  std::this_thread::sleep_for(1200ms);
  EXPECT_EQ(Count(client->Out(), kAsk), 1u) << client->Out();
  EXPECT_FALSE(late.WaitClosed(0ms));  // the late probe holds its connection
}

// A host whose port has its peer already refuses the probe, and so is never
// offered; the free one is.
TEST_F(ScanTest, ATakenHostIsNotOffered) {
  VELTO_REQUIRE_BED(bed_);
  std::string ns2 = bed_.AddHost(2), ns3 = bed_.AddHost(3);
  ASSERT_TRUE(bed_.Ok()) << bed_.Problem();
  auto taken = StartHost(ns2, {"-d"});
  auto free = StartHost(ns3, {"-d"});
  Process first(
      TestBed::In(bed_.Client(), VeltoArgs({"-h", TestBed::Address(2), "-p", kPortText, "-d"})));
  ASSERT_TRUE(taken->WaitErr("Connected to", 20s)) << taken->Err() << first.Err();
  FakePing ping;
  ping.Replies(2, 3);
  ping.Replies(3, 3, "0.5");  // so that the taken host's probe is over first

  auto client = StartClient({"-h", "-p", kPortText, "-d"}, &ping);
  ASSERT_TRUE(client->WaitOut(question(TestBed::Address(3)))) << client->Out() << client->Err();
  client->Write("y\n");
  EXPECT_TRUE(client->WaitErr("System: Connected to 10.200.7.3:" + kPortText + "\n"))
      << client->Err();
  EXPECT_EQ(asked(client->Out()), std::vector<std::string>{TestBed::Address(3)});
}

TEST_F(ScanTest, TheChosenHostChatsWithTheDefaultHandshake) {
  VELTO_REQUIRE_BED(bed_);
  std::string ns = bed_.AddHost(2);
  ASSERT_TRUE(bed_.Ok()) << bed_.Problem();
  auto host = StartHost(ns, {"-u", "bob"});
  FakePing ping;
  ping.Replies(2, 3);

  auto client = StartClient({"-h", "-p", kPortText, "-u", "alice"}, &ping);
  ASSERT_TRUE(client->WaitOut(question(TestBed::Address(2)))) << client->Out() << client->Err();
  client->Write("y\n");
  ASSERT_TRUE(client->WaitErr("System: Connected to 10.200.7.2:" + kPortText + "\n"))
      << client->Err();
  client->Write("hello\n");
  EXPECT_TRUE(host->WaitOut("alice> hello\n", 20s)) << host->Out() << host->Err();
  host->Write("hi\n");
  EXPECT_TRUE(client->WaitOut("bob> hi\n", 20s)) << client->Out() << client->Err();
}

TEST_F(ScanTest, AnEmptyHostListFindsNoHost) {
  VELTO_REQUIRE_BED(bed_);
  // A /32 whose address ends in 255 leaves nothing to probe.
  ASSERT_TRUE(
      bed_.RunAll({{"ip", "-n", bed_.Client(), "addr", "flush", "dev", "br0"},
                   {"ip", "-n", bed_.Client(), "addr", "add", "10.200.7.255/32", "dev", "br0"}}))
      << bed_.Problem();
  auto client = StartClient({"-h", "-p", kPortText, "-d"}, nullptr);
  EXPECT_EQ(client->Wait(), 1);
  EXPECT_EQ(client->Err(), "Error: no host found\n");
  EXPECT_EQ(client->Out().find(kAsk), std::string::npos);
}

TEST_F(ScanTest, NeverRunsMoreThan256PingsAtOnce) {
  VELTO_REQUIRE_BED(bed_);
  // A /23: 508 hosts, all of them silent.
  ASSERT_TRUE(
      bed_.RunAll({{"ip", "-n", bed_.Client(), "addr", "flush", "dev", "br0"},
                   {"ip", "-n", bed_.Client(), "addr", "add", "10.200.6.1/23", "dev", "br0"}}))
      << bed_.Problem();
  TempDir dir;
  std::string log = (dir.Path() / "log").string();
  {
    std::ofstream script(dir.Path() / "ping");
    // Two seconds: long enough for a slow build to start a whole wave first.
    script << "#!/bin/sh\necho + >> '" << log << "'\nsleep 2\necho - >> '" << log << "'\n";
  }
  ::chmod((dir.Path() / "ping").c_str(), 0755);
  const char* path = std::getenv("PATH");
  auto client = std::make_unique<Process>(
      TestBed::In(bed_.Client(), {"env", "PATH=" + dir.Path().string() + ":" + path, VeltoBinary(),
                                  "-h", "-p", kPortText, "-d"}));
  EXPECT_EQ(client->Wait(30s), 1);
  EXPECT_EQ(client->Err(), "Error: no host found\n");

  std::ifstream events(log);
  int running = 0, most = 0, started = 0;
  for (std::string line; std::getline(events, line);) {
    if (line == "+") {
      most = std::max(most, ++running);
      ++started;
    } else {
      --running;
    }
  }
  EXPECT_EQ(started, 508);
  EXPECT_LE(most, 256);
  // Up to the bound they run together, not one after another (a busy
  // machine starts them less close together).
  EXPECT_GE(most, 64);
}

// ---- A host given by name ------------------------------------------------------------------

// A host name is looked up and dialled, never scanned for: the fake ping
// first on the path is never started. Inside the bed's client namespace the
// resolver has no route, so a name missing from /etc/hosts fails at once
// and no query leaves the namespace.
TEST_F(ScanTest, ANamedHostIsDialledAndNeverPinged) {
  VELTO_REQUIRE_BED(bed_);
  struct Case {
    std::vector<std::string> args;  // after the program, before "-d"; "A" and "B" are ports
    bool takeA;                     // a client holds A's one place first
    std::string err;                // a regular expression for the whole of stderr
    int status;
  };
  constexpr int kA = 5001, kB = 5002;
  // Every status line carries the time: -d went through the status output.
  const std::string kTime = "[0-2][0-9]:[0-5][0-9]:[0-6][0-9] ";
  const std::string a = std::to_string(kA), b = std::to_string(kB);
  const std::vector<Case> cases = {
      {{"-h", "localhost", "-p", "A"},
       false,
       kTime + "System: Connected to localhost:" + a + "\n",
       0},
      {{"--host", "localhost", "-p", "A", "B"},
       true,
       kTime + "System: Connected to localhost:" + b + "\n",
       0},
      {{"-h", "nowhere.invalid", "-p", "A"}, false, "Error: lookup nowhere\\.invalid: [^\n]+\n", 1},
      // A typo of an address is a name too.
      {{"-h", "10.0.0.300", "-p", "A"}, false, "Error: lookup 10\\.0\\.0\\.300: [^\n]+\n", 1},
      {{"-h", "myhost", "-p", "A", "B"}, false, "Error: lookup myhost: [^\n]+\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    Process host(TestBed::In(bed_.Client(), VeltoArgs({"-l", "-p", a, b, "-d"})));
    ASSERT_TRUE(WaitListeningIn(host.Pid(), kA) && WaitListeningIn(host.Pid(), kB)) << host.Err();
    std::unique_ptr<Process> first;
    if (c.takeA) {
      first = std::make_unique<Process>(
          TestBed::In(bed_.Client(), VeltoArgs({"-h", "127.0.0.1", "-p", a, "-d"})));
      ASSERT_TRUE(first->WaitErr("Connected to", 20s)) << first->Err();
    }
    FakePing ping;
    std::vector<std::string> flags;
    for (const std::string& arg : c.args) flags.push_back(arg == "A" ? a : arg == "B" ? b : arg);
    flags.push_back("-d");
    auto client = StartClient(flags, &ping);
    if (c.status == 0) {
      ASSERT_TRUE(client->WaitErr("\n", 20s)) << client->Err();
      client->CloseStdin();
    }
    EXPECT_EQ(client->Wait(20s), c.status);
    EXPECT_TRUE(std::regex_match(client->Err(), std::regex(c.err))) << client->Err();
    EXPECT_EQ(ping.Calls(), 0u);
  }
}

// Without a value, with an option after it, and with the word scan, -h
// still sweeps the subnet: every address is pinged before "no host found".
TEST_F(ScanTest, NoValueAnOptionOrTheWordScanStillScans) {
  VELTO_REQUIRE_BED(bed_);
  const std::vector<std::vector<std::string>> cases = {
      {"-d", "-p", kPortText, "-h"},
      {"-h", "-p", kPortText, "-d"},
      {"-h", "scan", "-p", kPortText, "-d"},
      {"--host", "-d", "-p", kPortText},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    FakePing ping;
    auto client = StartClient(args, &ping);
    EXPECT_EQ(client->Wait(20s), 1);
    EXPECT_EQ(client->Err(), "Error: no host found\n");
    EXPECT_TRUE(ping.PingedAll());
    EXPECT_EQ(ping.Calls(), 31u);
  }
}

// ---- A port list in the scan ------------------------------------------------------------------

// Each probe dials the listed ports in turn and asks about the first that
// takes it, naming that port; a single port is asked about as before.
TEST_F(ScanTest, AHostWhoseFirstPortIsTakenIsOfferedWithItsFreePort) {
  VELTO_REQUIRE_BED(bed_);
  const std::string second = std::to_string(kPort + 1), third = std::to_string(kPort + 2);
  struct Case {
    const char* name;
    std::vector<std::string> hostPorts;
    bool takeFirst;  // a client holds the first port's one place
  };
  const std::vector<Case> cases = {
      {"FirstTaken", {kPortText, second, third}, true},
      {"FirstNotListening", {second, third}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestBed bed;
    ASSERT_TRUE(bed.Ok()) << bed.Problem();
    std::string ns = bed.AddHost(2);
    ASSERT_TRUE(bed.Ok()) << bed.Problem();
    std::vector<std::string> hostArgs{"-l", "-p"};
    hostArgs.insert(hostArgs.end(), c.hostPorts.begin(), c.hostPorts.end());
    hostArgs.push_back("-d");
    Process host(TestBed::In(ns, VeltoArgs(hostArgs)));
    ASSERT_TRUE(WaitListeningIn(host.Pid(), std::stoi(c.hostPorts.back()))) << host.Err();
    std::unique_ptr<Process> first;
    if (c.takeFirst) {
      first = std::make_unique<Process>(
          TestBed::In(bed.Client(), VeltoArgs({"-h", TestBed::Address(2), "-p", kPortText, "-d"})));
      ASSERT_TRUE(host.WaitErr("Connected to", 20s)) << host.Err() << first->Err();
    }
    FakePing ping;
    ping.Replies(2, 3);
    auto client = std::make_unique<Process>(TestBed::In(bed.Client(), [&] {
      std::vector<std::string> argv = ping.Env();
      for (const std::string& arg : {VeltoBinary(), std::string("-h"), std::string("-p"), kPortText,
                                     second, third, std::string("-d")}) {
        argv.push_back(arg);
      }
      return argv;
    }()));
    const std::string offered = TestBed::Address(2) + ":" + second;
    ASSERT_TRUE(client->WaitOut(question(offered), 20s)) << client->Out() << client->Err();
    client->Write("y\n");
    EXPECT_TRUE(client->WaitErr("System: Connected to " + offered + "\n")) << client->Err();
    EXPECT_EQ(Count(client->Out(), kAsk), 1u) << client->Out();
    EXPECT_TRUE(host.WaitErr("Connected to 10.200.7.1:")) << host.Err();
  }
}

}  // namespace
}  // namespace velto::testing
