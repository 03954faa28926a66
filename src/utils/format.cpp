// Placeholder until argument parsing lands.
#include "utils/utils.h"

namespace velto::utils {
Input Format(const std::vector<std::string>&) { return {}; }
void HideSecretArgument(int, char**, const Input&) {}
}  // namespace velto::utils
