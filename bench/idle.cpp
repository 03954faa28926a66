// What an idle chat costs: a velto host on 10 ports with a velto client on
// each, nobody typing, beside the reference broker on 10 other ports with
// 10 reference clients. Both are measured over the same windows, so that
// they meet the same machine. A wakeup is a context switch of any thread.
#include <memory>
#include <thread>

#include "child.h"
#include "ports.h"
#include "procstat.h"
#include "sections.h"

namespace velto::bench {

namespace {

constexpr int kPeers = 10;

// A sleep that an interrupt cuts short.
void pause(Clock::duration length) {
  Clock::time_point end = Clock::now() + length;
  while (!Interrupted() && Clock::now() < end) std::this_thread::sleep_for(50ms);
}

// Programs started for the section; all end with it.
struct Load {
  std::unique_ptr<Child> host;
  std::vector<std::unique_ptr<Child>> clients;
};

std::unique_ptr<Child> start(std::vector<std::string> argv, bool captureStdout = false) {
  Spawn spawn;
  spawn.argv = std::move(argv);
  spawn.captureStdout = captureStdout;
  return std::make_unique<Child>(spawn);
}

// Waits for `count` more appearances of `needle`; empty when all came.
std::string waitCount(Child& child, const std::string& needle, int count, const std::string& who) {
  for (int i = 0; i < count; ++i) {
    if (!child.WaitFor(Stream::kStderr, needle, 60s)) {
      return who + " did not say \"" + needle + "\": " + LastLine(child.Text(Stream::kStderr));
    }
  }
  return "";
}

std::string startVelto(Load& load, const std::vector<int>& ports) {
  std::vector<std::string> argv{VELTO_BENCH_VELTO, "-l", "-p"};
  for (int port : ports) argv.push_back(std::to_string(port));
  argv.push_back("-v");
  load.host = start(argv);
  if (!load.host->Ok()) return "velto host: " + load.host->Problem();
  if (std::string problem = waitCount(*load.host, "Listening on port ", kPeers, "the velto host");
      !problem.empty()) {
    return problem;
  }
  for (int port : ports) {
    load.clients.push_back(
        start({VELTO_BENCH_VELTO, "-h", "127.0.0.1", "-p", std::to_string(port), "-v"}));
    if (!load.clients.back()->Ok()) return "velto client: " + load.clients.back()->Problem();
  }
  for (auto& client : load.clients) {
    if (std::string problem = waitCount(*client, "Setup finished", 1, "a velto client");
        !problem.empty()) {
      return problem;
    }
  }
  return waitCount(*load.host, "Setup finished", kPeers, "the velto host");
}

std::string startBroker(Load& load, const std::vector<int>& ports) {
  std::vector<std::string> argv{VELTO_BENCH_BROKER, "listen"};
  for (int port : ports) argv.push_back(std::to_string(port));
  load.host = start(argv);
  if (!load.host->Ok()) return "broker: " + load.host->Problem();
  if (std::string problem = waitCount(*load.host, "listening", 1, "the broker"); !problem.empty()) {
    return problem;
  }
  for (int port : ports) {
    load.clients.push_back(
        start({VELTO_BENCH_BROKER, "connect", "127.0.0.1", std::to_string(port)}, true));
    if (!load.clients.back()->Ok()) return "reference client: " + load.clients.back()->Problem();
    if (std::string problem = waitCount(*load.clients.back(), "connected", 1, "a reference client");
        !problem.empty()) {
      return problem;
    }
  }
  return waitCount(*load.host, "peer", kPeers, "the broker");
}

// Whether every program of the load still runs: a peer that left would
// change what the host has to do.
bool running(Load& load) {
  if (load.host->Wait(0s)) return false;
  for (auto& client : load.clients) {
    if (client->Wait(0s)) return false;
  }
  return true;
}

// The reference must be a chat that works, or its zero proves nothing.
std::string brokerRelays(Load& broker) {
  const std::string line = "bench> are you there?\n";
  broker.clients[0]->Write(line);
  for (size_t i = 1; i < broker.clients.size(); ++i) {
    if (!broker.clients[i]->WaitFor(Stream::kStdout, line, 10s)) {
      return "the reference broker did not relay a line";
    }
  }
  return "";
}

Row row(const std::string& job, const std::string& unit, int decimals, const std::string& reference,
        Goal goal) {
  Row made;
  made.job = job;
  made.unit = unit;
  made.decimals = decimals;
  made.velto.name = "velto";
  made.reference.name = reference;
  made.goal = std::move(goal);
  return made;
}

}  // namespace

std::vector<Row> BenchIdle(const Options& options) {
  const int windows = options.quick ? 2 : 5;
  const Clock::duration window = options.quick ? 1s : 10s;
  const double seconds = std::chrono::duration<double>(window).count();

  Goal cpuGoal{Goal::Kind::kValueAtMost, 5.0, "≤ 5 ms (0.05 % of a core)"};
  Goal wakeupGoal{Goal::Kind::kValueAtMost, 2.0, "≤ 2/s"};
  std::vector<Row> rows{
      row("idle host, 10 ports, 10 peers: CPU per 10 s", "ms", 2, "poll() broker, 10 peers",
          cpuGoal),
      row("idle host: wakeups, all threads", "/s", 1, "poll() broker", wakeupGoal),
      row("idle host: threads", "", 0, "poll() broker", Goal{}),
      row("idle client: CPU per 10 s", "ms", 2, "poll() client", cpuGoal),
      row("idle client: wakeups, all threads", "/s", 1, "poll() client", wakeupGoal),
  };
  auto fail = [&rows](const std::string& problem) {
    for (Row& each : rows) each.problem = problem;
    return rows;
  };

  std::vector<int> ports;
  for (int i = 0; i < 2 * kPeers; ++i) ports.push_back(FreePort());
  for (int port : ports) {
    if (port == 0) return fail("no free port");
  }
  Progress("idle: starting a 10-port velto host, 10 velto clients and the reference");
  Load velto, broker;
  if (std::string problem = startVelto(velto, {ports.begin(), ports.begin() + kPeers});
      !problem.empty()) {
    return fail(problem);
  }
  if (std::string problem = startBroker(broker, {ports.begin() + kPeers, ports.end()});
      !problem.empty()) {
    return fail(problem);
  }
  if (std::string problem = brokerRelays(broker); !problem.empty()) return fail(problem);
  // What setting up left behind (the last prints, the relay's first passes) settles.
  pause(options.quick ? 500ms : 2s);

  // The client measured is one of the ten, which is what a client alone costs.
  struct Watched {
    pid_t pid;
    Side* cpu;
    Side* wakeups;
    Side* threads;
  };
  const std::vector<Watched> watched{
      {velto.host->Pid(), &rows[0].velto, &rows[1].velto, &rows[2].velto},
      {velto.clients[0]->Pid(), &rows[3].velto, &rows[4].velto, nullptr},
      {broker.host->Pid(), &rows[0].reference, &rows[1].reference, &rows[2].reference},
      {broker.clients[0]->Pid(), &rows[3].reference, &rows[4].reference, nullptr},
  };
  for (int i = 0; i < windows && !Interrupted(); ++i) {
    Progress("idle window " + std::to_string(i + 1) + "/" + std::to_string(windows));
    std::vector<ProcessCounts> before;
    for (const Watched& each : watched) {
      std::optional<ProcessCounts> counts = ReadCounts(each.pid);
      if (!counts) return fail("a program under measurement ended");
      before.push_back(*counts);
    }
    pause(window);
    if (Interrupted()) break;
    if (!running(velto) || !running(broker)) return fail("a program of the load ended");
    for (size_t w = 0; w < watched.size(); ++w) {
      std::optional<ProcessCounts> after = ReadCounts(watched[w].pid);
      if (!after) return fail("a program under measurement ended");
      double cpu = static_cast<double>(after->cpuNanoseconds - before[w].cpuNanoseconds) / 1e6;
      double switches = static_cast<double>(after->contextSwitches - before[w].contextSwitches);
      watched[w].cpu->values.push_back(cpu * 10 / seconds);
      watched[w].wakeups->values.push_back(switches / seconds);
      if (watched[w].threads != nullptr) watched[w].threads->values.push_back(after->threads);
    }
  }
  return rows;
}

}  // namespace velto::bench
