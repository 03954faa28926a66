// Entries are shared by every relay and trimmed once every relay that still
// counts has taken them; a stalled relay counts again once its write ends.
#include "netcli/relay.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "netcli/peer.h"
#include "netcli/tick.h"
#include "utils/log.h"
#include "utils/text.h"

namespace velto::netcli {

RelayList::RelayList(RelayLimits limits) : limits_(limits) {}

bool RelayList::Append(std::string origin, std::string text, std::stop_token stop) {
  // The text may come in a buffer made for the largest read; what waits in
  // the list keeps only its bytes.
  text.shrink_to_fit();
  const size_t size = text.size();
  {
    std::unique_lock<std::mutex> hold(relayLock_);
    const size_t line = lineOf(origin);
    while (full(message_[line], size)) {
      std::optional<std::chrono::steady_clock::time_point> stallAt = markStalled();
      if (!full(message_[line], size)) break;
      // Woken when a relay takes, starts or ends a write, or when the first
      // write under way has lasted long enough to count as stalled.
      const uint64_t seen = changes_;
      auto changed = [&] { return changes_ != seen; };
      if (stallAt) {
        room_.wait_until(hold, stop, *stallAt, changed);
      } else {
        room_.wait(hold, stop, changed);
      }
      if (stop.stop_requested()) return false;
    }
    Line& into = message_[line];
    into.bytes += size;
    into.entries.push_back(
        std::make_shared<const Entry>(Entry{std::move(origin), std::move(text), sequence_++}));
    // With no relay that wants it, the entry goes at once.
    trim(line);
  }
  arrived_.notify_all();
  return true;
}

size_t RelayList::Join(std::string origin) {
  std::lock_guard<std::mutex> hold(relayLock_);
  Relay relay{std::move(origin), {}, std::nullopt, false};
  for (const Line& line : message_) relay.cursors.push_back(line.first + line.entries.size());
  relays_.push_back(std::move(relay));
  return relays_.size() - 1;
}

uint64_t RelayList::Mark() {
  std::lock_guard<std::mutex> hold(relayLock_);
  return sequence_;
}

bool RelayList::WaitPending(size_t relay, std::stop_token stop) {
  std::unique_lock<std::mutex> hold(relayLock_);
  return arrived_.wait(hold, stop, [&] { return hasPending(relays_.at(relay)); });
}

RelayList::Round RelayList::TakeRound(size_t relay, uint64_t before) {
  Round round;
  bool freed = false;
  {
    std::lock_guard<std::mutex> hold(relayLock_);
    Relay& taker = relays_.at(relay);
    for (size_t line = 0; line < message_.size(); ++line) {
      const Line& from = message_[line];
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
    if (freed) ++changes_;
  }
  if (freed) room_.notify_all();
  std::sort(round.entries.begin(), round.entries.end(),
            [](const Shared& a, const Shared& b) { return a->sequence < b->sequence; });
  return round;
}

void RelayList::Writing(size_t relay) {
  {
    std::lock_guard<std::mutex> hold(relayLock_);
    relays_.at(relay).writingSince = std::chrono::steady_clock::now();
    ++changes_;
  }
  room_.notify_all();
}

void RelayList::Written(size_t relay) {
  std::lock_guard<std::mutex> hold(relayLock_);
  Relay& writer = relays_.at(relay);
  writer.writingSince.reset();
  // Counts again from here; its cursors catch up with what is left at its next take.
  writer.stalled = false;
  ++changes_;
}

size_t RelayList::Pending() {
  std::lock_guard<std::mutex> hold(relayLock_);
  size_t pending = 0;
  for (const Line& line : message_) pending += line.entries.size();
  return pending;
}

size_t RelayList::Pending(const std::string& origin) {
  std::lock_guard<std::mutex> hold(relayLock_);
  for (const Line& line : message_) {
    if (line.origin == origin) return line.entries.size();
  }
  return 0;
}

bool RelayList::Stalled(size_t relay) {
  std::lock_guard<std::mutex> hold(relayLock_);
  return relays_.at(relay).stalled;
}

size_t RelayList::lineOf(const std::string& origin) {
  for (size_t line = 0; line < message_.size(); ++line) {
    if (message_[line].origin == origin) return line;
  }
  // A new origin: every relay, whenever it joined, takes it from its start.
  message_.push_back(Line{origin, {}, 0, 0});
  return message_.size() - 1;
}

uint64_t& RelayList::cursor(Relay& relay, size_t line) {
  if (relay.cursors.size() <= line) relay.cursors.resize(line + 1, 0);
  uint64_t& next = relay.cursors[line];
  // Whatever left while the relay was stalled, it has missed.
  if (next < message_[line].first) {
    relay.missed += message_[line].first - next;
    next = message_[line].first;
  }
  return next;
}

bool RelayList::full(const Line& line, size_t adding) const {
  if (line.entries.empty()) return false;
  return line.entries.size() >= limits_.entries || line.bytes + adding > limits_.bytes;
}

bool RelayList::hasPending(Relay& relay) {
  for (size_t line = 0; line < message_.size(); ++line) {
    const Line& from = message_[line];
    if (from.origin != relay.origin && cursor(relay, line) < from.first + from.entries.size()) {
      return true;
    }
  }
  return false;
}

bool RelayList::trim(size_t line) {
  Line& from = message_[line];
  uint64_t slowest = from.first + from.entries.size();
  for (Relay& relay : relays_) {
    if (relay.stalled || relay.origin == from.origin) continue;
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
  if (marked) {
    bool freed = false;
    for (size_t line = 0; line < message_.size(); ++line) freed = trim(line) || freed;
    // Other origins' producers may be waiting on the same relay.
    if (freed) {
      ++changes_;
      room_.notify_all();
    }
  }
  return next;
}

void RelayLoop(RelayList& message, size_t relay, const Conn& conn, RelayPacing pacing,
               std::stop_token stop) {
  auto passEnd = std::chrono::steady_clock::now();
  while (!stop.stop_requested()) {
    // Asleep until there is work, then on the pass grid: a line waits for the
    // next tick, as if the relay had looked on every one.
    if (!message.WaitPending(relay, stop)) return;
    std::this_thread::sleep_until(
        NextTick(passEnd, pacing.pass, std::chrono::steady_clock::now()));
    // A pass takes what was there when it began; only under a backlog do
    // later lines join its next round, so that a flood cannot hold a newcomer
    // back for a whole pass.
    uint64_t before = message.Mark();
    while (!stop.stop_requested()) {
      RelayList::Round round = message.TakeRound(relay, before);
      // Its peer cannot tell what it never got; the host's operator can.
      if (round.missed != 0) {
        utils::Printf("Relay to port %v behind, messages dropped: %v",
                      {utils::FilterPort(conn.LocalAddr()), round.missed});
      }
      for (const RelayList::Shared& entry : round.entries) {
        message.Writing(relay);
        static_cast<void>(conn.Write(entry->text));
        message.Written(relay);
        std::this_thread::sleep_for(pacing.afterEntry);
      }
      if (!round.backlog) break;
      before = message.Mark();
    }
    passEnd = std::chrono::steady_clock::now();
  }
}

void hostRelay(RelayList& message, std::shared_ptr<Peer> peer) {
  RelayLoop(message, *peer->relay, peer->conn, RelayPacing{});
}

}  // namespace velto::netcli
