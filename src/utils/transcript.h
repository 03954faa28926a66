// The chat's plain transcript (--log FILE): what was shown and sent, and the
// lines that tell who came and went, each after its date and time, with no
// colour or cursor sequence, appended to a file of the user's.
#pragma once

#include <string>
#include <string_view>

#include "utils/error.h"

namespace velto::utils {

// Opens `path` for the rest of the run, appending, made with mode 0600 when
// it is new; the error reads "log PATH: open: <reason>". Called once, before
// any task that transcribes starts.
Error OpenTranscript(const std::string& path);
// Appends `text` (a shown entry, a sent message or a logged line), each of
// its lines as "YYYY-MM-DD HH:MM:SS " and the line with its control
// characters as the screen shows them, all in one write; its final newlines
// end its last line. Nothing without an open transcript. A write that fails
// is reported once, "Log PATH: write: <reason>; no longer logging", and the
// transcript ends there; the chat goes on.
void Transcribe(std::string_view text);

}  // namespace velto::utils
