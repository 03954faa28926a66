// `velto info` inside network namespaces whose interface addresses the test
// chose, so that the figures are known in advance.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "harness.h"
#include "netns.h"

namespace velto::testing {
namespace {

std::string report(const std::string& address, const std::string& mask, int hosts) {
  return "Private IP: \t\t" + address + "\nSubnetmask: \t\t" + mask + "\nNumber of hosts: \t" +
         std::to_string(hosts) + "\n";
}

struct Outcome {
  std::string err;
  std::optional<int> status;
};

Outcome info(const std::string& ns) {
  Process velto(TestBed::In(ns, VeltoArgs({"info"})));
  velto.CloseStdin();
  Outcome outcome;
  outcome.status = velto.Wait(20s);
  outcome.err = velto.Err();
  return outcome;
}

TEST(InfoModeTest, ReportsTheSecondAddressOfTheNamespace) {
  TestBed bed;
  VELTO_REQUIRE_BED(bed);
  Outcome outcome = info(bed.Client());
  EXPECT_EQ(outcome.status, 0);
  // The partial octet's line comes first, on its own.
  EXPECT_EQ(outcome.err, "224\n" + report("10.200.7.1", "255.255.255.224", 31));
}

TEST(InfoModeTest, TakesIPv4BeforeIPv6InInterfaceOrder) {
  TestBed bed;
  VELTO_REQUIRE_BED(bed);
  std::string ns = bed.AddLone(true);
  // Interface 20 gets its IPv4 address before interface 10 does; interface
  // 10 holds an IPv6 address as well, and lo (interface 1) holds ::1.
  ASSERT_TRUE(bed.RunAll({{"ip", "-n", ns, "link", "add", "late", "index", "20", "type", "veth",
                           "peer", "name", "early", "index", "10"},
                          {"ip", "-n", ns, "addr", "add", "10.200.8.1/24", "dev", "late"},
                          {"ip", "-n", ns, "addr", "add", "fd00:7::1/120", "dev", "early"},
                          {"ip", "-n", ns, "addr", "add", "10.200.9.1/25", "dev", "early"},
                          {"ip", "-n", ns, "link", "set", "early", "up"},
                          {"ip", "-n", ns, "link", "set", "late", "up"}}))
      << bed.Problem();

  // The system's own listing agrees on what comes second.
  Process listing({"ip", "-n", ns, "-o", "addr", "show"});
  ASSERT_EQ(listing.Wait(), 0);
  std::istringstream lines(listing.Out());
  std::string line, second;
  for (int inet = 0; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string index, name, family, address;
    fields >> index >> name >> family >> address;
    if (family == "inet" && ++inet == 2) second = address;
  }
  EXPECT_EQ(second, "10.200.9.1/25");

  Outcome outcome = info(ns);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "128\n" + report("10.200.9.1", "255.255.255.128", 127));
}

TEST(InfoModeTest, AnIPv6EntryGivesAMaskOfSixteenOctets) {
  TestBed bed;
  VELTO_REQUIRE_BED(bed);
  // Loopback only: 127.0.0.1/8 first, then ::1/128.
  Outcome outcome = info(bed.AddLone(true));
  ASSERT_TRUE(bed.Ok()) << bed.Problem();
  std::string mask = "255";
  for (int i = 1; i < 16; ++i) mask += ".255";
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, report("::1", mask, 1));
}

TEST(InfoModeTest, EndsWithAnErrorWithoutASecondAddress) {
  TestBed bed;
  VELTO_REQUIRE_BED(bed);
  // A loopback interface that is down holds no address at all.
  Outcome outcome = info(bed.AddLone(false));
  ASSERT_TRUE(bed.Ok()) << bed.Problem();
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "Error: no network interface address besides the loopback's\n");
}

TEST(InfoModeTest, RefusesARangeTooLargeToList) {
  TestBed bed;
  VELTO_REQUIRE_BED(bed);
  std::string ns = bed.AddLone(true);
  ASSERT_TRUE(
      bed.RunAll({{"ip", "-n", ns, "link", "add", "a0", "type", "veth", "peer", "name", "b0"},
                  {"ip", "-n", ns, "addr", "add", "10.9.7.1/8", "dev", "a0"}}))
      << bed.Problem();
  Outcome outcome = info(ns);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "Error: range 10.9.7.1/8 is too large: more than 65536 addresses\n");
}

}  // namespace
}  // namespace velto::testing
