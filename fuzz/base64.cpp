// The strict base64 decoder, the first thing a peer's sealed line meets:
// against a decoder written the simple way (line breaks out first, then one
// quantum at a time), the same bytes on success and the same failing
// position otherwise; and every encoding decodes back to its bytes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypt/base64.h"
#include "support.h"

namespace {

using velto::fuzz::Shown;

struct Decoded {
  std::string data;
  std::optional<size_t> failedAt;
};

int sextetOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

Decoded referenceDecode(std::string_view text) {
  std::string kept;
  std::vector<size_t> position;  // of each kept character in `text`
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') continue;
    kept += text[i];
    position.push_back(i);
  }
  Decoded out;
  auto failAt = [&](size_t at) {
    out.data.clear();
    out.failedAt = at;
    return out;
  };
  for (size_t start = 0; start < kept.size(); start += 4) {
    uint32_t bits = 0;
    int padding = 0;
    for (size_t k = 0; k < 4; ++k) {
      // The text ends inside a quantum: the failure is at its end.
      if (start + k >= kept.size()) return failAt(text.size());
      char c = kept[start + k];
      if (c == '=') {
        if (k < 2) return failAt(position[start + k]);
        ++padding;
        continue;
      }
      int sextet = sextetOf(c);
      if (sextet < 0 || padding > 0) return failAt(position[start + k]);
      bits = bits << 6 | static_cast<uint32_t>(sextet);
    }
    if (padding == 0) {
      out.data += static_cast<char>(bits >> 16);
      out.data += static_cast<char>(bits >> 8);
      out.data += static_cast<char>(bits);
      continue;
    }
    // Padding ends the text: nothing but line breaks may follow.
    if (start + 4 < kept.size()) return failAt(position[start + 4]);
    if (padding == 2) {
      out.data += static_cast<char>(bits >> 4);
    } else {
      out.data += static_cast<char>(bits >> 10);
      out.data += static_cast<char>(bits >> 2);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = velto::fuzz::TextOf(data, size);

  auto [decoded, err] = velto::crypt::DecodeBase64(text);
  Decoded want = referenceDecode(text);
  if (want.failedAt) {
    FUZZ_CHECK(err, "accepted " + Shown(text));
    std::string message = "illegal base64 data at input byte " + std::to_string(*want.failedAt);
    FUZZ_CHECK(err.Message() == message,
               "for " + Shown(text) + ": \"" + err.Message() + "\", not \"" + message + "\"");
    FUZZ_CHECK(*want.failedAt <= text.size(), "a failing position past the input");
    FUZZ_CHECK(*want.failedAt == text.size() ||
                   (text[*want.failedAt] != '\r' && text[*want.failedAt] != '\n'),
               "a line break as the failing byte");
  } else {
    FUZZ_CHECK(!err, "refused " + Shown(text) + ": " + err.Message());
    FUZZ_CHECK(decoded == want.data, "decoded " + Shown(text) + " as " + Shown(decoded));
  }

  // Any bytes, encoded, decode to themselves, in padded quanta of four.
  std::string encoded = velto::crypt::EncodeBase64(text);
  FUZZ_CHECK(encoded.size() == (text.size() + 2) / 3 * 4, "encoding of the wrong length");
  auto [back, backErr] = velto::crypt::DecodeBase64(encoded);
  FUZZ_CHECK(!backErr && back == text, "encoding of " + Shown(text) + " does not decode back");
  return 0;
}
