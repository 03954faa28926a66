#include "crypt/keygen.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "crypt/openssl.h"
#include "crypt/rsa.h"
#include "testkit/der.h"
#include "testkit/usage.h"

namespace velto::crypt::keygen {
namespace {

using openssl::Bignum;
using openssl::BignumContext;

Bignum FromHex(const std::string& hex) {
  BIGNUM* number = nullptr;
  EXPECT_GT(BN_hex2bn(&number, hex.c_str()), 0) << hex;
  return Bignum(number);
}

std::string ToHex(const BIGNUM* number) {
  char* text = BN_bn2hex(number);
  std::string hex = text != nullptr ? text : "";
  OPENSSL_free(text);
  return hex;
}

Bignum Number(const Key& key, const char* name) {
  BIGNUM* number = nullptr;
  EXPECT_EQ(EVP_PKEY_get_bn_param(key.get(), name, &number), 1) << name;
  return Bignum(number);
}

// 2^bits + offset.
Bignum PowerPlus(int bits, long offset) {
  Bignum number(BN_new());
  EXPECT_EQ(BN_set_bit(number.get(), bits), 1);
  if (offset >= 0) {
    EXPECT_EQ(BN_add_word(number.get(), static_cast<BN_ULONG>(offset)), 1);
  } else {
    EXPECT_EQ(BN_sub_word(number.get(), static_cast<BN_ULONG>(-offset)), 1);
  }
  return number;
}

// The first probable prime at or above `from` (odd).
Bignum NextPrime(const BIGNUM* from) {
  Bignum candidate(BN_dup(from));
  BignumContext context(BN_CTX_new());
  if (!BN_is_odd(candidate.get())) BN_add_word(candidate.get(), 1);
  while (BN_check_prime(candidate.get(), context.get(), nullptr) != 1) {
    BN_add_word(candidate.get(), 2);
  }
  return candidate;
}

// A 1024-bit prime p with p = 1 modulo 65537, so that gcd(p - 1, e) = e.
Bignum PrimeOneAboveExponent() {
  Bignum prime(BN_new());
  Bignum step(BN_new());
  Bignum one(BN_new());
  BN_set_word(step.get(), 2 * kPublicExponent);
  BN_set_word(one.get(), 1);
  BignumContext context(BN_CTX_new());
  while (true) {
    EXPECT_EQ(BN_generate_prime_ex2(prime.get(), kPrimeBits, 0, step.get(), one.get(), nullptr,
                                    context.get()),
              1);
    // The search with a step sets only the top bit: keep one that is large enough.
    if (BN_num_bits(prime.get()) == kPrimeBits && BN_is_bit_set(prime.get(), kPrimeBits - 2)) {
      return prime;
    }
  }
}

TEST(PrimeSearch, GivesPrimesOfExactly1024BitsWithTheTopTwoSet) {
  std::atomic<bool> cancelled{false};
  BignumContext context(BN_CTX_new());
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    auto [prime, err] = SearchPrime(cancelled);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(BN_num_bits(prime.get()), kPrimeBits);
    EXPECT_TRUE(BN_is_bit_set(prime.get(), kPrimeBits - 2)) << ToHex(prime.get());
    // OpenSSL's own test, with its 64 rounds, agrees.
    EXPECT_EQ(BN_check_prime(prime.get(), context.get(), nullptr), 1) << ToHex(prime.get());
    EXPECT_TRUE(seen.insert(ToHex(prime.get())).second);
  }
}

TEST(PrimeSearch, MillerRabinTellsPrimesFromCompositesThatFoolSimplerTests) {
  Bignum p = NextPrime(FromHex("C" + std::string(127, '3')).get());
  Bignum q = NextPrime(FromHex("D" + std::string(127, '5')).get());
  Bignum product(BN_new());
  BignumContext context(BN_CTX_new());
  ASSERT_EQ(BN_mul(product.get(), p.get(), q.get(), context.get()), 1);
  ASSERT_EQ(BN_num_bits(product.get()), kPrimeBits);
  Bignum large(BN_new());
  ASSERT_EQ(
      BN_generate_prime_ex2(large.get(), kPrimeBits, 0, nullptr, nullptr, nullptr, context.get()),
      1);
  struct Case {
    std::string name;
    Bignum number;
    bool prime;
  };
  std::vector<Case> cases;
  for (const char* hex : {"5", "7", "10001", "FFFFFFFB"})
    cases.push_back({hex, FromHex(hex), true});
  cases.push_back({"a 1024-bit prime", std::move(large), true});
  // Carmichael numbers (561, 1105, 41041, 825265), strong pseudoprimes to
  // base 2 (2047) and to the bases 2, 3, 5 and 7 (3215031751), and a
  // product of two 512-bit primes.
  for (const char* hex : {"231", "451", "A051", "C97B1", "7FF", "BFA17DC7"}) {
    cases.push_back({hex, FromHex(hex), false});
  }
  cases.push_back({"a product of two 512-bit primes", std::move(product), false});
  for (const Case& c : cases) {
    // Enough rounds that a composite's chance to pass (at most 4^-rounds)
    // cannot make the test fail by luck; the search's own count for the product.
    int rounds = BN_num_bits(c.number.get()) == kPrimeBits ? kMillerRabinRounds : 40;
    EXPECT_EQ(PassesMillerRabin(c.number.get(), rounds), c.prime) << c.name;
  }
  EXPECT_FALSE(PassesMillerRabin(FromHex("10000").get(), 40));  // even
}

TEST(PrimeSearch, StopsOnceCancelled) {
  std::atomic<bool> cancelled{true};
  auto [prime, err] = SearchPrime(cancelled);
  EXPECT_FALSE(prime);
  EXPECT_EQ(err.Message(), "RSA key generation: cancelled");
}

TEST(Factor, RefusesPrimesOfTheWrongSizeOrSharingAFactorWithTheExponent) {
  // sqrt(2) * 2^1023 = 0xB504F333F9DE6484597D89B3... * 2^928: these two
  // numbers lie below and above it.
  Bignum belowRoot2 = FromHex("B504F333F9DE6484" + std::string(240, '0'));
  Bignum aboveRoot2 = FromHex("B504F333F9DE6485" + std::string(240, '0'));
  Bignum truncatedRoot2 = FromHex("B504F333F9DE6484597D" + std::string(236, '0'));
  struct Case {
    std::string name;
    Bignum prime;
    bool fits;
  };
  std::vector<Case> cases;
  cases.push_back({"just above sqrt(2) * 2^1023", NextPrime(aboveRoot2.get()), true});
  cases.push_back({"just below sqrt(2) * 2^1023", NextPrime(belowRoot2.get()), false});
  cases.push_back({"just above 2^1023", NextPrime(PowerPlus(kPrimeBits - 1, 1).get()), false});
  cases.push_back({"just below 2^1024", NextPrime(PowerPlus(kPrimeBits, -4000).get()), true});
  cases.push_back({"1025 bits", NextPrime(PowerPlus(kPrimeBits, 1).get()), false});
  cases.push_back({"1023 bits", NextPrime(PowerPlus(kPrimeBits - 2, 1).get()), false});
  cases.push_back({"p = 1 modulo 65537", PrimeOneAboveExponent(), false});
  for (const Case& c : cases) {
    // The "below" case is only a test if it truly lies below the bound.
    if (c.name.find("below sqrt") != std::string::npos) {
      ASSERT_LT(BN_cmp(c.prime.get(), truncatedRoot2.get()), 0);
    }
    EXPECT_EQ(FitsAsFactor(c.prime.get()), c.fits) << c.name << ": " << ToHex(c.prime.get());
  }
  Bignum negative(BN_dup(cases[0].prime.get()));
  BN_set_negative(negative.get(), 1);
  EXPECT_FALSE(FitsAsFactor(negative.get()));
}

TEST(Factor, TwoFactorsMustLieMoreThan2To924Apart) {
  Bignum p = FromHex("C" + std::string(255, '1'));
  struct Case {
    long offset;  // q = p + 2^924 + offset, or p - that when negated
    bool negate;
    bool apart;
  };
  const std::vector<Case> cases = {{0, false, false}, {1, false, true}, {-1, false, false},
                                   {0, true, false},  {1, true, true},  {2, true, true}};
  for (const Case& c : cases) {
    Bignum distance = PowerPlus(kPrimeDistanceBits, c.offset);
    Bignum q(BN_new());
    if (c.negate) {
      BN_sub(q.get(), p.get(), distance.get());
    } else {
      BN_add(q.get(), p.get(), distance.get());
    }
    EXPECT_EQ(FarEnoughApart(p.get(), q.get()), c.apart) << c.offset << " " << c.negate;
    EXPECT_EQ(FarEnoughApart(q.get(), p.get()), c.apart) << c.offset << " " << c.negate;
  }
  EXPECT_FALSE(FarEnoughApart(p.get(), p.get()));
  // Two real primes right next to each other.
  Bignum close = NextPrime(p.get());
  Bignum next(BN_dup(close.get()));
  BN_add_word(next.get(), 2);
  Bignum closer = NextPrime(next.get());
  EXPECT_FALSE(FarEnoughApart(close.get(), closer.get()));
}

TEST(Assembly, MakesAKeyOpensslAcceptsFromTwoFittingPrimes) {
  std::atomic<bool> cancelled{false};
  auto [p, pErr] = SearchPrime(cancelled);
  auto [q, qErr] = SearchPrime(cancelled);
  ASSERT_FALSE(pErr);
  ASSERT_FALSE(qErr);
  ASSERT_TRUE(FitsAsFactor(p.get()) && FitsAsFactor(q.get()) && FarEnoughApart(p.get(), q.get()));
  auto [key, err] = AssembleKey(p.get(), q.get());
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 2048);
  EXPECT_EQ(ToHex(Number(key, OSSL_PKEY_PARAM_RSA_FACTOR1).get()), ToHex(p.get()));
  EXPECT_EQ(ToHex(Number(key, OSSL_PKEY_PARAM_RSA_FACTOR2).get()), ToHex(q.get()));
  EXPECT_EQ(ToHex(Number(key, OSSL_PKEY_PARAM_RSA_E).get()), "010001");
}

TEST(Assembly, RefusesAKeyWhoseFactorIsNotPrime) {
  std::atomic<bool> cancelled{false};
  auto [p, pErr] = SearchPrime(cancelled);
  ASSERT_FALSE(pErr);
  // 2^1023 + 2^1022 + 9: a multiple of 3 that meets the factor conditions.
  Bignum composite = FromHex("C" + std::string(254, '0') + "9");
  ASSERT_TRUE(FitsAsFactor(composite.get()));
  auto [key, err] = AssembleKey(p.get(), composite.get());
  EXPECT_FALSE(key);
  EXPECT_EQ(err.Message().rfind("RSA key generation: pairwise check: ", 0), 0u) << err.Message();
}

// ---- Keys made whole ----------------------------------------------------------

// The sanitizers make each key some ten times slower; a tenth of the keys
// still checks every condition on each of them.
constexpr int kKeys = testing::Sanitized() ? 100 : 1000;
// GenKeys runs OpenSSL's pairwise check on every key before it returns it;
// running it again here (it costs as much as the key) on every tenth key
// shows that the keys that come out pass it.
constexpr int kPairwiseEvery = 10;

struct KeyFigures {
  std::string p, q;
  std::string failure;  // empty when every check passed
};

// Checks one key made by GenKeys: its two primes, and what failed. Reports
// nothing itself, as it runs on a worker thread.
KeyFigures CheckKey(int index) {
  const std::string password = "Zq8!x$%&/()=?+*#-_.:,;0123456789";
  auto [key, passed, err] = GenKeys();
  if (err || !key) return {"", "", std::to_string(index) + ": no key: " + err.Message()};
  openssl::PkeyContext context(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  bool pairwise = index % kPairwiseEvery != 0 || EVP_PKEY_pairwise_check(context.get()) == 1;
  Bignum p = Number(key, OSSL_PKEY_PARAM_RSA_FACTOR1);
  Bignum q = Number(key, OSSL_PKEY_PARAM_RSA_FACTOR2);
  Bignum d = Number(key, OSSL_PKEY_PARAM_RSA_D);
  Bignum floor = PowerPlus(kPrimeBits, 0);
  std::string der = MarshalPublicKey(key).value;
  Key publicKey = std::move(ParsePublicKey(der).value);
  std::string block = publicKey ? EncryptRSA(publicKey, password).value : "";
  bool ok = pairwise && EVP_PKEY_private_check(context.get()) == 1 && FitsAsFactor(p.get()) &&
            FitsAsFactor(q.get()) && FarEnoughApart(p.get(), q.get()) &&
            BN_cmp(d.get(), floor.get()) > 0 && der.size() == 270 &&
            testing::Hex(der.substr(0, 4)) == "3082010a" &&
            testing::Hex(der.substr(265)) == "0203010001" && publicKey &&
            DecryptRSA(key, block).value == password;
  std::string failure;
  if (!ok) failure = std::to_string(index) + ": p = " + ToHex(p.get()) + ", q = " + ToHex(q.get());
  return {ToHex(p.get()), ToHex(q.get()), failure};
}

TEST(ManyKeys, AllMeetTheConditionsCarryAPasswordAndShareNoPrime) {
  // Several keys at once, so that the thousand take seconds on a machine
  // with cores to spare; each key's searches find their own free cores.
  const int workers = std::max(1, static_cast<int>(std::thread::hardware_concurrency()) / 4);
  std::atomic<int> next{0};
  std::mutex mutex;
  std::vector<std::string> primes;
  std::vector<std::string> failures;
  std::vector<std::thread> threads;
  for (int w = 0; w < workers; ++w) {
    threads.emplace_back([&] {
      for (int i = next++; i < kKeys; i = next++) {
        KeyFigures figures = CheckKey(i);
        std::lock_guard<std::mutex> lock(mutex);
        if (!figures.failure.empty()) {
          failures.push_back(figures.failure);
          continue;
        }
        primes.push_back(figures.p);
        primes.push_back(figures.q);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::string& failure : failures) ADD_FAILURE() << "a key failed a check: " << failure;
  EXPECT_EQ(primes.size(), static_cast<size_t>(2 * kKeys));
  EXPECT_EQ(std::set<std::string>(primes.begin(), primes.end()).size(), primes.size())
      << "two keys share a prime";
}

}  // namespace
}  // namespace velto::crypt::keygen
