// The helpers walk texts by code point and build their results back in
// UTF-8, so that a valid text comes back unchanged.
#include "utils/text.h"

#include <cstdint>

#include "utils/utf8.h"

namespace velto::utils {

namespace {

std::string encoded(char32_t value) {
  std::string out;
  EncodeUtf8(value, &out);
  return out;
}

// The letter's place in the alphabet after upper-casing (A = 1 ... Z = 26),
// 0 for everything else. Besides a-z only two code points have a simple
// upper-case mapping into A-Z: the dotless i and the long s. (The Kelvin sign
// is itself upper case; its mapping goes to lower-case k.)
int aton(char32_t letter) {
  if (letter >= 'a' && letter <= 'z') letter -= 'a' - 'A';
  if (letter == 0x0131) letter = 'I';
  if (letter == 0x017F) letter = 'S';
  if (letter >= 'A' && letter <= 'Z') return static_cast<int>(letter) - 64;
  return 0;
}

// SplitMix64: its output is fixed by its definition, so a name picks the same
// entry on every machine and with every standard library.
uint64_t splitMix64(uint64_t state) {
  uint64_t z = state + 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

}  // namespace

std::string FilterIp(std::string_view ip) {
  return FilterChar(ip, ":", true);
}

std::string FilterPort(std::string_view ip) {
  return FilterChar(ip, ":", false);
}

std::string FilterChar(std::string_view str, std::string_view ch, bool before) {
  std::string result;
  for (size_t at = 0; at < str.size();) {
    CodePoint point = DecodeUtf8(str.substr(at));
    at += point.size;
    // A `ch` that is empty, invalid or longer than one code point never
    // equals the encoding of a single code point.
    bool match = encoded(point.value) == ch;
    if (before) {
      if (match) break;
      EncodeUtf8(point.value, &result);
    } else if (match) {
      result += str.substr(at);
    }
  }
  return result;
}

std::vector<std::string> Remove(const std::vector<std::string>& list, std::string_view str) {
  std::vector<std::string> kept;
  for (const std::string& entry : list) {
    if (entry != str) kept.push_back(entry);
  }
  return kept;
}

std::string GetRandomString(const std::vector<std::string>& strings, std::string_view username) {
  if (strings.empty()) return "";
  uint64_t seed = 0;
  for (size_t at = 0; at < username.size();) {
    CodePoint point = DecodeUtf8(username.substr(at));
    at += point.size;
    seed += static_cast<uint64_t>(aton(point.value));
  }
  // The first output for the seed, reduced modulo the list's length: the
  // slight bias towards the first entries is of no matter for a colour.
  return strings[splitMix64(seed) % strings.size()];
}

bool InSlice(const std::vector<std::string>& s, std::string_view str) {
  for (const std::string& entry : s) {
    if (entry == str) return true;
  }
  return false;
}

}  // namespace velto::utils
