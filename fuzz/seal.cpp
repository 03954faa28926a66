// Sealing and the non-fatal opening that a host applies to every peer's
// line. The input is a report mode byte, a 32-byte key and a text. Whatever
// the text, opening it never ends the process; it fails exactly when the
// text is no base64 or holds no IV, as the fatal form does by ending the
// process; and a text sealed under any key opens to itself.
#include <cstdint>
#include <string>
#include <string_view>

#include "crypt/base64.h"
#include "crypt/seal.h"
#include "support.h"

namespace {

using velto::crypt::Report;
using velto::fuzz::ExitStatusOf;
using velto::fuzz::Shown;

constexpr size_t kKeySize = 32;
constexpr size_t kIvSize = 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = velto::fuzz::TextOf(data, size);
  const Report modes[] = {Report::kNone, Report::kEveryStep, Report::kPassedSteps};
  Report mode = input.empty() ? Report::kNone : modes[static_cast<uint8_t>(input[0]) % 3];
  if (!input.empty()) input.remove_prefix(1);
  std::string key(input.substr(0, kKeySize));
  key.resize(kKeySize, '\0');
  std::string_view text = input.size() > kKeySize ? input.substr(kKeySize) : std::string_view();

  // Sealed and opened again, under the same key.
  std::string sealed = velto::crypt::EncryptAES(text, key);
  FUZZ_CHECK(sealed.size() == (kIvSize + text.size() + 2) / 3 * 4,
             "sealed text of the wrong length");
  auto [roundTrip, roundTripErr] = velto::crypt::OpenAES(sealed, key, mode);
  FUZZ_CHECK(!roundTripErr, "a sealed text does not open: " + roundTripErr.Message());
  FUZZ_CHECK(roundTrip == text, "a sealed text opens to another text");
  FUZZ_CHECK(velto::crypt::DecryptAES(sealed, key) == text, "the fatal form opens to another text");

  // The text itself, as a peer's line to open.
  velto::utils::Result<std::string> opened;
  int status = ExitStatusOf([&] { opened = velto::crypt::OpenAES(text, key, mode); });
  FUZZ_CHECK(status == -1, "the non-fatal opening ended the process for " + Shown(text));
  auto [decoded, decodeErr] = velto::crypt::DecodeBase64(text);
  if (decodeErr) {
    FUZZ_CHECK(opened.err && opened.err.Message() == decodeErr.Message(),
               "no base64 failure for " + Shown(text));
  } else if (decoded.size() < kIvSize) {
    FUZZ_CHECK(opened.err, "opened a text without an IV: " + Shown(text));
  } else {
    FUZZ_CHECK(!opened.err, "refused " + Shown(text) + ": " + opened.err.Message());
    FUZZ_CHECK(opened.value.size() == decoded.size() - kIvSize, "opened text of the wrong length");
    // Counter mode is its own inverse: the opened text under the same IV
    // opens to the ciphertext it came from.
    std::string iv = decoded.substr(0, kIvSize);
    auto [again, againErr] =
        velto::crypt::OpenAES(velto::crypt::EncodeBase64(iv + opened.value), key);
    FUZZ_CHECK(!againErr && again == decoded.substr(kIvSize),
               "the keystream is not its own inverse");
  }
  if (opened.err) FUZZ_CHECK(opened.value.empty(), "a failed opening with a text");

  // The fatal form ends the process, with status 1, exactly where the
  // non-fatal one fails, and otherwise agrees with it.
  std::string fatalOpened;
  status = ExitStatusOf([&] { fatalOpened = velto::crypt::DecryptAES(text, key); });
  if (opened.err) {
    FUZZ_CHECK(status == 1, "the fatal form went on after " + opened.err.Message());
  } else {
    FUZZ_CHECK(status == -1 && fatalOpened == opened.value, "the two forms disagree");
  }
  return 0;
}
