// Sealing and the opening that a host applies to every peer's line. The
// input is a key-size byte, 32 bytes of key and a text. Whatever the text,
// opening it never ends the process; it fails exactly when the text is no
// base64 or holds no IV, and says how far it got; and a text sealed under
// any key opens to itself.
#include <cstdint>
#include <string>
#include <string_view>

#include "crypt/base64.h"
#include "crypt/seal.h"
#include "support.h"

namespace {

using velto::fuzz::ExitStatusOf;
using velto::fuzz::Shown;

constexpr size_t kKeyBytes = 32;
constexpr size_t kIvSize = 16;
// The steps before the opening itself (the decoding, the key's set-up) and
// before the sealing itself (the key's set-up, the IV's draw).
constexpr int kOpeningSteps = 2;
constexpr int kSealingSteps = 2;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = velto::fuzz::TextOf(data, size);
  const size_t keySizes[] = {32, 16, 24};
  size_t keySize = input.empty() ? 32 : keySizes[static_cast<uint8_t>(input[0]) % 3];
  if (!input.empty()) input.remove_prefix(1);
  std::string key(input.substr(0, kKeyBytes));
  key.resize(kKeyBytes, '\0');
  key.resize(keySize);
  std::string_view text = input.size() > kKeyBytes ? input.substr(kKeyBytes) : std::string_view();

  // Sealed and opened again, under the same key.
  auto sealed = velto::crypt::EncryptAES(text, key);
  FUZZ_CHECK(!sealed.err && sealed.passed == kSealingSteps,
             "sealing failed: " + sealed.err.Message());
  FUZZ_CHECK(sealed.value.size() == (kIvSize + text.size() + 2) / 3 * 4,
             "sealed text of the wrong length");
  auto [roundTrip, roundTripPassed, roundTripErr] = velto::crypt::DecryptAES(sealed.value, key);
  FUZZ_CHECK(!roundTripErr, "a sealed text does not open: " + roundTripErr.Message());
  FUZZ_CHECK(roundTripPassed == kOpeningSteps, "a sealed text opens without its steps");
  FUZZ_CHECK(roundTrip == text, "a sealed text opens to another text");

  // The text itself, as a peer's line to open.
  velto::crypt::Stepped<std::string> opened;
  int status = ExitStatusOf([&] { opened = velto::crypt::DecryptAES(text, key); });
  FUZZ_CHECK(status == -1, "the opening ended the process for " + Shown(text));
  auto [decoded, decodeErr] = velto::crypt::DecodeBase64(text);
  if (decodeErr) {
    FUZZ_CHECK(opened.err && opened.err.Message() == decodeErr.Message(),
               "no base64 failure for " + Shown(text));
    FUZZ_CHECK(opened.passed == 0, "a base64 failure after passed steps");
  } else if (decoded.size() < kIvSize) {
    FUZZ_CHECK(opened.err, "opened a text without an IV: " + Shown(text));
    FUZZ_CHECK(opened.passed == kOpeningSteps, "a short text failed before its opening");
  } else {
    FUZZ_CHECK(!opened.err, "refused " + Shown(text) + ": " + opened.err.Message());
    FUZZ_CHECK(opened.passed == kOpeningSteps, "an opening without its steps");
    FUZZ_CHECK(opened.value.size() == decoded.size() - kIvSize, "opened text of the wrong length");
    // Counter mode is its own inverse: the opened text under the same IV
    // opens to the ciphertext it came from.
    std::string iv = decoded.substr(0, kIvSize);
    auto again = velto::crypt::DecryptAES(velto::crypt::EncodeBase64(iv + opened.value), key);
    FUZZ_CHECK(!again.err && again.value == decoded.substr(kIvSize),
               "the keystream is not its own inverse");
  }
  if (opened.err) FUZZ_CHECK(opened.value.empty(), "a failed opening with a text");
  return 0;
}
