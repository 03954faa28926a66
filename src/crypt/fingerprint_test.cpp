/*
 * Pins Fingerprint to known digests, then checks the length and sensitivity of the fingerprint of
 * a freshly generated key.
 */
#include "crypt/fingerprint.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "crypt/rsa.h"

namespace velto::crypt {
namespace {

std::string Shown(std::string_view der) {
  auto [shown, err] = Fingerprint(der);
  EXPECT_FALSE(err) << err.Message();
  return shown;
}

// Known answers: the SHA-256 test vectors, in the unpadded base64 shown.
TEST(Fingerprint, IsTheUnpaddedBase64OfSha256) {
  EXPECT_EQ(Shown(""), "SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU");
  EXPECT_EQ(Shown("abc"), "SHA256:ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0");
}

TEST(Fingerprint, OfAKeyIsFiftyCharactersAndChangesWithAnyByte) {
  std::string der = MarshalPublicKey(GenKeys().value).value;
  std::string shown = Shown(der);
  // "SHA256:" takes 7 characters; 32 digest bytes encode to 44, less the one "=".
  EXPECT_EQ(shown.size(), 7u + 43u) << shown;
  EXPECT_EQ(shown.find('='), std::string::npos) << shown;
  std::string changed = der;
  // Flips one bit inside the modulus; Fingerprint hashes bytes without parsing them, so the result
  // need not be a usable key.
  changed[100] = static_cast<char>(changed[100] ^ 1);
  EXPECT_NE(Shown(changed), shown);
  EXPECT_EQ(Shown(der), shown);
}

}  // namespace
}  // namespace velto::crypt
