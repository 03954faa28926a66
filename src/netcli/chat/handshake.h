// The password handshake that "auto" runs on a fresh connection: the client
// sends a one-off RSA public key, the host answers with the chat password
// under it, the client confirms it sealed under itself, the host gives its
// verdict sealed. Each message is one write and is taken from one read.
#pragma once

#include <string>

#include "crypt/rsa.h"
#include "netcli/transport/socket.h"
#include "utils/error.h"

namespace velto::netcli {

// What the client's side of the handshake agreed on.
struct Agreement {
  std::string password;  // the chat password the host sent
  // What the host sent right behind its verdict, in the same read: the
  // chat's first message (a line typed at the host before this peer came),
  // or empty.
  std::string ahead;
};
// Client side: the agreement, or the error "connection failed" or "wrong
// password". The one-off key is taken from `race`, started by the caller as
// soon as it knew that the handshake would run; `fingerprint` shows the
// key's fingerprint.
utils::Result<Agreement> initClient(bool fingerprint, const Conn& conn, crypt::KeyRace& race);
// Host side, for the one peer a port accepted, with `password` the chat
// password: no error once the peer confirmed it. An error of the library's
// own (IsLibrary: it failed on a well-formed key, in the encryption or in
// opening the confirmation) is this host's failure; any other is the
// peer's, in the words its port ends with: "connection closed", "received
// data not RSA publickey", "wrong password", what the peer's key or
// confirmation failed with. The caller logs it and ends the port.
// `fingerprint` shows the peer key's fingerprint.
utils::Error InitConn(const std::string& password, bool fingerprint, const Conn& conn);

}  // namespace velto::netcli
