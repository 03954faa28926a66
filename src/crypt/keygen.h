// The parts a fresh RSA-2048 key is made of, each a step that can be
// checked on its own: the search for one 1024-bit prime, the conditions a
// prime must meet to be a factor, the distance two factors must keep, and
// the assembly of the key from its two factors. KeyRace (rsa.h) runs them on
// several cores. Private to crypt and its tests, as it speaks OpenSSL's types.
#pragma once

#include <atomic>

#include "crypt/openssl.h"
#include "crypt/rsa.h"
#include "utils/error.h"

namespace velto::crypt::keygen {

// Each factor's size: the modulus has twice as many bits.
constexpr int kPrimeBits = 1024;
constexpr BN_ULONG kPublicExponent = 65537;
// Two factors closer than 2^kPrimeDistanceBits would let the modulus be
// factored from its square root; the private exponent must exceed
// 2^kPrimeBits so that it cannot be found from the public key alone.
constexpr int kPrimeDistanceBits = kPrimeBits - 100;

// Miller-Rabin rounds for a 1024-bit prime with an error of at most 2^-100;
// the pairwise check of the assembled key runs OpenSSL's 64 on each factor.
constexpr int kMillerRabinRounds = 5;

// Whether the odd number `w` > 3 passed `rounds` Miller-Rabin rounds with
// bases drawn at random; false as soon as one base proves it composite.
bool PassesMillerRabin(const BIGNUM* w, int rounds);

// A random probable prime of kPrimeBits bits with its top two bits set: a
// random odd start from OpenSSL's default private random generator, then the
// numbers after it that no odd prime below 2^14 divides, until one passes
// kMillerRabinRounds rounds. Gives up, with an error, once `cancelled` is set.
utils::Result<openssl::SecretBignum> SearchPrime(const std::atomic<bool>& cancelled);

// Whether a prime may be a factor: at least sqrt(2) * 2^(kPrimeBits - 1) and
// below 2^kPrimeBits (so that two of them make a modulus of exactly twice
// the bits), and prime - 1 shares no factor with the public exponent (so
// that a private exponent exists). Primality itself is SearchPrime's.
bool FitsAsFactor(const BIGNUM* prime);

// Whether |p - q| > 2^kPrimeDistanceBits.
bool FarEnoughApart(const BIGNUM* p, const BIGNUM* q);

// The key pair with factors `p` and `q`: n = pq, e = 65537, d = e^-1 mod
// lcm(p - 1, q - 1) and the numbers for decryption by the Chinese remainder
// theorem, handed to OpenSSL whole and checked by its own pairwise and
// private-key checks. An error when d <= 2^kPrimeBits or a check fails: such
// a key is never used.
utils::Result<Key> AssembleKey(const BIGNUM* p, const BIGNUM* q);

}  // namespace velto::crypt::keygen
