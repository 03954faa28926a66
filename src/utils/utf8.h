// UTF-8 code points for the text helpers and the display escape: texts are
// byte strings holding UTF-8, and both walk them one code point at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velto::utils {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

struct CodePoint {
  char32_t value;
  size_t size;  // bytes taken from the text
};

// The code point at the start of `text` (not empty). A byte that does not
// begin a well-formed sequence (overlong forms, surrogates and values past
// U+10FFFF included) decodes as U+FFFD and takes that one byte.
CodePoint DecodeUtf8(std::string_view text);
// Appends the UTF-8 form of `value` to `out`.
void EncodeUtf8(char32_t value, std::string* out);

}  // namespace velto::utils
