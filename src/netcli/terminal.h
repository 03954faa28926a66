// The chat terminal that the client and the host run alike on every peer: a
// reader, a display and an input task over one connection. The two forms
// differ only in the few sequences and limits a Form holds; what a mode adds
// (the client's end, the host's port count and relay) it hands in as hooks.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "netcli/peer.h"
#include "utils/error.h"

namespace velto::netcli {

// What sets the client form of the chat terminal apart from the host form.
struct Form {
  std::string_view afterErase;           // the colour written once the row above is erased
  std::string_view redrawEnd;            // the colour the local redraw ends with
  std::chrono::milliseconds inputPause;  // before each keyboard line
  size_t limit;                          // the longest message sent; 0 for no limit
  // The input loop runs on the caller's thread and returns when it reads no
  // more; in the other form it is a task that never returns.
  bool endsWithInput;
};

// The two forms: the client's (one per process, on the main thread) and
// the host's (one per accepted peer).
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
  // The reader, after each read that brought a message, once the message is
  // queued for the display. May be left empty.
  std::function<void(const std::string& text)> received;
  // The input, with each typed message's payload as the encryption has it
  // travel.
  std::function<void(const std::string& payload)> send;
  // The reader, once the stream ended (the error "EOF", of the kind
  // end of stream) or a read failed; the reader ends after it.
  std::function<void(const utils::Error& err)> ended;
  // A task of the mode's own over this chat, started after the input and
  // before the reader (the host's relay to this peer). May be left empty.
  std::function<void()> alongside;
  // Any task of this chat, on its own thread, once an allocation failed in
  // it (utils::StartTask). Left empty, the process ends.
  std::function<void()> outOfMemory;
};

// Runs the chat of `peer` in `form`. In the client form the reader, the
// display and `alongside` start as tasks, then the input runs on this
// thread, and StartChat returns when it does. In the host form the display,
// the input, `alongside` and last the reader start as tasks, and StartChat
// returns at once: once the reader runs, its end is the chat's. The error of
// a task that could not start, the tasks after it left unstarted.
utils::Error StartChat(std::shared_ptr<Peer> peer, const Form& form, ChatSettings settings,
                       ChatHooks hooks);

}  // namespace velto::netcli
