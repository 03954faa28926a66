/*
 * Reports failed checks, turns a process end into an exception, and judges, cuts and prints texts
 * for the targets. Init sets the descriptor that Fail writes to and the hook whose exception
 * ExitStatusOf catches, so both depend on it having run. The text helpers keep no state.
 */
#include "support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "utils/process_end.h"

namespace velto::fuzz {

namespace {

// Where failure messages go: the standard error the process started with.
int reportFd = STDERR_FILENO;

[[noreturn]] void throwExited(int status) {
  throw Exited{status};
}

}  // namespace

void Init() {
  // A later call could duplicate an already silenced descriptor, so only the first one counts.
  static bool done = false;
  if (done) return;
  done = true;
  int saved = ::dup(STDERR_FILENO);
  if (saved >= 0) reportFd = saved;
  utils::SetExitHook(throwExited);
}

void Fail(const char* file, int line, std::string_view what) {
  std::string message = "velto fuzz: " + std::string(file) + ":" + std::to_string(line) + ": ";
  message += what;
  message += '\n';
  // write may take only part of the message, so the rest is retried until done or failed.
  for (std::string_view left = message; !left.empty();) {
    ssize_t n = ::write(reportFd, left.data(), left.size());
    if (n <= 0) break;
    left.remove_prefix(static_cast<size_t>(n));
  }
  std::abort();
}

std::optional<Character> DecodeStrict(std::string_view text) {
  if (text.empty()) return std::nullopt;
  auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  uint8_t lead = byte(0);
  size_t size = lead < 0x80             ? 1
                : (lead & 0xE0) == 0xC0 ? 2
                : (lead & 0xF0) == 0xE0 ? 3
                : (lead & 0xF8) == 0xF0 ? 4
                                        : 0;
  if (size == 0 || size > text.size()) return std::nullopt;
  // The shift keeps the lead byte's payload bits: for size 2, 0x7F >> 2 is 0x1F, so 0xC3 gives 3.
  char32_t value = size == 1 ? lead : lead & (0x7F >> size);
  for (size_t i = 1; i < size; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
    value = value << 6 | (byte(i) & 0x3F);
  }
  // Indexed by size, this rejects overlong forms: C0 80 decodes to 0, below 0x80.
  const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < smallest[size] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return std::nullopt;
  }
  return Character{value, size};
}

bool IsUtf8(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    std::optional<Character> character = DecodeStrict(text.substr(at));
    if (!character) return false;
    at += character->size;
  }
  return true;
}

std::string Shown(std::string_view text) {
  std::string out;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    // The backslash is escaped too, so a literal \x41 differs from an escaped byte.
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      out += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", byte);
      out += hex;
    }
  }
  return out;
}

std::vector<std::string_view> SplitOn(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  while (true) {
    size_t at = text.find(separator);
    // When at is npos, substr takes the whole rest, so "a," yields "a" and "".
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

}  // namespace velto::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  velto::fuzz::Init();
  return 0;
}
