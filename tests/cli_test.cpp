// The command line as a user meets it: exact bytes on both streams and the
// exit status of the real binary.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "harness.h"
#include "netns.h"
#include "testkit/capture.h"
#include "utils/ansi.h"

namespace velto::testing {
namespace {

// Velto writes this pair, red and then reset with nothing between, to standard output while the
// message itself goes to standard error. Most cases below expect the pair to be all of standard
// output.
const std::string kRed(utils::kRed);
const std::string kReset(utils::kResetColour);
// Exactly 32 characters, the length -e demands; a value such as "short" is refused.
const std::string kPassword = "0123456789abcdef0123456789ABCDEF";

// Compared byte for byte, so a changed tab or a space before one fails HelpText just as a changed
// word does.
const std::string kHelp =
    "\n"
    "velto usage:\n"
    "\tvelto [mode] [flags]\n"
    "\n"
    "Modes:\n"
    "\t[No input]\tUses mode to connect and chat\n"
    "\tinfo\t\tShows network related info\n"
    "\n"
    "\n"
    "Flags:\n"
    "\t    --help\t\t\t\thelp message\n"
    "\t-l, --listen\t\t\t\tlisten\n"
    "\t-p, --port \t\t[port]\t\tuse port [port]\n"
    "\t-h, --host \t\t[host]\t\tConnect to [host]-(Ip)\n"
    "\t-v, --verbose\t\t[level]\t\tShow some more info levels: 1-3\n"
    "\t-u, --username \t\t[username]\t[username] is didsplayed for other users\n"
    "\t-t, --time\t\t\t\tenable timestamps\n"
    "\t-s, --slowmode\t\t[seconds]\tEnable slowmode\n"
    "\t-e, --encrypt\t\t[password]\tuse AES instead of RSA\n"
    "\t-d, --no-encryption\t\t\tDo not use encryption (Not recommended)\n"
    "\t";
// The options added later, after that text and in its style: the first
// line starts on the text's closing tab, and the whole ends in a tab again.
const std::string kHelpAdded =
    "    --fingerprint\t\t\tshow the key fingerprint of each handshake\n"
    "\t    --allow\t\t[list]\t\tserve only peers from [list] (addresses, CIDR ranges)\n"
    "\t    --debug\t\t\t\tshow every info level (as -v 3)\n"
    "\t-k, --keep-open\t\t\t\tlisten again when a peer leaves (host)\n"
    "\t    --log \t\t[file]\t\tappend a transcript of the chat to [file]\n"
    "\t";

// One run of the binary and all it must produce. Rows that expect success leave the status out and
// get 0; failing rows end in 1.
struct Expect {
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status = 0;
};

// Runs velto to its end and checks status and both streams without stopping at the first mismatch.
// The label brackets each argument, as in "velto [-p] [abc]", so an empty argument or one with
// spaces stays visible when a table row fails.
void expectRun(const Expect& e) {
  std::string where = "velto";
  for (const std::string& arg : e.args) where += " [" + arg + "]";
  RunResult run = RunVelto(e.args);
  EXPECT_EQ(run.status, e.status) << where;
  EXPECT_EQ(run.out, e.out) << where;
  EXPECT_EQ(run.err, e.err) << where;
}

TEST(CliTest, NoArgumentsAsksForHelp) {
  expectRun({{}, "", "Enter --help for help\n"});
}

TEST(CliTest, VersionWinsOverEverythingValid) {
  for (auto args : std::vector<std::vector<std::string>>{
           {"--version"}, {"--help", "--version"}, {"--version", "--help", "-l", "-p", "5000"}}) {
    expectRun({args, "", "velto v1.3.1\n"});
  }
}

// Unlike a lone --version, this run has colour bytes on standard output and a time before the
// version.
TEST(CliTest, VersionCarriesTheTimeAfterNoEncryption) {
  RunResult run = RunVelto({"-d", "--version"});
  EXPECT_EQ(run.status, 0);
  // Print ran for "No encryption" (hidden at level 0) and switched the time on.
  EXPECT_EQ(run.out, std::string(utils::kYellow) + kReset);
  // An error text without a leading time gives an empty optional, which equals no string, so a
  // missing time fails here too. "15:04:05 velto v1.3.1\n" would pass.
  EXPECT_EQ(StripTimePrefix(run.err), "velto v1.3.1\n") << run.err;
}

TEST(CliTest, HelpText) {
  // Stops the test before any run if the literal has changed length. The added options are not
  // part of this count.
  ASSERT_EQ(kHelp.size(), 581u);
  for (auto args : std::vector<std::vector<std::string>>{
           {"--help"}, {"-l", "--help", "-p", "5000"}, {"-t", "--help"}}) {
    // The closing tab of the added text is followed by one newline, which neither constant holds.
    expectRun({args, kRed + kReset, kHelp + kHelpAdded + "\n"});
  }
}

TEST(CliTest, MissingValues) {
  // With -l no host is needed, so only the port is missing. Without it both are required, named
  // host first, and the message says "values" when two are absent and "value" for one.
  std::vector<Expect> cases = {
      {{"-u", "bob"}, kRed + kReset, "Error: missing values for: host, port\n", 1},
      {{"-t"}, kRed + kReset, "Error: missing values for: host, port\n", 1},
      {{"-l"}, kRed + kReset, "Error: missing value for: port\n", 1},
      {{"-p", "5000"}, kRed + kReset, "Error: missing value for: host\n", 1},
      {{"-h", "127.0.0.1"}, kRed + kReset, "Error: missing value for: port\n", 1},
  };
  for (const Expect& e : cases) expectRun(e);
}

// Only a host has ports to keep open; a client is told so before it dials.
TEST(CliTest, KeepOpenIsForAHost) {
  // The port has a real listener behind it, so a client that did dial would find someone to
  // connect to.
  int port = FreePort();
  RawListener listener(port);
  std::vector<Expect> cases = {
      {{"-h", "127.0.0.1", "-p", std::to_string(port), "-k"},
       kRed + kReset,
       "Error: --keep-open is for a host (-l)\n",
       1},
      {{"--keep-open", "-h", "127.0.0.1", "-p", std::to_string(port)},
       kRed + kReset,
       "Error: --keep-open is for a host (-l)\n",
       1},
  };
  for (const Expect& e : cases) expectRun(e);
  EXPECT_FALSE(listener.Accept(200ms)) << "the client dialled";
}

TEST(CliTest, FaultyOptionsEndBeforeAnyAnswer) {
  // A bad option wins over --help and --version on either side of it, and over the check for a
  // missing host or port. In the third row "info" is taken as the value of -p, not as the mode.
  std::vector<Expect> cases = {
      {{"-p"}, kRed + kReset, "Error: port not defined\n", 1},
      {{"-p", "abc", "--version"}, kRed + kReset, "Error: post value invalid\n", 1},
      {{"--help", "-p", "info"}, kRed + kReset, "Error: post value invalid\n", 1},
      {{"-l", "-p", "5000", "-s"}, kRed + kReset, "Error: slowmode value not defined\n", 1},
      {{"-l", "-s", "soon", "-p", "5000"}, kRed + kReset, "Error: slowmode value invalid\n", 1},
      {{"-e", "short", "--help"}, kRed + kReset, "Error: password has to be 32 characters\n", 1},
  };
  for (const Expect& e : cases) expectRun(e);
}

// Unlike the faults above, this one leaves the status at 0: the error and the version both appear,
// in that order.
TEST(CliTest, BadVerbosityIsReportedAndParsingGoesOn) {
  expectRun({{"-v", "x", "--version"},
             kRed + kReset,
             "Error: \"x\" is not a decimal integer\nvelto v1.3.1\n"});
}

TEST(CliTest, InfoWordEndsParsing) {
  // Inside a namespace of known addresses, so that the report is known too.
  TestBed bed;
  VELTO_REQUIRE_BED(bed);
  // Starts velto inside the bed's client side, which RunVelto has no argument for. The streams are
  // read only after the wait, so they hold the whole report.
  auto run = [&](const std::vector<std::string>& args) {
    Process velto(TestBed::In(bed.Client(), VeltoArgs(args)));
    velto.CloseStdin();
    std::optional<int> status = velto.Wait(20s);
    return RunResult{velto.Out(), velto.Err(), status};
  };
  RunResult plain = run({"info"});
  // Every variant below is compared with this run, so the test ends here if it failed.
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_NE(plain.err.find("Private IP: \t\t10.200.7.1\nSubnetmask: \t\t255.255.255.224\n"),
            std::string::npos)
      << plain.err;
  // Only the first nine bytes, the length of the pair, are compared, as more output may follow.
  EXPECT_EQ(plain.out.substr(0, 9), kRed + kReset);
  // The options after the word are never examined, so neither the missing
  // port nor --help nor the short password answer.
  for (auto args : std::vector<std::vector<std::string>>{
           {"-u", "bob", "info", "-p"}, {"Info", "--help", "-e", "short"}, {"-nfo", "--version"}}) {
    std::string where = "velto";
    for (const std::string& arg : args) where += " [" + arg + "]";
    // "Info" and "-nfo" must act as the word "info" does. A trailing -p, if it were read, would
    // end in "port not defined" with status 1.
    RunResult variant = run(args);
    EXPECT_EQ(variant.status, 0) << where;
    EXPECT_EQ(variant.out, plain.out) << where;
    EXPECT_EQ(variant.err, plain.err) << where;
  }
}

TEST(CliTest, ListenWithPortPassesValidation) {
  int port = FreePort();
  Process velto(VeltoArgs({"-l", "-p", std::to_string(port), "-s", "0.1"}));
  // A listening velto does not end by itself, so the test waits for output instead of an exit
  // status.
  ASSERT_TRUE(velto.WaitOut(kRed + kReset)) << velto.Out();
  EXPECT_EQ(velto.Out().substr(0, 9), kRed + kReset);
  // The colour pair also comes with errors, so it proves nothing alone. This stem matches both
  // "missing value" and "missing values".
  EXPECT_EQ(velto.Err().find("Error: missing"), std::string::npos) << velto.Err();
}

TEST(CliTest, PasswordIsGoneFromTheCommandLine) {
  int port = FreePort();
  Process velto(VeltoArgs({"-l", "-p", std::to_string(port), "-e", kPassword, "-s", "0.1"}));
  // Once the port is listening the arguments have been parsed; reading the command line sooner
  // could still find the password in it.
  ASSERT_TRUE(WaitListening(port)) << velto.Err();
  std::ifstream file("/proc/" + std::to_string(velto.Pid()) + "/cmdline", std::ios::binary);
  std::string cmdline((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The kernel ends each argument with a NUL. Adding '\0' as a character keeps it, where the
  // string "\0" would add nothing. The password must become 32 x's, its own length, with its
  // neighbours untouched.
  std::string want = VeltoBinary() + '\0' + "-l" + '\0' + "-p" + '\0' + std::to_string(port) +
                     '\0' + "-e" + '\0' + std::string(32, 'x') + '\0' + "-s" + '\0' + "0.1" + '\0';
  EXPECT_EQ(cmdline, want);
  // The command line of an ended process reads as empty, so velto must still be alive.
  EXPECT_TRUE(velto.Running());
}

}  // namespace
}  // namespace velto::testing
