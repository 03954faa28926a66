// Missing values are named in a fixed order, so the message reads the same
// whatever the command line's order.
#include "utils/check.h"

#include <string>
#include <vector>

namespace velto::utils {

Error CheckInput(Input input) {
  std::vector<std::string> missing;
  if (input.Action.empty()) missing.push_back("action");
  if (input.Action == "info" || input.Action == "help") return {};
  if (input.KeepOpen && input.Action != "listen") return Error("--keep-open is for a host (-l)");
  if (input.Ip.empty() && input.Action != "listen") missing.push_back("host");
  if (input.Port.empty()) missing.push_back("port");

  if (missing.empty()) return {};
  if (missing.size() == 1) return Error("missing value for: " + missing[0]);
  std::string names;
  for (const std::string& name : missing) {
    if (!names.empty()) names += ", ";
    names += name;
  }
  return Error("missing values for: " + names);
}

}  // namespace velto::utils
