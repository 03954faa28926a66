// Chat passwords: 32 characters drawn uniformly from an 80-character alphabet.
#pragma once

#include <string>
#include <string_view>

#include "utils/error.h"

namespace velto::crypt {

// A new 32-character chat password; the error is always absent.
utils::Result<std::string> GenPasswd();
// Whether `opened` is exactly `password`, in time that does not depend on
// where the two differ.
bool SamePassword(std::string_view opened, std::string_view password);

}  // namespace velto::crypt
