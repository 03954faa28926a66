// Shared support for the chat, handshake and relay tests: the exact screen
// sequences velto writes, a test-played side of the password handshake, a
// recording proxy between two velto processes, and small waits.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "harness.h"
#include "utils/ansi.h"

namespace velto::testing {

// ---- Screen bytes -----------------------------------------------------------

// Sequences joined at compile time, so that the constants below stay
// string_views spelled with the names velto itself writes.
template <const std::string_view&... kParts>
struct Joined {
  static constexpr auto kChars = [] {
    std::array<char, (kParts.size() + ...)> chars{};
    auto out = chars.begin();
    ((out = std::copy(kParts.begin(), kParts.end(), out)), ...);
    return chars;
  }();
  static constexpr std::string_view kValue{kChars.data(), kChars.size()};
};

// What a status line through Print, and an absent error through Err, leave on
// standard output: the colour sequences around a line that went to stderr.
inline constexpr std::string_view kPrintColours =
    Joined<utils::kYellow, utils::kResetColour>::kValue;
inline constexpr std::string_view kErrColours = Joined<utils::kRed, utils::kResetColour>::kValue;
// The client's screen set-up before the chat starts.
inline constexpr std::string_view kClientScreenSetup =
    Joined<utils::kScrollUp, utils::kEscG>::kValue;
// A "HH:MM:SS " logger prefix, for regular expressions.
inline constexpr std::string_view kTime = "[0-2][0-9]:[0-5][0-9]:[0-6][0-9] ";

// The colour velto gives a sender's name.
std::string ColourOf(std::string_view name);

// What sealing or opening one text leaves on stdout: each of its two steps
// passes its absent error through Err.
inline constexpr std::string_view kSealColours = Joined<kErrColours, kErrColours>::kValue;

// The display's output for a received text `opened` (as opened, before the
// display adds its "\n"); on a sealed connection the opening sits between
// the erase and the colour. `screenText` is what reaches the screen when it
// differs (control characters neutralised).
std::string ClientShown(std::string_view opened, bool sealed = false,
                        std::optional<std::string_view> screenText = std::nullopt);
std::string HostShown(std::string_view opened, bool sealed = false,
                      std::optional<std::string_view> screenText = std::nullopt);
// The part of either form that says a text was shown: its colour, the text
// with the display's newline, and the reset.
std::string ShownText(std::string_view opened);

// The rows above the cursor that a redraw erases: the echo and velto's blank
// row when nothing reached the screen since the last redraw, one row when
// only shown entries did, none after anything else.
enum class Erased { kNone = 0, kOne = 1, kEchoAndBlank = 2 };
// The local redraw of a typed message (name, "> ", line).
std::string ClientRedraw(std::string_view message, Erased erased = Erased::kEchoAndBlank);
std::string HostRedraw(std::string_view message, Erased erased = Erased::kEchoAndBlank);

// Whether `text` holds each of `parts`, one after the other.
bool HoldsInOrder(std::string_view text, const std::vector<std::string>& parts);

// `text` with regular-expression specials escaped.
std::string RegexQuote(std::string_view text);
bool Matches(const std::string& text, const std::string& pattern);

// ---- Waiting ------------------------------------------------------------------

// Polls until `needle` occurs at least `count` times in the process's stdout
// (or stderr); false on timeout.
bool WaitOutCount(const Process& process, std::string_view needle, size_t count,
                  std::chrono::milliseconds timeout = 20s);
bool WaitErrCount(const Process& process, std::string_view needle, size_t count,
                  std::chrono::milliseconds timeout = 20s);
// Polls until the process's stderr matches `pattern` (std::regex, search).
bool WaitErrMatch(const Process& process, const std::string& pattern,
                  std::chrono::milliseconds timeout = 20s);

// Relay tasks start a moment after their peer is accepted and pass on only
// what is said once they run: the host speaks until every peer has heard it,
// and what the extra lines leave behind is read away.
void SyncRelays(Process& host, const std::vector<const RawConn*>& peers);
// The same for a host whose keyboard `type` writes to (a terminal, say).
void SyncRelays(const std::function<void(std::string_view keys)>& type,
                const std::vector<const RawConn*>& peers);

// The local port of a raw connection.
int LocalPort(const RawConn& conn);

// A host process: "-l -p PORTS... -s SECONDS" plus `extra`.
std::vector<std::string> HostArgs(const std::vector<int>& ports, const std::string& slow,
                                  const std::vector<std::string>& extra);

// ---- The handshake, played by the test ---------------------------------------

struct Handshake {
  std::string block;     // message 2 as read
  std::string password;  // what the block carried
  std::string verdict;   // message 4, opened
};
// Plays an honest client over `conn`: sends a fresh public key, takes the
// password, confirms it. Nothing on a read that times out or ends.
std::optional<Handshake> ClientHandshake(const RawConn& conn,
                                         std::chrono::milliseconds timeout = 20s);

// Seals `text` under `password` as velto does; `Open` fails the test when the
// text cannot be opened.
std::string Seal(std::string_view text, std::string_view password);
std::string Open(std::string_view sealed, std::string_view password);
// Cuts a stream of sealed texts that each end in "=" into the texts.
std::vector<std::string> SplitSealed(std::string_view stream);
// Whether `text` is made only of base64 characters.
bool IsBase64(std::string_view text);

// ---- Plain or preset-password connections -----------------------------------

// A preset chat password of 32 bytes.
inline constexpr std::string_view kPassword = "0123456789abcdefghijABCDEFGHIJ+/";
static_assert(kPassword.size() == 32);

// The options that make a velto connection plain or sealed under kPassword.
std::vector<std::string> ModeArgs(bool sealed);
// A chat message as it travels, and back.
std::string Wire(std::string_view message, bool sealed);
std::string Unwire(std::string_view data, bool sealed);
// What Format leaves on stdout for the mode options: -d reports through Print.
std::string_view ModeColours(bool sealed);

// ---- A recording proxy --------------------------------------------------------

// Listens on `listenPort`, takes one peer, dials 127.0.0.1:`targetPort` and
// forwards each read on either side as one write to the other, recording the
// reads. Stops and closes everything on destruction.
class Proxy {
 public:
  Proxy(int listenPort, int targetPort);
  ~Proxy();
  Proxy(const Proxy&) = delete;
  Proxy& operator=(const Proxy&) = delete;

  // The reads of each direction so far.
  std::vector<std::string> ToHost() const;
  std::vector<std::string> ToClient() const;
  // Waits until a direction holds at least `count` reads.
  bool WaitToHost(size_t count, std::chrono::milliseconds timeout = 20s) const;
  bool WaitToClient(size_t count, std::chrono::milliseconds timeout = 20s) const;

 private:
  void run(int targetPort);
  bool waitFor(const std::vector<std::string>& record, size_t count,
               std::chrono::milliseconds timeout) const;

  RawListener listener_;
  std::atomic<bool> stop_{false};
  mutable std::mutex lock_;  // guards toHost_, toClient_
  std::vector<std::string> toHost_;
  std::vector<std::string> toClient_;
  RawConn client_;
  RawConn host_;
  std::thread runner_;
};

}  // namespace velto::testing
