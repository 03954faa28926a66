// Validation: the values a mode still needs once the command line is parsed.
#pragma once

#include "utils/error.h"
#include "utils/options.h"

namespace velto::utils {

// The values a mode still needs, as an error naming them; absent when none is missing.
Error CheckInput(Input input);

}  // namespace velto::utils
