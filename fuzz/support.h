// What every fuzz target shares: a check that stops the run with a message
// that survives libFuzzer's silencing of descriptors 1 and 2, and a way to
// get control back from code that ends the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto::fuzz {

// Thrown by the exit hook that every target installs: utils::Exit was
// called with `status`.
struct Exited {
  int status;
};

// Saves the original standard error for failure messages and installs the
// exit hook. Runs once, from LLVMFuzzerInitialize, before libFuzzer or the
// replay silences the standard descriptors.
void Init();

// Writes "velto fuzz: FILE:LINE: WHAT" to the saved standard error, then aborts.
[[noreturn]] void Fail(const char* file, int line, std::string_view what);

// Runs `call`; the status it ended the process with, or -1 when it returned.
template <typename Call>
int ExitStatusOf(Call&& call) {
  try {
    call();
  } catch (const Exited& exited) {
    return exited.status;
  }
  return -1;
}

// The input as the bytes of a text.
inline std::string_view TextOf(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The pieces of `text` between its `separator`s, empty ones included: a
// text without one is a single piece.
std::vector<std::string_view> SplitOn(std::string_view text, char separator);

// One well-formed UTF-8 character: no overlong form, no surrogate, nothing
// past U+10FFFF. Written apart from the code under test, to judge it.
struct Character {
  char32_t value;
  size_t size;  // bytes
};
// The character at the start of `text`, if one is there.
std::optional<Character> DecodeStrict(std::string_view text);
// Whether all of `text` is well-formed UTF-8.
bool IsUtf8(std::string_view text);

// `text` with every byte outside printable ASCII as \xNN, for messages.
std::string Shown(std::string_view text);

}  // namespace velto::fuzz

#define FUZZ_CHECK(condition, what)                                    \
  do {                                                                 \
    if (!(condition)) ::velto::fuzz::Fail(__FILE__, __LINE__, (what)); \
  } while (false)
