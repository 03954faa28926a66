// The strict base64 codec of sealed texts.
#include "crypt/base64.h"

#include <array>
#include <cstdint>

namespace velto::crypt {

namespace {

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// What each byte means to the decoder: its sextet (0 to 63), or one of the
// marks below, all of them 64 or above, so that four plain sextets show as
// an OR below 64.
constexpr uint8_t kIllegal = 0xff;
constexpr uint8_t kLineBreak = 0xfe;
constexpr uint8_t kPadding = 0xfd;

// A table instead of a search of the alphabet: decoding is most of the cost
// of opening a chat line.
constexpr std::array<uint8_t, 256> kSextets = [] {
  std::array<uint8_t, 256> table{};
  table.fill(kIllegal);
  for (size_t i = 0; i < kBase64Alphabet.size(); ++i) {
    table[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<uint8_t>(i);
  }
  table['\r'] = kLineBreak;
  table['\n'] = kLineBreak;
  table['='] = kPadding;
  return table;
}();

uint8_t sextetOf(char c) {
  return kSextets[static_cast<unsigned char>(c)];
}

bool isLineBreak(char c) {
  return sextetOf(c) == kLineBreak;
}

uint32_t byteAt(std::string_view data, size_t at) {
  return static_cast<unsigned char>(data[at]);
}

}  // namespace

std::string EncodeBase64(std::string_view data) {
  std::string text((data.size() + 2) / 3 * 4, '\0');
  char* out = text.data();
  size_t at = 0;
  for (; at + 3 <= data.size(); at += 3) {
    uint32_t group = byteAt(data, at) << 16 | byteAt(data, at + 1) << 8 | byteAt(data, at + 2);
    *out++ = kBase64Alphabet[group >> 18];
    *out++ = kBase64Alphabet[(group >> 12) & 0x3f];
    *out++ = kBase64Alphabet[(group >> 6) & 0x3f];
    *out++ = kBase64Alphabet[group & 0x3f];
  }
  size_t left = data.size() - at;
  if (left > 0) {
    uint32_t group = byteAt(data, at) << 16;
    if (left == 2) group |= byteAt(data, at + 1) << 8;
    *out++ = kBase64Alphabet[group >> 18];
    *out++ = kBase64Alphabet[(group >> 12) & 0x3f];
    *out++ = left == 2 ? kBase64Alphabet[(group >> 6) & 0x3f] : '=';
    *out++ = '=';
  }
  return text;
}

// The failing position is that of the first byte that cannot stand where it
// stands: a byte outside the alphabet, a "=" as the first or second character
// of a quantum, anything but "=" where the second "=" of "xx==" belongs, or
// anything but CR/LF after the padding. When the input ends inside a quantum
// (a character or a "=" missing), decoding fails at the end: the position is
// the input's length. Line breaks count as positions but are never the
// failing byte. Unused low bits of the last character are not checked.
utils::Result<std::string> DecodeBase64(std::string_view text) {
  auto illegalAt = [](size_t position) {
    return utils::Result<std::string>{
        {}, utils::Error("illegal base64 data at input byte " + std::to_string(position))};
  };
  // Every four characters give at most three bytes; the text is cut to what
  // was written at the end.
  std::string data(text.size() / 4 * 3 + 3, '\0');
  char* out = data.data();
  auto finish = [&] {
    data.resize(static_cast<size_t>(out - data.data()));
    return utils::Result<std::string>{std::move(data), {}};
  };

  uint32_t group = 0;
  int count = 0;  // characters gathered into `group`
  size_t at = 0;
  while (at < text.size()) {
    // Whole quanta without line breaks, the form every sealed text has, go
    // four characters at a time.
    if (count == 0 && at + 4 <= text.size()) {
      uint8_t a = sextetOf(text[at]), b = sextetOf(text[at + 1]);
      uint8_t c = sextetOf(text[at + 2]), d = sextetOf(text[at + 3]);
      if ((a | b | c | d) < 64) {
        uint32_t quantum = uint32_t{a} << 18 | uint32_t{b} << 12 | uint32_t{c} << 6 | d;
        *out++ = static_cast<char>(quantum >> 16);
        *out++ = static_cast<char>(quantum >> 8);
        *out++ = static_cast<char>(quantum);
        at += 4;
        continue;
      }
    }
    uint8_t sextet = sextetOf(text[at]);
    if (sextet == kPadding) break;
    if (sextet == kLineBreak) {
      ++at;
      continue;
    }
    if (sextet == kIllegal) return illegalAt(at);
    group = group << 6 | sextet;
    ++at;
    if (++count == 4) {
      *out++ = static_cast<char>(group >> 16);
      *out++ = static_cast<char>(group >> 8);
      *out++ = static_cast<char>(group);
      group = 0;
      count = 0;
    }
  }
  if (at == text.size()) {
    if (count != 0) return illegalAt(text.size());
    return finish();
  }

  // text[at] is the first "="; it completes "xx==" or "xxx=".
  if (count < 2) return illegalAt(at);
  int padding = 4 - count;
  for (; at < text.size() && padding > 0; ++at) {
    if (isLineBreak(text[at])) continue;
    if (text[at] != '=') return illegalAt(at);
    --padding;
  }
  if (padding > 0) return illegalAt(text.size());
  for (; at < text.size(); ++at) {
    if (!isLineBreak(text[at])) return illegalAt(at);
  }
  if (count == 2) {
    *out++ = static_cast<char>(group >> 4);
  } else {
    *out++ = static_cast<char>(group >> 10);
    *out++ = static_cast<char>(group >> 2);
  }
  return finish();
}

}  // namespace velto::crypt
