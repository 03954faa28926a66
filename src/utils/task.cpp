// Threads through pthread attributes, where std::thread would choose the
// default stack (8 MiB of address space per task) and throw on failure.
#include "utils/task.h"

#include <malloc.h>
#include <pthread.h>

#include <memory>
#include <mutex>

namespace velto::utils {

namespace {

// Each thread that contends for malloc may otherwise get an arena of its
// own, reserving 64 MiB of address space apiece; velto's tasks allocate
// little and seldom, and two arenas serve them all.
constexpr int kArenas = 2;

void* runTask(void* arg) {
  std::unique_ptr<std::function<void()>> task(static_cast<std::function<void()>*>(arg));
  (*task)();
  return nullptr;
}

}  // namespace

Error StartTask(std::function<void()> task) {
  static std::once_flag arenasBounded;
  std::call_once(arenasBounded, [] { ::mallopt(M_ARENA_MAX, kArenas); });

  pthread_attr_t attributes;
  int err = ::pthread_attr_init(&attributes);
  if (err == 0) err = ::pthread_attr_setstacksize(&attributes, kTaskStack);
  if (err == 0) err = ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  auto owned = std::make_unique<std::function<void()>>(std::move(task));
  pthread_t thread;
  if (err == 0) err = ::pthread_create(&thread, &attributes, runTask, owned.get());
  ::pthread_attr_destroy(&attributes);
  if (err != 0) return Error::System("start task", "pthread_create", err);
  // The thread owns it now.
  static_cast<void>(owned.release());
  return {};
}

}  // namespace velto::utils
