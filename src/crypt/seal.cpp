// Sealing and opening chat text: a fresh IV, AES in counter mode under the
// password's bytes, and the whole carried as standard padded base64.
#include "crypt/seal.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "crypt/base64.h"
#include "crypt/openssl.h"
#include "utils/no_destructor.h"

namespace velto::crypt {

namespace {

constexpr size_t kIvSize = 16;

using openssl::CipherContext;

// The three AES sizes in counter mode, fetched from the provider once: an
// implicit fetch on every set-up would cost more than the cipher itself
// does on a chat line. Never freed, as tasks still seal while the process ends.
struct CtrCiphers {
  EVP_CIPHER* aes128 = EVP_CIPHER_fetch(nullptr, "AES-128-CTR", nullptr);
  EVP_CIPHER* aes192 = EVP_CIPHER_fetch(nullptr, "AES-192-CTR", nullptr);
  EVP_CIPHER* aes256 = EVP_CIPHER_fetch(nullptr, "AES-256-CTR", nullptr);
};

const CtrCiphers& ctrCiphers() {
  static const utils::NoDestructor<CtrCiphers> ciphers;
  return *ciphers;
}

// A context for AES in counter mode keyed with `key`, whose size picks
// AES-128, -192 or -256. OpenSSL's counter mode increments the whole 16-byte
// block big-endian.
utils::Result<CipherContext> newCipher(std::string_view key) {
  const CtrCiphers& ciphers = ctrCiphers();
  const EVP_CIPHER* cipher = nullptr;
  switch (key.size()) {
    case 16:
      cipher = ciphers.aes128;
      break;
    case 24:
      cipher = ciphers.aes192;
      break;
    case 32:
      cipher = ciphers.aes256;
      break;
    default:
      return {nullptr, utils::Error("invalid AES key size " + std::to_string(key.size()))};
  }
  if (cipher == nullptr) return {nullptr, openssl::LastError("AES set-up")};
  CipherContext context(EVP_CIPHER_CTX_new());
  if (!context ||
      EVP_EncryptInit_ex2(context.get(), cipher, openssl::BytesOf(key), nullptr, nullptr) != 1) {
    return {nullptr, openssl::LastError("AES set-up")};
  }
  return {std::move(context), {}};
}

// XORs the `size` bytes at `data`, in place, with the keystream that starts
// at the counter block `iv`. `data` may be `iv + 16`: the counter is copied
// into the context before the first byte changes.
utils::Error applyKeystream(EVP_CIPHER_CTX* context, const unsigned char* iv, unsigned char* data,
                            size_t size) {
  if (EVP_EncryptInit_ex2(context, nullptr, nullptr, iv, nullptr) != 1) {
    return openssl::LastError("AES counter mode");
  }
  // EVP counts bytes in an int.
  constexpr size_t kMaxChunk = size_t{1} << 30;
  while (size > 0) {
    int chunk = static_cast<int>(std::min(size, kMaxChunk));
    int written = 0;
    if (EVP_EncryptUpdate(context, data, &written, data, chunk) != 1 || written != chunk) {
      return openssl::LastError("AES counter mode");
    }
    data += chunk;
    size -= static_cast<size_t>(chunk);
  }
  return {};
}

}  // namespace

Stepped<std::string> EncryptAES(std::string_view text, std::string_view key) {
  auto [cipher, setupErr] = newCipher(key);
  if (setupErr) return {{}, 0, setupErr};

  std::string sealed(kIvSize + text.size(), '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(sealed.data());
  if (utils::Error err = openssl::FillRandom(bytes, kIvSize)) return {{}, 1, err};

  std::copy(text.begin(), text.end(), sealed.begin() + kIvSize);
  if (utils::Error err = applyKeystream(cipher.get(), bytes, bytes + kIvSize, text.size())) {
    return {{}, 2, err};
  }
  return {EncodeBase64(sealed), 2, {}};
}

Stepped<std::string> DecryptAES(std::string_view ciphertext, std::string_view key) {
  auto [data, decodeErr] = DecodeBase64(ciphertext);
  if (decodeErr) return {{}, 0, decodeErr};

  auto [cipher, setupErr] = newCipher(key);
  if (setupErr) return {{}, 1, setupErr};

  if (data.size() < kIvSize) return {{}, 2, utils::Error("ciphertext too short")};
  auto* bytes = reinterpret_cast<unsigned char*>(data.data());
  if (utils::Error err =
          applyKeystream(cipher.get(), bytes, bytes + kIvSize, data.size() - kIvSize)) {
    return {{}, 2, err};
  }
  data.erase(0, kIvSize);
  return {std::move(data), 2, {}};
}

}  // namespace velto::crypt
