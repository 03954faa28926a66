// Hostile peers, the honest clients' taps and the host's figures for the soak.
#include "hostile.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <exception>
#include <fstream>

#include "crypt/rsa.h"
#include "peers.h"

namespace velto::testing {

namespace {

constexpr std::string_view kBase64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
constexpr size_t kIvSize = 16;
constexpr size_t kHugeLine = 10 * 1024 * 1024;
constexpr size_t kKeptFragments = 5;
constexpr size_t kFragmentShown = 120;

// Which bytes an honest message may hold: sealed texts use the base64
// alphabet without its "=" fill, plain bodies letters and digits.
struct Alphabets {
  std::array<bool, 256> sealed{};
  std::array<bool, 256> plain{};
  Alphabets() {
    for (char c : kBase64) {
      auto byte = static_cast<unsigned char>(c);
      sealed[byte] = c != '=';
      plain[byte] = c != '=' && c != '+' && c != '/';
    }
  }
};
const Alphabets& alphabets() {
  static const Alphabets table;
  return table;
}

bool sealedChar(char c) {
  return alphabets().sealed[static_cast<unsigned char>(c)];
}
bool plainChar(char c) {
  return alphabets().plain[static_cast<unsigned char>(c)];
}

size_t plainCount(std::string_view text) {
  size_t count = 0;
  for (char c : text) count += plainChar(c) ? 1 : 0;
  return count;
}

// A name of letters and digits, "> ", a body of letters and digits, "\n".
bool plainMessage(std::string_view text) {
  size_t mark = text.find("> ");
  if (mark == std::string_view::npos || mark == 0 || text.back() != '\n') return false;
  std::string_view body = text.substr(mark + 2, text.size() - mark - 3);
  return !body.empty() && plainCount(text.substr(0, mark)) == mark &&
         plainCount(body) == body.size();
}

// Waits for room on `fd`, up to a tenth of a second at a time, until the
// whole of `data` is out, `stop` is set or the connection fails.
bool sendAll(int fd, std::string_view data, const std::atomic<bool>& stop,
             std::atomic<uint64_t>* sent = nullptr) {
  while (!data.empty()) {
    if (stop) return false;
    pollfd room{fd, POLLOUT, 0};
    if (::poll(&room, 1, 100) <= 0) continue;
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
    if (sent != nullptr) *sent += static_cast<uint64_t>(n);
  }
  return true;
}

}  // namespace

size_t SealedSize(size_t size) {
  return 4 * ((kIvSize + size + 2) / 3);
}

// ---- MessageCutter ------------------------------------------------------------------

MessageCutter::MessageCutter(bool sealed, size_t size, size_t skip)
    : sealed_(sealed), size_(size), skip_(skip) {}

void MessageCutter::Feed(std::string_view bytes) {
  std::lock_guard<std::mutex> hold(lock_);
  bytes_ += bytes.size();
  size_t skipped = std::min(skip_, bytes.size());
  skip_ -= skipped;
  bytes.remove_prefix(skipped);
  for (char c : bytes) {
    if (sealed_) {
      sealedByte(c);
    } else {
      plainByte(c);
    }
  }
}

void MessageCutter::sealedByte(char c) {
  if (sealedChar(c)) {
    run_ += c;
    if (run_.size() == size_) messages_.push_back(std::exchange(run_, std::string()));
    return;
  }
  if (!run_.empty()) fragment(std::exchange(run_, std::string()));
}

void MessageCutter::plainByte(char c) {
  if (c != '\n') {
    if (plainChar(c)) ++honestInLine_;
    line_ += c;
    // Only a line's last message-length bytes can be a message; a hostile
    // line of megabytes keeps no more than that.
    if (line_.size() > 4 * size_) line_.erase(0, line_.size() - size_);
    return;
  }
  size_t inMessage = 0;
  if (line_.size() + 1 >= size_) {
    std::string candidate = line_.substr(line_.size() + 1 - size_) + '\n';
    if (plainMessage(candidate)) {
      inMessage = plainCount(candidate);
      messages_.push_back(std::move(candidate));
    }
  }
  // Letters or digits before a whole message are what is left of a cut one.
  if (honestInLine_ > inMessage) fragment(line_ + '\n');
  line_.clear();
  honestInLine_ = 0;
}

void MessageCutter::fragment(std::string text) {
  ++fragmentCount_;
  if (fragments_.size() < kKeptFragments) {
    if (text.size() > kFragmentShown) text = text.substr(text.size() - kFragmentShown);
    fragments_.push_back(std::move(text));
  }
}

std::vector<std::string> MessageCutter::Messages() const {
  std::lock_guard<std::mutex> hold(lock_);
  return messages_;
}

size_t MessageCutter::Count() const {
  std::lock_guard<std::mutex> hold(lock_);
  return messages_.size();
}

size_t MessageCutter::FragmentCount() const {
  std::lock_guard<std::mutex> hold(lock_);
  return fragmentCount_;
}

std::vector<std::string> MessageCutter::Fragments() const {
  std::lock_guard<std::mutex> hold(lock_);
  return fragments_;
}

uint64_t MessageCutter::Bytes() const {
  std::lock_guard<std::mutex> hold(lock_);
  return bytes_;
}

// ---- WireTap -------------------------------------------------------------------------

WireTap::WireTap(int listenPort, int hostPort, MessageCutter& toHost, MessageCutter& toClient)
    : listener_(listenPort), toHost_(toHost), toClient_(toClient) {
  runner_ = std::thread(&WireTap::run, this, hostPort);
}

WireTap::~WireTap() {
  stop_ = true;
  runner_.join();
}

void WireTap::run(int hostPort) {
  while (!stop_ && !client_) client_ = listener_.Accept(100ms);
  if (stop_) return;
  host_ = RawConn::Dial(hostPort);
  if (!host_) return;  // the client sees its connection end
  std::thread upstream(&WireTap::pump, this, std::cref(client_), std::cref(host_),
                       std::ref(toHost_));
  pump(host_, client_, toClient_);
  upstream.join();
}

void WireTap::pump(const RawConn& from, const RawConn& to, MessageCutter& cut) {
  std::string buffer(65536, '\0');
  while (!stop_) {
    pollfd ready{from.Fd(), POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0) continue;
    ssize_t n = ::recv(from.Fd(), buffer.data(), buffer.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Pass the end on, so each side sees the other leave.
      to.ShutdownWrite();
      return;
    }
    std::string_view chunk(buffer.data(), static_cast<size_t>(n));
    cut.Feed(chunk);
    // A reader that stops reading holds back its writer, as it would
    // without the tap in between.
    if (!sendAll(to.Fd(), chunk, stop_)) return;
  }
}

// ---- Hostile peers ---------------------------------------------------------------------

const char* AttackName(Attack attack) {
  switch (attack) {
    case Attack::kCloseAtOnce:
      return "close at once";
    case Attack::kResetAtOnce:
      return "reset at once";
    case Attack::kGarbageFirst:
      return "garbage before the key";
    case Attack::kHugeLine:
      return "10 MB line";
    case Attack::kFloodNoRead:
      return "flood, never reads";
    case Attack::kSilent:
      return "silent";
    case Attack::kNotBase64:
      return "lines not base64";
    case Attack::kReconnectLoop:
      return "reconnect loop";
  }
  return "";
}

bool AfterHandshake(Attack attack) {
  return attack == Attack::kHugeLine || attack == Attack::kFloodNoRead ||
         attack == Attack::kNotBase64;
}

std::string HostileBytes(size_t count, std::mt19937_64& random, bool newlines) {
  std::vector<char> allowed;
  for (int byte = 0; byte < 256; ++byte) {
    char c = static_cast<char>(byte);
    if (kBase64.find(c) != std::string_view::npos || (c == '\n' && !newlines)) continue;
    allowed.push_back(c);
  }
  std::string bytes(count, '\0');
  for (size_t at = 0; at < count;) {
    uint64_t bits = random();
    for (int part = 0; part < 8 && at < count; ++part, bits >>= 8) {
      bytes[at++] = allowed[(bits & 0xff) % allowed.size()];
    }
  }
  return bytes;
}

HostilePeer::HostilePeer(Attack attack, int port, bool handshake)
    : attack_(attack), port_(port), handshake_(handshake), random_(std::random_device{}()) {
  runner_ = std::thread(&HostilePeer::run, this);
}

HostilePeer::~HostilePeer() {
  Stop();
}

void HostilePeer::Stop() {
  stop_ = true;
  if (runner_.joinable()) runner_.join();
}

RawConn HostilePeer::connect(std::chrono::milliseconds timeout) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return RawConn();
  RawConn conn(fd);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port_));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // A port whose backlog is full leaves the dial hanging: give up in time.
    if (errno != EINPROGRESS) return RawConn();
    pollfd done{fd, POLLOUT, 0};
    int err = 0;
    socklen_t length = sizeof err;
    if (::poll(&done, 1, static_cast<int>(timeout.count())) <= 0 ||
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &length) != 0 || err != 0) {
      return RawConn();
    }
  }
  // Blocking again, for the handshake's plain reads and writes.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return conn;
}

RawConn HostilePeer::engage() {
  RawConn conn;
  while (!stop_ && !conn) {
    conn = connect(1s);
    if (!conn) pause(100ms);
  }
  if (!conn) return conn;
  ++connections_;
  if (handshake_ && AfterHandshake(attack_) && ClientHandshake(conn, 30s)) ++handshakes_;
  return conn;
}

bool HostilePeer::send(const RawConn& conn, std::string_view data) {
  return sendAll(conn.Fd(), data, stop_, &bytesSent_);
}

void HostilePeer::drain(const RawConn& conn) {
  char buffer[65536];
  while (::recv(conn.Fd(), buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
  }
}

void HostilePeer::pause(std::chrono::milliseconds length) {
  auto until = std::chrono::steady_clock::now() + length;
  while (!stop_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
}

void HostilePeer::run() {
  switch (attack_) {
    case Attack::kCloseAtOnce:
    case Attack::kResetAtOnce:
      while (!stop_) {
        RawConn conn = connect(500ms);
        if (conn) {
          ++connections_;
          if (attack_ == Attack::kResetAtOnce) conn.Reset();
        }
        pause(200ms);
      }
      return;
    case Attack::kGarbageFirst:
      while (!stop_) {
        RawConn conn = connect(500ms);
        if (conn) {
          ++connections_;
          send(conn, HostileBytes(4096, random_, true));
          pause(1s);
        } else {
          pause(200ms);
        }
      }
      return;
    case Attack::kReconnectLoop: {
      // A key makes the host answer and wait for a confirmation that never comes.
      std::string opening = handshake_ ? crypt::MarshalPublicKey(crypt::GenKeys().value).value
                                       : HostileBytes(64, random_, false) + "\n";
      while (!stop_) {
        RawConn conn = connect(200ms);
        if (conn) {
          ++connections_;
          send(conn, opening);
        }
        pause(20ms);
      }
      return;
    }
    case Attack::kHugeLine: {
      std::string line = HostileBytes(kHugeLine, random_, false);
      held_.push_back(engage());
      while (!stop_ && send(held_.back(), line)) pause(2s);
      return;
    }
    case Attack::kFloodNoRead: {
      std::string pool = HostileBytes(1024 * 1024, random_, true);
      held_.push_back(engage());
      while (!stop_) {
        size_t length = 1 + random_() % 16384;
        size_t at = random_() % (pool.size() - length);
        if (!send(held_.back(), std::string_view(pool).substr(at, length))) break;
      }
      return;
    }
    case Attack::kSilent:
      held_.push_back(engage());
      return;
    case Attack::kNotBase64:
      held_.push_back(engage());
      while (!stop_) {
        drain(held_.back());
        if (!send(held_.back(), HostileBytes(100 + random_() % 1900, random_, false) + "\n")) {
          break;
        }
        pause(50ms);
      }
      return;
  }
}

}  // namespace velto::testing
