// Stands first on PATH while a scan is benchmarked: notes when this ping
// started, as nanoseconds of the monotonic clock on a line of its own in
// $VELTO_BENCH_PING_LOG, then becomes $VELTO_BENCH_REAL_PING with the same
// arguments, so the probe sees the real ping's behaviour and output.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int, char** argv) {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  if (const char* log = std::getenv("VELTO_BENCH_PING_LOG")) {
    int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
      char line[32];
      int size = std::snprintf(line, sizeof line, "%lld\n",
                               static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
      // One write per line: appends from pings started together never mix.
      // A line that could not be written shows as a missing start; the ping
      // runs all the same, so that the scan goes on as it would.
      if (::write(fd, line, static_cast<size_t>(size)) < 0) {
      }
      ::close(fd);
    }
  }
  const char* real = std::getenv("VELTO_BENCH_REAL_PING");
  if (real == nullptr) return 127;
  ::execv(real, argv);
  return 127;
}
