// Owners for the OpenSSL objects velto makes, OpenSSL's per-thread error
// queue as an error value, and the secure random source. Private to crypt
// and its tests: no other module sees an OpenSSL type.
#pragma once

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <climits>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "utils/error.h"

namespace velto::crypt::openssl {

// One deleter per OpenSSL type, each calling that type's own free.
template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* object) const {
    Free(object);
  }
};

using PkeyContext = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX_free>>;
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX_free>>;
using Bignum = std::unique_ptr<BIGNUM, Deleter<BN_free>>;
// A number that is part of a private key: its words are wiped when it goes.
using SecretBignum = std::unique_ptr<BIGNUM, Deleter<BN_clear_free>>;
using BignumContext = std::unique_ptr<BN_CTX, Deleter<BN_CTX_free>>;
using MontgomeryContext = std::unique_ptr<BN_MONT_CTX, Deleter<BN_MONT_CTX_free>>;
using EncoderContext = std::unique_ptr<OSSL_ENCODER_CTX, Deleter<OSSL_ENCODER_CTX_free>>;
using DecoderContext = std::unique_ptr<OSSL_DECODER_CTX, Deleter<OSSL_DECODER_CTX_free>>;
using ParamBuilder = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM_free>>;

// Memory that OpenSSL allocated for the caller (OPENSSL_free is a macro).
struct BytesDeleter {
  void operator()(unsigned char* bytes) const { OPENSSL_free(bytes); }
};
using Bytes = std::unique_ptr<unsigned char, BytesDeleter>;

// `context`, then the reason of the earliest error OpenSSL queued on this
// thread, as a library failure; the queue is emptied so that a later report
// starts clean.
inline utils::Error LastError(std::string_view context) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  std::string message(context);
  message += ": ";
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  if (reason != nullptr) {
    message += reason;
  } else if (code != 0) {
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    message += text;
  } else {
    message += "failed";
  }
  return utils::Error::Library(std::move(message));
}

// Fills all `size` bytes at `out` from the operating system's CSPRNG.
inline utils::Error FillRandom(unsigned char* out, size_t size) {
  while (size > 0) {
    int chunk = size > INT_MAX ? INT_MAX : static_cast<int>(size);
    if (RAND_bytes(out, chunk) != 1) return LastError("random source");
    out += chunk;
    size -= static_cast<size_t>(chunk);
  }
  return {};
}

inline const unsigned char* BytesOf(std::string_view text) {
  // OpenSSL may dereference the pointer of an empty input; never hand it null.
  static const unsigned char kNothing = 0;
  return text.empty() ? &kNothing : reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace velto::crypt::openssl
