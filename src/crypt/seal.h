// Sealed texts: base64 of a fresh 16-byte IV followed by the text under
// AES-CTR keyed with the chat password's bytes. The fatal forms report each
// step through utils::Err; OpenAES is the one that hands its failure back.
#pragma once

#include <string>
#include <string_view>

#include "utils/error.h"

namespace velto::crypt {

// base64 of a fresh IV followed by `text` under the keystream of `key`.
std::string EncryptAES(std::string_view text, std::string_view key);
// The opened text; ends the process when `ciphertext` cannot be opened.
std::string DecryptAES(std::string_view ciphertext, std::string_view key);

// How OpenAES hands its steps' outcomes to utils::Err, never ending the
// process: not at all; every outcome, as DecryptAES does; or only the steps
// that passed, when the caller reports the failure in its own words.
enum class Report { kNone, kEveryStep, kPassedSteps };
// The same opening, returning the failure instead of ending the process:
// one peer's garbage must not end a chat that others share.
utils::Result<std::string> OpenAES(std::string_view ciphertext, std::string_view key,
                                   Report report = Report::kNone);

}  // namespace velto::crypt
