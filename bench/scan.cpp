// A /24 scan, run as root inside namespaces made for it: a velto host at
// .250 (last in line for probes started in address order), a host at .2 that
// answers pings but has no chat port, silent hosts that ignore echo requests,
// and 248 empty addresses. A ping of our own, found on PATH before the real
// one, notes when each ping starts and then becomes the real one; it sits
// just before the real one's folder, so that the lookup costs what it would.
//
// Measured from the client's start: when the last of the 254 pings started
// and when the question for .250 came, both against the 1 s deadline every
// ping has; then from the answer "y" to the chat being ready, against one
// in-process key generation, which is what that wait costs when the key pair
// is made only after the answer.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "child.h"
#include "keygen.h"
#include "sections.h"
#include "support/netbed.h"

namespace velto::bench {

namespace {

constexpr int kAddresses = 254;
constexpr int kChatHost = 250;
const std::string kPort = "5000";  // the namespaces are ours alone
// The client's bridge holds .1 of the /24.
constexpr testing::BedNetwork kNetwork{"velto-bench-", "10.200.9.", 24, "02:00:0a:c8:09:01"};

// The start times the ping wrapper noted, in nanoseconds of the monotonic clock.
std::vector<int64_t> pingStarts(const std::string& log) {
  std::vector<int64_t> starts;
  std::ifstream file(log);
  int64_t stamp = 0;
  while (file >> stamp) starts.push_back(stamp);
  return starts;
}

double millisecondsAfter(int64_t nanoseconds, Clock::time_point start) {
  auto since = std::chrono::nanoseconds(nanoseconds) - start.time_since_epoch();
  return std::chrono::duration<double, std::milli>(since).count();
}

double millisecondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// PATH with `wrapperDir` just before the folder that holds the real ping:
// velto's lookup then passes the same folders as it would without the
// wrapper before it finds one, so the cost of the search stays in the figure.
std::string pathWithWrapper(const std::string& wrapperDir, const std::string& realPing) {
  const char* path = std::getenv("PATH");
  std::string entries = path != nullptr ? path : "/usr/bin:/bin";
  std::string realDir = std::filesystem::path(realPing).parent_path().string();
  std::string joined;
  bool placed = false;
  size_t start = 0;
  while (start <= entries.size()) {
    size_t end = entries.find(':', start);
    if (end == std::string::npos) end = entries.size();
    std::string directory = entries.substr(start, end - start);
    if (!placed && directory == realDir) {
      joined += (joined.empty() ? "" : ":") + wrapperDir;
      placed = true;
    }
    joined += (joined.empty() ? "" : ":") + directory;
    start = end + 1;
  }
  return placed ? joined : wrapperDir + ":" + entries;
}

// A folder of its own for the wrapper and the start logs, removed with it.
struct WorkDir {
  std::filesystem::path path;
  WorkDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velto-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~WorkDir() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
};

struct Sample {
  double lastPing = 0;
  double firstQuestion = 0;
  double chatReady = 0;
  std::string problem;
};

Sample scanOnce(testing::NetBed& bed, const std::string& chatHostNs, const WorkDir& work,
                const std::string& realPing, int round) {
  Sample sample;
  bed.ForgetNeighbours();

  Spawn hostSpawn;
  hostSpawn.argv = {VELTO_BENCH_VELTO, "-l", "-p", kPort, "-v"};
  hostSpawn.netns = chatHostNs;
  Child host(hostSpawn);
  if (!host.Ok() || !host.WaitFor(Stream::kStderr, "Listening on port " + kPort, 10s)) {
    sample.problem = "the host at ." + std::to_string(kChatHost) + " did not listen: " +
                     (host.Ok() ? LastLine(host.Text(Stream::kStderr)) : host.Problem());
    return sample;
  }

  std::string log = (work.path / ("pings-" + std::to_string(round))).string();
  Spawn clientSpawn;
  clientSpawn.argv = {VELTO_BENCH_VELTO, "-h", "-p", kPort, "-v"};
  clientSpawn.netns = bed.Client();
  clientSpawn.captureStdout = true;
  clientSpawn.env = {"PATH=" + pathWithWrapper(work.path.string(), realPing),
                     "VELTO_BENCH_PING_LOG=" + log, "VELTO_BENCH_REAL_PING=" + realPing};
  Child client(clientSpawn);
  if (!client.Ok()) {
    sample.problem = "client: " + client.Problem();
    return sample;
  }
  std::optional<Clock::time_point> asked =
      client.WaitFor(Stream::kStdout, "Do you want to connect? [y/n] ", 30s);
  if (!asked) {
    sample.problem = "no question came: " + LastLine(client.Text(Stream::kStderr));
    return sample;
  }
  if (client.Text(Stream::kStdout).find("Found open port on " + kNetwork.Address(kChatHost)) ==
      std::string::npos) {
    sample.problem = "the question was not for ." + std::to_string(kChatHost);
    return sample;
  }
  Clock::time_point answered = Clock::now();
  client.Write("y\n");
  std::optional<Clock::time_point> ready = client.WaitFor(Stream::kStderr, "Setup finished", 30s);
  if (!ready) {
    sample.problem =
        "the chat was not ready after \"y\": " + LastLine(client.Text(Stream::kStderr));
    return sample;
  }
  sample.firstQuestion = millisecondsBetween(client.Started(), *asked);
  sample.chatReady = millisecondsBetween(answered, *ready);

  // Every address is probed, whatever the operator answered.
  std::vector<int64_t> starts;
  Clock::time_point giveUp = Clock::now() + 5s;
  while ((starts = pingStarts(log)).size() < kAddresses && Clock::now() < giveUp &&
         !Interrupted()) {
    std::this_thread::sleep_for(20ms);
  }
  if (starts.size() != kAddresses) {
    sample.problem =
        std::to_string(starts.size()) + " of " + std::to_string(kAddresses) + " pings started";
    return sample;
  }
  int64_t last = *std::max_element(starts.begin(), starts.end());
  sample.lastPing = millisecondsAfter(last, client.Started());

  client.Stop();
  if (!host.Wait(5s)) host.Stop();
  // The pings still running end at their deadline; the next scan starts
  // only then, on a quiet bridge.
  Clock::time_point quiet = Clock::time_point(std::chrono::nanoseconds(last)) + 1200ms;
  while (Clock::now() < quiet && !Interrupted()) std::this_thread::sleep_for(20ms);
  return sample;
}

}  // namespace

std::vector<Row> BenchScan(const Options& options) {
  const int samples = options.quick ? 2 : 8;
  Row lastPing;
  lastPing.job = "/24 scan: last of 254 pings started";
  lastPing.unit = "ms";
  lastPing.velto.name = "velto";
  lastPing.reference.name = "1 s ping deadline";
  lastPing.reference.fixed = 1000;
  lastPing.goal = {Goal::Kind::kValueAtMost, 50, "≤ 50 ms"};
  Row firstQuestion = lastPing;
  firstQuestion.job = "/24 scan: first question (chat host at .250)";
  firstQuestion.goal = {};
  Row chatReady = lastPing;
  chatReady.job = "/24 scan: \"y\" → chat ready";
  chatReady.reference = {"RSA-2048 keygen, in-process", {}, std::nullopt};
  chatReady.goal = {Goal::Kind::kValueAtMost, 20, "≤ 20 ms"};
  std::vector<Row> rows{lastPing, firstQuestion, chatReady};
  auto all = [&rows](std::string Row::*field, const std::string& why) {
    for (Row& row : rows) row.*field = why;
    return rows;
  };

  if (::geteuid() != 0)
    return all(&Row::skipped,
               "needs root for network namespaces: run scripts/bench as root to include it");
  Progress("scan: building a /24 of network namespaces");
  testing::NetBed bed(kNetwork,
                      [](const std::vector<std::string>& argv) { return RunCommand(argv); });
  // Where namespaces cannot be made at all, the scan does not apply here;
  // once they can, every failure is one of the benchmark's.
  if (!bed.Ok()) return all(&Row::skipped, "cannot create network namespaces: " + bed.Problem());
  std::string chatHostNs = bed.AddHost(kChatHost, false);
  bed.AddHost(2, false);
  for (int silent : {3, 128, 254}) bed.AddHost(silent, true);
  if (!bed.Ok()) return all(&Row::problem, bed.Problem());

  std::string realPing = LookPath("ping");
  if (realPing.empty()) return all(&Row::problem, "ping is not on PATH");
  WorkDir work;
  std::error_code linked;
  if (!work.path.empty())
    std::filesystem::create_symlink(VELTO_BENCH_PING, work.path / "ping", linked);
  if (work.path.empty() || linked) return all(&Row::problem, "cannot set up the ping wrapper");

  KeygenMilliseconds();  // OpenSSL's first use, untimed
  for (int i = 0; i < samples && !Interrupted(); ++i) {
    Progress("scan " + std::to_string(i + 1) + "/" + std::to_string(samples));
    Sample sample = scanOnce(bed, chatHostNs, work, realPing, i);
    if (!sample.problem.empty()) return all(&Row::problem, sample.problem);
    rows[0].velto.values.push_back(sample.lastPing);
    rows[1].velto.values.push_back(sample.firstQuestion);
    rows[2].velto.values.push_back(sample.chatReady);
    std::optional<double> keygen = KeygenMilliseconds();
    if (!keygen) return all(&Row::problem, "OpenSSL could not generate an RSA key");
    rows[2].reference.values.push_back(*keygen);
  }
  return rows;
}

}  // namespace velto::bench
