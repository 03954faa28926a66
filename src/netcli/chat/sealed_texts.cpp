// Only the opening's first newline is looked for, and only as much of a
// text is opened as it takes to find it: a read of many texts costs a few
// times its length, never its length for every text.
#include "netcli/chat/sealed_texts.h"

#include <algorithm>
#include <cstddef>
#include <optional>

#include "crypt/seal.h"

namespace velto::netcli {

namespace {

// A sealed text's base64 comes in quanta of four characters for three bytes,
// of which the first 16 are its IV.
constexpr size_t kQuantum = 4;
constexpr size_t kQuantumBytes = 3;
constexpr size_t kIvSize = 16;
// The first look opens so much, each further look twice as much.
constexpr size_t kFirstLook = 64;

bool isBase64(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/' || c == '=';
}

// Where the first text of `run` (base64 without padding inside, perhaps
// padded at its end) ends by its newline, when that end lies inside `run`.
std::optional<size_t> newlineEnd(std::string_view run, std::string_view password) {
  for (size_t look = kFirstLook;; look *= 2) {
    const size_t size = std::min(look, run.size()) / kQuantum * kQuantum;
    auto opened = crypt::DecryptAES(run.substr(0, size), password);
    if (opened.err) return std::nullopt;
    const size_t newline = opened.value.find('\n');
    if (newline != std::string::npos) {
      // The IV, the message up to its newline: a text without padding only
      // when that fills whole quanta.
      const size_t bytes = kIvSize + newline + 1;
      if (bytes % kQuantumBytes != 0) return std::nullopt;
      const size_t end = bytes / kQuantumBytes * kQuantum;
      if (end < run.size()) return end;
      return std::nullopt;
    }
    if (size == run.size() || size < look) return std::nullopt;
  }
}

}  // namespace

std::vector<std::string> SplitSealedTexts(std::string_view read, std::string_view password) {
  if (!std::all_of(read.begin(), read.end(), isBase64)) return {std::string(read)};
  std::vector<std::string> texts;
  while (!read.empty()) {
    // Up to the end of the first run of padding, if any other text follows it.
    size_t run = read.find('=');
    if (run != std::string_view::npos) run = read.find_first_not_of('=', run);
    if (run == std::string_view::npos) run = read.size();
    std::optional<size_t> end = newlineEnd(read.substr(0, run), password);
    const size_t cut = end.value_or(run);
    texts.emplace_back(read.substr(0, cut));
    read.remove_prefix(cut);
  }
  return texts;
}

}  // namespace velto::netcli
