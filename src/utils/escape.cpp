// Everything a terminal would obey is shown as the bytes it is made of, in
// the notation of cat -v; all other text passes unchanged.
#include "utils/escape.h"

#include "utils/utf8.h"

namespace velto::utils {

namespace {

// One byte as `cat -v` shows it: "M-" for the high bit, then "^" and a
// letter for a control, "^?" for DEL, or the character itself.
void appendShown(unsigned char byte, std::string& out) {
  if (byte >= 0x80) {
    out += "M-";
    byte = static_cast<unsigned char>(byte - 0x80);
  }
  if (byte < 0x20) {
    out += '^';
    out += static_cast<char>(byte + 64);
  } else if (byte == 0x7F) {
    out += "^?";
  } else {
    out += static_cast<char>(byte);
  }
}

// Characters that a terminal does not print but lets rearrange the line:
// bidirectional embeddings, overrides and isolates, which can make a peer's
// text read as something it is not, and the separators, which some
// terminals take for a line break.
bool reordersText(char32_t point) {
  return (point >= 0x202A && point <= 0x202E) || (point >= 0x2066 && point <= 0x2069) ||
         point == 0x2028 || point == 0x2029;
}

// With `keepBreaks`, newline and tab pass as the text's own layout.
std::string escape(std::string_view text, bool keepBreaks) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    CodePoint point = DecodeUtf8(text.substr(at));
    unsigned char byte = static_cast<unsigned char>(text[at]);
    bool layout = keepBreaks && (point.value == '\n' || point.value == '\t');
    bool c0 = point.value < 0x20 && !layout;
    bool c1 = point.value >= 0x80 && point.value <= 0x9F;  // as a UTF-8 character
    if (c0 || point.value == 0x7F || c1) {
      appendShown(static_cast<unsigned char>(point.value), out);
    } else if (point.size == 1 && byte >= 0x80 && byte <= 0x9F) {
      // A lone C1 byte, which a terminal in an 8-bit mode would take for the
      // same control.
      appendShown(byte, out);
    } else if (reordersText(point.value)) {
      for (char part : text.substr(at, point.size))
        appendShown(static_cast<unsigned char>(part), out);
    } else {
      out += text.substr(at, point.size);
    }
    at += point.size;
  }
  return out;
}

}  // namespace

std::string CaretEscape(std::string_view text) {
  return escape(text, true);
}

std::string CaretEscapeLine(std::string_view text) {
  return escape(text, false);
}

}  // namespace velto::utils
