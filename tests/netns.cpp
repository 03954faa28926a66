// The tests' bed, and sockets opened inside its namespaces by a thread that
// has switched into the namespace.
#include "netns.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "harness.h"

namespace velto::testing {

namespace {

// Sets up NetBed with a fixed network and a way to run commands, opens TCP listeners inside its
// namespaces, and watches other processes' sockets. The listener enters a namespace by its name
// under /run/netns, while the watching helpers need only a process id and read that process's
// tables in /proc. The waits poll those tables until the wanted state shows or the time runs out.
constexpr const char* kNetnsDir = "/run/netns";
constexpr BedNetwork kNetwork{"velto-", "10.200.7.", 27, "02:00:0a:c8:07:01"};

// Gives an empty string for exit status 0 and a one-line reason otherwise, such as "ip link: exit
// status 2: ..." with the command's error output last. A timeout leaves the status empty, which
// never equals 0, so it counts as a failure too.
std::string runProcess(const std::vector<std::string>& argv) {
  Process command(argv);
  command.CloseStdin();
  std::optional<int> status = command.Wait(20s);
  if (status == 0) return "";
  std::string line;
  for (const std::string& arg : argv) line += (line.empty() ? "" : " ") + arg;
  line += ": " + (status ? "exit status " + std::to_string(*status) : "timed out");
  if (!command.Err().empty()) line += ": " + command.Err();
  return line;
}

// A process's socket tables are those of its network namespace.
bool socketIn(int pid, int port, const std::string& state) {
  std::string tables = "/proc/" + std::to_string(pid) + "/net/";
  // IPv6 sockets are listed apart, even those that also carry IPv4, so both tables are searched.
  return SocketInTable(tables + "tcp", port, state) || SocketInTable(tables + "tcp6", port, state);
}

}  // namespace

TestBed::TestBed() : NetBed(kNetwork, runProcess) {}

std::string TestBed::Address(int host) {
  return kNetwork.Address(host);
}

std::string SkipReason(const NetBed& bed) {
  if (bed.NeedsRoot())
    return "needs root: run scripts/test as root to include the network-namespace tests";
  return "cannot create network namespaces (" + bed.Problem() +
         "): run scripts/test as root on a machine that allows them to include these tests";
}

NsListener::NsListener(const std::string& ns, int port) {
  // A socket stays in the namespace it was made in, so a short-lived thread
  // switches over, makes it and ends; the test's other threads stay put.
  std::thread maker([&] {
    int nsFd = ::open((std::string(kNetnsDir) + "/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (nsFd < 0) return;
    // setns moves only the calling thread. Any failure in here leaves fd_ at -1, which the
    // listener's bool conversion reports.
    bool entered = ::setns(nsFd, CLONE_NEWNET) == 0;
    ::close(nsFd);
    if (!entered) return;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 16) != 0) {
      ::close(fd);
      return;
    }
    // The join below orders this write before the constructor's return, so fd_ needs no lock.
    fd_ = fd;
  });
  maker.join();
}

NsListener::~NsListener() {
  if (fd_ >= 0) ::close(fd_);
}

RawConn NsListener::Accept(std::chrono::milliseconds timeout) const {
  pollfd ready{fd_, POLLIN, 0};
  // A timeout gives 0 and an error gives -1, and both end as an invalid RawConn.
  if (::poll(&ready, 1, static_cast<int>(timeout.count())) <= 0) return RawConn();
  return RawConn(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
}

bool HasConnection(int pid, int port) {
  // The kernel writes socket states in hex: 01 is established, and the 0A used further down is
  // listening.
  return socketIn(pid, port, "01");
}

bool WaitConnection(int pid, int port, bool wanted, std::chrono::milliseconds timeout) {
  return PollUntil([&] { return HasConnection(pid, port) == wanted; }, timeout);
}

bool WaitListeningIn(int pid, int port, std::chrono::milliseconds timeout) {
  return PollUntil([&] { return socketIn(pid, port, "0A"); }, timeout);
}

}  // namespace velto::testing
