// The display escape, the last step before a peer's text reaches the
// terminal. Read with a strict UTF-8 decoder of its own, its output holds
// no C0 control but newline and tab, no DEL, no C1 control (as a character
// or as a lone byte), no bidirectional control and no line or paragraph
// separator; it needs no further escaping; and printable text passes
// through unchanged.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "support.h"
#include "utils/escape.h"

namespace {

using velto::fuzz::Character;
using velto::fuzz::DecodeStrict;
using velto::fuzz::Shown;

bool mustNotShow(char32_t value) {
  bool c0 = value < 0x20 && value != '\n' && value != '\t';
  bool c1 = value >= 0x80 && value <= 0x9F;
  bool bidirectional = (value >= 0x202A && value <= 0x202E) || (value >= 0x2066 && value <= 0x2069);
  bool separator = value == 0x2028 || value == 0x2029;
  return c0 || value == 0x7F || c1 || bidirectional || separator;
}

std::string codePointName(char32_t value) {
  char name[16];
  std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(value));
  return name;
}

void appendUtf8(char32_t value, std::string& out) {
  if (value < 0x80) {
    out += static_cast<char>(value);
    return;
  }
  int size = value < 0x800 ? 2 : value < 0x10000 ? 3 : 4;
  const uint8_t leads[] = {0, 0, 0xC0, 0xE0, 0xF0};
  out += static_cast<char>(leads[size] | (value >> (6 * (size - 1))));
  for (int i = size - 2; i >= 0; --i) out += static_cast<char>(0x80 | ((value >> (6 * i)) & 0x3F));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = velto::fuzz::TextOf(data, size);
  std::string shown = velto::utils::CaretEscape(text);

  for (size_t at = 0; at < shown.size();) {
    std::optional<Character> character = DecodeStrict(std::string_view(shown).substr(at));
    if (character) {
      FUZZ_CHECK(!mustNotShow(character->value),
                 codePointName(character->value) + " shown raw for " + Shown(text));
      at += character->size;
    } else {
      uint8_t byte = static_cast<uint8_t>(shown[at]);
      FUZZ_CHECK(byte < 0x80 || byte > 0x9F, "a lone C1 byte shown raw for " + Shown(text));
      ++at;
    }
  }
  FUZZ_CHECK(shown.size() >= text.size(), "the escape lost bytes of " + Shown(text));
  FUZZ_CHECK(velto::utils::CaretEscape(shown) == shown,
             "the escape of " + Shown(text) + " still needs escaping");

  // The input's printable characters alone, which show as they are.
  std::string printable;
  for (size_t at = 0; at < text.size();) {
    std::optional<Character> character = DecodeStrict(text.substr(at));
    if (character && !mustNotShow(character->value)) appendUtf8(character->value, printable);
    at += character ? character->size : 1;
  }
  FUZZ_CHECK(velto::utils::CaretEscape(printable) == printable,
             "printable text changed: " + Shown(printable));
  return 0;
}
