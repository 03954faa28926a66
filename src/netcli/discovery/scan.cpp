// Probes run side by side and share only the counter and the two flags;
// exactly one of them holds the prompt at any time.
#include "netcli/discovery/scan.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <semaphore>
#include <thread>

#include "netcli/discovery/process.h"
#include "netcli/transport/first_free.h"
#include "utils/log.h"
#include "utils/no_destructor.h"
#include "utils/process_end.h"
#include "utils/task.h"
#include "utils/text.h"

namespace velto::netcli {

namespace {

using namespace std::chrono_literals;

// Probes still undecided; may fall below 0 after an acceptance. Every change
// is notified: ScanRange sleeps on it until it reaches 0.
std::atomic<int64_t> counter{0};
// Held by the probe that asks the operator; stays set after an acceptance.
// Probes that want it sleep on it until it is let go, so that once a host is
// chosen they sleep for good instead of waking every second of the chat.
std::atomic<bool> found{false};
// Set once, before counter is set to 0, so that a 0 seen together with a
// clear accept means every probe ended without one.
std::atomic<bool> accept{false};

// A /16 holds 65,024 hosts: never run more ping processes than this at once.
constexpr std::ptrdiff_t kMaxPings = 256;
// Probes still running when the process ends release it.
utils::NoDestructor<std::counting_semaphore<kMaxPings>> pingSlots(kMaxPings);

// connChan: carries the one accepted connection from its probe to ScanRange.
// Only the probe that holds the prompt can accept, and it keeps the prompt.
using ConnChan = std::promise<Dialed>;

// One read of standard input for an answer.
constexpr size_t kAnswerReadSize = 4096;

// Reads one answer line, line end included: from the typing line when velto
// edits one, otherwise from standard input through a 4096-byte buffer of its
// own, and whatever that buffer took in past the line is dropped with it. A
// read error ends the line as it stands.
std::string readAnswer() {
  if (utils::EditingLine()) return utils::ReadTypedLine(SIZE_MAX).text;
  char buffer[kAnswerReadSize];
  std::string line;
  while (true) {
    ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return line;
    std::string_view chunk(buffer, static_cast<size_t>(n));
    size_t end = chunk.find('\n');
    if (end != std::string_view::npos) {
      line += chunk.substr(0, end + 1);
      return line;
    }
    line += chunk;
  }
}

// Only the first character counts. An answer cut short by the end of
// standard input, with nothing at all in it, declines: with no operator
// left to ask, connecting to an unconfirmed host is the unsafe reading.
bool declines(const std::string& answer) {
  return answer.empty() || answer[0] == 'n';
}

// What the ping program's summary says: at least two replies of three.
bool pingWith(const utils::Result<std::string>& program, const std::string& ip) {
  // Without a ping to run there is no reply to count.
  if (program.err) return false;
  // The outcome of the command is not looked at: an unreachable host makes
  // ping fail, and its summary line still tells the replies.
  std::string output =
      RunCaptureAt(program.value, {"ping", "-i", "0.2", "-c", "3", "-w", "1", ip}).value;
  std::string replies = utils::FilterChar(utils::FilterChar(output, ",", false), ",", true);
  if (replies.size() < 2) return false;
  char digit = replies[1];
  int count = digit >= '0' && digit <= '9' ? digit - '0' : 0;
  return count > 1;
}

// Takes one probe from counter; the probes left.
int64_t countDown() {
  int64_t left = counter.fetch_sub(1) - 1;
  counter.notify_all();
  return left;
}

// The end of a probe that found nothing to offer.
void giveUp() {
  std::this_thread::sleep_for(1ms);
  countDown();
}

// One probe of `host`. `ping` is the program found for the whole scan, so
// that no probe searches the path again.
void scan(const std::string& host, const std::vector<std::string>& ports,
          const std::shared_ptr<const utils::Result<std::string>>& ping,
          const std::shared_ptr<ConnChan>& connChan) {
  bool reachable = pingWith(*ping, host);
  pingSlots->release();
  if (!reachable) return giveUp();
  Dialed dialed = DialFirstFree(host, ports);
  if (dialed.err) return giveUp();
  Conn& conn = dialed.conn;

  bool clear = false;
  while (!found.compare_exchange_strong(clear, true)) {
    clear = false;
    found.wait(true);
  }

  std::string offered = ports.size() > 1 ? JoinHostPort(host, dialed.port) : host;
  utils::WriteOut("Found open port on " + offered + "\nDo you want to connect? [y/n] ");
  if (declines(readAnswer())) {
    if (countDown() == 0) return;  // the last undecided probe
    utils::WriteOut("Continue scan anyways? [y/n] ");
    std::string again = readAnswer();
    utils::Println({});
    // The prompt is kept while stopping, so that no waiting probe puts its
    // question on the screen in the moment before the process ends.
    if (declines(again)) {
      conn.Close();
      utils::Exit(utils::ExitStatus::kOk);
    }
    found.store(false);
    found.notify_all();
    // The declined host stays connected until the process ends.
    KeepOpen(std::move(conn));
    return;
  }

  accept.store(true);
  counter.store(0);
  counter.notify_all();
  connChan->set_value(std::move(dialed));
  // found stays set: this task has nothing more to do until the process ends.
  while (found.load()) found.wait(true);
}

}  // namespace

ScanChoice ScanRange(const std::vector<std::string>& ips, const std::vector<std::string>& ports) {
  auto connChan = std::make_shared<ConnChan>();
  std::future<Dialed> chosen = connChan->get_future();
  // Every host counts as undecided from the start, also those whose probe
  // still waits for a ping slot, so that a decline never mistakes itself for
  // the last one while hosts remain unprobed.
  counter.fetch_add(static_cast<int64_t>(ips.size()));
  auto ping = std::make_shared<const utils::Result<std::string>>(LookPath("ping"));
  for (const std::string& ip : ips) {
    // No question follows an acceptance: the hosts left need no probe.
    if (accept.load()) break;
    pingSlots->acquire();
    // A machine that cannot give one more probe a thread cannot finish the
    // scan either: that ends it, as a failure, instead of an abort.
    utils::Error err =
        utils::StartTask([ip, ports, ping, connChan] { scan(ip, ports, ping, connChan); });
    if (err) utils::Err(err, true);
  }
  // Woken by every change of the count instead of looking every 100 ms, so
  // that the chat starts as soon as the operator accepts a host.
  for (int64_t left = counter.load(); left > 0; left = counter.load()) counter.wait(left);

  if (!accept.load()) utils::Err(utils::Error("no host found"), true);
  Dialed dialed = chosen.get();
  std::string host = HostOf(dialed.conn.RemoteAddr());
  return {std::move(host), std::move(dialed.port), std::move(dialed.conn)};
}

bool Ping(const std::string& ip) {
  return pingWith(LookPath("ping"), ip);
}

}  // namespace velto::netcli
