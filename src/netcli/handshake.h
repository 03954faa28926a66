// The password handshake that "auto" runs on a fresh connection: the client
// sends a one-off RSA public key, the host answers with the chat password
// under it, the client confirms it sealed under itself, the host gives its
// verdict sealed. Each message is one write and is taken from one read.
#pragma once

#include <latch>

#include "crypt/rsa.h"
#include "netcli/socket.h"
#include "utils/error.h"
#include "utils/options.h"

namespace velto::netcli {

// Client side: `input` with Enc replaced by the host's password, or the
// error "connection failed" (Enc unchanged) or "wrong password". The one-off
// key is taken from `race`, started by the caller as soon as it knew that
// the handshake would run.
utils::Result<utils::Input> initClient(utils::Input input, const Conn& conn, crypt::KeyRace& race);
// Host side, for the one peer a port accepted, with Enc holding the chat
// password: no error once the peer confirmed it. Before it returns an error
// ("connection closed", "received data not RSA publickey", "wrong password",
// or what the peer's confirmation failed with) it logs it and releases the
// port's count of `wg`.
utils::Error InitConn(utils::Input input, const Conn& conn, std::latch& wg);

}  // namespace velto::netcli
