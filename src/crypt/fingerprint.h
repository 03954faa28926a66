// Key fingerprints that two people compare out of band, by voice or in
// person, to learn that the key one side sent is the key the other received.
#pragma once

#include <string>
#include <string_view>

#include "utils/error.h"

namespace velto::crypt {

// "SHA256:" and the unpadded standard base64 of the SHA-256 of `der` (43
// characters): the bytes of a public key exactly as they travel. Fails only
// where the library does.
utils::Result<std::string> Fingerprint(std::string_view der);

}  // namespace velto::crypt
