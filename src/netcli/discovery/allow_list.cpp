// A peer's address is compared in one form only: a dual-stack listener may
// name an IPv4 peer as ::ffff:a.b.c.d, and a list written in IPv4 must still
// hold it, while an IPv6 range must never take an IPv4 peer by accident.
#include "netcli/discovery/allow_list.h"

#include <algorithm>
#include <string>

#include "utils/escape.h"

namespace velto::netcli {

namespace {

// The first 12 bytes of every IPv4-mapped IPv6 address (::ffff:0:0/96).
constexpr unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
constexpr int kMappedPrefixBits = 96;

// A range inside ::ffff:0:0/96 as the IPv4 range it stands for.
Range asIpv4(Range range) {
  if (range.size != 16 || range.prefix < kMappedPrefixBits ||
      !std::equal(std::begin(kMappedPrefix), std::end(kMappedPrefix), range.bytes.begin())) {
    return range;
  }
  Range v4;
  std::copy(range.bytes.begin() + 12, range.bytes.end(), v4.bytes.begin());
  v4.size = 4;
  v4.prefix = range.prefix - kMappedPrefixBits;
  return v4;
}

// An entry of the list: a CIDR range, or an address alone as the range of
// just itself. Only an IPv6 address holds a colon.
utils::Result<Range> parseEntry(std::string_view entry) {
  if (entry.find('/') != std::string_view::npos) return ParseCidr(entry);
  std::string cidr(entry);
  cidr += entry.find(':') != std::string_view::npos ? "/128" : "/32";
  return ParseCidr(cidr);
}

}  // namespace

utils::Result<AllowList> AllowList::Parse(std::string_view list) {
  const std::string invalid = "allow list invalid: ";
  if (list.empty()) return {{}, utils::Error(invalid + "no address or range given")};
  AllowList allow;
  allow.everyone_ = false;
  while (true) {
    size_t comma = list.find(',');
    std::string_view entry = list.substr(0, comma);
    auto [range, err] = parseEntry(entry);
    if (err) {
      return {{},
              utils::Error(invalid + "\"" + utils::CaretEscapeLine(entry) +
                           "\" is not an address or CIDR range")};
    }
    allow.ranges_.push_back(asIpv4(range));
    if (comma == std::string_view::npos) return {allow, {}};
    list.remove_prefix(comma + 1);
  }
}

bool AllowList::Allows(std::string_view address) const {
  if (everyone_) return true;
  // A peer is one address, never a range.
  if (address.find('/') != std::string_view::npos) return false;
  auto parsed = parseEntry(address);
  if (parsed.err) return false;
  const Range peer = asIpv4(parsed.value);
  return std::any_of(ranges_.begin(), ranges_.end(), [&](const Range& range) {
    return range.size == peer.size && Contains(range, peer.bytes);
  });
}

}  // namespace velto::netcli
