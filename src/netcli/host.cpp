// Every port is set up by a task of its own; HostSetup only waits for the
// ports to be over, and its state lives as long as the process.
#include "netcli/host.h"

#include <atomic>
#include <cerrno>
#include <latch>
#include <memory>

#include "crypt/password.h"
#include "netcli/allow_list.h"
#include "netcli/handshake.h"
#include "netcli/peer.h"
#include "netcli/relay.h"
#include "netcli/terminal.h"
#include "utils/log.h"
#include "utils/task.h"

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
  // Some port ended on a read error or a task that could not start: the
  // host, once over, ends as a failure.
  std::atomic<bool> portFailed{false};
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
  auto accepted = acceptAllowed(listener, allow);
  if (accepted.err) utils::Fatal({"Error accepting connection:", accepted.err});
  // The port serves its one peer: the listener goes now, so that a second
  // client is refused at its dial instead of left waiting unserved.
  listener = Listener();
  utils::Print("Connected to " + accepted.value.RemoteAddr(), 0);
  return std::move(accepted.value);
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
        state.portFailed.store(true);
      }
      state.wg.count_down();
      return;
    }
    // False when the relay found this peer gone: the next read says how.
    if (relaying(input)) static_cast<void>(state.message.Append(port, text));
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

// A task of a peer that cannot start ends that port alone: its peer sees
// the end of its stream, the host a line, and the port's count goes.
void endPort(const std::string& port, const Peer& peer, const utils::Error& err, HostState& state) {
  utils::Println({"Error on port " + port + ":", err});
  peer.conn.Close();
  if (peer.relay) state.message.Leave(*peer.relay);
  state.portFailed.store(true);
  state.wg.count_down();
}

void host(utils::Input input, std::shared_ptr<Peer> peer, std::string port, HostState& state) {
  utils::Print("Started host routine", 3);
  utils::WriteOut("\n");
  bool relayed = relaying(input);
  // Joined before the reader starts, so this peer's relay takes every line
  // that arrives from now on; the port, as listed, names it in every line.
  if (relayed) peer->relay = state.message.Join(port);
  // The reader starts last: once it runs, it alone ends the port.
  utils::Error err = utils::StartTask([input, peer] { hostDisplay(input, peer); });
  if (!err) err = utils::StartTask([input, peer, &state] { hostInput(input, peer, state); });
  if (!err && relayed) err = utils::StartTask([peer, &state] { hostRelay(state.message, peer); });
  if (!err) {
    err = utils::StartTask([peer, port, input, &state] { hostReader(peer, port, input, state); });
  }
  if (err) endPort(port, *peer, err, state);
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
  auto peer = std::make_shared<Peer>(std::move(conn), state.encryption);
  utils::Error err =
      utils::StartTask([input, peer, port, &state] { host(input, peer, port, state); });
  if (err) endPort(port, *peer, err, state);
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
    // Before any peer came, a host that cannot start its ports ends.
    utils::Error err = utils::StartTask([input, port, &state] { connSetup(input, port, state); });
    if (err) utils::Err(err, true);
  }
  state.wg.wait();
  utils::Exit(state.portFailed.load() ? utils::ExitStatus::kFailure : utils::ExitStatus::kOk);
}

}  // namespace velto::netcli
