// The client holds one connection for its whole life: no reconnection, and
// its end (the host's close, a read error, its own input) ends the process.
#include "netcli/chat/client.h"

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "crypt/rsa.h"
#include "netcli/chat/handshake.h"
#include "netcli/chat/peer.h"
#include "netcli/chat/sealed_texts.h"
#include "netcli/chat/terminal.h"
#include "netcli/discovery/info.h"
#include "netcli/discovery/scan.h"
#include "netcli/transport/first_free.h"
#include "utils/ansi.h"
#include "utils/log.h"
#include "utils/options.h"
#include "utils/process_end.h"
#include "utils/screen.h"
#include "utils/transcript.h"

namespace velto::netcli {

namespace {

// A host named by its address is that address; a name may stand for
// several, each dialled in the order the resolver gave, up to the first
// that serves. After all failed, the last one's outcome is the result.
Dialed dialHost(const std::string& host, const std::vector<std::string>& ports) {
  std::vector<std::string> addresses{host};
  if (!utils::ValidIp(host)) {
    auto [found, err] = Lookup(host);
    // Err only for a present error: an absent one still colours the screen.
    if (err) utils::Err(err, true);
    addresses = std::move(found);
  }
  Dialed dialed;
  for (const std::string& address : addresses) {
    dialed = DialFirstFree(address, ports);
    if (!dialed.err) break;
  }
  return dialed;
}

void client(std::shared_ptr<Peer> peer, ChatSettings settings) {
  utils::Print("Started client routine", 3);
  utils::WriteSetUp(std::string(utils::kScrollUp) + std::string(utils::kEscG));
  ChatHooks hooks;
  // The client holds one connection: its end is the process's.
  hooks.ended = [](const utils::Error& err) {
    if (err.IsEndOfStream()) {
      utils::Transcribe(utils::Print("Connection closed by remote host", 0));
      utils::Exit(utils::ExitStatus::kOk);
    }
    utils::Transcribe(utils::Println({"Error reading data:", err}));
    utils::Exit(utils::ExitStatus::kFailure);
  };
  // Err only for a present error: an absent one still colours the screen.
  utils::Error err = StartChat(peer, clientForm, settings, std::move(hooks));
  if (err) utils::Err(err, true);
  // The keyboard runs on this thread; its return ends the client, once what
  // came before is on the screen.
  RunKeyboard(clientForm, settings, [&peer](const std::string& payload) {
    static_cast<void>(peer->conn.Write(payload));
  });
  peer->received.End();
  peer->received.WaitAllShown(utils::ScreenBlocked);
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
    ScanChoice choice = ScanRange(hosts, input.Port);
    input.Ip = choice.host;
    port = choice.port;
    conn = std::move(choice.conn);
  } else {
    auto dialed = dialHost(input.Ip, input.Port);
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
  utils::Transcribe(utils::Print("Connected to " + JoinHostPort(input.Ip, port) + "\n", 0));
  std::string ahead;
  if (encryption.GetMode() == Encryption::Mode::kAgreed) {
    auto handshake = initClient(input.Fingerprint, conn, *keys);
    utils::Err(handshake.err, true);
    encryption = Encryption::Agreed(std::move(handshake.value.password));
    ahead = std::move(handshake.value.ahead);
  }
  utils::Print("Setup finished", 1);
  auto peer = std::make_shared<Peer>(std::move(conn));
  // Read with the verdict, it is the chat's first message all the same (or
  // its first messages, read together).
  if (!ahead.empty()) {
    for (const std::string& text : SplitSealedTexts(ahead, encryption.Password())) {
      peer->received.Push(text);
    }
  }
  client(std::move(peer), {input.Username, input.Time, input.TimeOut, std::move(encryption)});
}

}  // namespace velto::netcli
