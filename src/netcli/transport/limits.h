// The limits of the wire and of the keyboard, in one place: what one read of
// a peer takes, how long a message may be, plain or sealed, on either side,
// and how much of a keyboard line is kept.
#pragma once

#include <cstddef>

namespace velto::netcli {

// One read of a chat message; whatever it returns is one message.
inline constexpr size_t kReadSize = 16384;
// The handshake's reads: the peer's public key, and each message after it.
inline constexpr size_t kKeyRead = 4096;
inline constexpr size_t kHandshakeRead = 512;

// The longest message whose sealed text (base64 of a 16-byte IV and the
// message) still fits the receiver's one read.
inline constexpr size_t kSealedLimit = kReadSize / 4 * 3 - 16;
// The longest message a client sends: what one read takes.
inline constexpr size_t kClientLimit = kReadSize;
// The longest message a host sends, and the most of one keyboard line either
// side keeps. Past it the input is no typed text (a file or a device without
// newlines), and holding more would only grow without bound.
inline constexpr size_t kMessageBound = 64 * 1024;
static_assert(kMessageBound > kReadSize);

// Standard input is read this much at a time.
inline constexpr size_t kKeyboardRead = 4096;
// So much of one line past kMessageBound without its line end is no line at
// all but a device or a file of another kind: reading on would take a core
// for nothing. A pasted or piped line, however long, stays far below it.
inline constexpr size_t kLongestRun = 64 << 20;

}  // namespace velto::netcli
