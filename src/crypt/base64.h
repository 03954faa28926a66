// Standard base64 (RFC 4648 section 4), the form a sealed text travels in:
// strict about padding, lenient only about line breaks.
#pragma once

#include <string>
#include <string_view>

#include "utils/error.h"

namespace velto::crypt {

std::string EncodeBase64(std::string_view data);
// Padding required; CR and LF skipped anywhere; fails with
// "illegal base64 data at input byte N".
utils::Result<std::string> DecodeBase64(std::string_view text);

}  // namespace velto::crypt
