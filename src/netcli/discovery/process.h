// Running an external program, found on the search path or named by its
// file, with an argument list and no shell, and taking what it writes on its
// standard output.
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

// The file that a search of PATH finds for `name`: the first entry holding an
// executable regular file of that name (an empty entry is the current
// folder; without PATH, /bin and /usr/bin). A caller that runs one program
// many times looks it up once, instead of once per run.
utils::Result<std::string> LookPath(const std::string& name);
// RunCapture of the program at `path`, with no search; argv[0] is only the
// name the program is given.
utils::Result<std::string> RunCaptureAt(const std::string& path,
                                        const std::vector<std::string>& argv);

}  // namespace velto::netcli
