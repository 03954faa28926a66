// The chat terminal that the client and the host run alike: a reader and a
// display task on every peer's connection, and one keyboard per process. The
// two forms differ only in the few sequences and limits a Form holds; what a
// mode adds (the client's end, the host's port count and relay) it hands in
// as hooks, and where the keyboard's lines go it decides itself.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "netcli/chat/peer.h"
#include "utils/error.h"

namespace velto::netcli {

// What sets the client form of the chat terminal apart from the host form.
struct Form {
  std::string_view entryColour;          // a received entry's, once its row is cleared
  std::string_view afterTyped;           // left set after the own typed line
  std::chrono::milliseconds inputPause;  // before each keyboard line
  size_t limit;                          // the longest message sent; 0 for no limit
  // A refused message ends the keyboard (and the client with it); in the
  // other form the keyboard reads on.
  bool refusalEnds;
};

// The two forms: the client's and the host's.
extern const Form clientForm;
extern const Form hostForm;

// What one chat shows and sends under, taken from the command line.
struct ChatSettings {
  std::string name;            // put before every typed line, with "> "
  bool timestamps = false;     // status lines carry the time of day
  double displayInterval = 0;  // between two shown messages, in milliseconds
  Encryption encryption;       // how the chat's lines travel
};

// Where the chat meets the mode that runs it. Each hook is called from the
// task named, so what it touches it shares with the mode's other tasks.
struct ChatHooks {
  // The reader, with each message a read brought (on a sealed chat, each
  // sealed text of it), once all are queued for the display. May be left
  // empty.
  std::function<void(const std::string& text)> received;
  // The reader, once the stream ended (the error "EOF", of the kind
  // end of stream) or a read failed; the reader ends after it.
  std::function<void(const utils::Error& err)> ended;
  // A task of the mode's own over this chat, started after the display and
  // before the reader (the host's relay to this peer). May be left empty.
  std::function<void()> alongside;
  // Once the reader, the display (having shown what was left) and
  // `alongside` have all ended, from the last of them. May be left empty.
  std::function<void()> finished;
  // Any task of this chat, on its own thread, once an allocation failed in
  // it (utils::StartTask). Left empty, the process ends.
  std::function<void()> outOfMemory;
};

// Starts the chat of `peer` in `form`: the display, `alongside` and last the
// reader, as tasks, and returns; once the reader runs, its end is the
// chat's. The error of a task that could not start, the tasks after it left
// unstarted.
utils::Error StartChat(std::shared_ptr<Peer> peer, const Form& form, ChatSettings settings,
                       ChatHooks hooks);

// The keyboard, one per process whatever the number of peers: reads typed
// lines, redraws each as the message name + "> " + line, and hands its
// payload (as the encryption has it travel) to `send`, one line at a time
// in the order typed. A message over the limit (the form's, or the shorter
// one a sealed text must keep to fit the receiver's one read) is refused
// with a log line. Returns at the end of standard input, once the last text
// is sent, and, in a form whose refusal ends it, after a refusal.
void RunKeyboard(const Form& form, const ChatSettings& settings,
                 const std::function<void(const std::string& payload)>& send);

}  // namespace velto::netcli
