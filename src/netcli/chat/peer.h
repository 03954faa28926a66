// One peer's chat: the connection and the messages read from it, and how
// its lines travel.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "netcli/transport/limits.h"
#include "netcli/transport/socket.h"
#include "utils/error.h"
#include "utils/lock.h"

namespace velto::netcli {

// crypt draws nothing, so the chat shows its steps' outcomes itself, as it
// always has through utils::Err: a bare colour pair for each step that
// passed, then the failure as `failure` says.
enum class StepFailure {
  kKept,      // not shown: the caller tells it in its own words
  kReported,  // reported in red, and the chat goes on
  kFatal,     // reported in red, and the process ends
};
void ShowSteps(int passed, const utils::Error& err, StepFailure failure);
// `text` sealed under `password`, its steps shown; a failure ends the process.
std::string Seal(std::string_view text, std::string_view password);

// How one connection's chat lines travel, derived once from Enc: in the
// clear, sealed under a password given on both command lines, or sealed under
// the password the handshake agrees on.
class Encryption {
 public:
  enum class Mode { kNone, kPreset, kAgreed };

  // Enc as the command line leaves it: empty for none, "auto" for a password
  // still to be agreed, anything else the preset password.
  static Encryption FromEnc(const std::string& enc);
  // The handshake's outcome: sealed under `password`.
  static Encryption Agreed(std::string password);

  Mode GetMode() const { return mode_; }
  bool Sealed() const { return mode_ != Mode::kNone; }
  // The chat password; empty without encryption or before the handshake.
  const std::string& Password() const { return password_; }
  // What goes on the wire for `message`: its sealed text, or the message itself.
  std::string Wire(std::string_view message) const;

 private:
  Mode mode_ = Mode::kNone;
  std::string password_;
};

// The messages read from one connection, oldest first, exactly as they
// travelled (sealed texts stay sealed until shown). The reader never waits
// for the display: past either bound the oldest entries go, and the display
// learns how many it lost. Once the connection ends, the display shows what
// is left without pausing, and the reader waits for that before it tells
// of the end.
struct ReceivedLimits {
  size_t entries = 64;            // about a minute at the default display pace
  size_t bytes = 32 * kReadSize;  // 32 reads of the largest size
};

class ReceivedQueue {
 public:
  // What the display finds on one of its turns.
  struct Turn {
    std::optional<std::string> first;  // the oldest entry, now marked as being shown
    size_t dropped = 0;                // entries lost since the last turn
    bool ended = false;                // the connection ended: no pause, no more to come
  };

  explicit ReceivedQueue(ReceivedLimits limits = {}) : limits_(limits) {}

  // Appends `text` at the end; never waits.
  void Push(std::string text) EXCLUDES(queueLock_);
  // The oldest entry and the drops so far, which this turn resets to zero.
  Turn Take() EXCLUDES(queueLock_);
  // Removes every entry equal to the one being shown (as queued, sealed or
  // plain), the rest keeping their order.
  void Shown(const std::string& first) EXCLUDES(queueLock_);
  // Sleeps until there is something to show or report, or the connection ended.
  void WaitForWork() EXCLUDES(queueLock_);
  // Sleeps until `until`, or less once the connection ended.
  void Rest(std::chrono::steady_clock::time_point until) EXCLUDES(queueLock_);
  // The chat ends (its connection, or the client by its own choice): the
  // display shows what is queued without pausing, then stops.
  void End() EXCLUDES(queueLock_);
  // Sleeps until the display has shown all that was left at the end, or
  // `givingUp()` holds (asked every 50 ms): the caller knows when showing
  // has stopped being possible, the queue does not.
  void WaitAllShown(bool (*givingUp)()) EXCLUDES(queueLock_);
  // The display's side: it found nothing left after the end, and stops.
  void AllShown() EXCLUDES(queueLock_);
  // The entries and their bytes now queued.
  size_t Size() EXCLUDES(queueLock_);
  size_t Bytes() EXCLUDES(queueLock_);

 private:
  const ReceivedLimits limits_;
  utils::Mutex queueLock_;
  // The entries, their bytes, the drops not yet reported, and whether the
  // display holds a copy of the first entry.
  std::vector<std::string> entries_ GUARDED_BY(queueLock_);
  size_t bytes_ GUARDED_BY(queueLock_) = 0;
  size_t dropped_ GUARDED_BY(queueLock_) = 0;
  bool showing_ GUARDED_BY(queueLock_) = false;
  bool ended_ GUARDED_BY(queueLock_) = false;
  bool allShown_ GUARDED_BY(queueLock_) = false;
  std::condition_variable arrived_;  // an entry came while the queue was empty, or the end
  std::condition_variable allShownCv_;
};

// One peer's chat: its connection and the messages read from it, shared by
// the chat's tasks (and a relaying host's relay to the peer), each of which
// holds it for as long as it runs.
struct Peer {
  explicit Peer(Conn peerConn) : conn(std::move(peerConn)) {}

  const Conn conn;
  // `received` on the client, `receivedHost` on the host.
  ReceivedQueue received;
};

}  // namespace velto::netcli
