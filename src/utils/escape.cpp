#include "utils/escape.h"

#include "utils/utf8.h"

namespace velto::utils {

std::string CaretEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    CodePoint point = DecodeUtf8(text.substr(at));
    unsigned char byte = static_cast<unsigned char>(text[at]);
    if ((point.value < 0x20 && point.value != '\n' && point.value != '\t') || point.value == 0x7F) {
      out += '^';
      out += point.value == 0x7F ? '?' : static_cast<char>(point.value + 64);
    } else if ((point.value >= 0x80 && point.value <= 0x9F) ||
               (point.size == 1 && byte >= 0x80 && byte <= 0x9F)) {
      // A C1 control, as a UTF-8 character or as a lone byte, which a terminal
      // in an 8-bit mode would take for the same control.
      unsigned char control = point.size == 1 ? byte : static_cast<unsigned char>(point.value);
      out += "M-^";
      out += static_cast<char>(control - 0x80 + 64);
    } else {
      out += text.substr(at, point.size);
    }
    at += point.size;
  }
  return out;
}

}  // namespace velto::utils
