#include "support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "utils/log.h"

namespace velto::fuzz {

namespace {

// Where failure messages go: the standard error the process started with.
int reportFd = STDERR_FILENO;

[[noreturn]] void throwExited(int status) {
  throw Exited{status};
}

}  // namespace

void Init() {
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
  for (std::string_view left = message; !left.empty();) {
    ssize_t n = ::write(reportFd, left.data(), left.size());
    if (n <= 0) break;
    left.remove_prefix(static_cast<size_t>(n));
  }
  std::abort();
}

std::string Shown(std::string_view text) {
  std::string out;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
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

}  // namespace velto::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  velto::fuzz::Init();
  return 0;
}
