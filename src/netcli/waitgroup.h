// A counter that a task can wait on until it falls to zero.
#pragma once

#include <condition_variable>
#include <mutex>

namespace velto::netcli {

class WaitGroup {
 public:
  void Add(int delta) {
    std::lock_guard<std::mutex> hold(lock_);
    count_ += delta;
    if (count_ <= 0) zero_.notify_all();
  }
  void Done() { Add(-1); }
  void Wait() {
    std::unique_lock<std::mutex> hold(lock_);
    zero_.wait(hold, [this] { return count_ <= 0; });
  }

 private:
  std::mutex lock_;  // guards count_
  std::condition_variable zero_;
  int count_ = 0;
};

}  // namespace velto::netcli
