// The relay among a host's ports: the list through which what a peer or the
// host's keyboard sends reaches the peers of every other port, and the task
// that forwards it to one peer. Entries are shared; each relay keeps its own
// cursor, so an entry reaches each relay once and in its origin's order. A
// full share slows only its own sender; a relay stalled on a peer that does
// not read is left behind, and one whose peer is gone leaves at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "netcli/transport/socket.h"
#include "utils/lock.h"

namespace velto::netcli {

struct RelayLimits {
  // What one origin may have pending, in entries and in bytes, before its
  // producer waits; the bytes bound lets a single larger entry in.
  size_t entries = 1024;
  size_t bytes = 2 << 20;
  // A relay whose write has not completed for this long is stalled: the list
  // says so then, and a producer that finds its share full stops waiting for it.
  std::chrono::milliseconds stallAfter{3000};
};

struct RelayPacing {
  std::chrono::milliseconds pass{100};       // from the end of one pass to the next
  std::chrono::milliseconds afterEntry{50};  // after each entry written
};

// The origin of the host's own typed lines; a peer's origin is its port.
inline constexpr char kHostOrigin[] = "0";

class RelayList {
 public:
  struct Entry {
    std::string origin;  // the local port the text came in on, or kHostOrigin
    std::string text;    // exactly as it travels on the wire
    uint64_t sequence;   // the order of appending, across all origins
  };
  using Shared = std::shared_ptr<const Entry>;
  struct Round {
    std::vector<Shared> entries;  // at most one per origin, in the order appended
    bool backlog = false;         // more that came before the round's mark is waiting
    size_t missed = 0;            // entries that went past while the relay was stalled
  };

  explicit RelayList(RelayLimits limits = {});
  RelayList(const RelayList&) = delete;
  RelayList& operator=(const RelayList&) = delete;

  // ---- Producers ----
  // Appends `text` from `origin`, first waiting while that origin has its
  // whole share pending. False when there was no room before `stop` came,
  // or before the relay of `origin`'s own peer left: that peer is gone, and
  // its reader has no more to wait for.
  bool Append(std::string origin, std::string text, std::stop_token stop = {}) EXCLUDES(relayLock_);

  // ---- Relays ----
  // A new relay for a peer whose own lines come in as `origin`, the port
  // its peer was accepted on; it takes only what is appended from now on,
  // and nothing from its own origin. It takes the place of a relay of the
  // same origin that left, which must no longer be used.
  size_t Join(std::string origin) EXCLUDES(relayLock_);
  // The origin that `relay` joined with.
  std::string Origin(size_t relay) EXCLUDES(relayLock_);
  // The sequence number that the next appended entry will get.
  uint64_t Mark() EXCLUDES(relayLock_);
  // Sleeps until `relay` has something to take; false when `stop` came first.
  bool WaitPending(size_t relay, std::stop_token stop = {}) EXCLUDES(relayLock_);
  // Takes for `relay` the oldest entry of every origin that has one appended
  // before `before`, so that under a backlog the origins take turns.
  Round TakeRound(size_t relay, uint64_t before) EXCLUDES(relayLock_);
  // Around each write to the relay's peer: a producer that finds its share
  // full once the write has lasted the stall time leaves the relay stalled,
  // and it no longer holds the origins' shares; once the write completes,
  // the relay goes on with what is still pending, having missed what went
  // past meanwhile.
  void Writing(size_t relay) EXCLUDES(relayLock_);
  void Written(size_t relay) EXCLUDES(relayLock_);
  // The relay's peer is gone: it takes nothing more and holds no share, and
  // a producer of its origin waiting for room gives up.
  void Leave(size_t relay) EXCLUDES(relayLock_);

  // ---- State ----
  // The entries some relay that counts has yet to take: of every origin, or of one.
  size_t Pending() EXCLUDES(relayLock_);
  size_t Pending(const std::string& origin) EXCLUDES(relayLock_);
  bool Stalled(size_t relay) EXCLUDES(relayLock_);
  // Waits until every relay still joined has written all it has to take,
  // or until `until`: what was said last goes out before an end.
  void WaitWritten(std::chrono::steady_clock::time_point until) EXCLUDES(relayLock_);
  std::chrono::milliseconds StallAfter() const { return limits_.stallAfter; }

 private:
  struct Line {
    std::string origin;
    std::deque<Shared> entries;  // oldest first
    uint64_t first = 0;          // the number of the oldest in this origin's line
    size_t bytes = 0;
  };
  struct Relay {
    std::string origin;
    // Per line, from the join until the relay leaves: the number of the next
    // entry to take.
    std::vector<uint64_t> cursors;
    std::optional<std::chrono::steady_clock::time_point> writingSince;
    bool stalled = false;
    bool left = false;
    size_t missed = 0;     // not yet reported in a round
    size_t unwritten = 0;  // taken in a round, not yet written
  };

  size_t lineOf(const std::string& origin) REQUIRES(relayLock_);
  uint64_t& cursor(Relay& relay, size_t line) REQUIRES(relayLock_);
  bool full(const Line& line, size_t adding) const;
  bool hasPending(Relay& relay) REQUIRES(relayLock_);
  // Whether the relay of `origin`'s own peer has left.
  bool gone(const std::string& origin) REQUIRES(relayLock_);
  // Drops what every relay that counts has taken; whether anything went.
  bool trim(size_t line) REQUIRES(relayLock_);
  bool trimAll() REQUIRES(relayLock_);
  // Marks the relays whose write has taken too long; the time the next
  // write under way would, if it lasts.
  std::optional<std::chrono::steady_clock::time_point> markStalled() REQUIRES(relayLock_);
  // Wakes `cv`'s waiters once `stop` is requested, as if a change came.
  std::stop_callback<std::function<void()>> wakeOnStop(std::stop_token stop,
                                                       std::condition_variable& cv)
      EXCLUDES(relayLock_);

  const RelayLimits limits_;
  utils::Mutex relayLock_;
  std::vector<Line> lines_ GUARDED_BY(relayLock_);  // one per origin
  std::vector<Relay> relays_ GUARDED_BY(relayLock_);
  uint64_t sequence_ GUARDED_BY(relayLock_) = 0;
  // A count of changes that a waiting producer watches.
  uint64_t changes_ GUARDED_BY(relayLock_) = 0;
  std::condition_variable room_;     // an origin's share may have room, or a relay stalled or left
  std::condition_variable written_;  // a relay wrote an entry or left
  std::condition_variable arrived_;  // an entry was appended
};

// Forwards to `conn`, pass by pass, what `relay` takes from the list: a pass
// starts `pacing.pass` after the end of the last (on that grid when the
// relay had to sleep for work), and every entry written is followed by
// `pacing.afterEntry`. Its lines, P being the relay's origin: "Relay to
// port P stalled" once a write has lasted the stall time (stall_watch.h),
// and what it missed meanwhile, "Relay to port P behind, messages dropped: N".
// A write that finds the peer gone (reset, or the pipe broken) leaves the
// list and returns; so does a requested `stop`.
void RelayLoop(RelayList& list, size_t relay, const Conn& conn, RelayPacing pacing,
               std::stop_token stop = {});

}  // namespace velto::netcli
