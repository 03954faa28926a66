// The wire has no framing: a reader that falls behind takes several sealed
// texts in one read, and opened as one they are lost (a padded first text
// makes the rest illegal base64; an unpadded one opens the rest under its
// own keystream). This cuts such a read back into its texts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velto::netcli {

// The sealed texts that `read` holds, in order, their bytes unchanged and
// together `read` itself. Padding ends a text where there is padding; where
// there is none, the first text opened under `password` ends with its
// message's one newline, which tells how long the text is. A read with a
// byte outside the base64 alphabet, or that none of this cuts, is one text.
std::vector<std::string> SplitSealedTexts(std::string_view read, std::string_view password);

}  // namespace velto::netcli
