// The shared chat terminal. Screen sequences go out through the screen writes
// of utils/log.h, so each reaches the terminal before the logger's next line
// on stderr, and the redraw knows what stands above the cursor.
#include "netcli/chat/terminal.h"

#include <atomic>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

#include "crypt/seal.h"
#include "netcli/chat/sealed_texts.h"
#include "netcli/chat/tick.h"
#include "netcli/transport/limits.h"
#include "netcli/transport/line_reader.h"
#include "utils/ansi.h"
#include "utils/chat_text.h"
#include "utils/escape.h"
#include "utils/log.h"
#include "utils/no_destructor.h"
#include "utils/screen.h"
#include "utils/task.h"
#include "utils/text.h"
#include "utils/transcript.h"

namespace velto::netcli {

namespace {

// What the tasks of one chat share; fixed before the first starts, but for
// the count of its tasks that still run.
struct Chat {
  Chat(std::shared_ptr<Peer> chatPeer, const Form& chatForm, ChatSettings chatSettings,
       ChatHooks chatHooks)
      : peer(std::move(chatPeer)),
        form(chatForm),
        settings(std::move(chatSettings)),
        hooks(std::move(chatHooks)) {}

  std::shared_ptr<Peer> peer;
  const Form& form;
  ChatSettings settings;
  ChatHooks hooks;
  // The reader, the display and `alongside` that still run, and StartChat
  // while it starts them.
  std::atomic<int> running{1};
};

// One of the counted ends; the last tells the mode.
void release(Chat& chat) {
  if (chat.running.fetch_sub(1) == 1 && chat.hooks.finished) chat.hooks.finished();
}

// Runs `task` as one of the chat's tasks that end with it. One that runs
// out of memory ends through the mode's answer instead, which ends its port.
utils::Error startCounted(const std::shared_ptr<Chat>& chat, std::function<void()> task) {
  chat->running.fetch_add(1);
  utils::Error err = utils::StartTask(
      [chat, task = std::move(task)] {
        task();
        release(*chat);
      },
      chat->hooks.outOfMemory);
  if (err) chat->running.fetch_sub(1);
  return err;
}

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

// One read of at most kReadSize bytes from the peer; what it brought is
// queued before the read's outcome is returned: as one message, or on a
// sealed chat as each sealed text it holds. It never waits for the display:
// a full queue lets its oldest entries go instead.
utils::Result<std::vector<std::string>> readInto(Peer& peer, const Encryption& encryption) {
  auto [read, err] = peer.conn.Read(kReadSize);
  std::vector<std::string> messages;
  if (!read.empty()) {
    if (encryption.Sealed()) {
      messages = SplitSealedTexts(read, encryption.Password());
    } else {
      // The buffer was made for the largest read; a queued entry keeps only its bytes.
      read.shrink_to_fit();
      messages.push_back(std::move(read));
    }
  }
  for (const std::string& message : messages) peer.received.Push(message);
  return {std::move(messages), std::move(err)};
}

// Takes what comes until the stream ends, handing each message on. What
// came before the end is all on the screen before the end is told.
void reader(const Chat& chat) {
  while (true) {
    auto [messages, err] = readInto(*chat.peer, chat.settings.encryption);
    if (err) {
      chat.peer->received.End();
      // An end never waits on the terminal: once the screen stopped taking
      // what velto draws, the end goes on and what is still queued with it.
      chat.peer->received.WaitAllShown(utils::ScreenBlocked);
      chat.hooks.ended(err);
      return;
    }
    if (!chat.hooks.received) continue;
    for (const std::string& message : messages) chat.hooks.received(message);
  }
}

// Shows the peer's queued messages, one per display interval, above the
// typing line, and reports how many the queue let go in a log line of its
// own, on the tick after the loss: "Display behind, messages dropped: N".
// With nothing queued it sleeps until something comes and shows it on the
// next tick of its pause. Once the connection ended it shows what is left
// without pausing, the queue's bounds bounding that, and stops.
void display(const Chat& chat) {
  ReceivedQueue& queue = chat.peer->received;
  const Form& form = chat.form;
  const Encryption& encryption = chat.settings.encryption;
  const std::chrono::milliseconds pause = displayPause(chat.settings.displayInterval);
  auto tick = std::chrono::steady_clock::now() + pause;
  bool toldGarbage = false;
  while (true) {
    queue.Rest(tick);
    ReceivedQueue::Turn turn = queue.Take();
    // The queue let its oldest entries go while the display was behind; one
    // line of its own says how many, so the screen's silence is not mistaken
    // for the peer's.
    if (turn.dropped != 0) utils::Printf("Display behind, messages dropped: %v", {turn.dropped});
    if (!turn.first && turn.ended) {
      queue.AllShown();
      return;
    }
    if (!turn.first) {
      // Nothing to show: sleep until something comes, then show it on the
      // next tick, as if the display had woken on every one.
      queue.WaitForWork();
      tick = NextTick(tick, pause, std::chrono::steady_clock::now());
      continue;
    }
    const std::string& first = *turn.first;
    utils::Result<std::string> opened{first, {}};
    // Like the sealing, the opening shows each step's outcome; but a text
    // that cannot be opened is only reported: one peer's garbage must not
    // end a chat that others share. It is shown before the entry is drawn,
    // so that its report never lands inside the entry.
    if (encryption.Sealed()) {
      auto [text, passed, err] = crypt::DecryptAES(first, encryption.Password());
      ShowSteps(passed, err, StepFailure::kReported);
      opened = {std::move(text), err};
    }
    // What cannot be opened was reported, and nothing is drawn for it.
    if (!opened.err) {
      if (encryption.Sealed() && !toldGarbage && !utils::LooksLikeChatText(opened.value)) {
        toldGarbage = true;
        utils::Print("Lines from " + HostOf(chat.peer->conn.RemoteAddr()) +
                         " do not open to chat text: do both sides use the same password?",
                     0);
      }
      std::string shown = opened.value + "\n";
      std::string name = utils::FilterChar(shown, ">", true);
      std::string colours(utils::Colour(form.entryColour));
      colours += utils::Colour(utils::GetRandomString(*colorList, name));
      utils::WriteEntry(colours, utils::CaretEscape(shown));
      utils::Transcribe(shown);
    }
    queue.Shown(first);
    // A whole pause after each shown entry, however long showing it took.
    tick = std::chrono::steady_clock::now() + pause;
  }
}

// Where the keyboard's lines come from, each kept to `bound` bytes: the
// typing line velto edits on a terminal, the line reader otherwise. The one
// place that reads them, whatever reads them.
std::function<LineReader::Line()> typedLines(size_t bound) {
  auto keyboard = std::make_shared<LineReader>(bound);
  return [keyboard, bound] {
    if (!utils::EditingLine()) return keyboard->ReadLine();
    utils::TypedLine typed = utils::ReadTypedLine(bound);
    return LineReader::Line{.text = std::move(typed.text), .last = typed.last, .cut = typed.cut};
  };
}

}  // namespace

const Form clientForm{.entryColour = utils::kBrightCyan,
                      .afterTyped = utils::kResetColour,
                      .inputPause = std::chrono::milliseconds(100),
                      .limit = kClientLimit,
                      .refusalEnds = true};
const Form hostForm{.entryColour = "",
                    .afterTyped = utils::kWhite,
                    .inputPause = std::chrono::milliseconds(0),
                    .limit = 0,
                    .refusalEnds = false};

utils::Error StartChat(std::shared_ptr<Peer> peer, const Form& form, ChatSettings settings,
                       ChatHooks hooks) {
  auto chat = std::make_shared<Chat>(std::move(peer), form, std::move(settings), std::move(hooks));
  const std::function<void()>& alongside = chat->hooks.alongside;
  // The reader starts last: once it runs, it alone ends the chat, so a task
  // that cannot start before it leaves the end to the caller.
  utils::Error err = startCounted(chat, [chat] { display(*chat); });
  if (!err && alongside) err = startCounted(chat, alongside);
  if (!err) err = startCounted(chat, [chat] { reader(*chat); });
  release(*chat);
  return err;
}

void RunKeyboard(const Form& form, const ChatSettings& settings,
                 const std::function<void(const std::string& payload)>& send) {
  const Encryption& encryption = settings.encryption;
  const std::string prefix = settings.name + "> ";
  size_t limit = form.limit;
  if (encryption.Sealed() && (limit == 0 || limit > kSealedLimit)) limit = kSealedLimit;
  std::function<LineReader::Line()> nextLine =
      typedLines(prefix.size() < kMessageBound ? kMessageBound - prefix.size() : 0);
  utils::ResetPrefix(settings.timestamps);
  utils::ReadingStarts();
  while (true) {
    std::this_thread::sleep_for(form.inputPause);
    LineReader::Line line = nextLine();
    if (line.runOn) {
      utils::Println(
          {"Keyboard input stopped: no line end in " + std::to_string(kLongestRun >> 20) + " MiB"});
    }
    if (line.last && line.text.empty()) return;
    std::string message = prefix + line.text;
    utils::WriteTyped(message, form.afterTyped);
    if (line.cut || (limit != 0 && message.size() > limit)) {
      // A cut line is over every limit; without one, it is over the bound.
      size_t shown = limit != 0 ? limit : kMessageBound;
      utils::Println({"Message cant be over " + std::to_string(shown) + " characters long"});
      if (form.refusalEnds) return;
    } else {
      send(encryption.Wire(message));
      utils::Transcribe(message);
    }
    if (line.last) return;
  }
}

}  // namespace velto::netcli
