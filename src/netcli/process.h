// Running an external program found on the search path, with an argument
// list and no shell, and taking what it writes on its standard output.
#pragma once

#include <string>
#include <vector>

#include "utils/error.h"

namespace velto::netcli {

// Runs argv[0] (looked up on PATH) with `argv`, standard input and error on
// /dev/null, and waits for its end. The value is everything the program wrote
// on its standard output, kept also when the error is present: the program
// could not be started, or did not exit with status 0.
utils::Result<std::string> RunCapture(const std::vector<std::string>& argv);

}  // namespace velto::netcli
