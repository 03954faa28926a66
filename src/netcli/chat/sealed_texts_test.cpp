#include "netcli/chat/sealed_texts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypt/seal.h"

namespace velto::netcli {
namespace {

constexpr std::string_view kPassword = "0123456789abcdefghijABCDEFGHIJ+/";

// A message whose sealed text ends in padding or not: 16 bytes of IV and
// the message fill whole quanta of three bytes only in the second case.
std::string message(const std::string& name, bool padded) {
  std::string text = name + "> hi\n";
  while (((16 + text.size()) % 3 == 0) == padded) text.insert(text.size() - 1, "!");
  return text;
}

std::string seal(const std::string& text) {
  return crypt::EncryptAES(text, kPassword).value;
}

// Texts sealed one by one, joined as one read: cut back into the same texts.
TEST(SealedTexts, AReadIsCutIntoItsTexts) {
  struct Case {
    const char* name;
    std::vector<std::string> messages;
  };
  const std::string longLine = "bob> " + std::string(12000, 'x') + "\n";
  const std::vector<Case> cases = {
      {"OnePadded", {message("ann", true)}},
      {"OneUnpadded", {message("ann", false)}},
      {"TwoPadded", {message("ann", true), message("bob", true)}},
      {"TwoUnpadded", {message("ann", false), message("bob", false)}},
      {"UnpaddedThenPadded", {message("ann", false), message("bob", true)}},
      {"PaddedThenUnpadded", {message("ann", true), message("bob", false)}},
      {"ThreeMixed", {message("ann", false), message("bob", true), message("cat", false)}},
      {"ThreeUnpadded", {message("ann", false), message("bob", false), message("cat", false)}},
      {"LongFirst", {longLine, message("bob", false)}},
      {"EmptyLine", {"\n", "a> \n", message("bob", true)}},
      // A last line without its newline is only cut by its padding.
      {"LastWithoutNewline", {message("ann", false), "bob> bye"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> sealed;
    std::string read;
    for (const std::string& text : c.messages) {
      sealed.push_back(seal(text));
      read += sealed.back();
    }
    EXPECT_EQ(SplitSealedTexts(read, kPassword), sealed);
  }
}

// What is not a run of sealed texts stays one piece, as it came.
TEST(SealedTexts, OtherReadsStayWhole) {
  const std::string one = seal(message("ann", true));
  for (const std::string& read : {std::string("bob> hi\n"), one + "\n", std::string("AAAA"),
                                  std::string(""), one.substr(0, one.size() - 1) + " "}) {
    SCOPED_TRACE(read);
    std::vector<std::string> whole;
    if (!read.empty()) whole.push_back(read);
    EXPECT_EQ(SplitSealedTexts(read, kPassword), whole);
  }
}

}  // namespace
}  // namespace velto::netcli
