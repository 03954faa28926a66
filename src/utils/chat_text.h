// Whether an opened text reads as a chat line: every velto peer sends its
// name, "> " and the line, in UTF-8. Opening under the wrong password cannot
// fail (the sealing carries no check), so this is how garbage shows.
#pragma once

#include <string_view>

namespace velto::utils {

// Valid UTF-8 that holds "> " somewhere.
bool LooksLikeChatText(std::string_view text);

}  // namespace velto::utils
