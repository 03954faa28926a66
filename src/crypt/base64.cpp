// The strict base64 codec of sealed texts.
#include "crypt/base64.h"

#include <cstdint>

namespace velto::crypt {

namespace {

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextetOf(char c) {
  size_t at = kBase64Alphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

bool isLineBreak(char c) {
  return c == '\r' || c == '\n';
}

}  // namespace

std::string EncodeBase64(std::string_view data) {
  std::string text;
  text.reserve((data.size() + 2) / 3 * 4);
  size_t at = 0;
  for (; at + 3 <= data.size(); at += 3) {
    uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(data[at])) << 16 |
                     static_cast<uint32_t>(static_cast<unsigned char>(data[at + 1])) << 8 |
                     static_cast<unsigned char>(data[at + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) text += kBase64Alphabet[(group >> shift) & 0x3f];
  }
  size_t left = data.size() - at;
  if (left > 0) {
    uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(data[at])) << 16;
    if (left == 2) group |= static_cast<uint32_t>(static_cast<unsigned char>(data[at + 1])) << 8;
    text += kBase64Alphabet[(group >> 18) & 0x3f];
    text += kBase64Alphabet[(group >> 12) & 0x3f];
    text += left == 2 ? kBase64Alphabet[(group >> 6) & 0x3f] : '=';
    text += '=';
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
  std::string data;
  data.reserve(text.size() / 4 * 3);
  uint32_t group = 0;
  int count = 0;  // characters gathered into `group`
  size_t at = 0;
  for (; at < text.size() && text[at] != '='; ++at) {
    if (isLineBreak(text[at])) continue;
    int sextet = sextetOf(text[at]);
    if (sextet < 0) return illegalAt(at);
    group = group << 6 | static_cast<uint32_t>(sextet);
    if (++count == 4) {
      data += static_cast<char>(group >> 16);
      data += static_cast<char>(group >> 8);
      data += static_cast<char>(group);
      group = 0;
      count = 0;
    }
  }
  if (at == text.size()) {
    if (count != 0) return illegalAt(text.size());
    return {std::move(data), {}};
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
    data += static_cast<char>(group >> 4);
  } else {
    data += static_cast<char>(group >> 10);
    data += static_cast<char>(group >> 2);
  }
  return {std::move(data), {}};
}

}  // namespace velto::crypt
