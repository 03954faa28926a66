// The client holds one connection for its whole life: no reconnection, and
// its end (the host's close, a read error, its own input) ends the process.
#include "netcli/client.h"

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

struct Dialed {
  Conn conn;
  std::string port;  // the one it took
  utils::Error err;
};

// Each port of a multi-port host takes one peer: the ports are dialled in
// order, and a refusal (a port whose peer came first) sends the dial on to
// the next. Any other failure ends the search, as the next port would fail
// alike; after every port refused, the last refusal is the outcome.
Dialed dialFirstFree(const std::string& ip, const std::vector<std::string>& ports) {
  Dialed dialed;
  for (const std::string& port : ports) {
    auto [conn, err] = Dial(JoinHostPort(ip, port));
    dialed = {std::move(conn), port, std::move(err)};
    if (!dialed.err.IsErrno(ECONNREFUSED)) break;
  }
  return dialed;
}

void client(std::shared_ptr<Peer> peer, ChatSettings settings) {
  utils::Print("Started client routine", 3);
  utils::WriteOut(std::string(utils::kScrollUp) + std::string(utils::kEscG));
  ChatHooks hooks;
  hooks.send = [peer](const std::string& payload) { static_cast<void>(peer->conn.Write(payload)); };
  // The client holds one connection: its end is the process's.
  hooks.ended = [](const utils::Error& err) {
    if (err.IsEndOfStream()) {
      utils::Print("Connection closed by remote host", 0);
      utils::Exit(utils::ExitStatus::kOk);
    }
    utils::Fatal({"Error reading data:", err});
  };
  // Err only for a present error: an absent one still colours the screen.
  utils::Error err = StartChat(std::move(peer), clientForm, std::move(settings), std::move(hooks));
  if (err) utils::Err(err, true);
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
  std::string port = input.Port[0];
  if (input.Ip == "scan") {
    auto [hosts, hostsErr] = GetHosts(Subnet());
    utils::Err(hostsErr, true);
    ScanChoice choice = ScanRange(hosts, port);
    input.Ip = choice.host;
    conn = std::move(choice.conn);
  } else {
    auto dialed = dialFirstFree(input.Ip, input.Port);
    conn = std::move(dialed.conn);
    port = dialed.port;
    err = dialed.err;
  }
  if (err) {
    if (err.IsErrno(ECONNREFUSED)) {
      utils::Err(utils::Error("connection refused by destination"), true);
    }
    utils::Err(err, true);
  }
  utils::Print("Connected to " + input.Ip + ":" + port + "\n", 0);
  std::string ahead;
  if (encryption.GetMode() == Encryption::Mode::kAgreed) {
    auto handshake = initClient(input.Fingerprint, conn, *keys);
    utils::Err(handshake.err, true);
    encryption = Encryption::Agreed(std::move(handshake.value.password));
    ahead = std::move(handshake.value.ahead);
  }
  utils::Print("Setup finished", 1);
  auto peer = std::make_shared<Peer>(std::move(conn));
  // Read with the verdict, it is the chat's first message all the same.
  if (!ahead.empty()) peer->received.Push(std::move(ahead));
  client(std::move(peer), {input.Username, input.Time, input.TimeOut, std::move(encryption)});
}

}  // namespace velto::netcli
