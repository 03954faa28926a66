// errno becomes text in exactly one place, so every system-call failure reads
// the same way: lower-case, after the operation and the call.
#include "utils/error.h"

#include <cstring>

namespace velto::utils {

Error Error::System(std::string_view context, std::string_view call, int errnum) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not be in `buffer`.
  std::string description = strerror_r(errnum, buffer, sizeof buffer);
  if (!description.empty() && description[0] >= 'A' && description[0] <= 'Z') {
    description[0] = static_cast<char>(description[0] - 'A' + 'a');
  }
  std::string message(context);
  message += ": ";
  message += call;
  message += ": ";
  message += description;
  return Error(Kind::kSystem, std::move(message), errnum);
}

}  // namespace velto::utils
