// Validation: what a mode still needs, or cannot take, once the command line
// is parsed.
#pragma once

#include "utils/error.h"
#include "utils/options.h"

namespace velto::utils {

// The values a mode still needs, as an error naming them, or an option the mode
// cannot take; absent when neither.
Error CheckInput(Input input);

}  // namespace velto::utils
