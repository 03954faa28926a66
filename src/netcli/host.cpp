// Every port is set up by a task of its own; HostSetup only waits for the
// ports to be over, and its state lives as long as the process.
#include "netcli/host.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <latch>
#include <memory>
#include <optional>
#include <semaphore>
#include <stop_token>
#include <utility>

#include "crypt/password.h"
#include "netcli/allow_list.h"
#include "netcli/handshake.h"
#include "netcli/peer.h"
#include "netcli/refusal_log.h"
#include "netcli/relay.h"
#include "netcli/terminal.h"
#include "utils/lock.h"
#include "utils/log.h"
#include "utils/task.h"
#include "utils/transcript.h"

namespace velto::netcli {

namespace {

// What every port's tasks share; HostSetup makes it and never returns, so it
// lives until the process ends.
struct HostState {
  HostState(ChatSettings chatSettings, AllowList allowed, bool showFingerprints, bool keepPortsOpen,
            std::ptrdiff_t ports)
      : settings(std::move(chatSettings)),
        allow(std::move(allowed)),
        fingerprint(showFingerprints),
        keepOpen(keepPortsOpen),
        relayed(ports >= 2),
        wg(ports) {}

  // Decided before any port's task starts, only read afterwards.
  const ChatSettings settings;
  const AllowList allow;
  const bool fingerprint;
  // A port whose peer has gone serves the next one (--keep-open).
  const bool keepOpen;
  // A host with two or more ports joins its peers through the relay list.
  const bool relayed;
  // One count per port still being set up or served; with keepOpen, per
  // port that can still serve.
  std::latch wg;
  // What the peers and the host's keyboard send on to the other ports.
  RelayList message;
  // The peers every port turned away, by address.
  RefusalLog refused;
  // Some port ended on a read error or a task that could not start: the
  // host, once over, ends as a failure.
  std::atomic<bool> portFailed{false};
  // The host has one keyboard, whatever its ports and peers: it starts with
  // the first peer's chat, so that what was typed before waits for it, and
  // then reads for the process, the peers coming and going.
  utils::Mutex keyboardLock;
  bool keyboardStarted GUARDED_BY(keyboardLock) = false;
  // With one port, the peer its lines go to.
  std::shared_ptr<Peer> served GUARDED_BY(keyboardLock);
};

// Sends a typed line on: to every peer through the relay list, or straight
// to the one port's peer. A peer gone loses it quietly, as any write to it.
void sendTyped(const std::string& payload, HostState& state) EXCLUDES(state.keyboardLock) {
  if (state.relayed) {
    state.message.Append(kHostOrigin, payload);
    return;
  }
  std::shared_ptr<Peer> peer;
  {
    utils::MutexLock hold(state.keyboardLock);
    peer = state.served;
  }
  if (peer) static_cast<void>(peer->conn.Write(payload));
}

// Starts the keyboard unless it runs already; a keyboard that could not
// start is tried again with the next peer.
utils::Error startKeyboard(HostState& state) EXCLUDES(state.keyboardLock) {
  utils::MutexLock hold(state.keyboardLock);
  if (state.keyboardStarted) return {};
  utils::Error err = utils::StartTask([&state] {
    RunKeyboard(hostForm, state.settings,
                [&state](const std::string& payload) { sendTyped(payload, state); });
    // A host kept open ends when its operator ends the typing (Ctrl-D); one
    // whose input is no terminal (a service) runs until it is signalled.
    if (state.keepOpen && ::isatty(STDIN_FILENO) == 1) utils::Exit(utils::ExitStatus::kOk);
  });
  state.keyboardStarted = !err;
  return err;
}

// Accepts until a peer that `allow` lets in arrives. Any other is reset at
// once, before it is sent anything, so that its client fails instead of
// seeing an orderly end, and the port waits on for its one peer.
utils::Result<Conn> acceptAllowed(const Listener& listener, HostState& state) {
  while (true) {
    auto accepted = listener.Accept();
    std::string address = accepted.err ? "" : HostOf(accepted.value.RemoteAddr());
    if (accepted.err || state.allow.Allows(address)) return accepted;
    auto line = state.refused.Line(address, accepted.value.RemoteAddr(), RefusalLog::Clock::now());
    if (line) utils::Transcribe(utils::Println({*line}));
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
  utils::Transcribe(utils::Print("Connected to " + accepted.value.RemoteAddr(), 0));
  return std::move(accepted.value);
}

// A task of a peer that cannot start ends that port alone: its peer sees
// the end of its stream, the host a line, and the port's count goes.
void endPort(const std::string& port, const Peer& peer, std::optional<size_t> relay,
             const utils::Error& err, HostState& state) {
  utils::Transcribe(utils::Println({"Error on port " + port + ":", err}));
  peer.conn.Close();
  if (relay) state.message.Leave(*relay);
  state.portFailed.store(true);
  state.wg.count_down();
}

// Serves `peer` on `port`. Without keepOpen it returns once the chat's tasks
// started; with it, once the peer has gone and every task of its chat has
// ended. Whether the port serves a next peer.
bool host(std::shared_ptr<Peer> peer, const std::string& port, HostState& state) {
  utils::Print("Started host routine", 3);
  utils::WriteOut("\n");
  ChatHooks hooks;
  std::optional<size_t> relay;
  std::stop_source stopRelay;
  if (state.relayed) {
    // Joined before the reader starts, so this peer's relay takes every line
    // that arrives from now on; the port, as listed, names it in every line.
    relay = state.message.Join(port);
    // False when the relay found this peer gone: the next read says how.
    hooks.received = [port, &state](const std::string& text) {
      static_cast<void>(state.message.Append(port, text));
    };
    hooks.alongside = [peer, relay = *relay, &state, stop = stopRelay.get_token()] {
      RelayLoop(state.message, relay, peer->conn, RelayPacing{}, stop);
    };
  } else {
    utils::MutexLock hold(state.keyboardLock);
    state.served = peer;
  }
  // Whatever ended this port's stream, the other ports go on. A peer that
  // leaves a port kept open is no failure of the host's.
  hooks.ended = [port, relay, stopRelay, &state](const utils::Error& err) mutable {
    if (err.IsEndOfStream()) {
      utils::Transcribe(utils::Printf("Connection on port %v closed", {port}));
    } else {
      utils::Transcribe(utils::Println({"Error reading data:", err}));
      if (!state.keepOpen) state.portFailed.store(true);
    }
    if (!state.keepOpen) {
      state.wg.count_down();
      return;
    }
    // The port's next peer takes its place in the relay; this one's share
    // goes now, not at the relay's next write.
    if (relay) {
      stopRelay.request_stop();
      state.message.Leave(*relay);
    }
  };
  auto over = std::make_shared<std::binary_semaphore>(0);
  if (state.keepOpen) hooks.finished = [over] { over->release(); };
  // The keyboard first: what it reads goes out whether or not this chat's
  // tasks start, and once its reader runs, the port may end at any moment.
  utils::Error err = startKeyboard(state);
  if (!err) err = StartChat(peer, hostForm, state.settings, std::move(hooks));
  if (err) {
    endPort(port, *peer, relay, err, state);
    return false;
  }
  if (!state.keepOpen) return false;
  over->acquire();
  {
    // Until the next peer comes, what is typed reaches nobody.
    utils::MutexLock hold(state.keyboardLock);
    if (state.served == peer) state.served.reset();
  }
  peer->conn.Close();
  return true;
}

void connSetup(std::string port, HostState& state) {
  while (true) {
    Conn conn = listen(port, state);
    if (state.settings.encryption.GetMode() == Encryption::Mode::kAgreed &&
        InitConn(state.settings.encryption.Password(), state.fingerprint, conn)) {
      // Already reported: its peer sees the end of the stream instead of
      // waiting for a chat that never comes.
      conn.Close();
      if (state.keepOpen) continue;
      state.wg.count_down();
      return;
    }
    utils::Print("Setup finished\n", 1);
    if (!host(std::make_shared<Peer>(std::move(conn)), port, state)) return;
  }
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
                  std::move(allow), input.Fingerprint, input.KeepOpen,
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
