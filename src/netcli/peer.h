// One peer's chat: the connection, the messages read from it, this peer's
// cursor in the host's relay list, and how its lines travel.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "netcli/socket.h"

namespace velto::netcli {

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
// travelled (sealed texts stay sealed until shown).
struct ReceivedQueue {
  std::mutex queueLock;
  std::vector<std::string> entries;  // guarded by queueLock
  std::condition_variable drained;   // the display removed entries
};

struct Peer {
  Peer(Conn peerConn, Encryption peerEncryption)
      : conn(std::move(peerConn)), encryption(std::move(peerEncryption)) {}

  const Conn conn;
  const Encryption encryption;
  // `received` on the client, `receivedHost` on the host.
  ReceivedQueue received;
  // This peer's cursor in the relay list, when its host relays among ports.
  std::optional<size_t> relayCursor;
};

}  // namespace velto::netcli
