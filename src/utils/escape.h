// What a peer's text may show on the screen: control characters are shown,
// never obeyed, so a line from the network cannot drive the terminal, nor
// reorder what the screen shows around it.
#pragma once

#include <string>
#include <string_view>

namespace velto::utils {

// `text` with every control character but newline and tab (C0, DEL, C1) in
// caret notation ("^[", "^?", "M-^["), and every bidirectional embedding,
// override or isolate control (U+202A to U+202E, U+2066 to U+2069) and the
// line and paragraph separators (U+2028, U+2029) as their UTF-8 bytes in the
// same notation ("M-bM-^@M-." for U+202E); everything else unchanged.
std::string CaretEscape(std::string_view text);
// The same for a text quoted inside a one-line report, where a newline or
// tab of its own would break or bend the line: those show too ("^J", "^I").
std::string CaretEscapeLine(std::string_view text);

}  // namespace velto::utils
