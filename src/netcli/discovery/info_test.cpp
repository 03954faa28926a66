#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "netcli/discovery/info.h"

namespace velto::netcli {
namespace {

std::string repeatJoined(const std::string& octet, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += (i == 0 ? "" : ".") + octet;
  return out;
}

struct CalcCase {
  std::string cidr;
  std::string address;
  std::string mask;
  std::string logged;  // the partial octet's own log line, if any
};

TEST(CalcAddrTest, CutsAddressAndBuildsDottedMask) {
  const std::string ff8 = repeatJoined("255", 8);
  const std::string ff15 = repeatJoined("255", 15);
  const std::vector<CalcCase> cases = {
      {"192.168.1.7/24", "192.168.1.7", "255.255.255.0", ""},
      {"10.1.2.3/16", "10.1.2.3", "255.255.0.0", ""},
      {"10.0.0.130/25", "10.0.0.130", "255.255.255.128", "128\n"},
      {"10.0.0.0/23", "10.0.0.0", "255.255.254.0", "254\n"},
      {"10.200.7.1/27", "10.200.7.1", "255.255.255.224", "224\n"},
      {"10.0.0.6/31", "10.0.0.6", "255.255.255.254", "254\n"},
      {"10.0.0.5/32", "10.0.0.5", "255.255.255.255", ""},
      {"10.0.0.5/1", "10.0.0.5", "128.0.0.0", "128\n"},
      {"10.0.0.5/0", "10.0.0.5", "0.0.0.0", ""},
      // An IPv6 entry: one octet per eight bits, never cut back to four.
      {"fd00::1/64", "fd00::1", ff8, ""},
      {"fd00::1/121", "fd00::1", ff15 + ".128", "128\n"},
      {"::1/128", "::1", repeatJoined("255", 16), ""},
  };
  for (const CalcCase& c : cases) {
    ::testing::internal::CaptureStderr();
    auto [address, mask] = CalcAddr(c.cidr);
    std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(address, c.address) << c.cidr;
    EXPECT_EQ(mask, c.mask) << c.cidr;
    EXPECT_EQ(logged, c.logged) << c.cidr;
  }
}

TEST(CalcAddrDeathTest, UnreadablePrefixLengthEndsTheProcess) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  struct Case {
    std::string cidr;
    std::string error;  // the whole of standard error
  };
  const std::vector<Case> cases = {
      // The mask text is every tail after a "/", joined: "24/5" and "5".
      {"10.0.0.1/24/5", "Error: invalid prefix length \"24/55\": not a decimal number\n"},
      {"10.0.0.1", "Error: invalid prefix length \"\": not a decimal number\n"},
      {"10.0.0.1/99999999999", "Error: invalid prefix length \"99999999999\": out of range\n"},
      // Longer than any family's addresses: refused before a mask of a
      // hundred million octets is built.
      {"10.0.0.1/800000000", "Error: invalid prefix length \"800000000\": longer than 128 bits\n"},
      {"10.0.0.1/2147483647",
       "Error: invalid prefix length \"2147483647\": longer than 128 bits\n"},
      {"fd00::1/129", "Error: invalid prefix length \"129\": longer than 128 bits\n"},
      {"10.0.0.1/\x1b[2J", "Error: invalid prefix length \"^[[2J\": not a decimal number\n"},
      // A NUL byte would cut the text wherever it is read as a C string.
      {std::string("10.0.0.1\0junk/24", 16),
       "Error: invalid subnet \"10.0.0.1^@junk/24\": holds a NUL byte\n"},
      {std::string("10.0.0.1/2\0", 11) + "4",
       "Error: invalid subnet \"10.0.0.1/2^@4\": holds a NUL byte\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(CalcAddr(c.cidr), ::testing::ExitedWithCode(1),
                ::testing::Matcher<const std::string&>(c.error))
        << c.error;
  }
}

// Whether every address is above the one before it, byte by byte.
bool ascending(const std::vector<std::string>& hosts) {
  std::array<unsigned char, 16> previous{};
  for (size_t i = 0; i < hosts.size(); ++i) {
    std::array<unsigned char, 16> bytes{};
    int family = hosts[i].find(':') == std::string::npos ? AF_INET : AF_INET6;
    if (inet_pton(family, hosts[i].c_str(), bytes.data()) != 1) return false;
    if (i > 0 && bytes <= previous) return false;
    previous = bytes;
  }
  return true;
}

struct HostsCase {
  std::string cidr;
  size_t count;
  std::string first;
  std::string last;
  std::vector<std::string> absent;  // addresses of the range that are left out
};

TEST(GetHostsTest, ListsTheRangeWithoutTextsEndingIn255OrDotZero) {
  const std::vector<HostsCase> cases = {
      {"192.168.1.7/24", 254, "192.168.1.1", "192.168.1.254", {"192.168.1.0", "192.168.1.255"}},
      {"10.1.2.3/16", 65024, "10.1.0.1", "10.1.255.254", {"10.1.7.0", "10.1.7.255"}},
      // The broadcast address of a /25 does not end in 255, so it stays.
      {"10.0.0.130/25", 127, "10.0.0.128", "10.0.0.254", {"10.0.0.255"}},
      {"10.0.0.1/23", 508, "10.0.0.1", "10.0.1.254", {"10.0.0.255", "10.0.1.0"}},
      {"10.200.7.9/27", 31, "10.200.7.1", "10.200.7.31", {"10.200.7.0"}},
      {"10.0.0.6/31", 2, "10.0.0.6", "10.0.0.7", {}},
      {"10.0.0.1/31", 1, "10.0.0.1", "10.0.0.1", {"10.0.0.0"}},
      {"10.0.0.5/32", 1, "10.0.0.5", "10.0.0.5", {}},
      {"255.255.255.254/31", 1, "255.255.255.254", "255.255.255.254", {"255.255.255.255"}},
      // 65536 addresses; 255, 1255 ... f255 end in "255".
      {"fd00::/112", 65520, "fd00::", "fd00::ffff", {"fd00::255", "fd00::a255"}},
      {"fd00::7/128", 1, "fd00::7", "fd00::7", {}},
  };
  for (const HostsCase& c : cases) {
    auto [hosts, err] = GetHosts(c.cidr);
    ASSERT_FALSE(err) << c.cidr << ": " << err.Message();
    ASSERT_EQ(hosts.size(), c.count) << c.cidr;
    EXPECT_EQ(hosts.front(), c.first) << c.cidr;
    EXPECT_EQ(hosts.back(), c.last) << c.cidr;
    EXPECT_TRUE(ascending(hosts)) << c.cidr;
    for (const std::string& gone : c.absent) {
      EXPECT_EQ(std::find(hosts.begin(), hosts.end(), gone), hosts.end()) << c.cidr << " " << gone;
    }
  }
  auto [lone, err] = GetHosts("10.0.0.255/32");
  EXPECT_FALSE(err);
  EXPECT_TRUE(lone.empty());
}

TEST(GetHostsTest, RefusesRangesOfMoreThan65536Addresses) {
  for (std::string cidr :
       {"0.0.0.0/0", "10.0.0.1/8", "10.0.0.1/15", "fd00::1/64", "fd00::1/111", "::/0"}) {
    auto [hosts, err] = GetHosts(cidr);
    EXPECT_TRUE(hosts.empty()) << cidr;
    EXPECT_EQ(err.Message(), "range " + cidr + " is too large: more than 65536 addresses");
  }
}

TEST(GetHostsTest, RejectsTextsThatAreNotCidr) {
  for (std::string cidr :
       {"10.0.0.1", "10.0.0.1/", "10.0.0.1/33", "10.0.0.1/-1", "10.0.0.1/+8", "10.0.0.1/24/5",
        "10.0.0/24", "host/24", "fd00::1/129", "fe80::1%lo/64", ""}) {
    auto [hosts, err] = GetHosts(cidr);
    EXPECT_TRUE(hosts.empty()) << cidr;
    EXPECT_EQ(err.Message(), "invalid CIDR address: " + cidr);
  }
}

TEST(GetHostsTest, RejectsTextsWithANulByte) {
  struct Case {
    std::string cidr;
    std::string shown;  // the text as the error shows it
  };
  const std::vector<Case> cases = {
      {std::string("10.0.0.1\0junk/24", 16), "10.0.0.1^@junk/24"},
      {std::string("10.0.0.1\0/24", 12), "10.0.0.1^@/24"},
      {std::string("10.0.0.1/2\0", 11) + "4", "10.0.0.1/2^@4"},
      {std::string("\0", 1) + "10.0.0.1/24", "^@10.0.0.1/24"},
      {std::string("fd00::1\0/120", 12), "fd00::1^@/120"},
  };
  for (const Case& c : cases) {
    auto [hosts, err] = GetHosts(c.cidr);
    EXPECT_TRUE(hosts.empty()) << c.shown;
    EXPECT_EQ(err.Message(), "invalid CIDR address: " + c.shown);
  }
}

}  // namespace
}  // namespace velto::netcli
