// A mutex and its scoped hold that clang's thread-safety analysis can follow:
// data names its guard with GUARDED_BY, a function the hold it relies on
// with REQUIRES or the one it must not already have with EXCLUDES, and the
// clang build (-Wthread-safety) checks every access against them. Other
// compilers see plain std::mutex code.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define VELTO_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VELTO_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) VELTO_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY VELTO_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) VELTO_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) VELTO_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) VELTO_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) VELTO_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) VELTO_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) VELTO_THREAD_ANNOTATION(release_capability(__VA_ARGS__))

namespace velto::utils {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ACQUIRE() { mutex_.lock(); }
  void Unlock() RELEASE() { mutex_.unlock(); }

 private:
  friend class MutexLock;
  std::mutex mutex_;
};

// Holds `mutex` from construction to destruction. The waits release it while
// they sleep and hold it again when they return, so a caller tests its
// condition in a loop around them, where the analysis sees the hold.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : hold_(mutex.mutex_) {}
  ~MutexLock() RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void Wait(std::condition_variable& cv) { cv.wait(hold_); }
  // False once `deadline` has passed.
  template <typename Clock, typename Duration>
  bool WaitUntil(std::condition_variable& cv,
                 const std::chrono::time_point<Clock, Duration>& deadline) {
    return cv.wait_until(hold_, deadline) == std::cv_status::no_timeout;
  }

 private:
  std::unique_lock<std::mutex> hold_;
};

}  // namespace velto::utils
