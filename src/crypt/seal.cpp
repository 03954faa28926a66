// Sealing and opening chat text: a fresh IV, AES in counter mode under the
// password's bytes, and the whole carried as standard padded base64.
#include "crypt/seal.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "crypt/base64.h"
#include "crypt/openssl.h"
#include "utils/log.h"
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

// How a step's outcome is reported: the fatal form hands every outcome,
// absent or not, to utils::Err, exactly where the steps run; the returning
// form does as its caller asks.
using Reporter = void (*)(const utils::Error& err);
void reportCritical(const utils::Error& err) {
  utils::Err(err, true);
}
void reportEveryStep(const utils::Error& err) {
  utils::Err(err, false);
}
void reportPassedStep(const utils::Error& err) {
  if (!err) utils::Err(err, false);
}
void reportNothing(const utils::Error&) {}

utils::Result<std::string> open(std::string_view ciphertext, std::string_view key,
                                Reporter report) {
  auto [data, decodeErr] = DecodeBase64(ciphertext);
  report(decodeErr);
  if (decodeErr) return {{}, decodeErr};

  auto [cipher, setupErr] = newCipher(key);
  report(setupErr);
  if (setupErr) return {{}, setupErr};

  if (data.size() < kIvSize) {
    utils::Error tooShort("ciphertext too short");
    report(tooShort);
    return {{}, tooShort};
  }
  auto* bytes = reinterpret_cast<unsigned char*>(data.data());
  if (utils::Error err =
          applyKeystream(cipher.get(), bytes, bytes + kIvSize, data.size() - kIvSize)) {
    report(err);
    return {{}, err};
  }
  data.erase(0, kIvSize);
  return {std::move(data), {}};
}

}  // namespace

std::string EncryptAES(std::string_view text, std::string_view key) {
  auto [cipher, setupErr] = newCipher(key);
  utils::Err(setupErr, true);

  std::string sealed(kIvSize + text.size(), '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(sealed.data());
  utils::Err(openssl::FillRandom(bytes, kIvSize), true);

  std::copy(text.begin(), text.end(), sealed.begin() + kIvSize);
  if (utils::Error err = applyKeystream(cipher.get(), bytes, bytes + kIvSize, text.size())) {
    utils::Err(err, true);
  }
  return EncodeBase64(sealed);
}

std::string DecryptAES(std::string_view ciphertext, std::string_view key) {
  return open(ciphertext, key, reportCritical).value;
}

utils::Result<std::string> OpenAES(std::string_view ciphertext, std::string_view key,
                                   Report report) {
  switch (report) {
    case Report::kEveryStep:
      return open(ciphertext, key, reportEveryStep);
    case Report::kPassedSteps:
      return open(ciphertext, key, reportPassedStep);
    case Report::kNone:
      break;
  }
  return open(ciphertext, key, reportNothing);
}

}  // namespace velto::crypt
