// Cutting a read back into the sealed texts it holds. Any read comes back
// whole, in non-empty pieces that join to it; and the input's lines, each
// sealed as a message of its own and joined as one read, come back as
// exactly those sealed texts, whatever their IVs.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "crypt/seal.h"
#include "netcli/chat/sealed_texts.h"
#include "support.h"

namespace {

using velto::fuzz::Shown;

constexpr std::string_view kPassword = "0123456789abcdefghijABCDEFGHIJ+/";
// Enough texts to cut a read in several places, few enough to stay quick.
constexpr size_t kMostTexts = 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = velto::fuzz::TextOf(data, size);

  std::string joined;
  for (const std::string& piece : velto::netcli::SplitSealedTexts(text, kPassword)) {
    FUZZ_CHECK(!piece.empty(), "an empty piece of " + Shown(text));
    joined += piece;
  }
  FUZZ_CHECK(joined == text, "the pieces of " + Shown(text) + " join to " + Shown(joined));

  std::vector<std::string_view> lines = velto::fuzz::SplitOn(text, '\n');
  if (lines.size() > kMostTexts) lines.resize(kMostTexts);
  std::vector<std::string> sealed;
  std::string read;
  for (std::string_view line : lines) {
    sealed.push_back(velto::crypt::EncryptAES(std::string(line) + "\n", kPassword).value);
    read += sealed.back();
  }
  FUZZ_CHECK(velto::netcli::SplitSealedTexts(read, kPassword) == sealed,
             "the sealed lines of " + Shown(text) + " were not cut into their texts");
  return 0;
}
