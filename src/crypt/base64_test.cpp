/*
 * Checks that EncodeBase64 and DecodeBase64 undo each other, and that malformed text fails at an
 * exact position. Decoded serves the inputs that must decode; the failing ones call DecodeBase64
 * directly to read its error. The decoder takes unbroken quanta four characters at a time and
 * anything else singly, so the last test moves a bad byte and a line break through a long text to
 * cross both paths.
 */
#include "crypt/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit/der.h"

namespace velto::crypt {
namespace {

using testing::Hex;

std::string Decoded(std::string_view text) {
  auto [data, err] = DecodeBase64(text);
  EXPECT_FALSE(err) << err.Message();
  return data;
}

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xfb\xff\xbf", 3), "+/+/"},
      {std::string("\0\0\0\0", 4), "AAAAAA=="},
  };
  for (const auto& [data, text] : cases) {
    EXPECT_EQ(EncodeBase64(data), text);
    EXPECT_EQ(Decoded(text), data) << text;
  }
}

TEST(Base64, EveryByteValueRoundTripsAtEveryTailLength) {
  std::string all;
  for (int byte = 0; byte < 256; ++byte) all += static_cast<char>(byte);
  // 254 leaves two bytes over (one "="), 255 none and 256 one (two "="); only 256 takes in the
  // byte 0xff.
  for (size_t length : {254, 255, 256}) {
    std::string data = all.substr(0, length);
    std::string text = EncodeBase64(data);
    EXPECT_EQ(text.size(), (length + 2) / 3 * 4);
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(Decoded(text), data);
  }
}

TEST(Base64, SkipsLineBreaksAnywhere) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\r\n", ""},        {"Zm9v\n", "foo"},    {"Z\r\nm\n9\rv", "foo"},
      {"Zg\n=\r\n=", "f"}, {"Zm8\n=\n\n", "fo"}, {"\nZm9v\nYmFy\n", "foobar"},
  };
  for (const auto& [text, data] : cases) EXPECT_EQ(Decoded(text), data) << Hex(text);
}

TEST(Base64, RefusesWithThePositionOfTheFirstFailingByte) {
  const std::vector<std::pair<std::string, size_t>> cases = {
      {"bob> hi", 3},  // a plain chat line fails at its ">"
      {"bob> hi\n", 3},
      {"Zm9v Zg==", 4},          // a space is not skipped
      {"Zm9v\r\n-_8=", 6},       // the URL alphabet is not ours; line breaks count
      {"\xc3\xa9t\xc3\xa9", 0},  // non-ASCII
      {"=", 0},                  // "=" as a quantum's first character
      {"Zm9v=", 4},
      {"Z===", 1},  // ... or as its second
      {"Zg=A", 3},  // not the second "=" that "Zg=" needs
      {"Zg=\nA", 4},
      {"Zm8=Zm8=", 4},  // data after the padding
      {"Zg==\n=", 5},
      {"Zg", 2},  // the input ends inside a quantum: at the end
      {"Zm9vY", 5},
      {"Zm9vYm\n", 7},
      {"Zg=", 3},  // the second "=" missing
      {"Zg=\r\n", 5},
  };
  for (const auto& [text, position] : cases) {
    auto [data, err] = DecodeBase64(text);
    ASSERT_TRUE(err) << Hex(text);
    EXPECT_EQ(err.Message(), "illegal base64 data at input byte " + std::to_string(position))
        << Hex(text);
    // A failure returns no partial output: "Zm9v Zg==" has already yielded "foo" when the space
    // stops it.
    EXPECT_EQ(data, "");
  }
}

TEST(Base64, ALongTextFailsAtWhicheverByteIsBadAndSkipsABreakAnywhere) {
  std::string data;
  // 73 is odd, so modulo 256 the products never repeat and all 256 byte values occur once, in
  // scattered order.
  for (int byte = 0; byte < 256; ++byte) data += static_cast<char>(byte * 73 + 11);
  // 254 bytes are 84 triples and two more, so the text has 85 quanta, 340 characters.
  const std::string text = EncodeBase64(data.substr(0, 254));  // ends in one "="
  for (size_t at = 0; at < text.size(); ++at) {
    std::string bad = text;
    bad[at] = '-';
    auto [badData, badErr] = DecodeBase64(bad);
    EXPECT_EQ(badErr.Message(), "illegal base64 data at input byte " + std::to_string(at)) << at;

    std::string broken = text;
    // A break inside a quantum forces single steps until four characters are gathered; whole
    // quanta then resume, shifted by one or two positions.
    broken.insert(at, at % 2 == 0 ? "\n" : "\r\n");
    EXPECT_EQ(Decoded(broken), data.substr(0, 254)) << at;
  }
}

}  // namespace
}  // namespace velto::crypt
