// Free TCP ports on loopback for the programs the benchmark starts.
#pragma once

namespace velto::bench {

// A port that was free a moment ago and that no velto test process running
// beside the benchmark is handed while it runs; 0 when none was found.
int FreePort();

}  // namespace velto::bench
