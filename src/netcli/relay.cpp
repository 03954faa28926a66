#include "netcli/relay.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "netcli/peer.h"
#include "utils/text.h"

namespace velto::netcli {

size_t RelayList::Join() {
  std::lock_guard<std::mutex> hold(relayLock_);
  cursors_.push_back(first_ + message_.size());
  return cursors_.size() - 1;
}

void RelayList::Append(std::string origin, std::string text) {
  std::lock_guard<std::mutex> hold(relayLock_);
  message_.push_back({std::move(origin), std::move(text)});
  dropTaken();
  if (message_.size() > kMaxPending) {
    message_.pop_front();
    ++first_;
    for (uint64_t& cursor : cursors_) cursor = std::max(cursor, first_);
  }
}

std::vector<RelayList::Entry> RelayList::Take(size_t relay) {
  std::lock_guard<std::mutex> hold(relayLock_);
  uint64_t& cursor = cursors_.at(relay);
  auto from = message_.begin() + static_cast<std::ptrdiff_t>(cursor - first_);
  std::vector<Entry> taken(from, message_.end());
  cursor = first_ + message_.size();
  dropTaken();
  return taken;
}

size_t RelayList::Pending() {
  std::lock_guard<std::mutex> hold(relayLock_);
  return message_.size();
}

void RelayList::dropTaken() {
  uint64_t end = first_ + message_.size();
  uint64_t slowest = cursors_.empty() ? end : *std::min_element(cursors_.begin(), cursors_.end());
  while (first_ < slowest) {
    message_.pop_front();
    ++first_;
  }
}

void hostRelay(RelayList& message, std::shared_ptr<Peer> peer) {
  while (true) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (const RelayList::Entry& entry : message.Take(*peer->relayCursor)) {
      if (entry.origin != utils::FilterPort(peer->conn.LocalAddr())) {
        static_cast<void>(peer->conn.Write(entry.text));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
}

}  // namespace velto::netcli
