// Every port is set up by a task of its own; HostSetup only waits for the
// ports to be over, and its state lives as long as the process.
#include "netcli/host.h"

#include <atomic>
#include <cerrno>
#include <latch>
#include <memory>
#include <optional>
#include <utility>

#include "crypt/password.h"
#include "netcli/allow_list.h"
#include "netcli/handshake.h"
#include "netcli/peer.h"
#include "netcli/refusal_log.h"
#include "netcli/relay.h"
#include "netcli/terminal.h"
#include "utils/log.h"
#include "utils/task.h"

namespace velto::netcli {

namespace {

// What every port's tasks share; HostSetup makes it and never returns, so it
// lives until the process ends.
struct HostState {
  HostState(ChatSettings chatSettings, AllowList allowed, bool showFingerprints,
            std::ptrdiff_t ports)
      : settings(std::move(chatSettings)),
        allow(std::move(allowed)),
        fingerprint(showFingerprints),
        relayed(ports >= 2),
        wg(ports) {}

  // Decided before any port's task starts, only read afterwards.
  const ChatSettings settings;
  const AllowList allow;
  const bool fingerprint;
  // A host with two or more ports joins its peers through the relay list.
  const bool relayed;
  // One count per port still being set up or served.
  std::latch wg;
  // What the peers and the host's keyboard send on to the other ports.
  RelayList message;
  // The peers every port turned away, by address.
  RefusalLog refused;
  // Some port ended on a read error or a task that could not start: the
  // host, once over, ends as a failure.
  std::atomic<bool> portFailed{false};
};

// Accepts until a peer that `allow` lets in arrives. Any other is reset at
// once, before it is sent anything, so that its client fails instead of
// seeing an orderly end, and the port waits on for its one peer.
utils::Result<Conn> acceptAllowed(const Listener& listener, HostState& state) {
  while (true) {
    auto accepted = listener.Accept();
    std::string address = accepted.err ? "" : HostOf(accepted.value.RemoteAddr());
    if (accepted.err || state.allow.Allows(address)) return accepted;
    auto line = state.refused.Line(address, accepted.value.RemoteAddr(), RefusalLog::Clock::now());
    if (line) utils::Println({*line});
    accepted.value.Reset();
  }
}

// Names the port as it is bound, `port` included: asked for port 0, the
// host listens where the kernel put it, and says so at any verbosity.
Conn listen(std::string& port, HostState& state) {
  utils::ResetPrefix(state.settings.timestamps);
  auto [listener, err] = Listen(port);
  if (err) {
    if (err.IsErrno(EACCES) || err.IsErrno(EPERM)) {
      utils::Fatal({"Permission denied.\nTry again with root or take a port above 1023"});
    }
    utils::Fatal({err});
  }
  bool picked = port.find_first_not_of('0') == std::string::npos;
  port = listener.Port();
  utils::Print("Listening on port " + port, picked ? 0 : 1);
  auto accepted = acceptAllowed(listener, state);
  if (accepted.err) utils::Fatal({"Error accepting connection:", accepted.err});
  // The port serves its one peer: the listener goes now, so that a second
  // client is refused at its dial instead of left waiting unserved.
  listener = Listener();
  utils::Print("Connected to " + accepted.value.RemoteAddr(), 0);
  return std::move(accepted.value);
}

// A task of a peer that cannot start ends that port alone: its peer sees
// the end of its stream, the host a line, and the port's count goes.
void endPort(const std::string& port, const Peer& peer, std::optional<size_t> relay,
             const utils::Error& err, HostState& state) {
  utils::Println({"Error on port " + port + ":", err});
  peer.conn.Close();
  if (relay) state.message.Leave(*relay);
  state.portFailed.store(true);
  state.wg.count_down();
}

void host(std::shared_ptr<Peer> peer, std::string port, HostState& state) {
  utils::Print("Started host routine", 3);
  utils::WriteOut("\n");
  ChatHooks hooks;
  // Whatever ended this port's stream, the other ports go on.
  hooks.ended = [port, &state](const utils::Error& err) {
    if (err.IsEndOfStream()) {
      utils::Printf("Connection on port %v closed", {port});
    } else {
      utils::Println({"Error reading data:", err});
      state.portFailed.store(true);
    }
    state.wg.count_down();
  };
  std::optional<size_t> relay;
  if (state.relayed) {
    // Joined before the reader starts, so this peer's relay takes every line
    // that arrives from now on; the port, as listed, names it in every line.
    relay = state.message.Join(port);
    // False when the relay found this peer gone: the next read says how.
    hooks.received = [port, &state](const std::string& text) {
      static_cast<void>(state.message.Append(port, text));
    };
    hooks.send = [&state](const std::string& payload) { state.message.Append("0", payload); };
    hooks.alongside = [peer, relay = *relay, &state] {
      RelayLoop(state.message, relay, peer->conn, RelayPacing{});
    };
  } else {
    hooks.send = [peer](const std::string& payload) {
      static_cast<void>(peer->conn.Write(payload));
    };
  }
  utils::Error err = StartChat(peer, hostForm, state.settings, std::move(hooks));
  if (err) endPort(port, *peer, relay, err, state);
}

void connSetup(std::string port, HostState& state) {
  Conn conn = listen(port, state);
  if (state.settings.encryption.GetMode() == Encryption::Mode::kAgreed &&
      InitConn(state.settings.encryption.Password(), state.fingerprint, conn, state.wg)) {
    // Already reported, and the port is over: its peer sees the end of the
    // stream instead of waiting for a chat that never comes.
    conn.Close();
    return;
  }
  utils::Print("Setup finished\n", 1);
  auto peer = std::make_shared<Peer>(std::move(conn));
  utils::Error err = utils::StartTask([peer, port, &state] { host(peer, port, state); });
  if (err) endPort(port, *peer, std::nullopt, err, state);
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
    encryption = Encryption::Agreed(password);
  }
  HostState state({input.Username, input.Time, input.TimeOut, std::move(encryption)},
                  std::move(allow), input.Fingerprint,
                  static_cast<std::ptrdiff_t>(input.Port.size()));
  for (const std::string& port : input.Port) {
    // Before any peer came, a host that cannot start its ports ends.
    utils::Error err = utils::StartTask([port, &state] { connSetup(port, state); });
    if (err) utils::Err(err, true);
  }
  state.wg.wait();
  utils::Exit(state.portFailed.load() ? utils::ExitStatus::kFailure : utils::ExitStatus::kOk);
}

}  // namespace velto::netcli
