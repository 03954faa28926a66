// The password handshake that "auto" runs on a fresh connection: the client
// sends a one-off RSA public key, the host answers with the chat password
// under it, the client confirms it sealed under itself, the host gives its
// verdict sealed. Each message is one write and is taken from one read.
#pragma once

#include <latch>
#include <string>

#include "crypt/rsa.h"
#include "netcli/socket.h"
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
// password: no error once the peer confirmed it. Before it returns an
// error ("connection closed", "received data not RSA publickey", "wrong
// password", or what the peer's confirmation failed with) it logs it and
// releases the port's count of `wg`. `fingerprint` shows the peer key's
// fingerprint.
utils::Error InitConn(const std::string& password, bool fingerprint, const Conn& conn,
                      std::latch& wg);

}  // namespace velto::netcli
