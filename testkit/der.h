// Bytes for the crypt and handshake tests: hex texts, a tiny DER writer for
// hand-made (and hostile) public keys, and a key's numbers as bytes.
#pragma once

#include <string>
#include <string_view>

#include "crypt/rsa.h"

namespace velto::testing {

std::string Hex(std::string_view bytes);
std::string Unhex(std::string_view hex);

// One DER element: `tag`, the definite minimal length, `content`.
std::string DerTlv(char tag, std::string_view content);
// A minimal positive INTEGER of the unsigned big-endian `magnitude`.
std::string DerInteger(std::string magnitude);
// A PKCS#1 RSAPublicKey of the two unsigned big-endian numbers.
std::string PublicKeyDer(const std::string& modulus, const std::string& exponent);

// The named number of `key` (OSSL_PKEY_PARAM_RSA_N, ..._E) as unsigned
// big-endian bytes; empty when the key has no such number.
std::string KeyNumber(const crypt::Key& key, const char* name);
// A public key straight from its numbers, for what no DER parse lets through.
crypt::Key KeyFromNumbers(const std::string& modulus, const std::string& exponent);

}  // namespace velto::testing
