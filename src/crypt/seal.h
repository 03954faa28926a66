// Sealed texts: base64 of a fresh 16-byte IV followed by the text under
// AES-CTR keyed with the chat password's bytes. Both directions hand their
// failure back and draw nothing: one peer's garbage must not end a chat that
// others share, and only the caller knows which failure is fatal.
#pragma once

#include <string>
#include <string_view>

#include "crypt/steps.h"

namespace velto::crypt {

// base64 of a fresh IV followed by `text` under the keystream of `key`.
// Two steps come before the sealing itself: the key's set-up and the IV's
// draw; `passed` counts those that passed.
Stepped<std::string> EncryptAES(std::string_view text, std::string_view key);
// The opened text. Two steps come before the opening itself: the base64's
// decoding and the key's set-up; `passed` counts those that passed. The
// opening itself fails on a text shorter than an IV.
Stepped<std::string> DecryptAES(std::string_view ciphertext, std::string_view key);

}  // namespace velto::crypt
