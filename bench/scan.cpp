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
#include <functional>
#include <thread>

#include "child.h"
#include "keygen.h"
#include "sections.h"
#include "testkit/netbed.h"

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

// What a ping of a host that answers takes (three echo requests 0.2 s
// apart), and the deadline of one that does not answer.
constexpr double kAnsweredPingMs = 400;
constexpr double kPingDeadlineMs = 1000;

struct Sample {
  double lastPing = 0;
  // With the host: the question for it; without: "no host found".
  double end = 0;
  double chatReady = 0;
  std::string problem;
};

// Waits for the question for .250, answers "y" and waits for the chat.
std::string askAndAnswer(Child& client, Sample& sample) {
  std::optional<Clock::time_point> asked =
      client.WaitFor(Stream::kStdout, "Do you want to connect? [y/n] ", 30s);
  if (!asked) return "no question came: " + LastLine(client.Text(Stream::kStderr));
  if (client.Text(Stream::kStdout).find("Found open port on " + kNetwork.Address(kChatHost)) ==
      std::string::npos) {
    return "the question was not for ." + std::to_string(kChatHost);
  }
  Clock::time_point answered = Clock::now();
  client.Write("y\n");
  std::optional<Clock::time_point> ready = client.WaitFor(Stream::kStderr, "Setup finished", 30s);
  if (!ready) {
    return "the chat was not ready after \"y\": " + LastLine(client.Text(Stream::kStderr));
  }
  sample.end = millisecondsBetween(client.Started(), *asked);
  sample.chatReady = millisecondsBetween(answered, *ready);
  return "";
}

// Waits for the scan without a chat host to give up.
std::string waitNoHost(Child& client, Sample& sample) {
  std::optional<Clock::time_point> gaveUp = client.WaitFor(Stream::kStderr, "no host found", 30s);
  if (!gaveUp) {
    return "the scan without a host did not end with \"no host found\": " +
           LastLine(client.Text(Stream::kStderr));
  }
  sample.end = millisecondsBetween(client.Started(), *gaveUp);
  return "";
}

// One scan of the bed, with the velto host at .250 or without it.
Sample scanOnce(testing::NetBed& bed, const std::string& chatHostNs, const WorkDir& work,
                const std::string& realPing, int round, bool withHost) {
  Sample sample;
  bed.ForgetNeighbours();

  std::optional<Child> host;
  if (withHost) {
    Spawn hostSpawn;
    hostSpawn.argv = {VELTO_BENCH_VELTO, "-l", "-p", kPort, "-v"};
    hostSpawn.netns = chatHostNs;
    host.emplace(hostSpawn);
    if (!host->Ok() || !host->WaitFor(Stream::kStderr, "Listening on port " + kPort, 10s)) {
      sample.problem = "the host at ." + std::to_string(kChatHost) + " did not listen: " +
                       (host->Ok() ? LastLine(host->Text(Stream::kStderr)) : host->Problem());
      return sample;
    }
  }

  std::string log =
      (work.path / ("pings-" + std::to_string(round) + (withHost ? "-host" : ""))).string();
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
  sample.problem = withHost ? askAndAnswer(client, sample) : waitNoHost(client, sample);
  if (!sample.problem.empty()) return sample;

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
  if (host && !host->Wait(5s)) host->Stop();
  // The pings still running end at their deadline; the next scan starts
  // only then, on a quiet bridge.
  Clock::time_point quiet = Clock::time_point(std::chrono::nanoseconds(last)) + 1200ms;
  while (Clock::now() < quiet && !Interrupted()) std::this_thread::sleep_for(20ms);
  return sample;
}

// The same /24 swept by another tool, from the client's namespace: the
// milliseconds until it ended, or nothing when it failed.
std::optional<double> sweepWith(const std::vector<std::string>& argv, testing::NetBed& bed) {
  bed.ForgetNeighbours();
  Clock::time_point start = Clock::now();
  if (!RunCommand(argv, bed.Client()).empty()) return std::nullopt;
  return millisecondsBetween(start, Clock::now());
}

struct OtherTool {
  std::string name;
  std::string program;  // looked up on PATH
  // The command line, given the program's path.
  std::function<std::vector<std::string>(const std::string&)> argv;
};

}  // namespace

std::vector<Row> BenchScan(const Options& options) {
  // More than 8 rounds: fewer cannot put the median's interval between the
  // p10 and p90 of a scan's spread.
  const int samples = options.quick ? 2 : 12;
  Row lastPing;
  lastPing.job = "/24 scan: last of 254 pings started";
  lastPing.unit = "ms";
  lastPing.velto.name = "velto";
  lastPing.reference.name = "1 s ping deadline";
  lastPing.reference.fixed = kPingDeadlineMs;
  lastPing.goal = {Goal::Kind::kValueAtMost, 50, "≤ 50 ms"};
  Row firstQuestion = lastPing;
  firstQuestion.job = "/24 scan: first question (chat host at .250)";
  firstQuestion.reference = {"floor: last ping's start + 0.4 s", {}, std::nullopt};
  firstQuestion.goal = {};
  Row noHost = firstQuestion;
  noHost.job = "/24 scan without a chat host: \"no host found\"";
  noHost.reference.name = "floor: last ping's start + 1 s";
  Row chatReady = lastPing;
  chatReady.job = "/24 scan: \"y\" → chat ready (a figure)";
  chatReady.reference = {"RSA-2048 keygen, in-process", {}, std::nullopt};
  chatReady.goal = {};
  const std::string range = kNetwork.Address(0) + "/24";
  // fping's status is 1 when some host did not answer, as most do here.
  std::vector<OtherTool> tools = {
      {"nmap -sn", "nmap",
       [range](const std::string& path) {
         return std::vector<std::string>{path, "-sn", "-n", range};
       }},
      {"fping", "fping",
       [range](const std::string& path) {
         return std::vector<std::string>{"sh", "-c",
                                         "\"$0\" -a -q -g " + range + " || [ $? -eq 1 ]", path};
       }},
  };
  std::vector<Row> rows{lastPing, firstQuestion, noHost, chatReady};
  for (const OtherTool& tool : tools) {
    Row beside = noHost;
    beside.job = "/24 sweep of the same bed: velto's \"no host found\" beside " + tool.name;
    beside.reference = {tool.name + ", same bed", {}, std::nullopt};
    rows.push_back(beside);
  }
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
  // The other tools are used only where they are installed: the benchmark
  // installs nothing.
  std::vector<bool> installed;
  for (size_t t = 0; t < tools.size(); ++t) {
    installed.push_back(!LookPath(tools[t].program).empty());
    if (!installed.back()) {
      rows[4 + t].skipped = tools[t].program +
                            " is not installed (the benchmark installs nothing): install it to "
                            "include this row";
    }
  }

  (void)Keygen();  // OpenSSL's first use, untimed
  for (int i = 0; i < samples && !Interrupted(); ++i) {
    Progress("scan " + std::to_string(i + 1) + "/" + std::to_string(samples));
    // The order turns every round, as in every section.
    for (bool withHost : {i % 2 == 0, i % 2 != 0}) {
      Sample sample = scanOnce(bed, chatHostNs, work, realPing, i, withHost);
      if (!sample.problem.empty()) return all(&Row::problem, sample.problem);
      rows[0].velto.values.push_back(sample.lastPing);
      Row& ended = withHost ? rows[1] : rows[2];
      ended.velto.values.push_back(sample.end);
      ended.reference.values.push_back(sample.lastPing +
                                       (withHost ? kAnsweredPingMs : kPingDeadlineMs));
      if (withHost) {
        rows[3].velto.values.push_back(sample.chatReady);
        std::optional<KeygenCost> keygen = Keygen();
        if (!keygen) return all(&Row::problem, "OpenSSL could not generate an RSA key");
        rows[3].reference.values.push_back(keygen->milliseconds);
      } else {
        for (size_t t = 0; t < tools.size(); ++t) {
          if (!installed[t]) continue;
          std::optional<double> swept = sweepWith(tools[t].argv(LookPath(tools[t].program)), bed);
          if (!swept) {
            rows[4 + t].problem = tools[t].name + " failed on the bed";
            continue;
          }
          rows[4 + t].velto.values.push_back(sample.end);
          rows[4 + t].reference.values.push_back(*swept);
        }
      }
    }
  }
  return rows;
}

}  // namespace velto::bench
