// The reference an idle velto is measured against: a minimal chat in the
// broker style, one thread asleep in poll() with no timeout, so that it
// wakes only when a peer or the keyboard sends something.
//
//   velto_bench_broker listen PORT...          one peer per port; each line a
//                                              peer or the keyboard sends goes
//                                              to every other peer
//   velto_bench_broker connect ADDRESS PORT    keyboard to the host, host to the screen
//
// Like velto it takes one read as one message. It says "listening",
// "peer" and "connected" on standard error for whoever waits on it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kMaxMessage = 16384;

void sendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a peer that left loses what was meant for it
    data += n;
    size -= static_cast<size_t>(n);
  }
}

void writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

void say(const char* word) {
  writeAll(STDERR_FILENO, word, std::strlen(word));
  writeAll(STDERR_FILENO, "\n", 1);
}

[[noreturn]] void fail(const std::string& what) {
  std::string line = what + ": " + std::strerror(errno) + "\n";
  writeAll(STDERR_FILENO, line.data(), line.size());
  std::exit(1);
}

int listenOn(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fail("socket");
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    fail("bind :" + std::to_string(port));
  }
  if (::listen(fd, 1) != 0) fail("listen");
  return fd;
}

// Every port's listener until its one peer has come, then that peer; the
// keyboard last. A slot that is over holds -1, which poll() passes over.
int broker(const std::vector<int>& ports) {
  std::vector<pollfd> slots;
  for (int port : ports) slots.push_back({listenOn(port), POLLIN, 0});
  std::vector<bool> accepted(ports.size(), false);
  size_t over = 0;
  slots.push_back({STDIN_FILENO, POLLIN, 0});
  const size_t keyboard = slots.size() - 1;
  say("listening");

  char buffer[kMaxMessage];
  while (true) {
    if (::poll(slots.data(), slots.size(), -1) < 0) {
      if (errno == EINTR) continue;
      fail("poll");
    }
    for (size_t i = 0; i < slots.size(); ++i) {
      if (slots[i].fd < 0 || slots[i].revents == 0) continue;
      if (i != keyboard && !accepted[i]) {
        int peer = ::accept4(slots[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0) continue;
        // The listener stays open and unwatched: a second peer waits, unserved.
        slots[i].fd = peer;
        accepted[i] = true;
        say("peer");
        continue;
      }
      ssize_t n = ::read(slots[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (i != keyboard) {
          ::close(slots[i].fd);
          if (++over == ports.size()) return 0;
        }
        slots[i].fd = -1;
        continue;
      }
      for (size_t j = 0; j < keyboard; ++j) {
        if (j != i && accepted[j] && slots[j].fd >= 0) {
          sendAll(slots[j].fd, buffer, static_cast<size_t>(n));
        }
      }
    }
  }
}

int client(const char* host, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fail("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, host, &address.sin_addr) != 1) {
    errno = EINVAL;
    fail(std::string("address ") + host);
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("connect");
  say("connected");

  pollfd slots[2] = {{fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  char buffer[kMaxMessage];
  while (true) {
    if (::poll(slots, 2, -1) < 0) {
      if (errno == EINTR) continue;
      fail("poll");
    }
    if (slots[0].revents != 0) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n == 0) return 0;
      if (n < 0 && errno != EINTR) fail("read");
      if (n > 0) writeAll(STDOUT_FILENO, buffer, static_cast<size_t>(n));
    }
    if (slots[1].revents != 0) {
      ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (n > 0) {
        sendAll(fd, buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        slots[1].fd = -1;  // the keyboard has gone; the screen still shows
      }
    }
  }
}

int usage() {
  const char* text =
      "usage: velto_bench_broker listen PORT...\n"
      "       velto_bench_broker connect ADDRESS PORT\n";
  writeAll(STDERR_FILENO, text, std::strlen(text));
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  if (argc >= 3 && std::strcmp(argv[1], "listen") == 0) {
    std::vector<int> ports;
    for (int i = 2; i < argc; ++i) ports.push_back(std::atoi(argv[i]));
    return broker(ports);
  }
  if (argc == 4 && std::strcmp(argv[1], "connect") == 0) return client(argv[2], std::atoi(argv[3]));
  return usage();
}
