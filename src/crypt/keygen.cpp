// Fresh RSA-2048 key pairs: two 1024-bit primes, each found by a sieved
// search on a core of its own where the machine has one free, then the key
// assembled from them and checked by OpenSSL before it is used.
//
// OpenSSL's own RSA generator runs a constant-time GCD on every candidate
// before any trial division, which costs more than the Miller-Rabin tests
// that follow; a sieved search divides by small primes first and leaves the
// one GCD with the public exponent to the prime it found. OpenSSL's sieved
// search (BN_generate_prime_ex2) would do, but it ends every prime with 64
// Miller-Rabin rounds, and the pairwise check that every key must pass runs
// the same 64 rounds on both factors again: the two together cost more than
// the search itself. The search here stops at the rounds the standard asks
// of a 1024-bit prime for an error of at most 2^-100, and OpenSSL's 64
// rounds in the pairwise check have the last word.
#include "crypt/keygen.h"

#include <openssl/core_names.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <vector>

#include "crypt/openssl.h"
#include "crypt/rsa.h"
#include "utils/lock.h"
#include "utils/no_destructor.h"
#include "utils/task.h"

namespace velto::crypt {

namespace keygen {

namespace {

using openssl::Bignum;
using openssl::BignumContext;
using openssl::SecretBignum;

// The sieve divides candidates by the odd primes below this bound: about
// one odd number in nine is left for Miller-Rabin.
constexpr BN_ULONG kSieveBound = 1 << 14;
// How far a search steps from its random start before it draws a new one.
constexpr BN_ULONG kMaxStep = 1 << 20;

const std::vector<BN_ULONG>& sievePrimes() {
  static const utils::NoDestructor<std::vector<BN_ULONG>> primes([] {
    std::vector<bool> composite(kSieveBound, false);
    std::vector<BN_ULONG> found;
    for (BN_ULONG n = 3; n < kSieveBound; n += 2) {
      if (composite[n]) continue;
      found.push_back(n);
      for (BN_ULONG multiple = n * n; multiple < kSieveBound; multiple += 2 * n) {
        composite[multiple] = true;
      }
    }
    return found;
  }());
  return *primes;
}

utils::Error failed(std::string_view step) {
  return openssl::LastError(std::string("RSA key generation: ") + std::string(step));
}

// 2^bits.
Bignum powerOfTwo(int bits) {
  Bignum power(BN_new());
  if (power && BN_set_bit(power.get(), bits) != 1) power.reset();
  return power;
}

// `number` - 1, marked for OpenSSL's constant-time paths as it is secret.
SecretBignum lessOne(const BIGNUM* number) {
  SecretBignum result(BN_secure_new());
  if (!result || BN_copy(result.get(), number) == nullptr || BN_sub_word(result.get(), 1) != 1) {
    return nullptr;
  }
  BN_set_flags(result.get(), BN_FLG_CONSTTIME);
  return result;
}

// The numbers of a key pair, in the names OpenSSL takes them by.
struct KeyNumbers {
  Bignum n, e;
  SecretBignum d, dP, dQ, qInv;
};

utils::Result<KeyNumbers> keyNumbers(const BIGNUM* p, const BIGNUM* q, BN_CTX* context) {
  KeyNumbers numbers{Bignum(BN_new()),
                     Bignum(BN_new()),
                     SecretBignum(BN_secure_new()),
                     SecretBignum(BN_secure_new()),
                     SecretBignum(BN_secure_new()),
                     SecretBignum(BN_secure_new())};
  SecretBignum pLess = lessOne(p);
  SecretBignum qLess = lessOne(q);
  SecretBignum product(BN_secure_new());
  SecretBignum common(BN_secure_new());
  SecretBignum lcm(BN_secure_new());
  SecretBignum pSecret(BN_secure_new());
  if (!numbers.n || !numbers.e || !numbers.d || !numbers.dP || !numbers.dQ || !numbers.qInv ||
      !pLess || !qLess || !product || !common || !lcm || !pSecret ||
      BN_copy(pSecret.get(), p) == nullptr || BN_mul(numbers.n.get(), p, q, context) != 1 ||
      BN_set_word(numbers.e.get(), kPublicExponent) != 1 ||
      BN_mul(product.get(), pLess.get(), qLess.get(), context) != 1 ||
      BN_gcd(common.get(), pLess.get(), qLess.get(), context) != 1 ||
      BN_div(lcm.get(), nullptr, product.get(), common.get(), context) != 1) {
    return {{}, failed("computing the modulus")};
  }
  BN_set_flags(lcm.get(), BN_FLG_CONSTTIME);
  BN_set_flags(pSecret.get(), BN_FLG_CONSTTIME);
  if (BN_mod_inverse(numbers.d.get(), numbers.e.get(), lcm.get(), context) == nullptr) {
    return {{}, failed("computing the private exponent")};
  }
  BN_set_flags(numbers.d.get(), BN_FLG_CONSTTIME);
  Bignum floor = powerOfTwo(kPrimeBits);
  if (!floor) return {{}, failed("computing the private exponent")};
  if (BN_cmp(numbers.d.get(), floor.get()) <= 0) {
    return {{}, utils::Error("RSA key generation: private exponent too small")};
  }
  if (BN_mod(numbers.dP.get(), numbers.d.get(), pLess.get(), context) != 1 ||
      BN_mod(numbers.dQ.get(), numbers.d.get(), qLess.get(), context) != 1 ||
      BN_mod_inverse(numbers.qInv.get(), q, pSecret.get(), context) == nullptr) {
    return {{}, failed("computing the decryption numbers")};
  }
  return {std::move(numbers), {}};
}

// OpenSSL's own checks of a key pair: that its numbers belong together (the
// factors prime, their product the modulus, e * d = 1 modulo lcm(p-1, q-1),
// the CRT numbers right) and that the private exponent is in range.
utils::Error checkKey(const Key& key) {
  openssl::PkeyContext context(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  if (!context) return failed("checking the key");
  if (EVP_PKEY_pairwise_check(context.get()) != 1) return failed("pairwise check");
  if (EVP_PKEY_private_check(context.get()) != 1) return failed("private key check");
  return {};
}

}  // namespace

bool PassesMillerRabin(const BIGNUM* w, int rounds) {
  BignumContext context(BN_CTX_secure_new());
  openssl::MontgomeryContext montgomery(BN_MONT_CTX_new());
  SecretBignum wLess = lessOne(w);  // w - 1 = 2^a * m, m odd
  SecretBignum m(BN_secure_new());
  SecretBignum range(BN_secure_new());
  SecretBignum base(BN_secure_new());
  SecretBignum z(BN_secure_new());
  if (!context || !montgomery || !wLess || !m || !range || !base || !z || !BN_is_odd(w) ||
      BN_cmp(w, BN_value_one()) <= 0 || BN_is_negative(w) ||
      BN_MONT_CTX_set(montgomery.get(), w, context.get()) != 1 ||
      BN_copy(range.get(), wLess.get()) == nullptr || BN_sub_word(range.get(), 2) != 1) {
    ERR_clear_error();
    return false;
  }
  if (BN_is_zero(range.get()) || BN_is_negative(range.get())) return BN_is_word(w, 3);
  int a = 1;
  while (!BN_is_bit_set(wLess.get(), a)) ++a;
  if (BN_rshift(m.get(), wLess.get(), a) != 1) return false;
  for (int round = 0; round < rounds; ++round) {
    // A base drawn uniformly from 2 ... w - 2.
    if (BN_priv_rand_range_ex(base.get(), range.get(), 0, context.get()) != 1 ||
        BN_add_word(base.get(), 2) != 1 ||
        BN_mod_exp_mont(z.get(), base.get(), m.get(), w, context.get(), montgomery.get()) != 1) {
      ERR_clear_error();
      return false;
    }
    if (BN_is_one(z.get()) || BN_cmp(z.get(), wLess.get()) == 0) continue;
    bool witness = true;
    for (int j = 1; j < a && witness; ++j) {
      if (BN_mod_sqr(z.get(), z.get(), w, context.get()) != 1) return false;
      if (BN_cmp(z.get(), wLess.get()) == 0) witness = false;
      if (BN_is_one(z.get())) break;  // a nontrivial root of 1: composite
    }
    if (witness) return false;
  }
  return true;
}

utils::Result<SecretBignum> SearchPrime(const std::atomic<bool>& cancelled) {
  const std::vector<BN_ULONG>& primes = sievePrimes();
  BignumContext context(BN_CTX_secure_new());
  SecretBignum start(BN_secure_new());
  SecretBignum candidate(BN_secure_new());
  if (!context || !start || !candidate) return {nullptr, failed("prime search")};
  std::vector<BN_ULONG> residues(primes.size());
  while (!cancelled.load(std::memory_order_relaxed)) {
    // A random odd start with the top two bits set, so that every candidate
    // is at least 3 * 2^(b-2) > sqrt(2) * 2^(b-1).
    if (BN_priv_rand_ex(start.get(), kPrimeBits, BN_RAND_TOP_TWO, BN_RAND_BOTTOM_ODD, 0,
                        context.get()) != 1) {
      return {nullptr, failed("prime search")};
    }
    for (size_t i = 0; i < primes.size(); ++i) {
      residues[i] = BN_mod_word(start.get(), primes[i]);
      if (residues[i] == static_cast<BN_ULONG>(-1)) return {nullptr, failed("prime search")};
    }
    for (BN_ULONG step = 0; step < kMaxStep; step += 2) {
      bool divisible = false;
      for (size_t i = 0; i < primes.size() && !divisible; ++i) {
        divisible = (residues[i] + step) % primes[i] == 0;
      }
      if (divisible) continue;
      if (cancelled.load(std::memory_order_relaxed)) break;
      if (BN_copy(candidate.get(), start.get()) == nullptr ||
          BN_add_word(candidate.get(), step) != 1) {
        return {nullptr, failed("prime search")};
      }
      if (BN_num_bits(candidate.get()) != kPrimeBits) break;  // stepped past 2^b: start anew
      if (PassesMillerRabin(candidate.get(), kMillerRabinRounds)) {
        BN_set_flags(candidate.get(), BN_FLG_CONSTTIME);
        return {std::move(candidate), {}};
      }
    }
  }
  return {nullptr, utils::Error("RSA key generation: cancelled")};
}

bool FitsAsFactor(const BIGNUM* prime) {
  if (BN_is_negative(prime) || BN_num_bits(prime) != kPrimeBits) return false;
  BignumContext context(BN_CTX_secure_new());
  SecretBignum square(BN_secure_new());
  SecretBignum less = lessOne(prime);
  Bignum exponent(BN_new());
  SecretBignum common(BN_secure_new());
  if (!context || !square || !less || !exponent || !common ||
      BN_sqr(square.get(), prime, context.get()) != 1 ||
      BN_set_word(exponent.get(), kPublicExponent) != 1 ||
      BN_gcd(common.get(), less.get(), exponent.get(), context.get()) != 1) {
    ERR_clear_error();
    return false;
  }
  // prime >= sqrt(2) * 2^(b-1) exactly when prime^2 >= 2^(2b-1), that is when
  // the square has all 2b bits; equality cannot occur, sqrt(2) being irrational.
  return BN_num_bits(square.get()) == 2 * kPrimeBits && BN_is_one(common.get());
}

bool FarEnoughApart(const BIGNUM* p, const BIGNUM* q) {
  Bignum distance(BN_new());
  Bignum floor = powerOfTwo(kPrimeDistanceBits);
  if (!distance || !floor || BN_sub(distance.get(), p, q) != 1) {
    ERR_clear_error();
    return false;
  }
  return BN_ucmp(distance.get(), floor.get()) > 0;
}

utils::Result<Key> AssembleKey(const BIGNUM* p, const BIGNUM* q) {
  BignumContext context(BN_CTX_secure_new());
  if (!context) return {nullptr, failed("assembling the key")};
  auto [numbers, err] = keyNumbers(p, q, context.get());
  if (err) return {nullptr, err};
  openssl::ParamBuilder builder(OSSL_PARAM_BLD_new());
  if (!builder ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, numbers.n.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, numbers.e.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_D, numbers.d.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, p) != 1 ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, q) != 1 ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, numbers.dP.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, numbers.dQ.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, numbers.qInv.get()) !=
          1) {
    return {nullptr, failed("assembling the key")};
  }
  openssl::Params params(OSSL_PARAM_BLD_to_param(builder.get()));
  openssl::PkeyContext fromData(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* made = nullptr;
  if (!params || !fromData || EVP_PKEY_fromdata_init(fromData.get()) != 1 ||
      EVP_PKEY_fromdata(fromData.get(), &made, EVP_PKEY_KEYPAIR, params.get()) != 1) {
    Key none(made);
    return {nullptr, failed("assembling the key")};
  }
  Key key(made);
  if (utils::Error checkErr = checkKey(key)) return {nullptr, checkErr};
  return {std::move(key), {}};
}

}  // namespace keygen

namespace {

// How many primes to search for at once: one search per core while the
// machine has two or fewer for this process (p and q side by side on two),
// else one fewer than it has, so that the rest of the client (the dial, the
// scan) keeps a core; four at most. A search's chance of ending does not
// grow with the time it has run, so the first two of four primes come in
// half the time of two, for the same CPU time in all.
size_t searchCount() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  int cpus = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
  if (cpus <= 2) return static_cast<size_t>(std::max(cpus, 1));
  return static_cast<size_t>(std::min(cpus - 1, 4));
}

}  // namespace

struct KeyRace::State {
  size_t racers = 0;  // fixed before the first search starts
  // Set once a key is made or the race ends; read by the searches between candidates.
  std::atomic<bool> cancelled{false};

  utils::Mutex mutex;
  std::condition_variable ended;
  // Primes found and fit to be a factor, waiting for a partner far enough apart.
  std::vector<openssl::SecretBignum> primes GUARDED_BY(mutex);
  Key key GUARDED_BY(mutex);               // the first key made and checked, until Take
  utils::Error failure GUARDED_BY(mutex);  // the first failure of a search not cancelled
  size_t finished GUARDED_BY(mutex) = 0;   // searchers ended, with a key or without
  bool taken GUARDED_BY(mutex) = false;
  size_t named GUARDED_BY(mutex) = 0;  // searchers running under their thread's name

  // Searches for primes until this race has its key; each pair that fits
  // makes a key, and a key that fails its checks is thrown away with its primes.
  void search() {
    while (!cancelled.load()) {
      auto [prime, err] = keygen::SearchPrime(cancelled);
      if (err) {
        utils::MutexLock lock(mutex);
        if (!cancelled.load() && !failure) failure = err;
        return;
      }
      if (!keygen::FitsAsFactor(prime.get())) continue;
      openssl::SecretBignum p, q;
      {
        utils::MutexLock lock(mutex);
        if (key || taken) return;
        const BIGNUM* found = prime.get();
        auto partner = std::find_if(primes.begin(), primes.end(), [found](const auto& waiting) {
          return keygen::FarEnoughApart(waiting.get(), found);
        });
        if (partner == primes.end()) {
          primes.push_back(std::move(prime));
          continue;
        }
        p = std::move(*partner);
        primes.erase(partner);
        q = std::move(prime);
      }
      auto [made, keyErr] = keygen::AssembleKey(p.get(), q.get());
      if (keyErr) continue;
      utils::MutexLock lock(mutex);
      if (!key && !taken) {
        key = std::move(made);
        cancelled.store(true);
      }
      return;
    }
  }
};

KeyRace::KeyRace() : state_(std::make_shared<State>()) {
  state_->racers = searchCount();
  // Detached, each holding the state, so that a process that ends through
  // utils::Exit never leaves a thread unjoined; the destructor waits instead.
  size_t launched = 0;
  for (size_t i = 0; i < state_->racers; ++i) {
    utils::Error startErr = utils::StartTask([state = state_] {
      // Named, as a thread busy for a tenth of a second may well be looked at.
      pthread_setname_np(pthread_self(), "velto-keygen");
      {
        utils::MutexLock lock(state->mutex);
        ++state->named;
      }
      state->ended.notify_all();
      state->search();
      // A process may end as soon as every search is counted as ended, so
      // this thread's share of OpenSSL goes first.
      OPENSSL_thread_stop();
      {
        utils::MutexLock lock(state->mutex);
        ++state->finished;
      }
      state->ended.notify_all();
    });
    if (startErr) {
      // A search that could not start has ended, failed: Take reports the
      // failure when no other search made a key.
      utils::MutexLock lock(state_->mutex);
      if (!state_->failure) state_->failure = startErr;
      ++state_->finished;
    } else {
      ++launched;
    }
  }
  // The race is under way, every search named, when the constructor returns.
  utils::MutexLock lock(state_->mutex);
  while (state_->named < launched) lock.Wait(state_->ended);
}

KeyRace::~KeyRace() {
  state_->cancelled.store(true);
  utils::MutexLock lock(state_->mutex);
  while (state_->finished != state_->racers) lock.Wait(state_->ended);
}

Stepped<Key> KeyRace::Take() {
  Key key;
  utils::Error err;
  {
    utils::MutexLock lock(state_->mutex);
    while (!state_->key && !state_->taken && state_->finished != state_->racers) {
      lock.Wait(state_->ended);
    }
    if (!state_->taken && state_->key) {
      key = std::move(state_->key);
    } else {
      err = state_->failure ? state_->failure : utils::Error("RSA key generation: no key left");
    }
    state_->taken = true;
    // The race is over: the searches still running stop.
    state_->cancelled.store(true);
  }
  if (err) return {nullptr, 0, err};
  return {std::move(key), 1, {}};
}

Stepped<Key> GenKeys() {
  KeyRace race;
  return race.Take();
}

}  // namespace velto::crypt
