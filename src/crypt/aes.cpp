// Sealing and opening chat text: a fresh IV, AES in counter mode under the
// password's bytes, and the whole carried as standard padded base64.
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "crypt/crypt.h"
#include "crypt/openssl_support.h"

namespace velto::crypt {

namespace {

constexpr size_t kIvSize = 16;
constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

struct CipherContextDeleter {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

const unsigned char* bytesOf(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// AES in counter mode keyed with `key`, whose size picks AES-128, -192 or -256.
// OpenSSL's counter mode increments the whole 16-byte block big-endian.
utils::Result<CipherContext> newCipher(std::string_view key) {
  const EVP_CIPHER* cipher = nullptr;
  switch (key.size()) {
    case 16:
      cipher = EVP_aes_128_ctr();
      break;
    case 24:
      cipher = EVP_aes_192_ctr();
      break;
    case 32:
      cipher = EVP_aes_256_ctr();
      break;
    default:
      return {nullptr, utils::Error("invalid AES key size " + std::to_string(key.size()))};
  }
  CipherContext context(EVP_CIPHER_CTX_new());
  if (!context || EVP_EncryptInit_ex(context.get(), cipher, nullptr, bytesOf(key), nullptr) != 1) {
    return {nullptr, support::OpenSSLError("AES set-up")};
  }
  return {std::move(context), {}};
}

// XORs the `size` bytes at `data`, in place, with the keystream that starts
// at the counter block `iv`.
utils::Error applyKeystream(EVP_CIPHER_CTX* context, const unsigned char* iv, unsigned char* data,
                            size_t size) {
  if (EVP_EncryptInit_ex(context, nullptr, nullptr, nullptr, iv) != 1) {
    return support::OpenSSLError("AES counter mode");
  }
  // EVP counts bytes in an int.
  constexpr size_t kMaxChunk = size_t{1} << 30;
  while (size > 0) {
    int chunk = static_cast<int>(std::min(size, kMaxChunk));
    int written = 0;
    if (EVP_EncryptUpdate(context, data, &written, data, chunk) != 1 || written != chunk) {
      return support::OpenSSLError("AES counter mode");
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
  return {data.substr(kIvSize), {}};
}

int sextetOf(char c) {
  size_t at = kBase64Alphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

bool isLineBreak(char c) {
  return c == '\r' || c == '\n';
}

}  // namespace

std::string EncryptAES(std::string_view text, std::string_view key) {
  auto [cipher, setupErr] = newCipher(key);
  utils::Err(setupErr, true);

  std::string sealed(kIvSize + text.size(), '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(sealed.data());
  utils::Err(support::FillRandom(bytes, kIvSize), true);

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

std::string EncodeBase64(std::string_view data) {
  std::string text;
  text.reserve((data.size() + 2) / 3 * 4);
  size_t at = 0;
  for (; at + 3 <= data.size(); at += 3) {
    uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(data[at])) << 16 |
                     static_cast<uint32_t>(static_cast<unsigned char>(data[at + 1])) << 8 |
                     static_cast<unsigned char>(data[at + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) text += kBase64Alphabet[(group >> shift) & 0x3f];
  }
  size_t left = data.size() - at;
  if (left > 0) {
    uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(data[at])) << 16;
    if (left == 2) group |= static_cast<uint32_t>(static_cast<unsigned char>(data[at + 1])) << 8;
    text += kBase64Alphabet[(group >> 18) & 0x3f];
    text += kBase64Alphabet[(group >> 12) & 0x3f];
    text += left == 2 ? kBase64Alphabet[(group >> 6) & 0x3f] : '=';
    text += '=';
  }
  return text;
}

// The failing position is that of the first byte that cannot stand where it
// stands: a byte outside the alphabet, a "=" as the first or second character
// of a quantum, anything but "=" where the second "=" of "xx==" belongs, or
// anything but CR/LF after the padding. When the input ends inside a quantum
// (a character or a "=" missing), decoding fails at the end: the position is
// the input's length. Line breaks count as positions but are never the
// failing byte. Unused low bits of the last character are not checked.
utils::Result<std::string> DecodeBase64(std::string_view text) {
  auto illegalAt = [](size_t position) {
    return utils::Result<std::string>{
        {}, utils::Error("illegal base64 data at input byte " + std::to_string(position))};
  };
  std::string data;
  data.reserve(text.size() / 4 * 3);
  uint32_t group = 0;
  int count = 0;  // characters gathered into `group`
  size_t at = 0;
  for (; at < text.size() && text[at] != '='; ++at) {
    if (isLineBreak(text[at])) continue;
    int sextet = sextetOf(text[at]);
    if (sextet < 0) return illegalAt(at);
    group = group << 6 | static_cast<uint32_t>(sextet);
    if (++count == 4) {
      data += static_cast<char>(group >> 16);
      data += static_cast<char>(group >> 8);
      data += static_cast<char>(group);
      group = 0;
      count = 0;
    }
  }
  if (at == text.size()) {
    if (count != 0) return illegalAt(text.size());
    return {std::move(data), {}};
  }

  // text[at] is the first "="; it completes "xx==" or "xxx=".
  if (count < 2) return illegalAt(at);
  int padding = 4 - count;
  for (; at < text.size() && padding > 0; ++at) {
    if (isLineBreak(text[at])) continue;
    if (text[at] != '=') return illegalAt(at);
    --padding;
  }
  if (padding > 0) return illegalAt(text.size());
  for (; at < text.size(); ++at) {
    if (!isLineBreak(text[at])) return illegalAt(at);
  }
  if (count == 2) {
    data += static_cast<char>(group >> 4);
  } else {
    data += static_cast<char>(group >> 10);
    data += static_cast<char>(group >> 2);
  }
  return {std::move(data), {}};
}

}  // namespace velto::crypt
