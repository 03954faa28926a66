/*
 * Checks the public key form, the key race and the OAEP transport through the functions that rsa.h
 * declares, and holds the first and last of these against the openssl command-line tool. Many
 * tests share one lazily made key pair. The Must helpers record a failure and still return, so a
 * test has to check a parsed key before it reads numbers from it. Keys that no generation would
 * give are built from chosen big-endian numbers. The tests that count search threads or measure
 * CPU time look at the whole process, so searches left over from another test would change what
 * they see.
 */
#include "crypt/rsa.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <sched.h>
#include <time.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "crypt/openssl.h"
#include "testkit/capture.h"
#include "testkit/der.h"
#include "testkit/files.h"
#include "utils/no_destructor.h"

namespace velto::crypt {
namespace {

using testing::DerInteger;
using testing::DerTlv;
using testing::Hex;
using testing::KeyFromNumbers;
using testing::PublicKeyDer;
using namespace std::string_literals;

// 32 bytes. With the 66 that OAEP adds, a modulus needs at least 98 bytes to carry it: the shared
// key has 256, while the 64-byte modulus used below is too short.
const std::string kPassword = "Zq8!x$%&/()=?+*#-_.:,;0123456789";

// One key pair per test process: each keygen is costly under the sanitizers.
const Key& SharedKey() {
  // The local static is initialised on the first call, so the generation's cost falls on whichever
  // test asks first. Later calls return the same key.
  static utils::NoDestructor<Key> key(GenKeys().value);
  return *key;
}

// Uses EXPECT because gtest's ASSERT macros return without a value and so do not compile in a
// function that returns one. After a failure the caller gets a null key.
Key MustParse(std::string_view der) {
  auto [key, err] = ParsePublicKey(der);
  EXPECT_FALSE(err) << err.Message();
  // The move is needed: a structured binding is not moved implicitly on return, and a unique_ptr
  // cannot be copied.
  return std::move(key);
}

std::string MustMarshal(const Key& key) {
  auto [der, err] = MarshalPublicKey(key);
  EXPECT_FALSE(err) << err.Message();
  return der;
}

// Gives an empty string after a failure, as EncryptRSA returns no partial block.
std::string MustEncrypt(const Key& key, std::string_view message) {
  auto [block, err] = EncryptRSA(key, message);
  EXPECT_FALSE(err) << err.Message();
  return block;
}

std::string MustDecrypt(const Key& key, std::string_view block) {
  auto [message, err] = DecryptRSA(key, block);
  EXPECT_FALSE(err) << err.Message();
  return message;
}

// Encodes `key` in a form that MarshalPublicKey does not offer. `selection` says whether the
// private half goes in as well.
std::string Encoded(const Key& key, int selection, const char* format, const char* structure) {
  openssl::EncoderContext context(
      OSSL_ENCODER_CTX_new_for_pkey(key.get(), selection, format, structure, nullptr));
  // Has to be null on entry: OSSL_ENCODER_to_data then allocates the buffer, where otherwise it
  // would write into the one given.
  unsigned char* bytes = nullptr;
  size_t size = 0;
  EXPECT_EQ(OSSL_ENCODER_to_data(context.get(), &bytes, &size), 1);
  // Takes the buffer over before the string is built, so it is released even if that allocation
  // throws.
  openssl::Bytes owner(bytes);
  return std::string(reinterpret_cast<char*>(bytes), size);
}

// ---- Public key form --------------------------------------------------------

TEST(PublicKey, MarshalsToTheFixedPkcs1Layout) {
  const Key& key = SharedKey();
  std::string der = MustMarshal(key);
  // 4 bytes of SEQUENCE header, 4 of INTEGER header, a zero byte, 256 of modulus and 5 for the
  // exponent make 270.
  ASSERT_EQ(der.size(), 270u);
  // 30 82 010a opens a SEQUENCE of 266 bytes and 02 82 0101 an INTEGER of 257. The final 00 keeps
  // the modulus positive, as a 2048-bit number has its top bit set.
  EXPECT_EQ(Hex(der.substr(0, 9)), "3082010a0282010100");
  EXPECT_EQ(Hex(der.substr(9, 256)), Hex(testing::KeyNumber(key, OSSL_PKEY_PARAM_RSA_N)));
  // An INTEGER of 3 bytes. 65537 starts with 0x01, so it takes no zero byte in front.
  EXPECT_EQ(Hex(der.substr(265)), "0203010001");
}

TEST(PublicKey, ParsesBackToTheSameNumbers) {
  const Key& key = SharedKey();
  std::string der = MustMarshal(key);
  Key parsed = MustParse(der);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(testing::KeyNumber(parsed, OSSL_PKEY_PARAM_RSA_N),
            testing::KeyNumber(key, OSSL_PKEY_PARAM_RSA_N));
  EXPECT_EQ(Hex(testing::KeyNumber(parsed, OSSL_PKEY_PARAM_RSA_E)), "010001");
  // DER has one encoding for each value, so marshalling the parsed key must give the same bytes
  // again.
  EXPECT_EQ(MustMarshal(parsed), der);
}

TEST(PublicKey, ParsesTheExponentAndModulusBounds) {
  std::string modulus = testing::KeyNumber(SharedKey(), OSSL_PKEY_PARAM_RSA_N);
  // Exponents 1 and 2^31 - 1 are the two ends that the parse accepts; EncryptRSA starts at 2. The
  // `s` suffix matters for "\x01\x00\x01": without it the string would end at the zero byte and
  // hold only 1.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {modulus, "\x01"},
      {modulus, "\x03"},
      {modulus, "\x7f\xff\xff\xff"},
      {std::string(63, '\xc5') + "\x01", "\x01\x00\x01"s},  // a 64-byte modulus
      {"\x01", "\x01"},
  };
  for (const auto& [n, e] : cases) {
    std::string der = PublicKeyDer(n, e);
    Key key = MustParse(der);
    ASSERT_TRUE(key) << Hex(der);
    EXPECT_EQ(testing::KeyNumber(key, OSSL_PKEY_PARAM_RSA_N), n);
    EXPECT_EQ(testing::KeyNumber(key, OSSL_PKEY_PARAM_RSA_E), e);
  }
}

// Refusals come from two stages. The form of the bytes is judged first and gives the PKCS#1 or
// trailing-data message; only a well-formed key is decoded and has its numbers checked. A zero
// modulus or an exponent of 2^31 therefore passes the first stage and gets a message of its own.
TEST(PublicKey, RefusesAnythingButOneCanonicalRsaPublicKey) {
  const Key& key = SharedKey();
  std::string der = MustMarshal(key);
  std::string modulus = testing::KeyNumber(key, OSSL_PKEY_PARAM_RSA_N);
  std::string modulusInteger = DerInteger(modulus);
  std::string exponentInteger = DerInteger("\x01\x00\x01"s);
  const std::string notPkcs1 = "parsing RSA public key: not a DER PKCS#1 RSAPublicKey";
  const std::string trailing = "parsing RSA public key: trailing data";
  const std::string exponentRange = "parsing RSA public key: public exponent out of range";
  struct Refusal {
    std::string name;
    std::string der;
    std::string message;
  };
  // Negative numbers are built with DerTlv, which leaves out the leading zero byte. 2^32 + 3 would
  // pass as 3 if only its low 32 bits were looked at. In the long-form case 0x81 0x06 spends an
  // extra byte on a length below 0x80, which DER forbids. The key cut to 269 bytes still announces
  // 266 bytes of content but has 265.
  const std::vector<Refusal> cases = {
      {"one extra byte", der + '\0', trailing},
      {"a second key after it", der + der, trailing},
      {"SubjectPublicKeyInfo",
       Encoded(key, OSSL_KEYMGMT_SELECT_PUBLIC_KEY, "DER", "SubjectPublicKeyInfo"), notPkcs1},
      {"cut short", der.substr(0, 269), notPkcs1},
      {"empty", "", notPkcs1},
      {"not DER", "alice> hi\n", notPkcs1},
      {"zero modulus", PublicKeyDer(std::string(1, '\0'), "\x01\x00\x01"s),
       "parsing RSA public key: modulus is zero"},
      {"negative modulus", DerTlv('\x30', DerTlv('\x02', modulus) + exponentInteger), notPkcs1},
      {"zero exponent", PublicKeyDer(modulus, std::string(1, '\0')), exponentRange},
      {"negative exponent", DerTlv('\x30', modulusInteger + DerTlv('\x02', "\xff")), notPkcs1},
      {"exponent 2^31", PublicKeyDer(modulus, "\x80\x00\x00\x00"s), exponentRange},
      {"exponent 2^32 + 3", PublicKeyDer(modulus, "\x01\x00\x00\x00\x03"s), exponentRange},
      {"redundant leading zero",
       DerTlv('\x30', DerTlv('\x02', std::string(2, '\0') + modulus) + exponentInteger), notPkcs1},
      {"indefinite length",
       std::string("\x30\x80", 2) + modulusInteger + exponentInteger + std::string(2, '\0'),
       notPkcs1},
      {"a third integer", DerTlv('\x30', modulusInteger + exponentInteger + DerInteger("\x01")),
       notPkcs1},
      {"a long form that the short one holds",
       std::string("\x30\x81\x06\x02\x01\x05\x02\x01\x03", 9), notPkcs1},
      {"an empty integer", DerTlv('\x30', DerTlv('\x02', "") + exponentInteger), notPkcs1},
      {"an octet string", DerTlv('\x30', DerTlv('\x04', modulus) + exponentInteger), notPkcs1},
  };
  for (const Refusal& refusal : cases) {
    auto [parsed, err] = ParsePublicKey(refusal.der);
    EXPECT_EQ(err.Message(), refusal.message) << refusal.name;
    // The bytes are at fault, not the library.
    EXPECT_FALSE(err.IsLibrary()) << refusal.name;
    EXPECT_FALSE(parsed) << refusal.name;
  }
}

TEST(PublicKeyInterop, OpensslReadsOurDer) {
  testing::TempDir dir;
  const Key& key = SharedKey();
  testing::WriteFile(dir.Path() / "public.der", MustMarshal(key));
  // -RSAPublicKey_in makes the tool expect the bare PKCS#1 structure; -pubin would expect a
  // SubjectPublicKeyInfo.
  auto result = testing::RunTool({"openssl", "rsa", "-RSAPublicKey_in", "-inform", "DER", "-in",
                                  (dir.Path() / "public.der"), "-noout", "-text", "-modulus"});
  ASSERT_EQ(result.status, 0) << result.err;
  std::string hex = Hex(testing::KeyNumber(key, OSSL_PKEY_PARAM_RSA_N));
  // The tool prints the modulus in upper case. The cast to unsigned char is there because toupper
  // is undefined for negative values.
  for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_NE(result.out.find("Public-Key: (2048 bit)"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("Exponent: 65537 (0x10001)"), std::string::npos) << result.out;
  // The newline pins the end of the number, so a longer modulus that merely starts with these
  // digits does not match.
  EXPECT_NE(result.out.find("Modulus=" + hex + "\n"), std::string::npos) << result.out;
}

// ---- Key pair and OAEP --------------------------------------------------------

TEST(KeyPair, GenKeysHandsItsOneStepBackAndWritesNothing) {
  // Declared outside the lambda so that the result outlives the capture and can be checked after
  // it.
  Stepped<Key> made;
  testing::Captured written = testing::Capture([&] { made = GenKeys(); });
  EXPECT_EQ(written.out, "");
  EXPECT_EQ(written.err, "");
  EXPECT_FALSE(made.err) << made.err.Message();
  EXPECT_EQ(made.passed, 1);
  const Key& key = made.value;
  ASSERT_TRUE(key);
  EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 2048);
  EXPECT_EQ(Hex(testing::KeyNumber(key, OSSL_PKEY_PARAM_RSA_E)), "010001");
}

TEST(KeyPair, EachRaceGivesOneFreshKey) {
  // Both races are started before either is taken, so their searches may overlap, and each must
  // still give a key of its own.
  KeyRace first;
  KeyRace second;
  auto [one, onePassed, oneErr] = first.Take();
  auto [other, otherPassed, otherErr] = second.Take();
  for (const auto& [passed, err] :
       {std::pair{onePassed, oneErr}, std::pair{otherPassed, otherErr}}) {
    EXPECT_FALSE(err) << err.Message();
    EXPECT_EQ(passed, 1);
  }
  // Goes over pointers, as an initializer list would have to copy the keys.
  for (const Key* key : {&one, &other}) {
    ASSERT_TRUE(*key);
    EXPECT_EQ(EVP_PKEY_get_bits(key->get()), 2048);
    EXPECT_EQ(Hex(testing::KeyNumber(*key, OSSL_PKEY_PARAM_RSA_E)), "010001");
  }
  EXPECT_NE(testing::KeyNumber(one, OSSL_PKEY_PARAM_RSA_N),
            testing::KeyNumber(other, OSSL_PKEY_PARAM_RSA_N));
  // The key works: what is sent to it comes back.
  EXPECT_EQ(MustDecrypt(one, MustEncrypt(MustParse(MustMarshal(one)), kPassword)), kPassword);
}

// The prime searches running or ending now: threads named for them. A thread
// may end while it is looked at; it then counts no more.
size_t KeygenThreads() {
  size_t count = 0;
  // With an error code given, a directory that cannot be opened yields no entries and a count of 0
  // instead of an exception.
  std::error_code ignored;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ignored)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    // Linux keeps at most 15 characters of a thread's name; this one has 12 and so is compared
    // whole.
    if (std::getline(comm, name) && name == "velto-keygen") ++count;
  }
  return count;
}

TEST(KeyPair, SearchesOnEachOfTwoCoresOrOneFewerThanItHasAndAtMostFour) {
  cpu_set_t original;
  ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
  // The allowed cores need not start at 0 or be adjacent, so their numbers are collected and the
  // masks below are built from these.
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &original)) cpus.push_back(cpu);
  }
  // Allowed cores -> prime searches at once; new threads inherit the mask.
  std::vector<std::pair<size_t, size_t>> cases = {{1, 1}, {2, 2}, {3, 2}, {4, 3}, {5, 4}, {6, 4}};
  // Adds the machine's full set of cores, for example 16, where the limit of four must still hold.
  if (cpus.size() > 6) cases.emplace_back(cpus.size(), 4);
  for (const auto& [allowed, racers] : cases) {
    if (allowed > cpus.size()) continue;
    // The searches of the last race end in their own time once it is over.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (KeygenThreads() != 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A search left from the previous race would be counted with the new ones.
    ASSERT_EQ(KeygenThreads(), 0u);
    cpu_set_t mask;
    CPU_ZERO(&mask);
    for (size_t i = 0; i < allowed; ++i) CPU_SET(cpus[i], &mask);
    // Must come before the race is constructed, since its threads take their mask from this one.
    ASSERT_EQ(sched_setaffinity(0, sizeof mask, &mask), 0);
    {
      // No search ends before the constructor has started them all.
      KeyRace race;
      // EXPECT and not ASSERT: an early return here would leave the test's thread confined to the
      // narrowed mask.
      EXPECT_EQ(KeygenThreads(), racers) << allowed << " cores";
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof original, &original), 0);
  }
}

// CPU time summed over all threads of the process, so work done in search threads counts even
// while the caller merely waits. 2 s and 500000000 ns give 2.5.
double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

TEST(KeyPair, CancelledGenerationsStopInsteadOfRunningToTheirEnd) {
  // A race given up at once costs a fraction of one whole generation; one
  // whose searches ran on would cost several.
  double start = ProcessCpuSeconds();
  // Each pass constructs a race and destroys it at once, without taking its key.
  for (int i = 0; i < 3; ++i) KeyRace abandoned;
  double cancelled = ProcessCpuSeconds() - start;
  start = ProcessCpuSeconds();
  Key key = GenKeys().value;
  double whole = ProcessCpuSeconds() - start;
  ASSERT_TRUE(key);
  // Measured against a generation on the same machine rather than a fixed time, so slow hosts and
  // sanitizers affect both sides.
  EXPECT_LT(cancelled, whole) << "three cancelled races took " << cancelled << " s of CPU, "
                              << "one key " << whole << " s";
}

// OAEP mixes a random seed into each block, so equal messages must not give equal blocks. The
// block's length is the modulus's, whatever the message.
TEST(Oaep, SameMessageGivesFreshBlocksThatBothDecrypt) {
  const Key& key = SharedKey();
  Key publicKey = MustParse(MustMarshal(key));
  std::string first = MustEncrypt(publicKey, kPassword);
  std::string second = MustEncrypt(publicKey, kPassword);
  EXPECT_EQ(first.size(), 256u);
  EXPECT_EQ(second.size(), 256u);
  EXPECT_NE(first, second);
  EXPECT_EQ(MustDecrypt(key, first), kPassword);
  EXPECT_EQ(MustDecrypt(key, second), kPassword);
}

TEST(Oaep, CarriesMessagesOfAnyLengthUpToTheLimit) {
  const Key& key = SharedKey();
  std::string all;
  // 190 is the most a 256-byte modulus carries: 256 - 66. The bytes run from 255 down to 66, so
  // many have their top bit set and would show up any handling as text.
  for (int i = 0; i < 190; ++i) all += static_cast<char>(255 - i);
  for (size_t length : {0, 1, 32, 190}) {
    std::string message = all.substr(0, length);
    EXPECT_EQ(Hex(MustDecrypt(key, MustEncrypt(key, message))), Hex(message)) << length;
  }
  // 191 + 66 = 257, one byte more than the modulus has.
  auto [block, err] = EncryptRSA(key, all + 'x');
  EXPECT_TRUE(err);
  EXPECT_EQ(block, "");
}

// What makes a key unfit to carry the password is refused in velto's own
// words, so that an error of the library's own never stands for a bad key.
TEST(Oaep, EncryptRsaRefusesUnfitKeysInItsOwnWords) {
  std::string modulus = testing::KeyNumber(SharedKey(), OSSL_PKEY_PARAM_RSA_N);
  std::string evenModulus = modulus;
  // Clearing the lowest bit makes the modulus even and leaves its length unchanged, so the parity
  // check alone can refuse it.
  evenModulus.back() = static_cast<char>(evenModulus.back() & 0xfe);
  // Each key parses, so the refusal is EncryptRSA's. It checks exponent, parity, largest size and
  // room in that order, which is why the made-up moduli end in an odd byte. 64 bytes are fewer
  // than the 98 needed; 2101 bytes are 16808 bits, above OpenSSL's limit of 16384.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {PublicKeyDer(modulus, "\x01"), "RSA encryption: public exponent out of range"},
      {PublicKeyDer(evenModulus, "\x01\x00\x01"s), "RSA encryption: even modulus"},
      {PublicKeyDer(std::string(63, '\xc5') + "\x01", "\x01\x00\x01"s),
       "RSA encryption: modulus too short for the message"},
      {PublicKeyDer(std::string(2100, '\xc5') + "\x01", "\x01\x00\x01"s),
       "RSA encryption: modulus too large"},
  };
  for (const auto& [der, message] : cases) {
    auto [block, err] = EncryptRSA(MustParse(der), kPassword);
    EXPECT_EQ(err.Message(), message);
    EXPECT_FALSE(err.IsLibrary()) << message;
    EXPECT_EQ(block, "");
  }
}

// What no DER parse lets through, and a message too long for a good key.
TEST(Oaep, EncryptRsaRefusesAnExponentPastTheBoundAndAMessageTooLong) {
  std::string modulus = testing::KeyNumber(SharedKey(), OSSL_PKEY_PARAM_RSA_N);
  // Built directly from its numbers, since ParsePublicKey would refuse 2^31 before EncryptRSA saw
  // the key.
  auto [block, err] = EncryptRSA(KeyFromNumbers(modulus, "\x80\x00\x00\x00"s), kPassword);
  EXPECT_EQ(err.Message(), "RSA encryption: public exponent out of range");
  EXPECT_EQ(block, "");
  auto [tooLong, tooLongErr] = EncryptRSA(SharedKey(), std::string(191, 'x'));
  EXPECT_EQ(tooLongErr.Message(), "RSA encryption: modulus too short for the message");
  EXPECT_EQ(tooLong, "");
}

TEST(Oaep, DecryptRsaRefusesBlocksNotMadeForTheKey) {
  const Key& key = SharedKey();
  // A block whose first byte is zero is still a valid number one byte shorter;
  // the short form must be refused all the same.
  std::string leadingZero;
  // Roughly one block in 128 to 256 starts with a zero byte, depending on the modulus, so 20000
  // attempts all but surely find one.
  for (int attempt = 0; attempt < 20000 && leadingZero.empty(); ++attempt) {
    std::string block = MustEncrypt(key, kPassword);
    if (block[0] == '\0') leadingZero = block;
  }
  ASSERT_FALSE(leadingZero.empty());
  // Shows that the whole block is good, so that the refusal of its shortened form can only come
  // from the missing byte.
  ASSERT_EQ(MustDecrypt(key, leadingZero), kPassword);
  std::string block = MustEncrypt(key, kPassword);
  // Lengths of 255, 257, 256 and 0 bytes. The 256 zero bytes pass the length check and have to
  // fail in the decryption itself.
  std::vector<std::string> refused = {leadingZero.substr(1), std::string(1, '\0') + block,
                                      std::string(256, '\0'), ""};
  for (size_t bit : {0, 7, 1000, 2047}) {
    std::string flipped = block;
    // Bits are counted from the top of the first byte: 7 is the lowest bit of byte 0, 1000 the
    // highest of byte 125 and 2047 the lowest of byte 255.
    flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (0x80 >> (bit % 8)));
    refused.push_back(flipped);
  }
  for (const std::string& bad : refused) {
    auto [message, err] = DecryptRSA(key, bad);
    ASSERT_TRUE(err) << bad.size();
    // rfind from position 0 matches only at the start. Just the prefix is compared, because these
    // refusals come from different places and end differently.
    EXPECT_EQ(err.Message().rfind("RSA decryption: ", 0), 0u) << err.Message();
    EXPECT_EQ(message, "");
  }
  // A block of the wrong length is refused before the library sees it.
  EXPECT_EQ(DecryptRSA(key, "").err.Message(),
            "RSA decryption: block of 0 bytes for a modulus of 256 bytes");
}

TEST(OaepInterop, OpensslDecryptsOurBlocksAndWeDecryptItsBlocks) {
  testing::TempDir dir;
  const Key& key = SharedKey();
  // Both ends must use the same padding and hashes. Left to its defaults, the tool would pad the
  // PKCS#1 v1.5 way, and its OAEP hash would be SHA-1.
  const std::vector<std::string> oaep = {"-pkeyopt", "rsa_padding_mode:oaep",
                                         "-pkeyopt", "rsa_oaep_md:sha256",
                                         "-pkeyopt", "rsa_mgf1_md:sha256"};
  auto withOaep = [&](std::vector<std::string> args) {
    args.insert(args.end(), oaep.begin(), oaep.end());
    return args;
  };
  testing::WriteFile(dir.Path() / "private.pem",
                     Encoded(key, OSSL_KEYMGMT_SELECT_KEYPAIR, "PEM", "PrivateKeyInfo"));
  testing::WriteFile(dir.Path() / "public.der", MustMarshal(key));

  testing::WriteFile(dir.Path() / "ours.bin", MustEncrypt(key, kPassword));
  auto decrypted = testing::RunTool(
      withOaep({"openssl", "pkeyutl", "-decrypt", "-inkey", (dir.Path() / "private.pem"), "-in",
                (dir.Path() / "ours.bin"), "-out", (dir.Path() / "ours.txt")}));
  // Stops here if the tool failed, as ours.txt may then not exist.
  ASSERT_EQ(decrypted.status, 0) << decrypted.err;
  EXPECT_EQ(testing::ReadFile(dir.Path() / "ours.txt"), kPassword);

  testing::WriteFile(dir.Path() / "message.txt", kPassword);
  auto encrypted = testing::RunTool(
      withOaep({"openssl", "pkeyutl", "-encrypt", "-pubin", "-keyform", "DER", "-inkey",
                (dir.Path() / "public.der"), "-in", (dir.Path() / "message.txt"), "-out",
                (dir.Path() / "theirs.bin")}));
  ASSERT_EQ(encrypted.status, 0) << encrypted.err;
  std::string theirs = testing::ReadFile(dir.Path() / "theirs.bin");
  // DecryptRSA accepts only a block of exactly the modulus's length, so the tool's output must be
  // the full 256 bytes.
  ASSERT_EQ(theirs.size(), 256u);
  EXPECT_EQ(MustDecrypt(key, theirs), kPassword);
}

}  // namespace
}  // namespace velto::crypt
