// One-off RSA key pairs, OAEP transport of a password, and the bare PKCS#1
// form in which a public key travels.
#include "crypt/rsa.h"

#include <openssl/core_names.h>
#include <openssl/rsa.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "crypt/openssl.h"

namespace velto::crypt {

namespace {

using openssl::Bignum;
using openssl::BytesOf;
using openssl::PkeyContext;

// The largest public exponent a peer's key may carry.
constexpr BN_ULONG kMaxExponent = 2147483647;  // 2^31 - 1
// What OAEP over SHA-256 adds to a message: two hashes and two bytes.
constexpr size_t kOaepOverhead = 2 * 32 + 2;

utils::Result<Bignum> numberOf(const EVP_PKEY* key, const char* name) {
  BIGNUM* number = nullptr;
  if (key == nullptr || EVP_PKEY_get_bn_param(key, name, &number) != 1) {
    return {nullptr, openssl::LastError(std::string("RSA key without ") + name)};
  }
  return {Bignum(number), {}};
}

bool inRange(const BIGNUM* number, BN_ULONG lowest, BN_ULONG highest) {
  if (BN_is_negative(number) || BN_num_bits(number) > BN_num_bits_word(highest)) return false;
  BN_ULONG word = BN_get_word(number);
  return word >= lowest && word <= highest;
}

// Takes from the front of `in` one DER element of `tag`, its length
// definite and in its shortest form, and gives its content; nothing when
// `in` does not start with one.
std::optional<std::string_view> takeElement(std::string_view& in, unsigned char tag) {
  if (in.size() < 2 || static_cast<unsigned char>(in[0]) != tag) return std::nullopt;
  size_t length = static_cast<unsigned char>(in[1]);
  size_t header = 2;
  if (length & 0x80) {
    const size_t bytes = length & 0x7f;
    // 0x80 is the indefinite form; a leading zero byte is not the shortest.
    if (bytes == 0 || bytes > sizeof(size_t) || in.size() < header + bytes || in[header] == 0) {
      return std::nullopt;
    }
    length = 0;
    for (size_t i = 0; i < bytes; ++i) {
      length = (length << 8) | static_cast<unsigned char>(in[header + i]);
    }
    if (length < 0x80) return std::nullopt;  // the short form holds it
    header += bytes;
  }
  if (in.size() - header < length) return std::nullopt;
  std::string_view content = in.substr(header, length);
  in.remove_prefix(header + length);
  return content;
}

// Whether `content` is the content of an INTEGER that is not negative, in
// its shortest form: a leading zero byte only where the next has its top bit.
bool isNaturalNumber(std::string_view content) {
  if (content.empty() || (static_cast<unsigned char>(content[0]) & 0x80) != 0) return false;
  return content[0] != 0 || content.size() == 1 ||
         (static_cast<unsigned char>(content[1]) & 0x80) != 0;
}

// What a peer's bytes are: a PKCS#1 RSAPublicKey in DER (a SEQUENCE of two
// INTEGERs that are not negative), alone or with more after it, or
// anything else. The decoder is laxer: it takes a SubjectPublicKeyInfo, BER
// and negative numbers (which it turns positive).
enum class Shape { kPublicKey, kTrailing, kOther };
Shape shapeOf(std::string_view der) {
  std::optional<std::string_view> sequence = takeElement(der, 0x30);
  if (!sequence) return Shape::kOther;
  std::optional<std::string_view> modulus = takeElement(*sequence, 0x02);
  std::optional<std::string_view> exponent = modulus ? takeElement(*sequence, 0x02) : std::nullopt;
  if (!exponent || !sequence->empty() || !isNaturalNumber(*modulus) ||
      !isNaturalNumber(*exponent)) {
    return Shape::kOther;
  }
  return der.empty() ? Shape::kPublicKey : Shape::kTrailing;
}

// An OAEP context over `key`, SHA-256 both as the hash and as MGF1's hash,
// with the empty label; `init` readies it for encryption or decryption.
utils::Result<PkeyContext> oaepContext(const Key& key, int (*init)(EVP_PKEY_CTX*),
                                       std::string_view operation) {
  PkeyContext context(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  if (!context || init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
      EVP_PKEY_CTX_set_rsa_oaep_md(context.get(), EVP_sha256()) != 1 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(context.get(), EVP_sha256()) != 1) {
    return {nullptr, openssl::LastError(operation)};
  }
  return {std::move(context), {}};
}

using PkeyOperation = int (*)(EVP_PKEY_CTX*, unsigned char*, size_t*, const unsigned char*, size_t);

// Runs an encryption or decryption over `input`, first asking for the room it needs.
utils::Result<std::string> runOaep(EVP_PKEY_CTX* context, PkeyOperation operation,
                                   std::string_view input, std::string_view name) {
  size_t size = 0;
  if (operation(context, nullptr, &size, BytesOf(input), input.size()) != 1) {
    return {{}, openssl::LastError(name)};
  }
  std::string output(size, '\0');
  if (operation(context, reinterpret_cast<unsigned char*>(output.data()), &size, BytesOf(input),
                input.size()) != 1) {
    return {{}, openssl::LastError(name)};
  }
  output.resize(size);
  return {std::move(output), {}};
}

// The public half of `key` in the type-specific structure, PKCS#1 RSAPublicKey.
utils::Result<std::string> encodePublicKey(const EVP_PKEY* key) {
  openssl::EncoderContext context(OSSL_ENCODER_CTX_new_for_pkey(key, OSSL_KEYMGMT_SELECT_PUBLIC_KEY,
                                                                "DER", "type-specific", nullptr));
  unsigned char* bytes = nullptr;
  size_t size = 0;
  if (!context || OSSL_ENCODER_CTX_get_num_encoders(context.get()) == 0 ||
      OSSL_ENCODER_to_data(context.get(), &bytes, &size) != 1) {
    return {{}, openssl::LastError("encoding RSA public key")};
  }
  openssl::Bytes owner(bytes);
  return {std::string(reinterpret_cast<const char*>(bytes), size), {}};
}

}  // namespace

void KeyDeleter::operator()(EVP_PKEY* key) const {
  EVP_PKEY_free(key);
}

utils::Result<std::string> EncryptRSA(const Key& publicKey, std::string_view message) {
  // OpenSSL encrypts under an exponent of 1 without complaint, which would
  // send the padded message itself; refuse such keys before it runs.
  auto [exponent, exponentErr] = numberOf(publicKey.get(), OSSL_PKEY_PARAM_RSA_E);
  if (exponentErr) return {{}, exponentErr};
  if (!inRange(exponent.get(), 2, kMaxExponent)) {
    return {{}, utils::Error("RSA encryption: public exponent out of range")};
  }
  // What the library would refuse the key for is refused here, in words of
  // our own, so that a failure it reports is its own (for want of memory,
  // say), never the key's.
  auto [modulus, modulusErr] = numberOf(publicKey.get(), OSSL_PKEY_PARAM_RSA_N);
  if (modulusErr) return {{}, modulusErr};
  if (!BN_is_odd(modulus.get())) return {{}, utils::Error("RSA encryption: even modulus")};
  if (BN_num_bits(modulus.get()) > OPENSSL_RSA_MAX_MODULUS_BITS) {
    return {{}, utils::Error("RSA encryption: modulus too large")};
  }
  if (static_cast<size_t>(BN_num_bytes(modulus.get())) < message.size() + kOaepOverhead) {
    return {{}, utils::Error("RSA encryption: modulus too short for the message")};
  }
  auto [context, err] = oaepContext(publicKey, EVP_PKEY_encrypt_init, "RSA encryption");
  if (err) return {{}, err};
  return runOaep(context.get(), EVP_PKEY_encrypt, message, "RSA encryption");
}

utils::Result<std::string> DecryptRSA(const Key& privateKey, std::string_view encrypted) {
  // OpenSSL takes a short block as a number with leading zeros; a block is
  // only valid at exactly the modulus's length.
  int modulusSize = EVP_PKEY_get_size(privateKey.get());
  if (modulusSize <= 0 || encrypted.size() != static_cast<size_t>(modulusSize)) {
    return {{},
            utils::Error("RSA decryption: block of " + std::to_string(encrypted.size()) +
                         " bytes for a modulus of " + std::to_string(modulusSize) + " bytes")};
  }
  auto [context, err] = oaepContext(privateKey, EVP_PKEY_decrypt_init, "RSA decryption");
  if (err) return {{}, err};
  return runOaep(context.get(), EVP_PKEY_decrypt, encrypted, "RSA decryption");
}

utils::Result<std::string> MarshalPublicKey(const Key& key) {
  return encodePublicKey(key.get());
}

utils::Result<Key> ParsePublicKey(std::string_view der) {
  // The bytes are judged before the library decodes them, so that a
  // decoding that fails on a well-formed key is told as the library's own
  // failure (for want of memory, say), never as the peer's bad key.
  const utils::Error notPkcs1("parsing RSA public key: not a DER PKCS#1 RSAPublicKey");
  switch (shapeOf(der)) {
    case Shape::kOther:
      return {nullptr, notPkcs1};
    case Shape::kTrailing:
      return {nullptr, utils::Error("parsing RSA public key: trailing data")};
    case Shape::kPublicKey:
      break;
  }
  EVP_PKEY* decoded = nullptr;
  openssl::DecoderContext context(OSSL_DECODER_CTX_new_for_pkey(
      &decoded, "DER", "type-specific", "RSA", OSSL_KEYMGMT_SELECT_PUBLIC_KEY, nullptr, nullptr));
  const unsigned char* input = BytesOf(der);
  size_t left = der.size();
  bool ok = context && OSSL_DECODER_from_data(context.get(), &input, &left) == 1;
  Key key(decoded);
  if (!ok || !key) return {nullptr, openssl::LastError("parsing RSA public key")};

  auto [modulus, modulusErr] = numberOf(key.get(), OSSL_PKEY_PARAM_RSA_N);
  if (modulusErr) return {nullptr, modulusErr};
  if (BN_is_zero(modulus.get())) {
    return {nullptr, utils::Error("parsing RSA public key: modulus is zero")};
  }
  auto [exponent, exponentErr] = numberOf(key.get(), OSSL_PKEY_PARAM_RSA_E);
  if (exponentErr) return {nullptr, exponentErr};
  if (!inRange(exponent.get(), 1, kMaxExponent)) {
    return {nullptr, utils::Error("parsing RSA public key: public exponent out of range")};
  }
  return {std::move(key), {}};
}

}  // namespace velto::crypt
