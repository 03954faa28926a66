// Chat passwords: 32 characters drawn uniformly from an 80-character alphabet.
#pragma once

#include <string>
#include <string_view>

#include "crypt/steps.h"

namespace velto::crypt {

// A new 32-character chat password. Each character's draw is a step:
// `passed` counts those drawn before the random source failed, if it did.
Stepped<std::string> GenPasswd();
// Whether `opened` is exactly `password`, in time that does not depend on
// where the two differ.
bool SamePassword(std::string_view opened, std::string_view password);

}  // namespace velto::crypt
