// velto::crypt — sealing chat text under the chat password, making chat
// passwords, and carrying a password under a one-off RSA key. Except for
// OpenAES, DecodeBase64, TryEncryptRSA and ParsePublicKey, nothing here returns a failure: each
// failing step is reported through utils::Err as critical and ends the process.
#pragma once

#include <openssl/types.h>

#include <memory>
#include <string>
#include <string_view>

#include "utils/utils.h"

namespace velto::crypt {

// ---- Sealed texts (AES-256-CTR, fresh 16-byte IV, standard base64) --------

// base64 of a fresh IV followed by `text` under the keystream of `key`.
std::string EncryptAES(std::string_view text, std::string_view key);
// The opened text; ends the process when `ciphertext` cannot be opened.
std::string DecryptAES(std::string_view ciphertext, std::string_view key);
// How OpenAES hands its steps' outcomes to utils::Err, never ending the
// process: not at all; every outcome, as DecryptAES does; or only the steps
// that passed, when the caller reports the failure in its own words.
enum class Report { kNone, kEveryStep, kPassedSteps };
// The same opening, returning the failure instead of ending the process.
utils::Result<std::string> OpenAES(std::string_view ciphertext, std::string_view key,
                                   Report report = Report::kNone);

// A new 32-character chat password; the error is always absent.
utils::Result<std::string> GenPasswd();

// ---- base64 (RFC 4648 section 4, strict) -----------------------------------

std::string EncodeBase64(std::string_view data);
// Padding required; CR and LF skipped anywhere; fails with
// "illegal base64 data at input byte N".
utils::Result<std::string> DecodeBase64(std::string_view text);

// ---- RSA key transport (RSA-2048, OAEP with SHA-256) -------------------------

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const;
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;

// A new RSA-2048 key pair with exponent 65537.
Key GenKeys();
// `message` under `publicKey`; refuses an exponent below 2.
std::string EncryptRSA(const Key& publicKey, std::string_view message);
// The same encryption, returning the failure instead of ending the process:
// a key that a peer sent must not be able to end a host serving others.
utils::Result<std::string> TryEncryptRSA(const Key& publicKey, std::string_view message);
// The bytes that `encrypted` carries under `privateKey`.
std::string DecryptRSA(const Key& privateKey, std::string_view encrypted);

// The public half of `key` as bare PKCS#1 RSAPublicKey DER (270 bytes for ours).
std::string MarshalPublicKey(const Key& key);
// Exactly one PKCS#1 RSAPublicKey and nothing after it, with
// modulus > 0 and 0 < exponent <= 2^31 - 1.
utils::Result<Key> ParsePublicKey(std::string_view der);

}  // namespace velto::crypt
