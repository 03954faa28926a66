// The password handshake that "auto" runs on a fresh connection: the client
// sends a one-off RSA public key, the host answers with the chat password
// under it, the client confirms it sealed under itself, the host gives its
// verdict sealed. Each message is one write and is taken from one read.
#pragma once

#include <string>

#include "crypt/rsa.h"
#include "netcli/socket.h"
#include "utils/error.h"

namespace velto::netcli {

// Client side: the chat password the host sent, or the error "connection
// failed" or "wrong password". The one-off key is taken from `race`, started
// by the caller as soon as it knew that the handshake would run;
// `fingerprint` shows the key's fingerprint.
utils::Result<std::string> initClient(bool fingerprint, const Conn& conn, crypt::KeyRace& race);
// Host side, for the one peer a port accepted, with `password` the chat
// password: no error once the peer confirmed it. Before it returns an
// error ("connection closed", "received data not RSA publickey", "wrong
// password", or what the peer's confirmation failed with) it logs it; what
// becomes of the port is the caller's. `fingerprint` shows the peer key's
// fingerprint.
utils::Error InitConn(const std::string& password, bool fingerprint, const Conn& conn);

}  // namespace velto::netcli
