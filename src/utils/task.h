// Starting velto's tasks: every concurrent activity runs on a detached thread
// with a stack sized for what a task uses, and the allocator keeps few
// arenas, so that a host with many peers fits in a small address space. A
// task that cannot start is an error value, never an exception, and an
// allocation that fails inside a task ends that task, never the process by
// an abort.
#pragma once

#include <cstddef>
#include <functional>

#include "utils/error.h"

namespace velto::utils {

// The stack of every task. The deepest, the reader with its 16 KiB read and
// a sealed text's opening, uses a small part of it; a sanitizer's frames
// are several times larger.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr size_t kTaskStack = 2 << 20;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr size_t kTaskStack = 2 << 20;
#else
inline constexpr size_t kTaskStack = 256 << 10;
#endif
#else
inline constexpr size_t kTaskStack = 256 << 10;
#endif

// Runs `task` on a detached thread of its own. The first call also bounds
// the allocator's arenas, before any task could make one of its own. An
// error ("start task: pthread_create: resource temporarily unavailable", or
// "start task: out of memory") when the task cannot start; `task` is then
// dropped unrun.
//
// An allocation that fails inside `task` unwinds it; then, on the task's
// thread, `outOfMemory` runs, which may end what the task served. Without
// it, or when it too runs out of memory, the process ends with "Error: out
// of memory" and status 1 (utils::ExitOutOfMemory).
Error StartTask(std::function<void()> task, std::function<void()> outOfMemory = {});

}  // namespace velto::utils
