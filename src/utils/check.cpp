// Placeholder until validation lands.
#include "utils/utils.h"

namespace velto::utils {
Error CheckInput(Input) { return {}; }
}  // namespace velto::utils
