// Entries are shared by every relay and trimmed once every relay that still
// counts has taken them; a stalled relay counts again once its write ends,
// and one that left never again.
#include "netcli/chat/relay.h"

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

#include "netcli/chat/stall_watch.h"
#include "netcli/chat/tick.h"
#include "utils/log.h"

namespace velto::netcli {

RelayList::RelayList(RelayLimits limits) : limits_(limits) {}

std::stop_callback<std::function<void()>> RelayList::wakeOnStop(std::stop_token stop,
                                                                std::condition_variable& cv) {
  // Taking the lock first puts the wake after the waiter's test of `stop`
  // or after it went to sleep, never between the two.
  return std::stop_callback<std::function<void()>>(std::move(stop), [this, &cv] {
    { utils::MutexLock hold(relayLock_); }
    cv.notify_all();
  });
}

bool RelayList::Append(std::string origin, std::string text, std::stop_token stop) {
  // The text may come in a buffer made for the largest read; what waits in
  // the list keeps only its bytes.
  text.shrink_to_fit();
  const size_t size = text.size();
  bool appended = false;
  {
    auto wake = wakeOnStop(stop, room_);
    utils::MutexLock hold(relayLock_);
    const size_t line = lineOf(origin);
    while (full(lines_[line], size)) {
      std::optional<std::chrono::steady_clock::time_point> stallAt = markStalled();
      if (!full(lines_[line], size)) break;
      if (stop.stop_requested() || gone(origin)) break;
      // Woken when a relay takes, starts or ends a write, or leaves, or when
      // the first write under way has lasted long enough to count as stalled.
      const uint64_t seen = changes_;
      while (changes_ == seen && !stop.stop_requested()) {
        if (stallAt) {
          if (!hold.WaitUntil(room_, *stallAt)) break;
        } else {
          hold.Wait(room_);
        }
      }
    }
    if (!full(lines_[line], size)) {
      Line& into = lines_[line];
      into.bytes += size;
      into.entries.push_back(
          std::make_shared<const Entry>(Entry{std::move(origin), std::move(text), sequence_++}));
      // With no relay that wants it, the entry goes at once.
      trim(line);
      appended = true;
    }
  }
  if (appended) arrived_.notify_all();
  return appended;
}

size_t RelayList::Join(std::string origin) {
  utils::MutexLock hold(relayLock_);
  Relay relay{std::move(origin), {}, std::nullopt, false, false, 0};
  for (const Line& line : lines_) relay.cursors.push_back(line.first + line.entries.size());
  // A port that serves peer after peer takes the place its last one left,
  // so that coming and going costs nothing that lasts.
  for (size_t at = 0; at < relays_.size(); ++at) {
    if (relays_[at].left && relays_[at].origin == relay.origin) {
      relays_[at] = std::move(relay);
      return at;
    }
  }
  relays_.push_back(std::move(relay));
  return relays_.size() - 1;
}

std::string RelayList::Origin(size_t relay) {
  utils::MutexLock hold(relayLock_);
  return relays_.at(relay).origin;
}

uint64_t RelayList::Mark() {
  utils::MutexLock hold(relayLock_);
  return sequence_;
}

bool RelayList::WaitPending(size_t relay, std::stop_token stop) {
  auto wake = wakeOnStop(stop, arrived_);
  utils::MutexLock hold(relayLock_);
  while (!hasPending(relays_.at(relay))) {
    if (stop.stop_requested()) return false;
    hold.Wait(arrived_);
  }
  return true;
}

RelayList::Round RelayList::TakeRound(size_t relay, uint64_t before) {
  Round round;
  bool freed = false;
  {
    utils::MutexLock hold(relayLock_);
    Relay& taker = relays_.at(relay);
    if (taker.left) return round;
    for (size_t line = 0; line < lines_.size(); ++line) {
      const Line& from = lines_[line];
      if (from.origin == taker.origin) continue;
      uint64_t& next = cursor(taker, line);
      const uint64_t end = from.first + from.entries.size();
      auto at = [&](uint64_t number) { return from.entries[number - from.first]; };
      if (next >= end || at(next)->sequence >= before) continue;
      round.entries.push_back(at(next));
      ++next;
      if (next < end && at(next)->sequence < before) round.backlog = true;
      freed = trim(line) || freed;
    }
    round.missed = std::exchange(taker.missed, 0);
    taker.unwritten += round.entries.size();
    if (freed) ++changes_;
  }
  if (freed) room_.notify_all();
  std::sort(round.entries.begin(), round.entries.end(),
            [](const Shared& a, const Shared& b) { return a->sequence < b->sequence; });
  return round;
}

void RelayList::Writing(size_t relay) {
  {
    utils::MutexLock hold(relayLock_);
    relays_.at(relay).writingSince = std::chrono::steady_clock::now();
    ++changes_;
  }
  room_.notify_all();
}

void RelayList::Written(size_t relay) {
  {
    utils::MutexLock hold(relayLock_);
    Relay& writer = relays_.at(relay);
    writer.writingSince.reset();
    // Counts again from here; its cursors catch up with what is left at its next take.
    writer.stalled = false;
    if (writer.unwritten != 0) --writer.unwritten;
    ++changes_;
  }
  written_.notify_all();
}

void RelayList::Leave(size_t relay) {
  {
    utils::MutexLock hold(relayLock_);
    Relay& leaving = relays_.at(relay);
    leaving.left = true;
    leaving.writingSince.reset();
    leaving.cursors.clear();
    trimAll();
    // Its own origin's producer learns that its peer is gone, room or not.
    ++changes_;
  }
  room_.notify_all();
  written_.notify_all();
}

size_t RelayList::Pending() {
  utils::MutexLock hold(relayLock_);
  size_t pending = 0;
  for (const Line& line : lines_) pending += line.entries.size();
  return pending;
}

size_t RelayList::Pending(const std::string& origin) {
  utils::MutexLock hold(relayLock_);
  for (const Line& line : lines_) {
    if (line.origin == origin) return line.entries.size();
  }
  return 0;
}

void RelayList::WaitWritten(std::chrono::steady_clock::time_point until) {
  utils::MutexLock hold(relayLock_);
  while (true) {
    bool busy = false;
    for (Relay& relay : relays_) {
      busy = busy || (!relay.left && (relay.unwritten != 0 || hasPending(relay)));
    }
    if (!busy || !hold.WaitUntil(written_, until)) return;
  }
}

bool RelayList::Stalled(size_t relay) {
  utils::MutexLock hold(relayLock_);
  return relays_.at(relay).stalled;
}

size_t RelayList::lineOf(const std::string& origin) {
  for (size_t line = 0; line < lines_.size(); ++line) {
    if (lines_[line].origin == origin) return line;
  }
  // A new origin: every relay, whenever it joined, takes it from its start.
  // Its cursors are made here, where an allocation that fails changes
  // nothing that counts, so that no later step (a trim, a relay leaving)
  // needs memory.
  for (Relay& relay : relays_) {
    if (!relay.left) relay.cursors.resize(lines_.size() + 1, 0);
  }
  lines_.push_back(Line{origin, {}, 0, 0});
  return lines_.size() - 1;
}

uint64_t& RelayList::cursor(Relay& relay, size_t line) {
  uint64_t& next = relay.cursors[line];
  // Whatever left while the relay was stalled, it has missed.
  if (next < lines_[line].first) {
    relay.missed += lines_[line].first - next;
    next = lines_[line].first;
  }
  return next;
}

bool RelayList::full(const Line& line, size_t adding) const {
  if (line.entries.empty()) return false;
  return line.entries.size() >= limits_.entries || line.bytes + adding > limits_.bytes;
}

bool RelayList::hasPending(Relay& relay) {
  if (relay.left) return false;
  for (size_t line = 0; line < lines_.size(); ++line) {
    const Line& from = lines_[line];
    if (from.origin != relay.origin && cursor(relay, line) < from.first + from.entries.size()) {
      return true;
    }
  }
  return false;
}

bool RelayList::gone(const std::string& origin) {
  return std::any_of(relays_.begin(), relays_.end(),
                     [&](const Relay& relay) { return relay.left && relay.origin == origin; });
}

bool RelayList::trim(size_t line) {
  Line& from = lines_[line];
  uint64_t slowest = from.first + from.entries.size();
  for (Relay& relay : relays_) {
    if (relay.stalled || relay.left || relay.origin == from.origin) continue;
    slowest = std::min(slowest, cursor(relay, line));
  }
  bool dropped = false;
  while (from.first < slowest) {
    from.bytes -= from.entries.front()->text.size();
    from.entries.pop_front();
    ++from.first;
    dropped = true;
  }
  return dropped;
}

bool RelayList::trimAll() {
  bool freed = false;
  for (size_t line = 0; line < lines_.size(); ++line) freed = trim(line) || freed;
  return freed;
}

std::optional<std::chrono::steady_clock::time_point> RelayList::markStalled() {
  const auto now = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::time_point> next;
  bool marked = false;
  for (Relay& relay : relays_) {
    if (relay.stalled || !relay.writingSince) continue;
    const auto stallAt = *relay.writingSince + limits_.stallAfter;
    if (stallAt <= now) {
      relay.stalled = true;
      marked = true;
    } else if (!next || stallAt < *next) {
      next = stallAt;
    }
  }
  // Other origins' producers may be waiting on the same relay.
  if (marked && trimAll()) {
    ++changes_;
    room_.notify_all();
  }
  return next;
}

void RelayLoop(RelayList& list, size_t relay, const Conn& conn, RelayPacing pacing,
               std::stop_token stop) {
  // The port its peer was accepted on, as listed: an address text, IPv6
  // above all, is no place to find it again.
  const std::string port = list.Origin(relay);
  const auto stalled = [&port] { utils::Printf("Relay to port %v stalled", {port}); };
  auto passEnd = std::chrono::steady_clock::now();
  while (!stop.stop_requested()) {
    // Asleep until there is work, then on the pass grid: a line waits for the
    // next tick, as if the relay had looked on every one.
    if (!list.WaitPending(relay, stop)) return;
    std::this_thread::sleep_until(NextTick(passEnd, pacing.pass, std::chrono::steady_clock::now()));
    // A pass takes what was there when it began; only under a backlog do
    // later lines join its next round, so that a flood cannot hold a newcomer
    // back for a whole pass.
    uint64_t before = list.Mark();
    while (!stop.stop_requested()) {
      RelayList::Round round = list.TakeRound(relay, before);
      // Its peer cannot tell what it never got; the host's operator can.
      if (round.missed != 0) {
        utils::Printf("Relay to port %v behind, messages dropped: %v", {port, round.missed});
      }
      for (const RelayList::Shared& entry : round.entries) {
        list.Writing(relay);
        utils::Error err = WatchedWrite(conn, entry->text, list.StallAfter(), stalled);
        list.Written(relay);
        // Any other failure is lost as the spoken word is; a gone peer
        // would only keep the others' shares waiting.
        if (err.IsErrno(EPIPE) || err.IsErrno(ECONNRESET)) {
          list.Leave(relay);
          return;
        }
        std::this_thread::sleep_for(pacing.afterEntry);
      }
      if (!round.backlog) break;
      before = list.Mark();
    }
    passEnd = std::chrono::steady_clock::now();
  }
}

}  // namespace velto::netcli
