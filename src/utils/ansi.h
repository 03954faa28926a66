// The terminal's control sequences by name, for the code and the tests alike,
// and the one switch that turns colour off (NO_COLOR present and not empty).
#pragma once

#include <cstdlib>
#include <string>
#include <string_view>

namespace velto::utils {

// Every control sequence begins with it.
inline constexpr std::string_view kControlIntroducer = "\x1b[";

// ---- Colours (SGR): left out entirely when colour is off ------------------

inline constexpr std::string_view kResetColour = "\x1b[0m";
inline constexpr std::string_view kRed = "\x1b[31m";     // error lines
inline constexpr std::string_view kYellow = "\x1b[33m";  // status lines
inline constexpr std::string_view kWhite = "\x1b[37m";   // the own redrawn line
// The colours of senders' names, in the order a name picks among them.
inline constexpr std::string_view kBrightGreen = "\x1b[92m";
inline constexpr std::string_view kBrightBlue = "\x1b[94m";
inline constexpr std::string_view kBrightMagenta = "\x1b[95m";
inline constexpr std::string_view kBrightCyan = "\x1b[96m";

// ---- Cursor movement and erasing: written with or without colour ----------

inline constexpr std::string_view kUpOne = "\x1b[1A";
inline constexpr std::string_view kDownTwo = "\x1b[2B";
inline constexpr std::string_view kFirstColumn = "\x1b[999D";
inline constexpr std::string_view kEraseLine = "\x1b[K";
inline constexpr std::string_view kPreviousLine = "\x1b[F";  // to the start of the line above
inline constexpr std::string_view kEraseToEnd = "\x1b[0K";
// The typing line's own: clear the whole screen with the cursor home, and
// bracketed paste on and off (the terminal then marks pasted text, so that
// no pasted byte is taken for a key).
inline constexpr std::string_view kClearScreen = "\x1b[H\x1b[2J";
inline constexpr std::string_view kPasteOn = "\x1b[?2004h";
inline constexpr std::string_view kPasteOff = "\x1b[?2004l";
// The two ends of a paste, as the terminal sends them.
inline constexpr std::string_view kPasteStarts = "\x1b[200~";
inline constexpr std::string_view kPasteEnds = "\x1b[201~";
// Moves of the cursor by `count` cells: up, down (never scrolling), right.
inline std::string CursorUp(int count) {
  return std::string(kControlIntroducer) + std::to_string(count) + "A";
}
inline std::string CursorDown(int count) {
  return std::string(kControlIntroducer) + std::to_string(count) + "B";
}
inline std::string CursorRight(int count) {
  return std::string(kControlIntroducer) + std::to_string(count) + "C";
}
// The client's screen set-up: scroll up one line, then ESC G.
inline constexpr std::string_view kScrollUp = "\x1b[S";
inline constexpr std::string_view kEscG = "\x1bG";

// Whether colour is off for this process. NO_COLOR is read once: velto never
// changes its own environment.
inline bool ColourOff() {
  static const bool off = [] {
    const char* value = std::getenv("NO_COLOR");
    return value != nullptr && *value != '\0';
  }();
  return off;
}

// `sgr` as it goes out: itself, or nothing when colour is off.
inline std::string_view Colour(std::string_view sgr) {
  return ColourOff() ? std::string_view() : sgr;
}

}  // namespace velto::utils
