// What a peer's text may show on the screen: control characters are shown,
// never obeyed, so a line from the network cannot drive the terminal.
#pragma once

#include <string>
#include <string_view>

namespace velto::utils {

// `text` with every control character but newline and tab (C0, DEL, C1) in
// caret notation ("^[", "^?", "M-^["); everything else unchanged.
std::string CaretEscape(std::string_view text);

}  // namespace velto::utils
