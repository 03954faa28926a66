#include "netcli/discovery/allow_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velto::netcli {
namespace {

// A list, and which peer addresses it serves and which it turns away.
struct ListCase {
  std::string list;
  std::vector<std::string> served;
  std::vector<std::string> refused;
};

TEST(AllowListTest, ServesExactlyThePeersInItsRanges) {
  const std::vector<ListCase> cases = {
      {"10.0.0.7", {"10.0.0.7"}, {"10.0.0.6", "10.0.0.8", "::ffff:10.0.0.8", "::a00:7"}},
      {"192.168.1.0/24,fd00::/8,10.0.0.7",
       {"192.168.1.0", "192.168.1.255", "fd12:3456::1", "fdff:ffff::", "10.0.0.7"},
       {"192.168.2.1", "192.168.0.255", "fe00::1", "fc00::1", "10.0.0.8"}},
      // Host bits in an entry are ignored, as the mask decides.
      {"10.1.2.3/8", {"10.0.0.0", "10.255.255.255"}, {"11.0.0.0", "9.255.255.255"}},
      {"127.0.0.2/32", {"127.0.0.2"}, {"127.0.0.1", "127.0.0.3", "::1"}},
      {"0.0.0.0/0", {"1.2.3.4", "255.255.255.255", "::ffff:8.8.8.8"}, {"::1", "2001:db8::1"}},
      {"::/0", {"::1", "2001:db8::1", "fe80::1"}, {"127.0.0.1", "::ffff:127.0.0.1"}},
      {"::1", {"::1", "0:0:0:0:0:0:0:1"}, {"::2", "127.0.0.1", "::"}},
      {"2001:db8:abcd::/48", {"2001:db8:abcd:ffff::1", "2001:db8:abcd::"}, {"2001:db8:abce::1"}},
      {"2001:db8::/127", {"2001:db8::", "2001:db8::1"}, {"2001:db8::2"}},
      // A zero that does not lead the length is a digit like any other.
      {"10.0.0.0/10,fd00::/120", {"10.63.255.255", "fd00::ff"}, {"10.64.0.0", "fd00::100"}},
      // An IPv4-mapped peer is matched as the IPv4 address it carries.
      {"127.0.0.1", {"127.0.0.1", "::ffff:127.0.0.1", "::FFFF:7f00:1"}, {"::127.0.0.1"}},
      // A mapped entry stands for IPv4 too; one wider than the mapped block
      // stays an IPv6 range that no IPv4 peer falls in.
      {"::ffff:10.0.0.0/104", {"10.1.2.3", "::ffff:10.1.2.3"}, {"11.0.0.0", "::a01:203"}},
      {"::ffff:0:0/95", {"::fffe:0:1"}, {"10.0.0.1", "::ffff:10.0.0.1"}},
      // Only an address is a peer: no range, port, zone or name.
      {"10.0.0.0/8",
       {"10.0.0.1"},
       {"10.0.0.0/8", "10.0.0.1:5000", "", "localhost", "10.0.0.1 ", std::string("10.0.0.1\0", 9)}},
  };
  for (const ListCase& c : cases) {
    auto [allow, err] = AllowList::Parse(c.list);
    ASSERT_FALSE(err) << c.list << ": " << err.Message();
    for (const std::string& peer : c.served)
      EXPECT_TRUE(allow.Allows(peer)) << c.list << " " << peer;
    for (const std::string& peer : c.refused) {
      EXPECT_FALSE(allow.Allows(peer)) << c.list << " " << peer;
    }
  }
}

TEST(AllowListTest, WithoutAListEveryPeerIsServed) {
  AllowList everyone;
  for (std::string peer : {"127.0.0.1", "::1", "::ffff:10.0.0.1", "203.0.113.9"}) {
    EXPECT_TRUE(everyone.Allows(peer)) << peer;
  }
}

TEST(AllowListTest, NamesTheFirstEntryThatIsNoAddressOrRange) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "no address or range given"},
      {",", "\"\" is not an address or CIDR range"},
      {"10.0.0.1,", "\"\" is not an address or CIDR range"},
      {",10.0.0.1", "\"\" is not an address or CIDR range"},
      {"10.0.0.1,,10.0.0.2", "\"\" is not an address or CIDR range"},
      {"10.0.0.1, 10.0.0.2", "\" 10.0.0.2\" is not an address or CIDR range"},
      {"10.0.0.0/33", "\"10.0.0.0/33\" is not an address or CIDR range"},
      {"fd00::/129", "\"fd00::/129\" is not an address or CIDR range"},
      {"10.0.0.0/", "\"10.0.0.0/\" is not an address or CIDR range"},
      {"10.0.0.0/-1", "\"10.0.0.0/-1\" is not an address or CIDR range"},
      // A length with a leading zero, as an address octet with one.
      {"10.0.0.0/08", "\"10.0.0.0/08\" is not an address or CIDR range"},
      {"10.0.0.0/032", "\"10.0.0.0/032\" is not an address or CIDR range"},
      {"0.0.0.0/00", "\"0.0.0.0/00\" is not an address or CIDR range"},
      {"fd00::/008", "\"fd00::/008\" is not an address or CIDR range"},
      {"10.0.0.0/8/8", "\"10.0.0.0/8/8\" is not an address or CIDR range"},
      {"/8", "\"/8\" is not an address or CIDR range"},
      {"10.0.0", "\"10.0.0\" is not an address or CIDR range"},
      {"10.0.0.01", "\"10.0.0.01\" is not an address or CIDR range"},
      {"256.0.0.1", "\"256.0.0.1\" is not an address or CIDR range"},
      {"fe80::1%lo", "\"fe80::1%lo\" is not an address or CIDR range"},
      {"[::1]", "\"[::1]\" is not an address or CIDR range"},
      {"localhost", "\"localhost\" is not an address or CIDR range"},
      {"10.0.0.1:22", "\"10.0.0.1:22\" is not an address or CIDR range"},
      {"-l", "\"-l\" is not an address or CIDR range"},
      {"10.0.0.1,bad,worse", "\"bad\" is not an address or CIDR range"},
      {std::string("10.0.0.1\0", 9), "\"10.0.0.1^@\" is not an address or CIDR range"},
      {"10.0.0.\x1b[2J", "\"10.0.0.^[[2J\" is not an address or CIDR range"},
  };
  for (const auto& [list, reason] : cases) {
    auto [allow, err] = AllowList::Parse(list);
    ASSERT_TRUE(err) << list;
    EXPECT_EQ(err.Message(), "allow list invalid: " + reason) << list;
  }
}

}  // namespace
}  // namespace velto::netcli
