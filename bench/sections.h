// The benchmark's sections, each giving its rows of the table. Every
// section interleaves velto's samples with its reference's, so that both
// meet the same moments of a shared, noisy machine.
#pragma once

#include <string>
#include <vector>

#include "table.h"

namespace velto::bench {

struct Options {
  // Few samples and short windows: the run takes seconds and only shows
  // that every row can still be measured.
  bool quick = false;
};

// Client start to chat ready against one in-process RSA key generation,
// also with the client pinned to the two least busy CPUs it may use.
std::vector<Row> BenchHandshake(const Options& options);
// CPU time, wakeups and threads of an idle 10-port host and an idle
// client, against a poll()-based broker chat under the same load.
std::vector<Row> BenchIdle(const Options& options);
// Sealing and opening a 1 KB line against raw EVP AES-256-CTR and base64.
std::vector<Row> BenchSealing(const Options& options);
// A key typed on velto's typing line until its echo is read back, against
// a pseudo-terminal's own canonical-mode echo.
std::vector<Row> BenchKeyEcho(const Options& options);
// A /24 scan in namespaces of its own, against the 1 s ping deadline (root only).
std::vector<Row> BenchScan(const Options& options);

// A progress line on standard error; the table goes to standard output.
void Progress(const std::string& text);

}  // namespace velto::bench
