// One-off RSA-2048 key pairs, OAEP (SHA-256) transport of a password, and
// the bare PKCS#1 RSAPublicKey DER in which a public key travels. Every
// failure is handed back: which of them ends the process is the caller's to
// say, as a key a peer sent must not end a host serving others.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "crypt/steps.h"
#include "utils/error.h"

// OpenSSL's own name for its key type; no OpenSSL header leaves crypt.
typedef struct evp_pkey_st EVP_PKEY;

namespace velto::crypt {

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const;
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;

// A new RSA-2048 key pair with exponent 65537, as a KeyRace's Take hands it.
Stepped<Key> GenKeys();

// One fresh RSA-2048 key pair, searched for on the free cores from
// construction on: prime searches run side by side, the first two primes
// that fit together make the key, and the searches still running are then
// cancelled. The time a prime takes varies widely, so the first two of
// several come much sooner than two in a row.
class KeyRace {
 public:
  KeyRace();
  // Cancels the searches still running and waits for their end.
  ~KeyRace();
  KeyRace(const KeyRace&) = delete;
  KeyRace& operator=(const KeyRace&) = delete;

  // Waits for the key, the race's one step: it fails only when every search
  // did. Once only.
  Stepped<Key> Take();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// `message` under `publicKey`; refuses an exponent outside 2 ... 2^31 - 1.
// A key that cannot carry `message` (an even, too large or too short
// modulus) is refused in words of our own; an error of the library's own
// (IsLibrary) is its failure, not the key's.
utils::Result<std::string> EncryptRSA(const Key& publicKey, std::string_view message);
// The bytes that `encrypted` carries under `privateKey`; refuses a block not
// made for that key.
utils::Result<std::string> DecryptRSA(const Key& privateKey, std::string_view encrypted);

// The public half of `key` as bare PKCS#1 RSAPublicKey DER (270 bytes for ours).
utils::Result<std::string> MarshalPublicKey(const Key& key);
// Exactly one PKCS#1 RSAPublicKey and nothing after it, with
// modulus > 0 and 0 < exponent <= 2^31 - 1. Bytes of any other form are
// refused in the parse's own words; where the library fails on a key of
// this form (for want of memory, say), the error is its own (IsLibrary).
utils::Result<Key> ParsePublicKey(std::string_view der);

}  // namespace velto::crypt
