// The alphabet and the draw: positions are drawn without bias, and a
// confirmation is compared without telling where it went wrong.
#include "crypt/password.h"

#include <string>
#include <string_view>

#include "crypt/openssl.h"

namespace velto::crypt {

namespace {

constexpr std::string_view kPasswordAlphabet =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz!$%&/()=?+*#-_.:,;";
static_assert(kPasswordAlphabet.size() == 80);
constexpr size_t kPasswordLength = 32;

// A uniform position in the alphabet: seven random bits, drawn again while
// they reach past it. A byte taken modulo 80 would favour the first sixteen.
utils::Result<size_t> drawPosition() {
  while (true) {
    unsigned char byte = 0;
    if (utils::Error err = openssl::FillRandom(&byte, 1)) return {0, err};
    size_t position = byte & 0x7f;
    if (position < kPasswordAlphabet.size()) return {position, {}};
  }
}

}  // namespace

Stepped<std::string> GenPasswd() {
  std::string password;
  password.reserve(kPasswordLength);
  for (size_t i = 0; i < kPasswordLength; ++i) {
    auto [position, err] = drawPosition();
    if (err) return {{}, static_cast<int>(i), err};
    password += kPasswordAlphabet[position];
  }
  return {password, static_cast<int>(kPasswordLength), {}};
}

bool SamePassword(std::string_view opened, std::string_view password) {
  return opened.size() == password.size() &&
         CRYPTO_memcmp(opened.data(), password.data(), password.size()) == 0;
}

}  // namespace velto::crypt
