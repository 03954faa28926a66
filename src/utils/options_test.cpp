/*
 * Checks how an argument list becomes an Input, what it leaves in `verbose` and on the two
 * standard streams, and how passwords are wiped from argument memory. Most cases pair a list with
 * a Want and go through FormatTest's check, which runs Format under Capture and compares the
 * record, the level and the output. Lists that end the process run as death tests in a child
 * instead. The verbosity and the log prefix are process-wide state that Format can change, so they
 * are put back before a list is tried; otherwise one case would colour the next.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testkit/capture.h"
#include "utils/ansi.h"
#include "utils/log.h"
#include "utils/options.h"

namespace velto::utils {
namespace {

using velto::testing::Capture;
using velto::testing::StripTimePrefix;

// Exactly 32 characters, the one length -e accepts; the fault cases cut it to 31 and extend it to
// 33.
const std::string kPassword = "0123456789abcdef0123456789ABCDEF";
// What Print and Err leave on stdout around a line that went to stderr.
const std::string kYellowReset = std::string(kYellow) + std::string(kResetColour);
const std::string kRedReset = std::string(kRed) + std::string(kResetColour);

// The path takes the first place, as in a real argument list. Format examines it too, but without
// its first byte it reads "usr/bin/velto", which is no option, so it does not disturb a case.
std::vector<std::string> withPath(std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/bin/velto");
  return args;
}

// The argument list as a failure message names it.
std::string described(const std::vector<std::string>& args) {
  std::string where = "args:";
  // The brackets keep an empty argument visible: {"-h", ""} is named as "args: [-h] []".
  for (const std::string& arg : args) where += " [" + arg + "]";
  return where;
}

// What one argument list must give; fields left unset keep the defaults.
struct Want {
  // These are the values after a complete pass, not Input's own initial ones, which are an empty
  // Username, an empty Enc and a TimeOut of 0. A case therefore names just what its options
  // change.
  std::string action = "connect";
  std::string ip;
  std::vector<std::string> port;
  std::string username = "anonymous";
  bool time = false;
  double timeOut = 1000;
  std::string enc = "auto";
  int verbose = 0;
  std::string err;                 // standard error, exactly
  // Unset, the case says nothing about standard output; set to "", it demands that nothing was
  // written there.
  std::optional<std::string> out;  // standard output, when it matters
};

struct Case {
  std::vector<std::string> args;
  Want want;
};

Want listen(std::vector<std::string> port) {
  Want want;
  want.action = "listen";
  want.port = std::move(port);
  return want;
}

// Edits its own copy and returns it, so that a variation can be built in place inside a list of
// cases, also on top of listen(). The edit has run by the time this returns, so a lambda passed
// here may capture locals by reference.
template <typename Edit>
Want with(Want want, Edit edit) {
  edit(want);
  return want;
}

class FormatTest : public ::testing::Test {
 protected:
  // In the "threadsafe" style a death test starts the test binary anew for its child, instead of
  // going on in a bare fork of a process that may have other threads.
  void SetUp() override {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    verbose = 0;
    SetPrefix(Prefix::kNone);
  }

  // The expectations do not stop at a mismatch, so one run reports every differing field of every
  // case, each with its argument list.
  void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      // Reset per case, not just per test: {"-v", "5"} leaves the level at 5, and a -d leaves the
      // time prefix on.
      verbose = 0;
      SetPrefix(Prefix::kNone);
      std::vector<std::string> args = withPath(c.args);
      Input got;
      auto captured = Capture([&] { got = Format(args); });
      const std::string where = described(c.args);
      EXPECT_EQ(got.Action, c.want.action) << where;
      EXPECT_EQ(got.Ip, c.want.ip) << where;
      EXPECT_EQ(got.Port, c.want.port) << where;
      EXPECT_EQ(got.Username, c.want.username) << where;
      EXPECT_EQ(got.Time, c.want.time) << where;
      EXPECT_DOUBLE_EQ(got.TimeOut, c.want.timeOut) << where;
      EXPECT_EQ(got.Enc, c.want.enc) << where;
      EXPECT_EQ(verbose, c.want.verbose) << where;
      EXPECT_EQ(captured.err, c.want.err) << where;
      if (c.want.out) {
        EXPECT_EQ(captured.out, *c.want.out) << where;
      }
    }
  }
};

// With -l a second port option adds to the list, giving {"1", "2"}; without it the later one
// replaces the list, giving {"2"}. A "-5" under -l yields no port at all, as its "-" ends the run
// at once, while a client keeps it. Ports stay text, so "+80" is not normalised.
TEST_F(FormatTest, Ports) {
  check({
      {{"-l", "-p", "5000", "5001", "5002"}, listen({"5000", "5001", "5002"})},
      // Only an element that is exactly -l lets the run of ports go on.
      {{"--listen", "-p", "5000", "5001"}, listen({"5000"})},
      {{"-l", "-p", "5000", "-t", "5001"}, with(listen({"5000"}), [](Want& w) { w.time = true; })},
      {{"-l", "-p", "5000", "abc"}, listen({"5000", "abc"})},
      {{"-l", "-p", "-5"}, listen({})},
      {{"-p", "-5"}, with(Want(), [](Want& w) { w.port = {"-5"}; })},
      {{"-p", "+80"}, with(Want(), [](Want& w) { w.port = {"+80"}; })},
      {{"-p", "1", "--port", "2"}, with(Want(), [](Want& w) { w.port = {"2"}; })},
      {{"-l", "-p", "1", "-p", "2"}, listen({"1", "2"})},
      {{"-p", "5000", "-l"}, listen({"5000"})},
      {{"-p", "2147483647", "-p", "-2147483648"},
       with(Want(), [](Want& w) { w.port = {"-2147483648"}; })},
      // A client takes the same run, its first value whatever it holds; a
      // later port option replaces the list. Any listen option stops it.
      {{"-h", "10.0.0.7", "-p", "5000", "5001", "-u", "bob"},
       with(Want(),
            [](Want& w) {
              w.ip = "10.0.0.7";
              w.port = {"5000", "5001"};
              w.username = "bob";
            })},
      {{"-p", "-5", "6"},
       with(Want(),
            [](Want& w) {
              w.port = {"-5", "6"};
            })},
      {{"-p", "1", "2", "--port", "3", "4"},
       with(Want(),
            [](Want& w) {
              w.port = {"3", "4"};
            })},
      {{"-p", "5000", "5001", "--listen"}, listen({"5000"})},
      {{"-p", "5000", "5001", "-u", "xl"},
       with(listen({"5000"}), [](Want& w) { w.username = "xl"; })},
  });
}

// Options are compared from the second byte on: "xl" counts as -l and "+p" as -p. By the same rule
// "-help" leaves "help", "l" leaves nothing and "---listen" leaves "--listen", none of which is an
// option.
TEST_F(FormatTest, KeysIgnoreTheFirstByte) {
  check({
      {{"xl", "+p", "1"}, listen({"1"})},
      {{"-u", "xl", "-p", "1"}, with(listen({"1"}), [](Want& w) { w.username = "xl"; })},
      // An empty element contains no "-", so it joins the run of ports.
      {{"", "-l", "", "-p", "1", ""}, listen({"1", ""})},
      {{"-x", "-help", "l", "---listen"}, Want()},
  });
  // The program's path is examined like every other element.
  Input got = Format({"/xl", "-p", "1"});
  // "/xl" without its first byte is "xl", no option; the bare "xl" below leaves "l" and so selects
  // listening.
  EXPECT_EQ(got.Action, "connect");
  got = Format({"xl", "-p", "1"});
  EXPECT_EQ(got.Action, "listen");
}

// The last -h decides, even one without a value: after "-h bad -h" the host is "scan" again. An
// empty value also means the scan.
TEST_F(FormatTest, Host) {
  auto host = [](std::string ip) { return with(Want(), [&](Want& w) { w.ip = ip; }); };
  check({
      {{"-h"}, host("scan")},
      {{"-h", "scan"}, host("scan")},
      {{"-h", "10.0.0.3"}, host("10.0.0.3")},
      {{"--host", "255.255.255.255"}, host("255.255.255.255")},
      // What is no address and no option is a name, kept as written.
      {{"-h", "10.0.0.300"}, host("10.0.0.300")},
      {{"-h", "192.168.001.2"}, host("192.168.001.2")},
      {{"-h", "1.2.3"}, host("1.2.3")},
      {{"-h", "myhost"}, host("myhost")},
      {{"--host", "Chat.Example.invalid"}, host("Chat.Example.invalid")},
      {{"-h", "127.0.0.1:5000"}, host("127.0.0.1:5000")},
      {{"-h", ""}, host("scan")},
      {{"-h", "::1"}, host("::1")},
      {{"-h", "fe80::1:2"}, host("fe80::1:2")},
      {{"-h", "::ffff:1.2.3.4"}, host("::ffff:1.2.3.4")},
      {{"-h", "fe80::1%eth0"}, host("fe80::1%eth0")},
      {{"-h", "[::1]"}, host("[::1]")},
      // An option after -h is no value: the scan, as with nothing after it.
      {{"-h", "-p", "5000"}, with(host("scan"), [](Want& w) { w.port = {"5000"}; })},
      {{"-h", "-d"}, with(host("scan"), [](Want& w) { w.enc = ""; })},
      {{"-h", "10.0.0.1", "-h", "bad"}, host("bad")},
      {{"-h", "bad", "-h"}, host("scan")},
  });
}

// Several of the refused texts are the ones the Host test expects to be kept as names, so the two
// tests should change together. The word "scan" must not pass as an address either.
TEST(ValidIpTest, OnlyAnAddressAsWrittenIsOne) {
  for (const char* address :
       {"10.0.0.3", "255.255.255.255", "0.0.0.0", "::1", "fe80::1:2", "::ffff:1.2.3.4"}) {
    EXPECT_TRUE(ValidIp(address)) << address;
  }
  for (const char* text : {"10.0.0.300", "192.168.001.2", "1.2.3", "myhost", "127.0.0.1:5000", "",
                           "fe80::1%eth0", "[::1]", "scan", "localhost"}) {
    EXPECT_FALSE(ValidIp(text)) << text;
  }
}

// The value is in seconds and the record in milliseconds, with a floor of 100: 0.05 gives 50 and
// is raised to 100, 1.5e1 gives 15000. A negative value, or one too small for a double such as
// 1e-400, ends at the floor instead of failing.
TEST_F(FormatTest, SlowMode) {
  auto timeOut = [](double ms) { return with(listen({"1"}), [=](Want& w) { w.timeOut = ms; }); };
  check({
      {{"-s", "0.05", "-l", "-p", "1"}, timeOut(100)},
      {{"-s", "2", "-l", "-p", "1"}, timeOut(2000)},
      {{"-l", "--slowmode", "1.5e1", "-p", "1"}, timeOut(15000)},
      {{"-l", "-s", "+.5", "-p", "1"}, timeOut(500)},
      {{"-l", "-s", "5.", "-p", "1"}, timeOut(5000)},
      {{"-l", "-s", "-3", "-p", "1"}, timeOut(100)},
      {{"-l", "-s", "1e-400", "-p", "1"}, timeOut(100)},
      // Without an element that is exactly -l the option reads nothing.
      {{"-s", "2", "-p", "1"}, with(Want(), [](Want& w) { w.port = {"1"}; })},
      {{"-s", "garbage"}, Want()},
      {{"--listen", "-s"}, with(Want(), [](Want& w) { w.action = "listen"; })},
  });
}

// Whichever of -e and -d comes last decides: a password followed by -d leaves Enc empty, and -d
// followed by -e gives "auto". An option after -e is not taken as the password, so "-e -t" stays
// "auto" and still sets Time.
TEST_F(FormatTest, Passwords) {
  auto enc = [](std::string value) { return with(Want(), [&](Want& w) { w.enc = value; }); };
  check({
      {{"-e"}, enc("auto")},
      {{"-e", "-t"}, with(enc("auto"), [](Want& w) { w.time = true; })},
      {{"--encrypt", kPassword}, enc(kPassword)},
      {{"-e", kPassword, "-d"}, with(enc(""), [](Want& w) { w.out = kYellowReset; })},
      {{"-d", "-e"}, enc("auto")},
      {{"--no-encryption"}, enc("")},
  });
}

// A bare -v means 1, and a number given to it counts as at least 3. Text that is no number reports
// an error, yet parsing goes on at level 3. 99999999999 fits 64 bits and is cut to INT_MAX, while
// 99999999999999999999 does not fit and is reported as out of range.
TEST_F(FormatTest, Verbosity) {
  // The red and the reset are the default output because a -v with a value leaves them even when
  // the value is good; cases without a value pass "" instead.
  auto level = [](int v, std::string err = "", std::string out = kRedReset) {
    return with(Want(), [&](Want& w) {
      w.verbose = v;
      w.err = err;
      w.out = out;
    });
  };
  check({
      {{"-v"}, level(1, "", "")},
      {{"-v", "-t"}, with(level(1, "", ""), [](Want& w) { w.time = true; })},
      {{"-v", "1"}, level(3)},
      {{"--verbose", "2"}, level(3)},
      {{"-v", "5"}, level(5)},
      {{"-v", "+7"}, level(7)},
      {{"-v", "x"}, level(3, "Error: \"x\" is not a decimal integer\n")},
      {{"-v", ""}, level(3, "Error: \"\" is not a decimal integer\n")},
      {{"-v", "2.5"}, level(3, "Error: \"2.5\" is not a decimal integer\n")},
      {{"-v", "99999999999"}, level(INT_MAX)},
      {{"-v", "99999999999999999999"},
       level(3, "Error: \"99999999999999999999\" is out of range\n")},
      {{"--debug"}, level(3, "", "")},
      {{"-v", "--debug"}, level(3, "", "")},
      {{"-v", "9", "-v"}, level(1)},
  });
}

// The level counts as it stands when -d is read: "-d --debug" writes no line although the level
// ends at 3, while "--debug -d" writes it.
TEST_F(FormatTest, NoEncryptionReportsOnlyFromLevelTwo) {
  check({{{"-d"},
          with(Want(),
               [](Want& w) {
                 w.enc = "";
                 w.out = kYellowReset;
               })},
         {{"-d", "--debug"}, with(Want(), [](Want& w) {
            w.enc = "";
            w.verbose = 3;
          })}});
  // Print switches the time prefix on even when it shows nothing.
  EXPECT_EQ(GetPrefix(), Prefix::kTimeOfDay);

  SetPrefix(Prefix::kNone);
  std::vector<std::string> args = withPath({"--debug", "-d"});
  auto captured = Capture([&] { (void)Format(args); });
  // The prefix holds the time of day, which differs between runs, so the line is compared without
  // it; a failure shows the raw text.
  EXPECT_EQ(StripTimePrefix(captured.err), "System: No encryption\n") << captured.err;
}

// The element after -u is the name whatever it looks like, so "-t" becomes the name and also
// switches Time on. --version wins over --help in either order, and --help replaces the listen
// action while the ports are still collected.
TEST_F(FormatTest, UsernameTimeAndAnswers) {
  auto name = [](std::string n) { return with(Want(), [&](Want& w) { w.username = n; }); };
  auto action = [](std::string a) { return with(Want(), [&](Want& w) { w.action = a; }); };
  check({
      {{"-u", "bob"}, name("bob")},
      {{"--username", "-t"}, with(name("-t"), [](Want& w) { w.time = true; })},
      {{"-u"}, name("anonymous")},
      {{"-u", ""}, name("anonymous")},
      {{"-u", "a", "-u", "b"}, name("b")},
      {{"--time"}, with(Want(), [](Want& w) { w.time = true; })},
      {{"--help"}, action("help")},
      {{"-l", "--help", "-p", "1"}, with(listen({"1"}), [](Want& w) { w.action = "help"; })},
      {{"--help", "--version"}, action("version")},
      {{"--version", "--help"}, action("version")},
      {{"-help"}, action("connect")},
  });
}

// Nothing after info is read, so a trailing "-p" or a password of the wrong length causes no
// fault. The final adjustments are skipped as well: 0.01 seconds stays 10 milliseconds instead of
// being raised to 100.
TEST_F(FormatTest, InfoReturnsAtOnce) {
  auto info = [](auto edit) {
    Want want;
    want.action = "info";
    // Empty rather than "anonymous": that default is not filled in when info ends the pass, though
    // a name given earlier is kept.
    want.username = "";
    edit(want);
    return want;
  };
  check({
      {{"info"}, info([](Want&) {})},
      {{"Info", "--help"}, info([](Want&) {})},
      {{"-nfo"}, info([](Want&) {})},
      {{"info", "-p"}, info([](Want&) {})},
      {{"-u", "bob", "info", "-e", "short"}, info([](Want& w) { w.username = "bob"; })},
      {{"-l", "-s", "0.01", "info"}, info([](Want& w) { w.timeOut = 10; })},
      {{"-l", "info", "--version"}, info([](Want&) {})},
  });
}

// The two options only record what they were given: the host judges the
// list, and neither writes anything while the arguments are read.
TEST_F(FormatTest, FingerprintAndAllowList) {
  struct Trust {
    std::vector<std::string> args;
    bool fingerprint;
    // Absent and empty differ: without the option this is nullopt, while a trailing --allow or an
    // empty value gives "".
    std::optional<std::string> allow;
    std::vector<std::string> port;
  };
  const std::vector<Trust> cases = {
      {{"-l", "-p", "1"}, false, std::nullopt, {"1"}},
      {{"--fingerprint", "-h", "::1", "-p", "1"}, true, std::nullopt, {"1"}},
      {{"x-fingerprint"}, true, std::nullopt, {}},
      {{"-fingerprint", "--Fingerprint", "--fingerprints"}, false, std::nullopt, {}},
      // The run of ports ends at the option, whose name holds a "-".
      {{"-l", "-p", "1", "2", "--allow", "10.0.0.0/8,fd00::/8"},
       false,
       "10.0.0.0/8,fd00::/8",
       {"1", "2"}},
      {{"--allow", "10.0.0.7", "--allow", "bad"}, false, "bad", {}},
      {{"--allow", "-l", "-p", "1"}, false, "-l", {"1"}},
      {{"-p", "1", "--allow"}, false, "", {"1"}},
      {{"--allow", ""}, false, "", {}},
      {{"-allow", "10.0.0.7"}, false, std::nullopt, {}},
  };
  for (const Trust& c : cases) {
    verbose = 0;
    std::vector<std::string> args = withPath(c.args);
    Input got;
    auto captured = Capture([&] { got = Format(args); });
    const std::string where = described(c.args);
    EXPECT_EQ(got.Fingerprint, c.fingerprint) << where;
    EXPECT_EQ(got.Allow, c.allow) << where;
    EXPECT_EQ(got.Port, c.port) << where;
    EXPECT_EQ(captured.err, "") << where;
    EXPECT_EQ(captured.out, "") << where;
  }
  // "--allow -l" also selects listening, as every value is read as an option.
  EXPECT_EQ(Format(withPath({"--allow", "-l", "-p", "1"})).Action, "listen");
}

// Both options only record what they were given; the log's value is read
// as an option in its own right, as every value is.
TEST_F(FormatTest, KeepOpenAndLog) {
  struct Kept {
    std::vector<std::string> args;
    // Can be switched on by another option's value: in "--log -k" the "-k" is recorded as the
    // log's name and then read as an option.
    bool keepOpen;
    std::optional<std::string> log;
    std::vector<std::string> port;
  };
  const std::vector<Kept> cases = {
      {{"-l", "-p", "1"}, false, std::nullopt, {"1"}},
      {{"-l", "-k", "-p", "1", "2"}, true, std::nullopt, {"1", "2"}},
      {{"--keep-open"}, true, std::nullopt, {}},
      {{"xk"}, true, std::nullopt, {}},
      {{"-keep-open", "--keep-opened", "-K"}, false, std::nullopt, {}},
      // The run of ports ends at the option, whose name holds a "-".
      {{"-l", "-p", "1", "2", "--log", "chat.log"}, false, "chat.log", {"1", "2"}},
      {{"--log", "a.log", "--log", "b.log"}, false, "b.log", {}},
      {{"--log", "-k"}, true, "-k", {}},
      {{"-p", "1", "--log"}, false, "", {"1"}},
      {{"-log", "chat.log"}, false, std::nullopt, {}},
  };
  for (const Kept& c : cases) {
    verbose = 0;
    std::vector<std::string> args = withPath(c.args);
    Input got;
    auto captured = Capture([&] { got = Format(args); });
    const std::string where = described(c.args);
    EXPECT_EQ(got.KeepOpen, c.keepOpen) << where;
    EXPECT_EQ(got.Log, c.log) << where;
    EXPECT_EQ(got.Port, c.port) << where;
    EXPECT_EQ(captured.err, "") << where;
    EXPECT_EQ(captured.out, "") << where;
  }
}

// Standard error must equal the one line exactly, so a second message would fail the case too.
// Asking for --help does not prevent a fault further on in the list.
TEST_F(FormatTest, FaultsEndTheProcessWithAnErrorLine) {
  struct Fault {
    std::vector<std::string> args;
    std::string text;
  };
  std::string shortPassword = kPassword.substr(1);
  // A port must fit a signed 32-bit integer: 2147483648 is one too many, while the Ports test
  // accepts 2147483647. In "-s -l" the -l makes -s read a value, and that value is the "-l"
  // itself. A number too large for a double, 1e400, is a fault, unlike the tiny 1e-400.
  std::vector<Fault> faults = {
      {{"-p"}, "port not defined"},
      {{"-l", "--port"}, "port not defined"},
      {{"-p", "abc"}, "post value invalid"},
      {{"-p", ""}, "post value invalid"},
      {{"-p", "1.5"}, "post value invalid"},
      {{"-p", "2147483648"}, "post value invalid"},
      {{"-p", "-2147483649"}, "post value invalid"},
      {{"-p", "--version"}, "post value invalid"},
      {{"-p", "info"}, "post value invalid"},
      {{"-l", "-s"}, "slowmode value not defined"},
      {{"-s", "-l"}, "slowmode value invalid"},
      {{"-l", "-s", ""}, "slowmode value invalid"},
      {{"-l", "-s", "abc"}, "slowmode value invalid"},
      {{"-l", "-s", "inf"}, "slowmode value invalid"},
      {{"-l", "-s", "nan"}, "slowmode value invalid"},
      {{"-l", "-s", "0x10"}, "slowmode value invalid"},
      {{"-l", "-s", "1e"}, "slowmode value invalid"},
      {{"-l", "-s", "."}, "slowmode value invalid"},
      {{"-l", "-s", " 1"}, "slowmode value invalid"},
      {{"-l", "-s", "1e400"}, "slowmode value invalid"},
      {{"-e", shortPassword}, "password has to be 32 characters"},
      {{"-e", kPassword + "x"}, "password has to be 32 characters"},
      {{"--help", "-e", ""}, "password has to be 32 characters"},
  };
  for (const Fault& fault : faults) {
    std::vector<std::string> args = withPath(fault.args);
    EXPECT_EXIT((void)Format(args), ::testing::ExitedWithCode(1),
                ::testing::Eq("Error: " + fault.text + "\n"))
        << fault.args.size() << " arguments, want " << fault.text;
  }
}

// The hint goes to standard error, but the status is 0, unlike the faults above.
TEST_F(FormatTest, PathAloneAsksForHelp) {
  EXPECT_EXIT((void)Format({"/usr/bin/velto"}), ::testing::ExitedWithCode(0),
              ::testing::Eq("Enter --help for help\n"));
}

// Argument memory laid out as the kernel does: one block, NUL-separated.
class ArgvBlock {
 public:
  // The sizes are summed before anything is allocated, since the stored pointers lead into the
  // block and it must never move. {"velto", "-e"} takes 6 + 3 = 9 bytes, each argument with its
  // NUL.
  explicit ArgvBlock(const std::vector<std::string>& args) {
    size_t size = 0;
    for (const std::string& arg : args) size += arg.size() + 1;
    block_ = std::make_unique<char[]>(size);
    char* at = block_.get();
    for (const std::string& arg : args) {
      std::memcpy(at, arg.c_str(), arg.size() + 1);
      pointers_.push_back(at);
      at += arg.size() + 1;
    }
    size_ = size;
    // The null entry that ends every argv; Argc leaves it out of the count.
    pointers_.push_back(nullptr);
  }
  int Argc() const { return static_cast<int>(pointers_.size()) - 1; }
  char** Argv() { return pointers_.data(); }
  // The length is passed because the block holds a NUL after each argument, and a plain C string
  // would end at the first one.
  std::string Bytes() const { return std::string(block_.get(), size_); }

 private:
  std::unique_ptr<char[]> block_;
  size_t size_ = 0;
  std::vector<char*> pointers_;
};

// Both passwords must go, although just the last one takes effect. The -e followed by -t has no
// password to hide, and the five characters given to -u stay, being a name.
TEST(HideSecretArgumentTest, OverwritesEveryPasswordInPlace) {
  std::string other = "ZYXWVUTSRQPONMLKJIHGFEDCBA987654";
  std::string hidden(32, 'x');
  std::vector<std::string> args = {
      "velto",     "-e",  "-t", "-e", kPassword, "-u", kPassword.substr(0, 5),
      "--encrypt", other, "-l", "-p", "1"};
  ArgvBlock block(args);
  Input input = Format(args);
  // Shows first that Format takes the second text as a password; without that the bytes expected
  // below would mean nothing.
  ASSERT_EQ(input.Enc, other);
  HideSecretArgument(block.Argc(), block.Argv());

  std::vector<std::string> want = args;
  want[4] = hidden;
  want[8] = hidden;
  std::string wantBytes;
  // A single character is appended, not the literal "\0", which as a C string is empty and would
  // add nothing.
  for (const std::string& arg : want) wantBytes += arg + '\0';
  EXPECT_EQ(block.Bytes(), wantBytes);
  EXPECT_EQ(block.Bytes().find(kPassword), std::string::npos);
}

// A password's text after -u is a name and stays. "xe" counts as -e, but its value is empty, and
// the last -e has just the null entry after it, which must not be followed.
TEST(HideSecretArgumentTest, LeavesEverythingElseAlone) {
  std::vector<std::string> args = {"velto", "-u", kPassword, "-e", "-d", "xe", "", "-e"};
  ArgvBlock block(args);
  std::string before = block.Bytes();
  HideSecretArgument(block.Argc(), block.Argv());
  EXPECT_EQ(block.Bytes(), before);
}

}  // namespace
}  // namespace velto::utils
