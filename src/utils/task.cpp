// Threads through pthread attributes, where std::thread would choose the
// default stack (8 MiB of address space per task) and throw on failure.
#include "utils/task.h"

#include <malloc.h>
#include <pthread.h>

#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "utils/process_end.h"

namespace velto::utils {

namespace {

// Each thread that contends for malloc may otherwise get an arena of its
// own, reserving 64 MiB of address space apiece; velto's tasks allocate
// little and seldom, and two arenas serve them all.
constexpr int kArenas = 2;

struct Started {
  std::function<void()> task;
  std::function<void()> outOfMemory;
};

// Whether `step` ran out of memory. The exception is gone by the time the
// caller acts on it, and with it what the unwound frames held.
template <typename Step>
bool ranOutOfMemory(const Step& step) {
  try {
    step();
  } catch (const std::bad_alloc&) {
    return true;
  }
  return false;
}

// The one boundary of every task: a failed allocation ends the task, and
// what it served ends in its own words, never the process by an abort.
void* runTask(void* arg) {
  std::unique_ptr<Started> started(static_cast<Started*>(arg));
  if (!ranOutOfMemory(started->task)) return nullptr;
  // What the task held goes before the report needs room for its line.
  started->task = nullptr;
  if (started->outOfMemory && !ranOutOfMemory(started->outOfMemory)) return nullptr;
  ExitOutOfMemory();
}

}  // namespace

Error StartTask(std::function<void()> task, std::function<void()> outOfMemory) {
  static std::once_flag arenasBounded;
  std::call_once(arenasBounded, [] { ::mallopt(M_ARENA_MAX, kArenas); });

  std::unique_ptr<Started> owned;
  if (ranOutOfMemory([&] {
        owned = std::make_unique<Started>(Started{std::move(task), std::move(outOfMemory)});
      })) {
    return Error("start task: out of memory");
  }
  pthread_attr_t attributes;
  int err = ::pthread_attr_init(&attributes);
  if (err == 0) err = ::pthread_attr_setstacksize(&attributes, kTaskStack);
  if (err == 0) err = ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  if (err == 0) err = ::pthread_create(&thread, &attributes, runTask, owned.get());
  ::pthread_attr_destroy(&attributes);
  if (err != 0) return Error::System("start task", "pthread_create", err);
  // The thread owns it now.
  static_cast<void>(owned.release());
  return {};
}

}  // namespace velto::utils
