// The floor under velto's handshake: one RSA-2048 key generation with
// OpenSSL's standard generator, in this process, nothing else.
#pragma once

#include <optional>
#include <vector>

namespace velto::bench {

struct KeygenCost {
  double milliseconds = 0;     // wall time
  double cpuMilliseconds = 0;  // CPU time of the thread that generated it
};

// One generation; on `cpus` when given, as the calling thread is pinned to
// them for the while. Nothing when OpenSSL fails.
std::optional<KeygenCost> Keygen(const std::vector<int>& cpus = {});

}  // namespace velto::bench
