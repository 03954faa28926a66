/*
 * Checks the passwords GenPasswd draws for length, alphabet, repeats and evenness, and then the
 * step count it reports. The first two tests draw through NewPassword, while the last calls
 * GenPasswd directly because it needs the whole result.
 */
#include "crypt/password.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>

#include "testkit/capture.h"

namespace velto::crypt {
namespace {

const std::string kAlphabet =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz!$%&/()=?+*#-_.:,;";

std::string NewPassword() {
  auto [password, passed, err] = GenPasswd();
  // EXPECT, as gtest's ASSERT macros need a function returning void; after a failed draw the
  // password returned is empty.
  EXPECT_FALSE(err) << err.Message();
  return password;
}

TEST(GenPasswd, MakesDistinctPasswordsOfThirtyTwoAlphabetCharacters) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string password = NewPassword();
    ASSERT_EQ(password.size(), 32u);
    EXPECT_EQ(password.find_first_not_of(kAlphabet), std::string::npos) << password;
    seen.insert(password);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(GenPasswd, DrawsEveryCharacterEquallyOften) {
  // 160000 draws, 2000 expected per character. A byte taken modulo 80 would
  // give the first sixteen characters a share of 1/4 instead of 1/5 and a
  // chi-square near 2500; an unbiased source stays near 79 (its degrees of
  // freedom, standard deviation about 12.6).
  constexpr int kPasswords = 5000;
  std::array<long, 80> counts{};
  for (int i = 0; i < kPasswords; ++i) {
    // Counts go by position in kAlphabet, so its order must match the generator's for firstSixteen
    // to mean anything.
    for (char c : NewPassword()) ++counts[kAlphabet.find(c)];
  }
  const double total = kPasswords * 32.0;
  const double expected = total / 80;
  double chiSquare = 0;
  long firstSixteen = 0;
  for (size_t position = 0; position < counts.size(); ++position) {
    double deviation = static_cast<double>(counts[position]) - expected;
    chiSquare += deviation * deviation / expected;
    if (position < 16) firstSixteen += counts[position];
  }
  // About 6.4 standard deviations above 79, so chance alone practically never fails it.
  EXPECT_LT(chiSquare, 160.0);
  // The share's standard deviation is sqrt(0.2 * 0.8 / 160000) = 0.001, so 0.01 leaves ample room
  // yet rejects 0.25.
  EXPECT_NEAR(static_cast<double>(firstSixteen) / total, 0.2, 0.01);
}

TEST(GenPasswd, CountsEachDrawAsAStepAndWritesNothing) {
  Stepped<std::string> drawn;
  testing::Captured written = testing::Capture([&] { drawn = GenPasswd(); });
  EXPECT_EQ(written.out, "");
  EXPECT_EQ(written.err, "");
  EXPECT_FALSE(drawn.err) << drawn.err.Message();
  EXPECT_EQ(drawn.passed, 32);
  EXPECT_EQ(drawn.value.size(), 32u);
}

}  // namespace
}  // namespace velto::crypt
