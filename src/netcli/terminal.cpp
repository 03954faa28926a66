// The shared chat terminal. Screen sequences go out through the screen writes
// of utils/log.h, so each reaches the terminal before the logger's next line
// on stderr, and the redraw knows what stands above the cursor.
#include "netcli/terminal.h"

#include <cstdint>
#include <thread>
#include <utility>

#include "crypt/seal.h"
#include "netcli/limits.h"
#include "netcli/line_reader.h"
#include "netcli/tick.h"
#include "utils/ansi.h"
#include "utils/escape.h"
#include "utils/log.h"
#include "utils/no_destructor.h"
#include "utils/task.h"
#include "utils/text.h"

namespace velto::netcli {

namespace {

// What the tasks of one chat share; fixed before the first starts.
struct Chat {
  std::shared_ptr<Peer> peer;
  const Form& form;
  ChatSettings settings;
  ChatHooks hooks;
};

// Display tasks still pick colours while the process ends.
const utils::NoDestructor<std::vector<std::string>> colorList(std::vector<std::string>{
    std::string(utils::kBrightGreen), std::string(utils::kBrightBlue),
    std::string(utils::kBrightMagenta), std::string(utils::kBrightCyan)});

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

// One read of at most kReadSize bytes from the peer; whatever it brought is
// queued as one message before the read's outcome is returned. It never
// waits for the display: a full queue lets its oldest entries go instead.
utils::Result<std::string> readInto(Peer& peer) {
  auto result = peer.conn.Read(kReadSize);
  if (!result.value.empty()) {
    // The buffer was made for the largest read; a queued entry keeps only its bytes.
    result.value.shrink_to_fit();
    peer.received.Push(result.value);
  }
  return result;
}

// Takes what comes until the stream ends, handing each message on.
void reader(const Chat& chat) {
  while (true) {
    auto [text, err] = readInto(*chat.peer);
    if (err) {
      chat.hooks.ended(err);
      return;
    }
    if (chat.hooks.received) chat.hooks.received(text);
  }
}

// Shows the peer's queued messages, one per display interval, above the
// typing line, and reports how many the queue let go in a log line of its
// own, on the tick after the loss: "Display behind, messages dropped: N".
// With nothing queued it sleeps until something comes and shows it on the
// next tick of its pause.
[[noreturn]] void display(const Chat& chat) {
  ReceivedQueue& queue = chat.peer->received;
  const Form& form = chat.form;
  const Encryption& encryption = chat.settings.encryption;
  const std::chrono::milliseconds pause = displayPause(chat.settings.displayInterval);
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
    utils::Result<std::string> opened{first, {}};
    // Like the sealing, the opening hands each step's outcome to Err; but a
    // text that cannot be opened is only reported: one peer's garbage must
    // not end a chat that others share. It runs before the entry is drawn,
    // so that its report never lands inside the entry.
    if (encryption.Sealed()) {
      opened = crypt::OpenAES(first, encryption.Password(), crypt::Report::kEveryStep);
    }
    // What cannot be opened was reported, and nothing is drawn for it.
    if (!opened.err) {
      std::string shown = opened.value + "\n";
      std::string name = utils::FilterChar(shown, ">", true);
      // To the row above the typing line, erased; the entry's own newlines
      // then leave the cursor below it, however many rows the entry took.
      std::string entry(utils::kUpOne);
      entry += utils::kFirstColumn;
      entry += utils::kEraseLine;
      entry += utils::Colour(form.afterErase);
      entry += utils::Colour(utils::GetRandomString(*colorList, name));
      entry += utils::CaretEscape(shown);
      entry += utils::Colour(utils::kResetColour);
      utils::WriteShown(entry);
    }
    queue.Shown(first);
    // A whole pause after each shown entry, however long showing it took.
    tick = std::chrono::steady_clock::now() + pause;
  }
}

// Reads keyboard lines, redraws each as the message name + "> " + line, and
// hands its payload (as the encryption has it travel) to the send hook. A
// message over the limit (the form's, or the shorter one a sealed text must
// keep to fit the receiver's one read) is refused with a log line. In a form
// that ends with its input, returns at the end of standard input, once the
// last text is sent, and after a refusal; otherwise it never returns.
void input(const Chat& chat) {
  const Form& form = chat.form;
  const Encryption& encryption = chat.settings.encryption;
  const std::string prefix = chat.settings.name + "> ";
  size_t limit = form.limit;
  if (encryption.Sealed() && (limit == 0 || limit > kSealedLimit)) limit = kSealedLimit;
  LineReader keyboard(prefix.size() < kMessageBound ? kMessageBound - prefix.size() : 0);
  utils::ResetPrefix(chat.settings.timestamps);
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
      chat.hooks.send(encryption.Wire(message));
    }
    if (line.last) break;
  }
  if (!form.endsWithInput) idle();
}

}  // namespace

const Form clientForm{utils::kBrightCyan, utils::kResetColour, std::chrono::milliseconds(100),
                      kClientLimit, true};
const Form hostForm{"", utils::kWhite, std::chrono::milliseconds(0), 0, false};

utils::Error StartChat(std::shared_ptr<Peer> peer, const Form& form, ChatSettings settings,
                       ChatHooks hooks) {
  auto chat = std::make_shared<const Chat>(
      Chat{std::move(peer), form, std::move(settings), std::move(hooks)});
  const std::function<void()>& alongside = chat->hooks.alongside;
  const std::function<void()>& outOfMemory = chat->hooks.outOfMemory;
  if (form.endsWithInput) {
    utils::Error err = utils::StartTask([chat] { reader(*chat); }, outOfMemory);
    if (!err) err = utils::StartTask([chat] { display(*chat); }, outOfMemory);
    if (!err && alongside) err = utils::StartTask(alongside, outOfMemory);
    if (err) return err;
    input(*chat);
    return {};
  }
  // The reader starts last: once it runs, it alone ends the chat, so a task
  // that cannot start before it leaves the end to the caller.
  utils::Error err = utils::StartTask([chat] { display(*chat); }, outOfMemory);
  if (!err) err = utils::StartTask([chat] { input(*chat); }, outOfMemory);
  if (!err && alongside) err = utils::StartTask(alongside, outOfMemory);
  if (!err) err = utils::StartTask([chat] { reader(*chat); }, outOfMemory);
  return err;
}

}  // namespace velto::netcli
