// The host's allow list over any list text. Parse accepts a text exactly
// when every comma-separated entry is an IPv4 or IPv6 address, or one with
// "/" and a prefix of at most three digits, without a leading zero, no longer
// than the address; an accepted list serves the address of each of its
// entries (an IPv4 one also in its IPv4-mapped IPv6 form), and a refused one
// names the fault after "allow list invalid: ". The one exception: an
// IPv4-mapped peer counts as IPv4, so an IPv6 range wider than the mapped
// block (::ffff:0:0/96) does not serve the mapped addresses it holds. A list
// of both whole families serves exactly the texts that are an address.
#include <arpa/inet.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "netcli/discovery/allow_list.h"
#include "support.h"

namespace {

using velto::fuzz::Shown;
using velto::netcli::AllowList;

// The family's address length in bits when `text` is an address of it, else 0.
int addressBits(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return 0;
  std::string address(text);
  unsigned char bytes[16];
  if (inet_pton(AF_INET, address.c_str(), bytes) == 1) return 32;
  if (inet_pton(AF_INET6, address.c_str(), bytes) == 1) return 128;
  return 0;
}

// Written apart from the parser, to judge it.
bool validEntry(std::string_view entry) {
  size_t slash = entry.find('/');
  int bits = addressBits(entry.substr(0, slash));
  if (bits == 0) return false;
  if (slash == std::string_view::npos) return true;
  std::string_view digits = entry.substr(slash + 1);
  if (digits.empty() || digits.size() > 3) return false;
  if (digits.size() > 1 && digits[0] == '0') return false;  // no leading zero
  int prefix = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    prefix = prefix * 10 + (c - '0');
  }
  return prefix <= bits;
}

// Whether `entry` is an IPv4-mapped address with a prefix under 96 bits.
bool widerThanMapped(std::string_view entry) {
  size_t slash = entry.find('/');
  if (slash == std::string_view::npos || addressBits(entry.substr(0, slash)) != 128) return false;
  std::string address(entry.substr(0, slash));
  unsigned char bytes[16];
  inet_pton(AF_INET6, address.c_str(), bytes);
  const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  return std::equal(mapped, mapped + 12, bytes) &&
         std::stoi(std::string(entry.substr(slash + 1))) < 96;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view list = velto::fuzz::TextOf(data, size);
  std::vector<std::string_view> entries = velto::fuzz::SplitOn(list, ',');
  bool valid = !list.empty();
  for (std::string_view entry : entries) valid = valid && validEntry(entry);

  auto [allow, err] = AllowList::Parse(list);
  FUZZ_CHECK(!err == valid, (err ? "refused " : "accepted ") + Shown(list));
  if (err) {
    FUZZ_CHECK(err.Message().starts_with("allow list invalid: "), "the error " + err.Message());
  } else {
    for (std::string_view entry : entries) {
      if (widerThanMapped(entry)) continue;
      std::string address(entry.substr(0, entry.find('/')));
      FUZZ_CHECK(allow.Allows(address), Shown(list) + " refused its own " + Shown(address));
      if (addressBits(address) == 32) {
        FUZZ_CHECK(allow.Allows("::ffff:" + address),
                   Shown(list) + " refused the mapped form of " + Shown(address));
      }
    }
  }

  auto [everything, everythingErr] = AllowList::Parse("0.0.0.0/0,::/0");
  FUZZ_CHECK(!everythingErr, "the whole of both families refused");
  FUZZ_CHECK(everything.Allows(list) == (addressBits(list) != 0),
             "a list of every address judged " + Shown(list) + " wrongly");
  FUZZ_CHECK(AllowList().Allows(list), "no list refused " + Shown(list));
  return 0;
}
