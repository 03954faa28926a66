#include "utils/chat_text.h"

#include "utils/utf8.h"

namespace velto::utils {

bool LooksLikeChatText(std::string_view text) {
  if (text.find("> ") == std::string_view::npos) return false;
  while (!text.empty()) {
    CodePoint point = DecodeUtf8(text);
    // A malformed byte decodes as the replacement character, one byte long;
    // the character itself, well formed, takes three.
    if (point.value == kReplacementCharacter && point.size == 1) return false;
    text.remove_prefix(point.size);
  }
  return true;
}

}  // namespace velto::utils
