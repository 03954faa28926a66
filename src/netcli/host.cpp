// Every port is set up by a task of its own; HostSetup only waits for the
// ports to be over, and its state lives as long as the process.
#include "netcli/host.h"

#include <atomic>
#include <cerrno>
#include <latch>
#include <memory>
#include <thread>

#include "crypt/password.h"
#include "netcli/allow_list.h"
#include "netcli/handshake.h"
#include "netcli/peer.h"
#include "netcli/relay.h"
#include "netcli/terminal.h"
#include "utils/log.h"
#include "utils/text.h"

namespace velto::netcli {

namespace {

// What every port's tasks share; HostSetup makes it and never returns, so it
// lives until the process ends.
struct HostState {
  HostState(Encryption hostEncryption, AllowList allowed, std::ptrdiff_t ports)
      : encryption(std::move(hostEncryption)), allow(std::move(allowed)), wg(ports) {}

  // Decided before any port's task starts, only read afterwards.
  const Encryption encryption;
  const AllowList allow;
  // One count per port still being set up or served.
  std::latch wg;
  // What the peers and the host's keyboard send on to the other ports.
  RelayList message;
  // Some port ended on a read error: the host, once over, ends as a failure.
  std::atomic<bool> readFailed{false};
};

// A host with two or more ports joins its peers through the relay list.
bool relaying(const utils::Input& input) {
  return input.Port.size() >= 2;
}

// Accepts until a peer that `allow` lets in arrives. Any other is closed at
// once, before it is sent anything, and the port waits on for its one peer.
utils::Result<Conn> acceptAllowed(const Listener& listener, const AllowList& allow) {
  while (true) {
    auto accepted = listener.Accept();
    if (accepted.err || allow.Allows(HostOf(accepted.value.RemoteAddr()))) return accepted;
    utils::Print("Refused " + accepted.value.RemoteAddr() + ": not allowed", 0);
    accepted.value.Close();
  }
}

Conn listen(const utils::Input& input, const std::string& port, const AllowList& allow) {
  utils::ResetPrefix(input.Time);
  auto [listener, err] = Listen(port);
  if (err) {
    if (err.IsErrno(EACCES) || err.IsErrno(EPERM)) {
      utils::Fatal({"Permission denied.\nTry again with root or take a port above 1023"});
    }
    utils::Fatal({err});
  }
  utils::Print("Listening on port " + port, 1);
  auto [conn, acceptErr] = acceptAllowed(listener, allow);
  if (acceptErr) utils::Fatal({"Error accepting connection:", acceptErr});
  // The port serves its one peer: the listener goes now, so that a second
  // client is refused at its dial instead of left waiting unserved.
  listener = Listener();
  utils::Print("Connected to " + conn.RemoteAddr(), 0);
  return conn;
}

void hostReader(std::shared_ptr<Peer> peer, std::string port, utils::Input input,
                HostState& state) {
  while (true) {
    auto [text, err] = ReadInto(*peer);
    if (err) {
      // Whatever ended this port's stream, the other ports go on.
      if (err.IsEndOfStream()) {
        utils::Printf("Connection on port %v closed", {port});
      } else {
        utils::Println({"Error reading data:", err});
        state.readFailed.store(true);
      }
      state.wg.count_down();
      return;
    }
    if (relaying(input)) state.message.Append(utils::FilterPort(peer->conn.LocalAddr()), text);
  }
}

void hostDisplay(utils::Input input, std::shared_ptr<Peer> peer) {
  Display(std::move(input), *peer, hostForm);
}

void hostInput(utils::Input input, std::shared_ptr<Peer> peer, HostState& state) {
  bool relayed = relaying(input);
  InputLoop(std::move(input), peer->encryption, hostForm, [&](const std::string& payload) {
    if (relayed) {
      state.message.Append("0", payload);
    } else {
      static_cast<void>(peer->conn.Write(payload));
    }
  });
}

void host(utils::Input input, std::shared_ptr<Peer> peer, std::string port, HostState& state) {
  utils::Print("Started host routine", 3);
  utils::WriteOut("\n");
  bool relayed = relaying(input);
  // Joined before the reader starts, so this peer's relay takes every line
  // that arrives from now on.
  if (relayed) peer->relay = state.message.Join(utils::FilterPort(peer->conn.LocalAddr()));
  std::thread(hostReader, peer, port, input, std::ref(state)).detach();
  std::thread(hostDisplay, input, peer).detach();
  std::thread(hostInput, input, peer, std::ref(state)).detach();
  if (relayed) std::thread(hostRelay, std::ref(state.message), peer).detach();
}

void connSetup(utils::Input input, std::string port, HostState& state) {
  Conn conn = listen(input, port, state.allow);
  if (state.encryption.GetMode() == Encryption::Mode::kAgreed && InitConn(input, conn, state.wg)) {
    // Already reported, and the port is over: its peer sees the end of the
    // stream instead of waiting for a chat that never comes.
    conn.Close();
    return;
  }
  utils::Print("Setup finished\n", 1);
  std::thread(host, input, std::make_shared<Peer>(conn, state.encryption), port, std::ref(state))
      .detach();
}

}  // namespace

void HostSetup(utils::Input input) {
  // Judged before anything listens: a host must not serve peers that a list
  // it could not read was meant to keep out.
  AllowList allow;
  if (input.Allow) {
    auto parsed = AllowList::Parse(*input.Allow);
    if (parsed.err) utils::Err(parsed.err, true);
    allow = std::move(parsed.value);
  }
  Encryption encryption = Encryption::FromEnc(input.Enc);
  if (encryption.GetMode() == Encryption::Mode::kAgreed) {
    utils::Print("Generating password\n", 2);
    auto [password, err] = crypt::GenPasswd();
    utils::Err(err, true);
    input.Enc = password;
    encryption = Encryption::Agreed(password);
  }
  HostState state(encryption, allow, static_cast<std::ptrdiff_t>(input.Port.size()));
  for (const std::string& port : input.Port) {
    std::thread(connSetup, input, port, std::ref(state)).detach();
  }
  state.wg.wait();
  utils::Exit(state.readFailed.load() ? utils::ExitStatus::kFailure : utils::ExitStatus::kOk);
}

}  // namespace velto::netcli
