/*
 * Checks sealing and opening by round trips, known vectors, an AES block computed without a mode,
 * and the openssl command. Small helpers call EncryptAES, DecryptAES and DecodeBase64, expect
 * success, and return the value, so a test on good input compares plain strings. Failure tests
 * call the two functions directly and look at the error, the step count and the empty value. As
 * sealing draws its own IV, tests that need a chosen one put IV and ciphertext together by hand
 * and go through opening.
 */
#include "crypt/seal.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "crypt/base64.h"
#include "crypt/openssl.h"
#include "crypt/password.h"
#include "testkit/capture.h"
#include "testkit/der.h"
#include "testkit/files.h"

namespace velto::crypt {
namespace {

using testing::Hex;
using testing::Unhex;

const std::string kKey = "0123456789abcdefghijklmnopqrstuv";  // 32 bytes
// The expectations record a failure without stopping the caller, which then goes on with whatever
// value came back. Two passed steps mean that the key's set-up and the IV's draw both succeeded.
std::string Sealed(std::string_view text, std::string_view key) {
  auto [sealed, passed, err] = EncryptAES(text, key);
  EXPECT_FALSE(err) << err.Message();
  EXPECT_EQ(passed, 2);
  return sealed;
}

std::string Opened(std::string_view ciphertext, std::string_view key) {
  auto [text, passed, err] = DecryptAES(ciphertext, key);
  EXPECT_FALSE(err) << err.Message();
  EXPECT_EQ(passed, 2);
  return text;
}

std::string Decoded(std::string_view text) {
  auto [data, err] = DecodeBase64(text);
  EXPECT_FALSE(err) << err.Message();
  return data;
}

// AES-256 of one block with no mode at all, to check the counter blocks.
std::string EncryptBlock(std::string_view key, std::string_view block) {
  openssl::CipherContext context(EVP_CIPHER_CTX_new());
  // An update may write up to a block less one byte beyond its input, 31 bytes for 16, so 32 bytes
  // are room enough.
  unsigned char out[32];
  int written = 0;
  EVP_EncryptInit_ex(context.get(), EVP_aes_256_ecb(), nullptr,
                     reinterpret_cast<const unsigned char*>(key.data()), nullptr);
  // Without padding a 16-byte block is complete by itself: the update writes all of it and no
  // final call is needed.
  EVP_CIPHER_CTX_set_padding(context.get(), 0);
  EVP_EncryptUpdate(context.get(), out, &written,
                    reinterpret_cast<const unsigned char*>(block.data()), 16);
  // The length is given because an encrypted block can hold NUL bytes, at which a plain C string
  // would end.
  return std::string(reinterpret_cast<char*>(out), 16);
}

TEST(SealedText, HasTheLengthOfIvAndTextInBase64) {
  // Base64 turns each started group of 3 bytes into 4 characters: 16 + 7 = 23 bytes make 8 groups,
  // so 32 characters; 16 + 14 = 30 make 10, so 40.
  const std::vector<std::pair<std::string, size_t>> cases = {
      {"", 24}, {"success", 32}, {"wrong password", 40}, {kKey, 64}};
  for (const auto& [text, length] : cases) {
    std::string sealed = Sealed(text, kKey);
    EXPECT_EQ(sealed.size(), length) << text;
    EXPECT_EQ(Decoded(sealed).size(), 16 + text.size());
    EXPECT_EQ(Opened(sealed, kKey), text);
  }
  // An IV alone is 16 bytes, five groups and one byte over, which base64 pads with two signs.
  EXPECT_EQ(Sealed("", kKey).substr(22), "==");
  std::string success = Sealed("success", kKey);
  // 23 bytes leave two over, hence exactly one sign, at index 31. The handshake's splitVerdict
  // looks for it there to find where "success" ends and a chat message begins.
  EXPECT_EQ(success[31], '=');
  EXPECT_NE(success[30], '=');
}

// Under one key a repeated IV would repeat the keystream, and the XOR of two sealed texts would
// then be the XOR of their plain texts. The first 16 decoded bytes are the IVs.
TEST(SealedText, UsesAFreshIvEachTime) {
  std::string first = Sealed("bob> hello\n", kKey);
  std::string second = Sealed("bob> hello\n", kKey);
  EXPECT_NE(Decoded(first).substr(0, 16), Decoded(second).substr(0, 16));
  EXPECT_EQ(Opened(first, kKey), "bob> hello\n");
  EXPECT_EQ(Opened(second, kKey), "bob> hello\n");
}

TEST(SealedText, OpensTheNistCtrAes256Example) {
  // NIST SP 800-38A, F.5.5 CTR-AES256.Decrypt.
  const std::string key = Unhex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  // The counter ends in feff, so the second of the four blocks already needs a carry, to ff00.
  const std::string counter = Unhex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
  const std::string ciphertext = Unhex(
      "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
      "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6");
  const std::string plaintext = Unhex(
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
  std::string sealed = EncodeBase64(counter + ciphertext);
  EXPECT_EQ(Hex(Opened(sealed, key)), Hex(plaintext));
  // A cut at any length uses the keystream's first bytes only.
  EXPECT_EQ(Hex(Opened(EncodeBase64(counter + ciphertext.substr(0, 21)), key)),
            Hex(plaintext.substr(0, 21)));
}

TEST(SealedText, CounterCarriesThroughAllSixteenBytes) {
  // Opening zeros yields the keystream: the encryption of the counter block,
  // then of its successor as one 128-bit big-endian number.
  const std::string key = Unhex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  // The carries differ in reach: all ff wraps to zero, eight ff bytes carry into the upper half,
  // where a 64-bit counter would lose the one, and a single ff changes just its neighbour.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {std::string(16, '\xff'), std::string(16, '\0')},
      {std::string(8, '\0') + std::string(8, '\xff'),
       std::string(7, '\0') + "\x01" + std::string(8, '\0')},
      {std::string(15, '\x12') + "\xff", std::string(14, '\x12') + "\x13" + std::string(1, '\0')},
  };
  for (const auto& [iv, next] : cases) {
    std::string keystream = Opened(EncodeBase64(iv + std::string(32, '\0')), key);
    EXPECT_EQ(Hex(keystream), Hex(EncryptBlock(key, iv) + EncryptBlock(key, next))) << Hex(iv);
  }
}

// Opening under another valid key is no error: both steps pass and the text is garble. Whoever
// needs to know that the key was right must compare the text, as InitConn does with the password.
TEST(SealedText, OpensUnderAnotherKeyIntoGarbleOfTheSameLength) {
  const std::string text = "alice> meet at noon\n";
  std::string sealed = Sealed(text, kKey);
  std::string other = Opened(sealed, "vutsrqponmlkjihgfedcba9876543210");
  EXPECT_EQ(other.size(), text.size());
  EXPECT_NE(other, text);
}

TEST(SealedText, OpensWithLineBreaksInserted) {
  const std::string text = "carol> a line long enough for several base64 lines\n";
  std::string sealed = Sealed(text, kKey);
  std::string broken;
  for (size_t i = 0; i < sealed.size(); ++i) {
    broken += sealed[i];
    // "\r\n" follows indices 0, 5 and 10, "\n" follows 3, 6 and 9, so breaks also fall inside
    // base64's groups of four.
    broken += i % 5 == 0 ? "\r\n" : (i % 3 == 0 ? "\n" : "");
  }
  EXPECT_EQ(Opened(broken, kKey), text);
}

TEST(SealedText, AnyThirtyTwoBytesAndTheShorterAesKeysWork) {
  std::string binary;
  // The cast keeps the low 8 bits: i = 7 gives 256, hence NUL. As 37 is odd, the 32 bytes all
  // differ. A key cut at its NUL would have 7 bytes and be refused.
  for (int i = 0; i < 32; ++i) binary += static_cast<char>(i * 37 - 3);  // NUL, ", \ and more
  for (const std::string& key : {binary, kKey.substr(0, 16), kKey.substr(0, 24)}) {
    EXPECT_EQ(Opened(Sealed("dave> hi\n", key), key), "dave> hi\n") << key.size();
  }
}

// The caller shows the steps: crypt itself writes nothing, passed or failed.
TEST(SealedText, WritesNothingWhateverTheOutcome) {
  const std::string sealed = Sealed("x", kKey);
  // The failing calls stop at different points: "short" at the key's set-up, the chat line at the
  // base64, and the empty text at the length. The casts are needed because Stepped is nodiscard.
  const std::vector<std::function<void()>> calls = {
      [&] { (void)EncryptAES("x", kKey); },       [&] { (void)EncryptAES("x", "short"); },
      [&] { (void)DecryptAES(sealed, kKey); },    [&] { (void)DecryptAES("bob> hi\n", kKey); },
      [&] { (void)DecryptAES(sealed, "short"); }, [&] { (void)DecryptAES("", kKey); },
  };
  for (size_t i = 0; i < calls.size(); ++i) {
    testing::Captured written = testing::Capture(calls[i]);
    EXPECT_EQ(written.out, "") << i;
    EXPECT_EQ(written.err, "") << i;
  }
}

TEST(SealedText, SealsAndOpensFromSeveralThreadsAtOnce) {
  std::vector<int> mismatches(4, 0);
  {
    std::vector<std::jthread> threads;  // joined before the count is read
    for (size_t t = 0; t < mismatches.size(); ++t) {
      // `t` is copied because the loop goes on changing it. A thread writes just its own element
      // and the vector keeps its size, so no lock is needed.
      threads.emplace_back([&mismatches, t] {
        std::string text = "user" + std::to_string(t) + "> line\n";
        for (int i = 0; i < 200; ++i) {
          auto [password, drawn, drawErr] = GenPasswd();
          auto [sealed, sealPassed, sealErr] = EncryptAES(text, password);
          auto [opened, openPassed, openErr] = DecryptAES(sealed, password);
          // An error or a wrong text counts once per round; the test's own thread compares the
          // counts after the join.
          if (drawErr || sealErr || openErr || opened != text) ++mismatches[t];
        }
      });
    }
  }
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

// Decoding is checked first, then the key, then the length: `passed` counts
// the steps before the one that failed.
struct OpenFailure {
  std::string ciphertext;
  std::string key;
  int passed;
  std::string message;
};

TEST(SealedText, DecryptAesSaysWhichStepFailedAndWhy) {
  // Rows with two faults pin the order: a bad base64 hides the short key, and a 31-byte key hides
  // the empty text. Offsets count from 0: '>' is byte 3, and in "QUJD=" the first four characters
  // are a full group, so the sign at 4 is illegal.
  const std::vector<OpenFailure> failures = {
      {"bob> hi\n", kKey, 0, "illegal base64 data at input byte 3"},
      {"bob> hi\n", "short", 0, "illegal base64 data at input byte 3"},
      {"QUJD=", kKey, 0, "illegal base64 data at input byte 4"},
      {EncodeBase64(std::string(20, 'x')), "short", 1, "invalid AES key size 5"},
      {"", kKey.substr(0, 31), 1, "invalid AES key size 31"},
      {EncodeBase64(std::string(40, 'x')), kKey + "x", 1, "invalid AES key size 33"},
      {"", kKey, 2, "ciphertext too short"},
      {EncodeBase64(std::string(15, 'x')), kKey, 2, "ciphertext too short"},
  };
  for (const OpenFailure& failure : failures) {
    auto [text, passed, err] = DecryptAES(failure.ciphertext, failure.key);
    ASSERT_TRUE(err) << failure.ciphertext;
    EXPECT_EQ(err.Message(), failure.message);
    EXPECT_EQ(passed, failure.passed) << failure.message;
    EXPECT_EQ(text, "");
  }
  // Sixteen bytes are the least that opens: an IV with an empty text, where 15 fail.
  auto [empty, passed, err] = DecryptAES(EncodeBase64(std::string(16, 'x')), kKey);
  EXPECT_FALSE(err);
  EXPECT_EQ(passed, 2);
  EXPECT_EQ(empty, "");
}

// The same key error counts one passed step in DecryptAES, whose decoding comes first, but none
// here.
TEST(SealedText, EncryptAesRefusesAKeyOfAnotherSizeAtItsFirstStep) {
  for (size_t size : {0, 5, 31, 33}) {
    auto [sealed, passed, err] = EncryptAES("x", std::string(size, 'k'));
    EXPECT_EQ(err.Message(), "invalid AES key size " + std::to_string(size));
    EXPECT_EQ(passed, 0) << size;
    EXPECT_EQ(sealed, "");
  }
}

TEST(SealedTextInterop, OpensslOpensOurSealedText) {
  testing::TempDir dir;
  std::string text;
  // `i * 7` alone would repeat every 256 bytes; adding `i / 256` shifts each stretch by one.
  for (int i = 0; i < 1000; ++i) text += static_cast<char>(i * 7 + i / 256);
  std::string sealed = Sealed(text, kKey);
  testing::WriteFile(dir.Path() / "sealed.txt", sealed);
  auto decoded =
      testing::RunTool({"openssl", "base64", "-d", "-A", "-in", (dir.Path() / "sealed.txt"), "-out",
                        (dir.Path() / "sealed.bin")});
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  std::string raw = testing::ReadFile(dir.Path() / "sealed.bin");
  ASSERT_EQ(raw.size(), 16 + text.size());
  // The command takes the IV as an argument, so the body must go in without its first 16 bytes.
  testing::WriteFile(dir.Path() / "body.bin", raw.substr(16));
  auto opened = testing::RunTool({"openssl", "enc", "-d", "-aes-256-ctr", "-K", Hex(kKey), "-iv",
                                  Hex(raw.substr(0, 16)), "-in", (dir.Path() / "body.bin"), "-out",
                                  (dir.Path() / "plain.bin")});
  ASSERT_EQ(opened.status, 0) << opened.err;
  EXPECT_EQ(testing::ReadFile(dir.Path() / "plain.bin"), text);
}

TEST(SealedTextInterop, WeOpenWhatOpensslSeals) {
  testing::TempDir dir;
  const std::string iv = Unhex("00112233445566778899aabbccddeeff");
  std::string text;
  // The bytes run from 255 down to 5 and start again; 777 is 48 blocks and 9 bytes, so the last
  // block is partial.
  for (int i = 0; i < 777; ++i) text += static_cast<char>(255 - i % 251);
  testing::WriteFile(dir.Path() / "plain.bin", text);
  auto sealed =
      testing::RunTool({"openssl", "enc", "-aes-256-ctr", "-K", Hex(kKey), "-iv", Hex(iv), "-in",
                        (dir.Path() / "plain.bin"), "-out", (dir.Path() / "body.bin")});
  ASSERT_EQ(sealed.status, 0) << sealed.err;
  std::string body = testing::ReadFile(dir.Path() / "body.bin");
  // Given a raw key and IV, the command writes ciphertext alone, so the IV is put in front here.
  EXPECT_EQ(Opened(EncodeBase64(iv + body), kKey), text);
}

}  // namespace
}  // namespace velto::crypt
