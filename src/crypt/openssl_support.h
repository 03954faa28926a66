// Small pieces that the crypt sources share: turning OpenSSL's per-thread error
// queue into an error value, and filling buffers from the secure random source.
#pragma once

#include <openssl/err.h>
#include <openssl/rand.h>

#include <climits>
#include <cstddef>
#include <string>
#include <string_view>

#include "utils/utils.h"

namespace velto::crypt::support {

// `context`, then the reason of the earliest error OpenSSL queued on this
// thread; the queue is emptied so that a later report starts clean.
inline utils::Error OpenSSLError(std::string_view context) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  std::string message(context);
  message += ": ";
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  if (reason != nullptr) {
    message += reason;
  } else if (code != 0) {
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    message += text;
  } else {
    message += "failed";
  }
  return utils::Error(std::move(message));
}

// Fills all `size` bytes at `out` from the operating system's CSPRNG.
inline utils::Error FillRandom(unsigned char* out, size_t size) {
  while (size > 0) {
    int chunk = size > INT_MAX ? INT_MAX : static_cast<int>(size);
    if (RAND_bytes(out, chunk) != 1) return OpenSSLError("random source");
    out += chunk;
    size -= static_cast<size_t>(chunk);
  }
  return {};
}

}  // namespace velto::crypt::support
