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
// A /24 scan in namespaces of its own, against the floors of its ping
// schedule (root only).
std::vector<Row> BenchScan(const Options& options);
// Memory, threads and descriptors of a host at 1 to 200 connected ports,
// against a poll()-based broker with as many peers.
std::vector<Row> BenchPortCost(const Options& options);
// A relayed line's time to every other peer, against the relay's pacing.
std::vector<Row> BenchRelayLatency(const Options& options);

// Every section in the order of the table: its name for --only, and the
// function that measures it.
struct Section {
  const char* name;
  std::vector<Row> (*bench)(const Options&);
};
inline const std::vector<Section>& Sections() {
  static const std::vector<Section> sections = {
      {"handshake", BenchHandshake}, {"idle", BenchIdle}, {"seal", BenchSealing},
      {"echo", BenchKeyEcho},        {"scan", BenchScan}, {"ports", BenchPortCost},
      {"relay", BenchRelayLatency},
  };
  return sections;
}

// A progress line on standard error; the table goes to standard output.
void Progress(const std::string& text);

}  // namespace velto::bench
