// The shared chat terminal. Screen sequences go out through the screen writes
// of utils/log.h, so each reaches the terminal before the logger's next line
// on stderr, and the redraw knows what stands above the cursor.
#include "netcli/terminal.h"

#include <cstdint>
#include <thread>

#include "crypt/seal.h"
#include "netcli/limits.h"
#include "netcli/line_reader.h"
#include "netcli/tick.h"
#include "utils/ansi.h"
#include "utils/escape.h"
#include "utils/log.h"
#include "utils/no_destructor.h"
#include "utils/text.h"

namespace velto::netcli {

namespace {

// Display tasks still pick colours while the process ends.
const utils::NoDestructor<std::vector<std::string>> colorList(std::vector<std::string>{
    std::string(utils::kBrightGreen), std::string(utils::kBrightBlue),
    std::string(utils::kBrightMagenta), std::string(utils::kBrightCyan)});

// Ends every shown entry, in both forms: the reset, back to the typing line,
// and down past the entry's own blank row, so that the next entry goes below
// this one wherever the cursor stood.
std::string closing() {
  return std::string(utils::Colour(utils::kResetColour)) + std::string(utils::kRestoreCursor) +
         std::string(utils::kDownOne);
}

// The display interval as whole milliseconds. A value too large (or not a
// number) to convert becomes a pause that is merely very long, never a
// conversion fault or a zero-length spin.
std::chrono::milliseconds displayPause(double timeOut) {
  constexpr double kLongest = 1e12;
  if (!(timeOut < kLongest)) timeOut = kLongest;
  return std::chrono::milliseconds(static_cast<int64_t>(timeOut));
}

// After the end of standard input the task has nothing more to do, while the
// reader and display of its connection go on.
[[noreturn]] void idle() {
  while (true) std::this_thread::sleep_for(std::chrono::hours(1));
}

void redraw(const std::string& message, const Form& form) {
  std::string screen(utils::Colour(utils::kWhite));
  screen += message;
  screen += "\n";
  screen += utils::kDownTwo;
  screen += utils::Colour(form.redrawEnd);
  utils::WriteRedraw(screen);
}

}  // namespace

const Form clientForm{utils::kBrightCyan, utils::kResetColour, std::chrono::milliseconds(100),
                      kClientLimit, true};
const Form hostForm{"", utils::kWhite, std::chrono::milliseconds(0), 0, false};

utils::Result<std::string> ReadInto(Peer& peer) {
  auto result = peer.conn.Read(kReadSize);
  if (!result.value.empty()) {
    // The buffer was made for the largest read; a queued entry keeps only its bytes.
    result.value.shrink_to_fit();
    peer.received.Push(result.value);
  }
  return result;
}

void Display(utils::Input input, Peer& peer, const Form& form) {
  ReceivedQueue& queue = peer.received;
  const std::chrono::milliseconds pause = displayPause(input.TimeOut);
  auto tick = std::chrono::steady_clock::now() + pause;
  while (true) {
    std::this_thread::sleep_until(tick);
    ReceivedQueue::Look look = queue.Take();
    // The queue let its oldest entries go while the display was behind; one
    // line of its own says how many, so the screen's silence is not mistaken
    // for the peer's.
    if (look.dropped != 0) utils::Printf("Display behind, messages dropped: %v", {look.dropped});
    if (!look.first) {
      // Nothing to show: sleep until something comes, then show it on the
      // next tick, as if the display had woken on every one.
      queue.WaitForWork();
      tick = NextTick(tick, pause, std::chrono::steady_clock::now());
      continue;
    }
    const std::string& first = *look.first;
    std::string head(utils::kSaveCursor);
    head += utils::kUpOne;
    head += utils::kFirstColumn;
    head += utils::kEraseLine;
    head += utils::Colour(form.afterErase);
    utils::WriteShownHead(head);
    utils::Result<std::string> opened{first, {}};
    // Like the sealing, the opening hands each step's outcome to Err; but a
    // text that cannot be opened is only reported: one peer's garbage must
    // not end a chat that others share.
    if (peer.encryption.Sealed()) {
      opened = crypt::OpenAES(first, peer.encryption.Password(), crypt::Report::kEveryStep);
    }
    if (opened.err) {
      utils::WriteShownTail(closing());
    } else {
      std::string shown = opened.value + "\n";
      std::string name = utils::FilterChar(shown, ">", true);
      std::string screen(utils::Colour(utils::GetRandomString(*colorList, name)));
      screen += utils::CaretEscape(shown);
      screen += utils::Colour(utils::kResetColour);
      screen += closing();
      utils::WriteShownTail(screen);
    }
    queue.Shown(first);
    // A whole pause after each shown entry, however long showing it took.
    tick = std::chrono::steady_clock::now() + pause;
  }
}

void InputLoop(utils::Input input, const Encryption& encryption, const Form& form,
               const std::function<void(const std::string& payload)>& send) {
  const std::string prefix = input.Username + "> ";
  size_t limit = form.limit;
  if (encryption.Sealed() && (limit == 0 || limit > kSealedLimit)) limit = kSealedLimit;
  LineReader keyboard(prefix.size() < kMessageBound ? kMessageBound - prefix.size() : 0);
  utils::ResetPrefix(input.Time);
  utils::ReadingStarts();
  while (true) {
    std::this_thread::sleep_for(form.inputPause);
    LineReader::Line line = keyboard.ReadLine();
    if (line.runOn) {
      utils::Println(
          {"Keyboard input stopped: no line end in " + std::to_string(kLongestRun >> 20) + " MiB"});
    }
    if (line.last && line.text.empty()) break;
    std::string message = prefix + line.text;
    redraw(message, form);
    if (line.cut || (limit != 0 && message.size() > limit)) {
      // A cut line is over every limit; without one, it is over the bound.
      size_t shown = limit != 0 ? limit : kMessageBound;
      utils::Println({"Message cant be over " + std::to_string(shown) + " characters long"});
      if (form.endsWithInput) return;
    } else {
      send(encryption.Wire(message));
    }
    if (line.last) break;
  }
  if (!form.endsWithInput) idle();
}

}  // namespace velto::netcli
