// Waiting for a condition in tests, without a fixed sleep.
#pragma once

#include <chrono>
#include <thread>

namespace velto::testing {

// Polls `done` every 5 ms until it holds (true) or `timeout` passes (false).
template <typename Condition>
bool PollUntil(Condition done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace velto::testing
