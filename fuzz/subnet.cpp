// The subnet helpers, over any subnet text. GetHosts refuses any text with
// a NUL byte and never lists more than 65536 addresses; what it lists lies
// in the range, ascending, without the texts ending in "255" or ".0".
// CalcAddr ends the process (status 1) on a NUL byte, and otherwise either
// ends it or returns the text before "/" and a mask of 4 to 16 octets (all
// ones, then at most one partial octet, then zeros), never a mask whose size
// the text alone decides.
#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "netcli/discovery/info.h"
#include "support.h"

namespace {

using velto::fuzz::ExitStatusOf;
using velto::fuzz::Shown;

constexpr size_t kMaxHosts = 65536;

struct Range {
  int family = AF_INET;
  std::array<uint8_t, 16> bytes{};
  size_t size = 4;
  int prefix = 0;
};

// The range as the C library reads the text before "/" and a plain
// decimal after it; only called on texts that GetHosts accepted.
bool rangeOf(std::string_view cidr, Range& range) {
  size_t slash = cidr.find('/');
  if (slash == std::string_view::npos) return false;
  std::string address(cidr.substr(0, slash));
  std::string_view digits = cidr.substr(slash + 1);
  if (inet_pton(AF_INET, address.c_str(), range.bytes.data()) == 1) {
    range = {AF_INET, range.bytes, 4, 0};
  } else if (inet_pton(AF_INET6, address.c_str(), range.bytes.data()) == 1) {
    range = {AF_INET6, range.bytes, 16, 0};
  } else {
    return false;
  }
  auto [end, code] = std::from_chars(digits.data(), digits.data() + digits.size(), range.prefix);
  return code == std::errc() && end == digits.data() + digits.size() && range.prefix >= 0 &&
         range.prefix <= static_cast<int>(range.size * 8);
}

bool inRange(const Range& range, const std::array<uint8_t, 16>& address) {
  for (int bit = 0; bit < range.prefix; ++bit) {
    uint8_t mask = static_cast<uint8_t>(0x80 >> (bit % 8));
    if ((address[bit / 8] & mask) != (range.bytes[bit / 8] & mask)) return false;
  }
  return true;
}

void checkHosts(std::string_view cidr) {
  auto [hosts, err] = velto::netcli::GetHosts(cidr);
  if (cidr.find('\0') != std::string_view::npos) {
    FUZZ_CHECK(err, "GetHosts accepted a NUL byte in " + Shown(cidr));
  }
  if (err) {
    FUZZ_CHECK(hosts.empty(), "hosts beside an error for " + Shown(cidr));
    return;
  }
  FUZZ_CHECK(hosts.size() <= kMaxHosts, std::to_string(hosts.size()) + " hosts for " + Shown(cidr));
  Range range;
  FUZZ_CHECK(rangeOf(cidr, range), "GetHosts accepted " + Shown(cidr));
  FUZZ_CHECK(range.size * 8 - static_cast<size_t>(range.prefix) <= 16,
             "a range of more than 65536 addresses accepted: " + Shown(cidr));
  std::array<uint8_t, 16> previous{};
  for (size_t i = 0; i < hosts.size(); ++i) {
    std::array<uint8_t, 16> address{};
    FUZZ_CHECK(inet_pton(range.family, hosts[i].c_str(), address.data()) == 1,
               "not an address: " + Shown(hosts[i]));
    FUZZ_CHECK(inRange(range, address), hosts[i] + " outside " + Shown(cidr));
    FUZZ_CHECK(i == 0 || address > previous, "not ascending at " + hosts[i]);
    std::string_view host = hosts[i];
    FUZZ_CHECK(!host.ends_with("255") && !host.ends_with(".0"), "listed " + hosts[i]);
    previous = address;
  }
}

void checkMask(std::string_view cidr) {
  std::pair<std::string, std::string> figures;
  int status = ExitStatusOf([&] { figures = velto::netcli::CalcAddr(cidr); });
  if (cidr.find('\0') != std::string_view::npos) {
    FUZZ_CHECK(status == 1, "CalcAddr took a NUL byte in " + Shown(cidr));
    return;
  }
  if (status != -1) {
    FUZZ_CHECK(status == 1, "CalcAddr ended with status " + std::to_string(status));
    return;
  }
  auto [address, mask] = figures;
  // Cut code point by code point: a byte that is no UTF-8 comes back as U+FFFD.
  std::string_view before = cidr.substr(0, cidr.find('/'));
  if (velto::fuzz::IsUtf8(before)) {
    FUZZ_CHECK(address == before, "the address " + Shown(address) + " for " + Shown(cidr));
  } else {
    FUZZ_CHECK(address.find('/') == std::string::npos && address.size() <= 3 * before.size(),
               "the address " + Shown(address) + " for " + Shown(cidr));
  }

  std::vector<int> octets;
  for (size_t start = 0;;) {
    size_t dot = mask.find('.', start);
    std::string_view octet = std::string_view(mask).substr(start, dot - start);
    int value = -1;
    auto [end, code] = std::from_chars(octet.data(), octet.data() + octet.size(), value);
    FUZZ_CHECK(code == std::errc() && end == octet.data() + octet.size(), "the mask " + mask);
    octets.push_back(value);
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  FUZZ_CHECK(octets.size() >= 4 && octets.size() <= 16,
             std::to_string(octets.size()) + " octets for " + Shown(cidr));
  const std::vector<int> partial = {128, 192, 224, 240, 248, 252, 254};
  size_t at = 0;
  while (at < octets.size() && octets[at] == 255) ++at;
  if (at < octets.size() &&
      std::find(partial.begin(), partial.end(), octets[at]) != partial.end()) {
    ++at;
  }
  while (at < octets.size() && octets[at] == 0) ++at;
  FUZZ_CHECK(at == octets.size(), "the mask " + mask + " for " + Shown(cidr));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view cidr = velto::fuzz::TextOf(data, size);
  checkHosts(cidr);
  checkMask(cidr);
  return 0;
}
