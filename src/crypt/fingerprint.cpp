// The whole digest is shown: a man in the middle who sees a client's key
// could grind a key of his own until a shortened code matched.
#include "crypt/fingerprint.h"

#include "crypt/base64.h"
#include "crypt/openssl.h"

namespace velto::crypt {

utils::Result<std::string> Fingerprint(std::string_view der) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(openssl::BytesOf(der), der.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
    return {{}, openssl::LastError("SHA-256 fingerprint")};
  }
  std::string text = EncodeBase64(std::string_view(reinterpret_cast<const char*>(digest), size));
  // The fill says nothing: every SHA-256 digest ends in the same one "=".
  while (text.ends_with('=')) text.pop_back();
  return {"SHA256:" + text, {}};
}

}  // namespace velto::crypt
