// From the client's start to its chat being ready, against a velto host on
// loopback with the default encryption: the dial, the key pair, the four
// messages of the password exchange. "Setup finished" (shown with -v) is the
// client's own word that the chat is ready. Only the client is pinned in the
// pinned row, to the two least busy CPUs it may use: the host stands for
// another machine. Beside the wall time, the pinned client's CPU time, all
// its threads, from its start to its end right after the chat is ready.
#include <optional>
#include <string>

#include "child.h"
#include "cpus.h"
#include "keygen.h"
#include "ports.h"
#include "sections.h"

namespace velto::bench {

namespace {

struct Sample {
  std::optional<double> milliseconds;
  std::optional<double> cpuMilliseconds;
  std::string problem;
};

Sample veltoHandshake(const std::vector<int>& cpus) {
  int port = FreePort();
  if (port == 0) return {std::nullopt, std::nullopt, "no free port"};
  std::string portText = std::to_string(port);

  Spawn hostSpawn;
  hostSpawn.argv = {VELTO_BENCH_VELTO, "-l", "-p", portText, "-v"};
  Child host(hostSpawn);
  if (!host.Ok()) return {std::nullopt, std::nullopt, "host: " + host.Problem()};
  if (!host.WaitFor(Stream::kStderr, "Listening on port " + portText, 10s)) {
    return {std::nullopt, std::nullopt,
            "the host did not listen: " + LastLine(host.Text(Stream::kStderr))};
  }

  Spawn clientSpawn;
  clientSpawn.argv = {VELTO_BENCH_VELTO, "-h", "127.0.0.1", "-p", portText, "-v"};
  clientSpawn.cpus = cpus;
  Child client(clientSpawn);
  if (!client.Ok()) return {std::nullopt, std::nullopt, "client: " + client.Problem()};
  std::optional<Clock::time_point> ready = client.WaitFor(Stream::kStderr, "Setup finished", 30s);
  if (!ready) {
    return {std::nullopt, std::nullopt,
            "the client was not ready: " + LastLine(client.Text(Stream::kStderr))};
  }
  std::chrono::duration<double, std::milli> took = *ready - client.Started();
  // Killed at once, so that its CPU time ends with the ready chat.
  std::optional<double> cpu = client.KillForCpuMilliseconds();
  if (!cpu) return {std::nullopt, std::nullopt, "the client's CPU time could not be read"};

  // The host ends once its one peer has gone.
  if (!host.Wait(5s)) host.Stop();
  return {took.count(), cpu, ""};
}

// Wall time into `row`, and CPU time into `cpuRow` when there is one.
void add(Row& row, Row* cpuRow, const Sample& sample) {
  for (Row* each : {&row, cpuRow}) {
    if (each == nullptr) continue;
    std::optional<double> figure = each == &row ? sample.milliseconds : sample.cpuMilliseconds;
    if (figure) {
      each->velto.values.push_back(*figure);
    } else if (each->problem.empty()) {
      each->problem = sample.problem;
    }
  }
}

void addKeygen(Row& row, Row* cpuRow, const std::vector<int>& cpus) {
  std::optional<KeygenCost> took = Keygen(cpus);
  for (Row* each : {&row, cpuRow}) {
    if (each == nullptr) continue;
    if (took) {
      each->reference.values.push_back(each == &row ? took->milliseconds : took->cpuMilliseconds);
    } else if (each->problem.empty()) {
      each->problem = "OpenSSL could not generate an RSA key";
    }
  }
}

// One round: velto and the keygen, in the order of the round's parity.
void round(int i, Row& row, Row* cpuRow, const std::vector<int>& cpus) {
  if (i % 2 == 0) {
    add(row, cpuRow, veltoHandshake(cpus));
    addKeygen(row, cpuRow, cpus);
  } else {
    addKeygen(row, cpuRow, cpus);
    add(row, cpuRow, veltoHandshake(cpus));
  }
}

}  // namespace

std::vector<Row> BenchHandshake(const Options& options) {
  // Enough rounds in the full run for the ratio's interval to be narrower
  // than the swings a shared machine gives a single round.
  const int samples = options.quick ? 3 : 100;

  Row free;
  free.job = "handshake: client start → chat ready (auto, loopback)";
  free.unit = "ms";
  free.velto.name = "velto";
  // Unpinned, the client may search on several cores and the keygen runs
  // on one: a figure of the whole machine, not like with like.
  free.reference.name = "RSA-2048 keygen, in-process, one thread";
  free.goal = {Goal::Kind::kRatioAtMost, 0.6, "≤ 0.6×"};

  // Untimed: OpenSSL's first use in this process, and the program's pages.
  (void)Keygen();
  (void)veltoHandshake({});

  // Chosen right before the rounds, from how busy each CPU was just now.
  std::vector<int> pinned = LeastBusyCpus(2, 500ms);
  Row two = free;
  two.job = "the same, client pinned to the two least busy CPUs (";
  two.reference.name = "the same keygen, pinned likewise";
  two.goal = {Goal::Kind::kRatioAtMost, 0.45, "≤ 0.45×"};
  if (pinned.size() < 2) {
    two.job += "none)";
    two.skipped = "this process may run on fewer than two CPUs: allow it two or more to include it";
  } else {
    two.job += std::to_string(pinned[0]) + "," + std::to_string(pinned[1]) + ")";
  }
  Row twoCpu = two;
  twoCpu.job = "the same, pinned: client CPU time, all threads, start to end";
  twoCpu.reference.name = "the same keygen's CPU time";
  twoCpu.goal = {Goal::Kind::kRatioAtMost, 1.0, "≤ 1×"};

  for (int i = 0; i < samples && !Interrupted(); ++i) {
    Progress("handshake " + std::to_string(i + 1) + "/" + std::to_string(samples));
    // The order turns every round, so that neither side always comes first.
    round(i, free, nullptr, {});
    if (two.skipped.empty()) round(i, two, &twoCpu, pinned);
  }
  return {free, two, twoCpu};
}

}  // namespace velto::bench
