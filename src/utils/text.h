// The small text helpers: cutting addresses, ports and names out of texts by
// code point, filtering a queue, and picking a name's colour.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velto::utils {

// The text before the first ":".
std::string FilterIp(std::string_view ip);
// The texts after each ":", joined.
std::string FilterPort(std::string_view ip);
// Before the first `ch` (`before` set), or the texts after each `ch`, joined.
std::string FilterChar(std::string_view str, std::string_view ch, bool before);
// `list` without any entry equal to `str`.
std::vector<std::string> Remove(const std::vector<std::string>& list, std::string_view str);
// One entry of `strings` chosen by the letters of `username`; empty for an empty list.
std::string GetRandomString(const std::vector<std::string>& strings, std::string_view username);
// Whether some entry of `s` equals `str` byte for byte.
bool InSlice(const std::vector<std::string>& s, std::string_view str);

}  // namespace velto::utils
