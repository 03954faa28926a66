// How long a line takes to reach every other peer of a multi-port host: a
// velto host without encryption (-d; the relay forwards sealed and plain
// lines alike) on 10 ports, a bare TCP peer of the benchmark's on each. One
// peer writes a line at a random moment; the sample is the time until the
// last of the nine others has it. Each relay passes over its list every
// 100 ms, so a line waits for the next pass: half a pass at the median and a
// whole one at worst is the floor of that pacing.
#include <poll.h>

#include <memory>
#include <random>
#include <thread>

#include "child.h"
#include "peer_socket.h"
#include "ports.h"
#include "sections.h"

namespace velto::bench {

namespace {

constexpr int kPorts = 10;
constexpr double kPassMs = 100;

// Milliseconds until every peer but the first has `line`, or nothing.
std::optional<double> relayOnce(std::vector<std::unique_ptr<PeerSocket>>& peers,
                                const std::string& line) {
  Clock::time_point start = Clock::now();
  if (!peers[0]->Write(line)) return std::nullopt;
  Clock::time_point deadline = start + 5s;
  std::vector<bool> arrived(peers.size(), false);
  arrived[0] = true;
  Clock::time_point last = start;
  size_t waiting = peers.size() - 1;
  while (waiting > 0 && Clock::now() < deadline && !Interrupted()) {
    std::vector<pollfd> fds;
    for (size_t i = 1; i < peers.size(); ++i) fds.push_back({peers[i]->Fd(), POLLIN, 0});
    ::poll(fds.data(), fds.size(), 10);
    for (size_t i = 1; i < peers.size(); ++i) {
      if (arrived[i]) continue;
      if (!peers[i]->ReadAvailable()) return std::nullopt;
      if (peers[i]->Received().find(line) == std::string::npos) continue;
      arrived[i] = true;
      last = Clock::now();
      --waiting;
      peers[i]->Received().clear();
    }
  }
  if (waiting > 0) return std::nullopt;
  return std::chrono::duration<double, std::milli>(last - start).count();
}

}  // namespace

std::vector<Row> BenchRelayLatency(const Options& options) {
  const int samples = options.quick ? 5 : 100;
  Row median;
  median.job = "relay: a line to all 9 other peers (10 ports), median";
  median.unit = "ms";
  median.velto.name = "velto -d";
  median.reference = {"floor: half a 100 ms relay pass", {}, kPassMs / 2};
  Row tail = median;
  tail.job = "relay: the same, 99th percentile";
  tail.statistic = 0.99;
  tail.reference = {"floor: one 100 ms relay pass", {}, kPassMs};
  auto fail = [&](const std::string& problem) {
    median.problem = tail.problem = problem;
    return std::vector<Row>{median, tail};
  };

  std::vector<int> ports;
  for (int i = 0; i < kPorts; ++i) {
    ports.push_back(FreePort());
    if (ports.back() == 0) return fail("no free port");
  }
  Spawn spawn;
  spawn.argv = {VELTO_BENCH_VELTO, "-l", "-d", "-p"};
  for (int port : ports) spawn.argv.push_back(std::to_string(port));
  spawn.argv.push_back("-v");
  Child host(spawn);
  for (int i = 0; i < kPorts; ++i) {
    if (!host.Ok() || !host.WaitFor(Stream::kStderr, "Listening on port ", 30s)) {
      return fail("the velto host did not listen");
    }
  }
  std::vector<std::unique_ptr<PeerSocket>> peers;
  for (int port : ports) {
    peers.push_back(std::make_unique<PeerSocket>(port));
    if (!peers.back()->Ok()) return fail("a peer could not connect");
  }
  for (int i = 0; i < kPorts; ++i) {
    if (!host.WaitFor(Stream::kStderr, "Setup finished", 30s)) {
      return fail("the velto host did not take every peer");
    }
  }
  std::this_thread::sleep_for(500ms);

  // Lines at random moments meet every phase of the relays' passes.
  std::mt19937 random(20261221);
  std::uniform_int_distribution<int> pause(0, static_cast<int>(kPassMs));
  for (int i = 0; i < samples && !Interrupted(); ++i) {
    if (i % 20 == 0) Progress("relay " + std::to_string(i + 1) + "/" + std::to_string(samples));
    std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
    std::optional<double> took = relayOnce(peers, "bench> line " + std::to_string(i) + "\n");
    if (!took) return fail("a line did not reach every peer within 5 s");
    median.velto.values.push_back(*took);
    tail.velto.values.push_back(*took);
  }
  return {median, tail};
}

}  // namespace velto::bench
