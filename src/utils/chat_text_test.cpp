/*
 * Runs LooksLikeChatText over texts it must accept and texts it must refuse, and prints the
 * offending text when an expectation fails.
 */
#include "utils/chat_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velto::utils {
namespace {

TEST(ChatTextTest, ValidUtf8WithTheNameMarkIsChatText) {
  // The name before the mark may be empty. U+FFFD spelled out in its three bytes passes, as only a
  // one-byte replacement means malformed input.
  const std::vector<std::string> chat = {"bob> hi\n",
                                         "> \n",
                                         "\xc3\xa9ve> caf\xc3\xa9\n",
                                         "x> \xef\xbf\xbd\n",
                                         "a>b> c",
                                         "bob> \x1b[31mred\n",
                                         "emoji> \xf0\x9f\x98\x80"};
  for (const std::string& text : chat) EXPECT_TRUE(LooksLikeChatText(text)) << text;
  // The first three are valid UTF-8 without the mark; the others hold it, so only decoding can
  // refuse them.
  const std::vector<std::string> garbage = {
      "",
      "bob>hi\n",
      "no mark at all",
      "bob> \xff\n",
      "bob> \xc3\n",                  // cut short
      "bob> \xc0\xaf\n",              // overlong
      "bob> \xed\xa0\x80\n",          // a surrogate
      "bob> \xf4\x90\x80\x80\n",      // past U+10FFFF
      std::string("\x80\x01> ", 4)};  // a bare continuation byte
  for (const std::string& text : garbage) EXPECT_FALSE(LooksLikeChatText(text)) << text;
}

}  // namespace
}  // namespace velto::utils
