// The received queue never makes its reader wait: a display that falls
// behind loses its oldest lines, and says so, instead of the peer's socket.
#include "netcli/chat/peer.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "crypt/seal.h"
#include "utils/log.h"
#include "utils/text.h"

namespace velto::netcli {

void ShowSteps(int passed, const utils::Error& err, StepFailure failure) {
  // A passed step shows as an absent error does: its colour pair alone.
  for (int step = 0; step < passed; ++step) utils::Err(utils::Error(), false);
  if (err && failure != StepFailure::kKept) utils::Err(err, failure == StepFailure::kFatal);
}

std::string Seal(std::string_view text, std::string_view password) {
  auto [sealed, passed, err] = crypt::EncryptAES(text, password);
  ShowSteps(passed, err, StepFailure::kFatal);
  return sealed;
}

Encryption Encryption::FromEnc(const std::string& enc) {
  Encryption encryption;
  if (enc == "auto") {
    encryption.mode_ = Mode::kAgreed;
  } else if (!enc.empty()) {
    encryption.mode_ = Mode::kPreset;
    encryption.password_ = enc;
  }
  return encryption;
}

Encryption Encryption::Agreed(std::string password) {
  Encryption encryption;
  encryption.mode_ = Mode::kAgreed;
  encryption.password_ = std::move(password);
  return encryption;
}

std::string Encryption::Wire(std::string_view message) const {
  if (!Sealed()) return std::string(message);
  return Seal(message, password_);
}

void ReceivedQueue::Push(std::string text) {
  {
    utils::MutexLock hold(queueLock_);
    bytes_ += text.size();
    entries_.push_back(std::move(text));
    // The entry the display is showing stays until it is shown; the newest
    // stays whatever its size, so the queue always ends with what came last.
    const size_t keep = showing_ ? 1 : 0;
    while (entries_.size() > keep + 1 &&
           (entries_.size() > limits_.entries || bytes_ > limits_.bytes)) {
      auto oldest = entries_.begin() + static_cast<std::ptrdiff_t>(keep);
      bytes_ -= oldest->size();
      entries_.erase(oldest);
      ++dropped_;
    }
  }
  arrived_.notify_one();
}

ReceivedQueue::Turn ReceivedQueue::Take() {
  utils::MutexLock hold(queueLock_);
  Turn turn;
  turn.dropped = std::exchange(dropped_, 0);
  turn.ended = ended_;
  if (!entries_.empty()) {
    turn.first = entries_.front();
    showing_ = true;
  }
  return turn;
}

void ReceivedQueue::Shown(const std::string& first) {
  utils::MutexLock hold(queueLock_);
  showing_ = false;
  size_t before = entries_.size();
  entries_ = utils::Remove(entries_, first);
  bytes_ -= (before - entries_.size()) * first.size();
}

void ReceivedQueue::WaitForWork() {
  utils::MutexLock hold(queueLock_);
  while (entries_.empty() && dropped_ == 0 && !ended_) hold.Wait(arrived_);
}

void ReceivedQueue::Rest(std::chrono::steady_clock::time_point until) {
  utils::MutexLock hold(queueLock_);
  while (!ended_ && hold.WaitUntil(arrived_, until)) {
  }
}

void ReceivedQueue::End() {
  {
    utils::MutexLock hold(queueLock_);
    ended_ = true;
  }
  arrived_.notify_all();
}

void ReceivedQueue::WaitAllShown(bool (*givingUp)()) {
  constexpr std::chrono::milliseconds kLookAgain(50);
  utils::MutexLock hold(queueLock_);
  while (!allShown_ && !givingUp()) {
    hold.WaitUntil(allShownCv_, std::chrono::steady_clock::now() + kLookAgain);
  }
}

void ReceivedQueue::AllShown() {
  {
    utils::MutexLock hold(queueLock_);
    allShown_ = true;
  }
  allShownCv_.notify_all();
}

size_t ReceivedQueue::Size() {
  utils::MutexLock hold(queueLock_);
  return entries_.size();
}

size_t ReceivedQueue::Bytes() {
  utils::MutexLock hold(queueLock_);
  return bytes_;
}

}  // namespace velto::netcli
