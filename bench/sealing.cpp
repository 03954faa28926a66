// Sealing and opening one 1 KB chat line with velto's crypt module, against
// the same work done with raw EVP calls: a fresh IV, a cipher context made
// and keyed for the call, AES-256-CTR, and OpenSSL's own base64. Each
// reference result is checked against velto's, so the two do the same job.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <atomic>
#include <memory>
#include <string>

#include "child.h"
#include "crypt/seal.h"
#include "sections.h"

namespace velto::bench {

namespace {

constexpr size_t kIvSize = 16;

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// `data` in place under the AES-256-CTR keystream from `iv`; false on failure.
bool applyKeystream(const std::string& key, const unsigned char* iv, unsigned char* data,
                    int size) {
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> context(EVP_CIPHER_CTX_new());
  int written = 0;
  return context &&
         EVP_EncryptInit_ex(context.get(), EVP_aes_256_ctr(), nullptr,
                            reinterpret_cast<const unsigned char*>(key.data()), iv) == 1 &&
         EVP_EncryptUpdate(context.get(), data, &written, data, size) == 1 && written == size;
}

std::string rawSeal(const std::string& text, const std::string& key) {
  std::string sealed(kIvSize + text.size(), '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(sealed.data());
  if (RAND_bytes(bytes, kIvSize) != 1) return "";
  std::copy(text.begin(), text.end(), sealed.begin() + kIvSize);
  if (!applyKeystream(key, bytes, bytes + kIvSize, static_cast<int>(text.size()))) return "";
  std::string encoded(4 * ((sealed.size() + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), bytes,
                  static_cast<int>(sealed.size()));
  return encoded;
}

std::string rawOpen(const std::string& sealed, const std::string& key) {
  std::string decoded(3 * (sealed.size() / 4), '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(decoded.data());
  int size = EVP_DecodeBlock(bytes, reinterpret_cast<const unsigned char*>(sealed.data()),
                             static_cast<int>(sealed.size()));
  if (size < 0) return "";
  // EVP_DecodeBlock counts the bytes that the padding stands for.
  for (size_t i = sealed.size(); i > 0 && sealed[i - 1] == '='; --i) --size;
  if (size < static_cast<int>(kIvSize)) return "";
  if (!applyKeystream(key, bytes, bytes + kIvSize, size - static_cast<int>(kIvSize))) return "";
  return decoded.substr(kIvSize, static_cast<size_t>(size) - kIvSize);
}

std::atomic<size_t> resultSizes{0};

// Microseconds per call, over `calls` calls of `operation`.
template <typename Operation>
double microsecondsPerCall(int calls, Operation operation) {
  size_t sink = 0;
  Clock::time_point start = Clock::now();
  for (int i = 0; i < calls; ++i) sink += operation().size();
  std::chrono::duration<double, std::micro> took = Clock::now() - start;
  // The results are used, so that no call can be left out.
  resultSizes.fetch_add(sink, std::memory_order_relaxed);
  return took.count() / calls;
}

}  // namespace

std::vector<Row> BenchSealing(const Options& options) {
  const int samples = options.quick ? 5 : 30;
  const int calls = options.quick ? 200 : 2000;
  // A chat message of 1024 bytes: name, "> ", the line and its newline.
  const std::string line = "bench> " + std::string(1024 - 8, 'x') + "\n";
  const std::string key = "0123456789ABCDEFGHIJKLMNOPQRSTUV";

  Row seal;
  seal.job = "seal a 1 KB line (EncryptAES)";
  seal.unit = "µs";
  seal.decimals = 2;
  seal.velto.name = "velto";
  seal.reference.name = "raw EVP AES-256-CTR + base64";
  Row open = seal;
  open.job = "open a 1 KB line (DecryptAES)";
  open.goal = {Goal::Kind::kRatioAtMost, 2.0, "≤ 2×"};

  const std::string veltoSealed = crypt::EncryptAES(line, key).value;
  const std::string rawSealed = rawSeal(line, key);
  const std::string veltoOpened = crypt::DecryptAES(rawSealed, key).value;
  if (rawOpen(veltoSealed, key) != line || veltoOpened != line) {
    seal.problem = open.problem = "the raw EVP reference and velto do not agree";
    return {seal, open};
  }

  Progress("seal and open: " + std::to_string(samples) + " rounds of " + std::to_string(calls) +
           " calls");
  for (int i = 0; i < samples && !Interrupted(); ++i) {
    auto veltoSeal = [&] { return crypt::EncryptAES(line, key).value; };
    auto referenceSeal = [&] { return rawSeal(line, key); };
    auto veltoOpen = [&] { return crypt::DecryptAES(veltoSealed, key).value; };
    auto referenceOpen = [&] { return rawOpen(veltoSealed, key); };
    // The order turns every round, so that neither side always comes first.
    if (i % 2 == 0) {
      seal.velto.values.push_back(microsecondsPerCall(calls, veltoSeal));
      seal.reference.values.push_back(microsecondsPerCall(calls, referenceSeal));
      open.velto.values.push_back(microsecondsPerCall(calls, veltoOpen));
      open.reference.values.push_back(microsecondsPerCall(calls, referenceOpen));
    } else {
      open.reference.values.push_back(microsecondsPerCall(calls, referenceOpen));
      open.velto.values.push_back(microsecondsPerCall(calls, veltoOpen));
      seal.reference.values.push_back(microsecondsPerCall(calls, referenceSeal));
      seal.velto.values.push_back(microsecondsPerCall(calls, veltoSeal));
    }
  }
  return {seal, open};
}

}  // namespace velto::bench
