// The client holds one connection for its whole life: no reconnection, and
// its end (the host's close, a read error, its own input) ends the process.
#include "netcli/client.h"

#include <cerrno>
#include <memory>
#include <optional>
#include <thread>

#include "crypt/rsa.h"
#include "netcli/handshake.h"
#include "netcli/info.h"
#include "netcli/peer.h"
#include "netcli/scan.h"
#include "netcli/terminal.h"
#include "utils/ansi.h"
#include "utils/log.h"

namespace velto::netcli {

namespace {

void clientReader(std::shared_ptr<Peer> peer) {
  while (true) {
    utils::Error err = ReadInto(*peer).err;
    if (!err) continue;
    if (err.IsEndOfStream()) {
      utils::Print("Connection closed by remote host", 0);
      utils::Exit(0);
    }
    utils::Fatal({"Error reading data:", err});
  }
}

void clientDisplay(utils::Input input, std::shared_ptr<Peer> peer) {
  Display(std::move(input), *peer, clientForm);
}

void clientInput(utils::Input input, const Peer& peer) {
  InputLoop(std::move(input), peer.encryption, clientForm,
            [&peer](const std::string& payload) { static_cast<void>(peer.conn.Write(payload)); });
}

void client(utils::Input input, std::shared_ptr<Peer> peer) {
  utils::Print("Started client routine", 3);
  utils::WriteOut(std::string(utils::kScrollUp) + std::string(utils::kEscG));
  // The reader and display share the peer; it lives while any of them runs.
  std::thread(clientReader, peer).detach();
  std::thread(clientDisplay, input, peer).detach();
  clientInput(std::move(input), *peer);
}

}  // namespace

void ClientSetup(utils::Input input) {
  utils::ResetPrefix(input.Time);
  Encryption encryption = Encryption::FromEnc(input.Enc);
  // A key takes longer than a dial, and far less than an operator takes to
  // answer the scan: it is made while they run, not after.
  std::optional<crypt::KeyRace> keys;
  if (encryption.GetMode() == Encryption::Mode::kAgreed) keys.emplace();
  Conn conn;
  utils::Error err;
  if (input.Ip == "scan") {
    auto [hosts, hostsErr] = GetHosts(Subnet());
    utils::Err(hostsErr, true);
    ScanChoice choice = ScanRange(hosts, input.Port[0]);
    input.Ip = choice.host;
    conn = choice.conn;
  } else {
    auto dialed = Dial(JoinHostPort(input.Ip, input.Port[0]));
    conn = dialed.value;
    err = dialed.err;
  }
  if (err) {
    if (err.IsErrno(ECONNREFUSED)) {
      utils::Err(utils::Error("connection refused by destination"), true);
    }
    utils::Err(err, true);
  }
  utils::Print("Connected to " + input.Ip + ":" + input.Port[0] + "\n", 0);
  if (encryption.GetMode() == Encryption::Mode::kAgreed) {
    auto handshake = initClient(input, conn, *keys);
    input = handshake.value;
    err = handshake.err;
    utils::Err(err, true);
    encryption = Encryption::Agreed(input.Enc);
  }
  utils::Print("Setup finished", 1);
  client(std::move(input), std::make_shared<Peer>(conn, encryption));
}

}  // namespace velto::netcli
