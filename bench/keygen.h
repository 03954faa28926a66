// The floor under velto's handshake: one RSA-2048 key generation with
// OpenSSL, in this process, nothing else.
#pragma once

#include <optional>
#include <vector>

namespace velto::bench {

// Milliseconds for one generation; on `cpus` when given, as the calling
// thread is pinned to them for the while. Nothing when OpenSSL fails.
std::optional<double> KeygenMilliseconds(const std::vector<int>& cpus = {});

}  // namespace velto::bench
