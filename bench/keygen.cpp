#include "keygen.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <pthread.h>
#include <sched.h>

#include <time.h>

#include <chrono>
#include <memory>

namespace velto::bench {

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyContextFree {
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};

// The thread's CPUs are narrowed for one measurement and restored after it.
class Pinned {
 public:
  explicit Pinned(const std::vector<int>& cpus) {
    if (cpus.empty()) return;
    active_ = pthread_getaffinity_np(pthread_self(), sizeof before_, &before_) == 0;
    cpu_set_t only;
    CPU_ZERO(&only);
    for (int cpu : cpus) CPU_SET(cpu, &only);
    active_ = active_ && pthread_setaffinity_np(pthread_self(), sizeof only, &only) == 0;
  }
  ~Pinned() {
    if (active_) pthread_setaffinity_np(pthread_self(), sizeof before_, &before_);
  }
  Pinned(const Pinned&) = delete;
  Pinned& operator=(const Pinned&) = delete;

 private:
  bool active_ = false;
  cpu_set_t before_{};
};

double threadCpuMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

}  // namespace

std::optional<KeygenCost> Keygen(const std::vector<int>& cpus) {
  Pinned pinned(cpus);
  auto start = std::chrono::steady_clock::now();
  double cpuStart = threadCpuMilliseconds();
  std::unique_ptr<EVP_PKEY_CTX, PkeyContextFree> context(
      EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* made = nullptr;
  if (!context || EVP_PKEY_keygen_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), 2048) != 1 ||
      EVP_PKEY_generate(context.get(), &made) != 1) {
    return std::nullopt;
  }
  std::unique_ptr<EVP_PKEY, PkeyFree> key(made);
  double cpu = threadCpuMilliseconds() - cpuStart;
  std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  return KeygenCost{took.count(), cpu};
}

}  // namespace velto::bench
