// The chat terminal that the client and the host run alike on every peer: the
// reader's one read, the display loop and the input loop. The two forms
// differ only in the few sequences and limits a Form holds.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "netcli/peer.h"
#include "utils/error.h"
#include "utils/options.h"

namespace velto::netcli {

// What sets the client form of the chat terminal apart from the host form.
struct Form {
  std::string_view afterErase;           // the colour written once the row above is erased
  std::string_view redrawEnd;            // the colour the local redraw ends with
  std::chrono::milliseconds inputPause;  // before each keyboard line
  size_t limit;                          // the longest message sent; 0 for no limit
  bool endsWithInput;                    // the input loop returns when it reads no more
};

// The two forms: the client's (one per process, on the main thread) and
// the host's (one per accepted peer).
extern const Form clientForm;
extern const Form hostForm;

// One read of at most 16384 bytes from the peer; whatever it brought is
// queued as one message before the read's outcome is returned. It never
// waits for the display: a full queue lets its oldest entries go instead.
utils::Result<std::string> ReadInto(Peer& peer);

// Shows the peer's queued messages, one per TimeOut, above the typing line,
// and reports how many the queue let go in a log line of its own, on the
// tick after the loss: "Display behind, messages dropped: N". With nothing
// queued it sleeps until something comes and shows it on the next tick of
// its pause.
[[noreturn]] void Display(utils::Input input, Peer& peer, const Form& form);

// Reads keyboard lines, redraws each as the message Username + "> " + line,
// and hands its payload (as `encryption` has it travel) to `send`. A message
// over the limit (the form's, or the shorter one a sealed text must keep to
// fit the receiver's one read) is refused with a log line. In a form that
// ends with its input, returns at the end of standard input, once the last
// text is sent, and after a refusal; otherwise it never returns.
void InputLoop(utils::Input input, const Encryption& encryption, const Form& form,
               const std::function<void(const std::string& payload)>& send);

}  // namespace velto::netcli
