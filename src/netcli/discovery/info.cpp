// Ranges are bounded before they are listed: a subnet text may come from a
// machine with a short prefix, or from anywhere at all.
#include "netcli/discovery/info.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>

#include "utils/escape.h"
#include "utils/log.h"
#include "utils/text.h"

namespace velto::netcli {

namespace {

// A range with more host bits than this (more than 65536 addresses) is
// refused: listing it would take minutes and, for the scan, start that many
// probes. The whole IPv4 space (prefix 0) would also wrap around while listed.
constexpr int kMaxRangeBits = 16;

// The longest prefix any address family has (IPv6). A longer one is no
// subnet, and each of its eight bits would cost the mask an octet.
constexpr int kMaxPrefixLength = 128;

struct Entry {
  std::string address;
  int prefix;
};

int prefixLength(const unsigned char* mask, size_t size) {
  int bits = 0;
  for (size_t i = 0; i < size; ++i) bits += std::popcount(mask[i]);
  return bits;
}

// One family's entries of the interface list, in the list's own order
// (interface by interface, in interface-index order).
void collect(const ifaddrs* list, int family, std::vector<Entry>& into) {
  for (const ifaddrs* item = list; item != nullptr; item = item->ifa_next) {
    if (item->ifa_addr == nullptr || item->ifa_addr->sa_family != family) continue;
    char text[INET6_ADDRSTRLEN] = {};
    int prefix = 0;
    if (family == AF_INET) {
      const auto* address = reinterpret_cast<const sockaddr_in*>(item->ifa_addr);
      inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
      if (item->ifa_netmask != nullptr) {
        const auto* mask = reinterpret_cast<const sockaddr_in*>(item->ifa_netmask);
        prefix = prefixLength(reinterpret_cast<const unsigned char*>(&mask->sin_addr), 4);
      }
    } else {
      const auto* address = reinterpret_cast<const sockaddr_in6*>(item->ifa_addr);
      inet_ntop(AF_INET6, &address->sin6_addr, text, sizeof text);
      if (item->ifa_netmask != nullptr) {
        const auto* mask = reinterpret_cast<const sockaddr_in6*>(item->ifa_netmask);
        prefix = prefixLength(mask->sin6_addr.s6_addr, 16);
      }
    }
    into.push_back({text, prefix});
  }
}

// Frees the interface list on every path.
struct InterfaceList {
  ifaddrs* head = nullptr;
  InterfaceList() {
    if (getifaddrs(&head) != 0) head = nullptr;
  }
  ~InterfaceList() {
    if (head != nullptr) freeifaddrs(head);
  }
  InterfaceList(const InterfaceList&) = delete;
  InterfaceList& operator=(const InterfaceList&) = delete;
};

// The byte at `index` of the mask that a prefix of `prefix` bits makes.
unsigned char maskByte(int prefix, size_t index) {
  int bits = prefix - static_cast<int>(index) * 8;
  if (bits >= 8) return 0xFF;
  if (bits <= 0) return 0;
  return static_cast<unsigned char>(0xFF << (8 - bits));
}

// Adds one to the address in place, carrying from the last byte towards the first.
void incrementIP(unsigned char* bytes, size_t size) {
  for (size_t i = size; i-- > 0;) {
    ++bytes[i];
    if (bytes[i] != 0) return;
  }
}

}  // namespace

utils::Result<Range> ParseCidr(std::string_view cidr) {
  utils::Error invalid("invalid CIDR address: " + utils::CaretEscape(cidr));
  // The address parser reads up to a NUL byte: "10.0.0.1\0junk" would pass
  // for 10.0.0.1.
  if (cidr.find('\0') != std::string_view::npos) return {{}, invalid};
  size_t slash = cidr.find('/');
  if (slash == std::string_view::npos) return {{}, invalid};
  std::string address(cidr.substr(0, slash));
  std::string_view digits = cidr.substr(slash + 1);

  Range range;
  if (inet_pton(AF_INET, address.c_str(), range.bytes.data()) == 1) {
    range.size = 4;
  } else if (inet_pton(AF_INET6, address.c_str(), range.bytes.data()) == 1) {
    range.size = 16;
  } else {
    return {{}, invalid};
  }
  // A leading zero is refused here as it is in the address: "/08" is no
  // length anyone writes on purpose.
  bool allDigits = !digits.empty() && digits.size() <= 3 &&
                   digits.find_first_not_of("0123456789") == std::string_view::npos &&
                   (digits[0] != '0' || digits.size() == 1);
  if (!allDigits) return {{}, invalid};
  std::from_chars(digits.data(), digits.data() + digits.size(), range.prefix);
  if (range.prefix > static_cast<int>(range.size * 8)) return {{}, invalid};
  return {range, {}};
}

bool Contains(const Range& range, const std::array<unsigned char, 16>& address) {
  for (size_t i = 0; i < range.size; ++i) {
    unsigned char mask = maskByte(range.prefix, i);
    if ((address[i] & mask) != (range.bytes[i] & mask)) return false;
  }
  return true;
}

std::string Subnet() {
  std::vector<Entry> entries;
  {
    InterfaceList list;
    collect(list.head, AF_INET, entries);
    collect(list.head, AF_INET6, entries);
  }
  if (entries.size() < 2) {
    utils::Err(utils::Error("no network interface address besides the loopback's"), true);
  }
  return entries[1].address + "/" + std::to_string(entries[1].prefix);
}

std::pair<std::string, std::string> CalcAddr(std::string_view cidr) {
  // No interface has a NUL in its address; a text with one is not what it
  // seems to be wherever a C string takes it.
  if (cidr.find('\0') != std::string_view::npos) {
    utils::Err(
        utils::Error("invalid subnet \"" + utils::CaretEscape(cidr) + "\": holds a NUL byte"),
        true);
  }
  std::string maskText = utils::FilterChar(cidr, "/", false);
  int maskN = 0;
  // A signed decimal reading: an explicit "+" is allowed as well as "-".
  const char* begin = maskText.data();
  const char* end = begin + maskText.size();
  if (maskText.size() > 1 && maskText[0] == '+' && maskText[1] != '-') ++begin;
  auto [stop, code] = std::from_chars(begin, end, maskN);
  const std::string quoted = "invalid prefix length \"" + utils::CaretEscape(maskText) + "\": ";
  utils::Error err;
  if (maskText.empty() || code == std::errc::invalid_argument || stop != end) {
    err = utils::Error(quoted + "not a decimal number");
  } else if (code == std::errc::result_out_of_range) {
    err = utils::Error(quoted + "out of range");
  } else if (maskN > kMaxPrefixLength) {
    err = utils::Error(quoted + "longer than " + std::to_string(kMaxPrefixLength) + " bits");
  }
  utils::Err(err, true);

  // Rounded down, also for a negative length.
  int full = maskN / 8;
  if (maskN % 8 < 0) --full;
  std::vector<std::string> octets(static_cast<size_t>(std::max(full, 0)), "255");
  int rest = maskN - 8 * full;
  if (rest != 0) {
    int partial = (0xFF << (8 - rest)) & 0xFF;
    utils::Println({partial});
    octets.push_back(std::to_string(partial));
  }
  while (octets.size() < 4) octets.emplace_back("0");

  std::string mask;
  for (const std::string& octet : octets) {
    if (!mask.empty()) mask += '.';
    mask += octet;
  }
  return {utils::FilterChar(cidr, "/", true), mask};
}

utils::Result<std::vector<std::string>> GetHosts(std::string_view cidr) {
  auto [range, err] = ParseCidr(cidr);
  if (err) return {{}, err};
  if (static_cast<int>(range.size * 8) - range.prefix > kMaxRangeBits) {
    return {{},
            utils::Error("range " + std::string(cidr) + " is too large: more than " +
                         std::to_string(1 << kMaxRangeBits) + " addresses")};
  }

  // From the network address: every host bit zero.
  std::array<unsigned char, 16> current{};
  for (size_t i = 0; i < range.size; ++i) current[i] = range.bytes[i] & maskByte(range.prefix, i);

  std::vector<std::string> hosts;
  int family = range.size == 4 ? AF_INET : AF_INET6;
  while (Contains(range, current)) {
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(family, current.data(), text, sizeof text);
    std::string_view shown = text;
    if (!shown.ends_with("255") && !shown.ends_with(".0")) hosts.emplace_back(shown);
    incrementIP(current.data(), range.size);
  }
  return {hosts, {}};
}

InfoFigures Info() {
  auto [address, mask] = CalcAddr(Subnet());
  auto [hosts, err] = GetHosts(Subnet());
  if (err) utils::Err(err, true);
  return {address, mask, std::to_string(hosts.size())};
}

}  // namespace velto::netcli
