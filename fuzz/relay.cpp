// The relay list under any sequence of appends, takes, joins, stalls and
// leaves, all on one thread: appends never wait (their stop is already
// requested) and a write under way counts as stalled as soon as a producer
// looks. Each relay gets every entry at most once, in its origin's order,
// never one of its own origin nor one from before it joined; exactly once
// within its share, so that what it was owed is what it took plus what it
// was told it missed, and only a relay that was stalled misses anything. An
// append is refused only by a full share, and no share holds more than its
// bound.
#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "netcli/chat/relay.h"
#include "support.h"

namespace {

using velto::netcli::RelayLimits;
using velto::netcli::RelayList;

const std::array<std::string, 4> kOrigins{"0", "5000", "5001", "5002"};
constexpr size_t kMaxRelays = 6;

struct Appended {
  std::string origin;
  size_t bytes;
};

struct Reader {
  size_t relay = 0;
  std::string origin;
  size_t joinedAt = 0;  // the number of the first entry appended after the join
  bool writing = false;
  bool everStalled = false;
  bool left = false;
  std::map<std::string, size_t> last;  // per origin: the number of the last entry taken, plus one
  size_t taken = 0;
  size_t missed = 0;
};

// The entry's number, which its text begins with.
size_t numberOf(const std::string& text) {
  return std::stoul(text.substr(0, text.find(':')));
}

class Walk {
 public:
  explicit Walk(RelayLimits limits) : limits_(limits), list_(limits) { stop_.request_stop(); }

  void Append(uint8_t arg) {
    const std::string& origin = kOrigins[arg % kOrigins.size()];
    const size_t number = appended_.size();
    std::string text = std::to_string(number) + ":" + std::string(arg / kOrigins.size(), 'x');
    const size_t pendingBefore = list_.Pending(origin);
    const size_t bytes = text.size();
    const bool accepted = list_.Append(origin, text, stop_.get_token());
    // Only a producer that finds its share full marks relays stalled.
    for (Reader& reader : readers_) {
      if (list_.Stalled(reader.relay)) reader.everStalled = true;
    }
    if (!accepted) {
      FUZZ_CHECK(pendingBefore != 0, "an append to an empty share was refused");
      return;
    }
    appended_.push_back({origin, bytes});
    FUZZ_CHECK(list_.Pending(origin) <= limits_.entries, "a share holds more than its bound");
  }

  void Join(uint8_t arg) {
    if (readers_.size() >= kMaxRelays) return;
    const std::string& origin = kOrigins[1 + arg % (kOrigins.size() - 1)];
    Reader reader;
    reader.relay = list_.Join(origin);
    reader.origin = origin;
    reader.joinedAt = appended_.size();
    readers_.push_back(std::move(reader));
  }

  void Take(Reader& reader) {
    if (reader.left) return;
    RelayList::Round round = list_.TakeRound(reader.relay, list_.Mark());
    FUZZ_CHECK(round.missed == 0 || reader.everStalled, "a relay never stalled missed entries");
    reader.missed += round.missed;
    size_t previous = 0;
    bool first = true;
    for (const RelayList::Shared& entry : round.entries) {
      const size_t number = numberOf(entry->text);
      FUZZ_CHECK(number < appended_.size(), "an entry that was never appended");
      FUZZ_CHECK(appended_[number].origin == entry->origin, "an entry changed its origin");
      FUZZ_CHECK(entry->origin != reader.origin, "a relay took an entry of its own origin");
      FUZZ_CHECK(number >= reader.joinedAt, "a relay took an entry from before it joined");
      FUZZ_CHECK(first || number > previous, "a round out of the order of appending");
      size_t& last = reader.last[entry->origin];
      FUZZ_CHECK(number + 1 > last, "an entry taken twice or out of its origin's order");
      last = number + 1;
      previous = number;
      first = false;
      ++reader.taken;
    }
  }

  void Writing(Reader& reader) {
    if (reader.left || reader.writing) return;
    list_.Writing(reader.relay);
    reader.writing = true;
  }

  void Written(Reader& reader) {
    if (reader.left || !reader.writing) return;
    list_.Written(reader.relay);
    reader.writing = false;
    FUZZ_CHECK(!list_.Stalled(reader.relay), "a relay whose write ended still stalled");
  }

  void Leave(Reader& reader) {
    if (reader.left) return;
    list_.Leave(reader.relay);
    reader.left = true;
    FUZZ_CHECK(list_.TakeRound(reader.relay, list_.Mark()).entries.empty(),
               "a relay that left took an entry");
  }

  Reader* Pick(uint8_t arg) {
    return readers_.empty() ? nullptr : &readers_[arg % readers_.size()];
  }

  // Every relay still there ends its write and takes what is left; then
  // each owed entry was either taken or reported missed.
  void Finish() {
    for (Reader& reader : readers_) Written(reader);
    for (Reader& reader : readers_) {
      for (size_t round = 0; round <= appended_.size() && !reader.left; ++round) Take(reader);
    }
    for (const Reader& reader : readers_) {
      if (reader.left) continue;
      size_t owed = 0;
      for (size_t number = reader.joinedAt; number < appended_.size(); ++number) {
        if (appended_[number].origin != reader.origin) ++owed;
      }
      FUZZ_CHECK(reader.taken + reader.missed == owed,
                 "relay of " + reader.origin + " owed " + std::to_string(owed) + ", took " +
                     std::to_string(reader.taken) + ", missed " + std::to_string(reader.missed));
    }
    bool anyoneLeft = false;
    for (const Reader& reader : readers_) anyoneLeft = anyoneLeft || !reader.left;
    if (!anyoneLeft) FUZZ_CHECK(list_.Pending() == 0, "entries wait with no relay to take them");
  }

 private:
  const RelayLimits limits_;
  RelayList list_;
  std::stop_source stop_;
  std::vector<Appended> appended_;
  std::vector<Reader> readers_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // Small bounds, so that shares fill within a short input; no stall time,
  // so that a write under way is stalled whenever a producer looks.
  RelayLimits limits{1 + data[0] % 4u, 16 + data[1] % 64u, std::chrono::milliseconds(0)};
  Walk walk(limits);
  for (size_t at = 2; at < size && at < 4096; ++at) {
    const uint8_t op = data[at] % 8, arg = data[at] / 8;
    Reader* reader = walk.Pick(arg);
    switch (op) {
      case 0:
      case 1:
        walk.Append(arg);
        break;
      case 2:
        walk.Join(arg);
        break;
      case 3:
      case 4:
        if (reader) walk.Take(*reader);
        break;
      case 5:
        if (reader) walk.Writing(*reader);
        break;
      case 6:
        if (reader) walk.Written(*reader);
        break;
      default:
        if (reader && arg % 4 == 0) walk.Leave(*reader);
        break;
    }
  }
  walk.Finish();
  return 0;
}
