// The parser of the public key a client sends before anything is agreed.
// Against a strict DER reader written here: it accepts exactly one
// SEQUENCE of two minimal INTEGERs with nothing after it, a modulus above
// zero and an exponent from 1 to 2^31 - 1; what it accepts encodes back to
// exactly the input; and no accepted key with an exponent outside
// 2 ... 2^31 - 1 is ever encrypted to.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "crypt/rsa.h"
#include "support.h"

namespace {

using velto::fuzz::Shown;

constexpr uint32_t kMaxExponent = 2147483647;  // 2^31 - 1

uint8_t byteAt(std::string_view text, size_t at) {
  return static_cast<uint8_t>(text[at]);
}

// One element with tag `tag` at `at`, its definite length in the fewest
// bytes; `at` moves past it.
std::optional<std::string_view> element(std::string_view der, size_t& at, uint8_t tag) {
  if (at + 2 > der.size() || byteAt(der, at) != tag) return std::nullopt;
  size_t length = byteAt(der, at + 1);
  at += 2;
  if (length >= 0x80) {
    size_t count = length & 0x7F;
    // Indefinite (0x80), with a leading zero byte, or longer than any input.
    if (count == 0 || count > 4 || at + count > der.size() || byteAt(der, at) == 0) {
      return std::nullopt;
    }
    length = 0;
    for (size_t i = 0; i < count; ++i) length = length << 8 | byteAt(der, at + i);
    at += count;
    if (length < 0x80) return std::nullopt;  // fits the short form
  }
  if (length > der.size() - at) return std::nullopt;
  std::string_view content = der.substr(at, length);
  at += length;
  return content;
}

// A minimal two's-complement INTEGER above zero, as its unsigned magnitude.
std::optional<std::string_view> positiveInteger(std::string_view content) {
  if (content.empty() || byteAt(content, 0) >= 0x80) return std::nullopt;
  if (content.size() > 1 && byteAt(content, 0) == 0 && byteAt(content, 1) < 0x80) {
    return std::nullopt;
  }
  if (content.size() > 1 && byteAt(content, 0) == 0) content.remove_prefix(1);
  if (content.size() == 1 && byteAt(content, 0) == 0) return std::nullopt;
  return content;
}

struct PublicKey {
  std::string_view modulus;  // unsigned big-endian, no leading zero
  uint64_t exponent;
};

std::optional<PublicKey> strictParse(std::string_view der) {
  size_t at = 0;
  auto sequence = element(der, at, 0x30);
  if (!sequence || at != der.size()) return std::nullopt;
  size_t inner = 0;
  auto modulusContent = element(*sequence, inner, 0x02);
  if (!modulusContent) return std::nullopt;
  auto exponentContent = element(*sequence, inner, 0x02);
  if (!exponentContent || inner != sequence->size()) return std::nullopt;
  auto modulus = positiveInteger(*modulusContent);
  auto exponent = positiveInteger(*exponentContent);
  if (!modulus || !exponent || exponent->size() > 4) return std::nullopt;
  uint64_t value = 0;
  for (size_t i = 0; i < exponent->size(); ++i) value = value << 8 | byteAt(*exponent, i);
  if (value > kMaxExponent) return std::nullopt;
  return PublicKey{*modulus, value};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view der = velto::fuzz::TextOf(data, size);
  auto [key, err] = velto::crypt::ParsePublicKey(der);
  std::optional<PublicKey> want = strictParse(der);
  if (!want) {
    FUZZ_CHECK(err && !key, "accepted " + Shown(der));
    return 0;
  }
  FUZZ_CHECK(!err && key, "refused " + Shown(der) + ": " + err.Message());
  FUZZ_CHECK(velto::crypt::MarshalPublicKey(key).value == der,
             "an accepted key encodes to other bytes");

  auto [block, encryptErr] =
      velto::crypt::EncryptRSA(key, std::string(32, 'p'));  // a chat password's length
  if (want->exponent < 2) {
    FUZZ_CHECK(encryptErr, "encrypted under the exponent 1");
  }
  if (!encryptErr) {
    FUZZ_CHECK(block.size() == want->modulus.size(), "a block unlike the modulus in length");
  }
  return 0;
}
