// The relay among a host's ports: the relay list, holding what any peer or
// the host's own keyboard sends on its way to the peers of every other port,
// and the relay task that forwards it to one peer. Each relay keeps its own
// cursor, so an entry reaches each relay exactly once and in order, and
// leaves the list as soon as every relay has taken it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velto::netcli {

struct Peer;

class RelayList {
 public:
  struct Entry {
    std::string origin;  // the local port the text came in on, or "0" for the host's keyboard
    std::string text;    // exactly as it travels on the wire
  };

  // A relay stuck writing to a peer that does not read would hold every later
  // entry: past this many pending, the oldest go, and that relay misses them.
  static constexpr size_t kMaxPending = 4096;

  // A new relay; it takes only what is appended from now on.
  size_t Join();
  void Append(std::string origin, std::string text);
  // Everything appended since `relay` last took, oldest first.
  std::vector<Entry> Take(size_t relay);
  // The entries some relay has yet to take.
  size_t Pending();

 private:
  void dropTaken();  // caller holds relayLock_

  std::mutex relayLock_;
  // Guarded by relayLock_: the entries not yet taken by every relay, the
  // sequence number of the first of them, and each relay's next number.
  std::deque<Entry> message_;
  uint64_t first_ = 0;
  std::vector<uint64_t> cursors_;
};

// Forwards to `peer`, every 100 ms and pausing 50 ms after each entry, what
// the list gained since its last pass, except what came from that peer.
[[noreturn]] void hostRelay(RelayList& message, std::shared_ptr<Peer> peer);

}  // namespace velto::netcli
