// What an operation made of steps hands back. crypt never draws: a caller
// that owns the screen learns here how far the operation got, to show each
// step's outcome, and decides itself whether a failure is fatal.
#pragma once

#include "utils/error.h"

namespace velto::crypt {

// `passed` counts the steps that passed, in order; `err` is the failure that
// stopped the rest, absent when none did. Each operation names its steps.
template <typename T>
struct [[nodiscard]] Stepped {
  T value{};
  int passed = 0;
  utils::Error err;
};

}  // namespace velto::crypt
