// Every port is set up by a task of its own; HostSetup only waits for the
// ports to be over, and its state lives as long as the process.
#include "netcli/chat/host.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <latch>
#include <memory>
#include <optional>
#include <semaphore>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "crypt/password.h"
#include "netcli/chat/handshake.h"
#include "netcli/chat/peer.h"
#include "netcli/chat/refusal_log.h"
#include "netcli/chat/relay.h"
#include "netcli/chat/terminal.h"
#include "netcli/discovery/allow_list.h"
#include "utils/lock.h"
#include "utils/log.h"
#include "utils/no_destructor.h"
#include "utils/process_end.h"
#include "utils/task.h"
#include "utils/transcript.h"

namespace velto::netcli {

namespace {

// How long a host ended by its operator waits for its relays to write what
// is left; a peer that does not read holds the end up no longer.
constexpr std::chrono::seconds kLastWordsWait{2};

// What every port's tasks share; HostSetup makes it once, and it lives until
// the process ends.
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
    // A host kept open ends when its operator ends the typing (Ctrl-D), once
    // the relays wrote what was typed last; one whose input is no terminal
    // (a service) runs until it is signalled.
    if (state.keepOpen && ::isatty(STDIN_FILENO) == 1) {
      state.message.WaitWritten(std::chrono::steady_clock::now() + kLastWordsWait);
      utils::Exit(utils::ExitStatus::kOk);
    }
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
  listener.Close();
  utils::Transcribe(utils::Print("Connected to " + accepted.value.RemoteAddr(), 0));
  return std::move(accepted.value);
}

// One port's end, however it comes: its peer leaves, its handshake fails, or
// a task of its own cannot start or runs out of memory. The first to come
// ends the port; a later one finds it over, so its count goes once.
class PortEnd {
 public:
  PortEnd(std::string port, HostState& state)
      : port_(std::move(port)),
        outOfMemoryLine_(failLine(port_, utils::Error("out of memory"))),
        state_(state) {}

  // The port as listed, or as bound when 0 was listed.
  const std::string& Port() const { return port_; }
  // The port 0 was bound to: named so before any task of a peer reads it.
  void Bound(const std::string& port) {
    port_ = port;
    outOfMemoryLine_ = failLine(port_, utils::Error("out of memory"));
  }
  // The port has its peer: from now on a failed allocation ends the port
  // alone.
  void Accepted() { accepted_.store(true); }
  // What a failed task's end lets go of: the peer's connection, and its relay
  // once it joined.
  void Serving(std::shared_ptr<Peer> peer) EXCLUDES(lock_) {
    utils::MutexLock hold(lock_);
    peer_ = std::move(peer);
  }
  void Joined(size_t relay) EXCLUDES(lock_) {
    utils::MutexLock hold(lock_);
    relay_ = relay;
  }

  // Ends the port with `line` unless it is over; `failed` makes the host end
  // as a failure.
  void End(std::string_view line, bool failed) {
    end(failed, [&] {
      utils::LogMessage(line);
      utils::Transcribe(line);
    });
  }
  // A task of the port failed: "Error on port P: ...", and its peer sees the
  // end of its stream instead of a chat that no longer answers.
  void Fail(const utils::Error& err) EXCLUDES(lock_) { failWith(failLine(port_, err)); }
  // What the port's tasks do once an allocation failed in one of them: Fail
  // with "out of memory", its line made beforehand, as memory may not be
  // there for it now. Before its peer came the host could not start this
  // port, and ends, as when a listener cannot be made.
  void OutOfMemory() EXCLUDES(lock_) {
    if (!accepted_.load()) utils::ExitOutOfMemory();
    failWith(outOfMemoryLine_);
  }

 private:
  static std::string failLine(const std::string& port, const utils::Error& err) {
    return "Error on port " + port + ": " + err.Message();
  }

  // Nothing in it allocates: the connection is shut, the relay's cursors
  // were made when it joined.
  void failWith(std::string_view line) EXCLUDES(lock_) {
    end(true, [&] {
      utils::LogMessage(line);
      utils::Transcribe(line);
      utils::MutexLock hold(lock_);
      if (peer_) peer_->conn.Close();
      if (relay_) state_.message.Leave(*relay_);
    });
  }

  // Releases the port's count when it goes, even when the report before it
  // ran out of memory: no host may wait for ever on a port that is over.
  struct Release {
    std::latch& wg;
    ~Release() { wg.count_down(); }
  };

  // The report goes out before the count is released, as releasing the last
  // ends the process at once.
  template <typename Report>
  void end(bool failed, const Report& report) {
    if (over_.exchange(true)) return;
    if (failed) state_.portFailed.store(true);
    Release release{state_.wg};
    report();
  }

  std::string port_;
  std::string outOfMemoryLine_;
  HostState& state_;
  std::atomic<bool> accepted_{false};
  std::atomic<bool> over_{false};
  utils::Mutex lock_;
  std::shared_ptr<Peer> peer_ GUARDED_BY(lock_);
  std::optional<size_t> relay_ GUARDED_BY(lock_);
};

// Serves `peer` on the port `end` names. Without keepOpen it returns once
// the chat's tasks started; with it, once the peer has gone and every task
// of its chat has ended. Whether the port serves a next peer.
bool host(std::shared_ptr<Peer> peer, const std::shared_ptr<PortEnd>& end, HostState& state) {
  const std::string& port = end->Port();
  utils::Print("Started host routine", 3);
  utils::WriteOut("\n");
  ChatHooks hooks;
  std::optional<size_t> relay;
  std::stop_source stopRelay;
  if (state.relayed) {
    // Joined before the reader starts, so this peer's relay takes every line
    // that arrives from now on; the port, as listed, names it in every line.
    relay = state.message.Join(port);
    end->Joined(*relay);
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
  hooks.ended = [end, relay, stopRelay, &state](const utils::Error& err) mutable {
    const bool closed = err.IsEndOfStream();
    std::string line = closed ? "Connection on port " + end->Port() + " closed"
                              : "Error reading data: " + err.Message();
    if (!state.keepOpen) {
      end->End(line, !closed);
      return;
    }
    utils::LogMessage(line);
    utils::Transcribe(line);
    // The port's next peer takes its place in the relay; this one's share
    // goes now, not at the relay's next write.
    if (relay) {
      stopRelay.request_stop();
      state.message.Leave(*relay);
    }
  };
  hooks.outOfMemory = [end] { end->OutOfMemory(); };
  auto over = std::make_shared<std::binary_semaphore>(0);
  if (state.keepOpen) hooks.finished = [over] { over->release(); };
  // The keyboard first: what it reads goes out whether or not this chat's
  // tasks start, and once its reader runs, the port may end at any moment.
  utils::Error err = startKeyboard(state);
  if (!err) err = StartChat(peer, hostForm, state.settings, std::move(hooks));
  if (err) {
    end->Fail(err);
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

void connSetup(const std::shared_ptr<PortEnd>& end, HostState& state) {
  std::string port = end->Port();
  while (true) {
    Conn conn = listen(port, state);
    if (port != end->Port()) end->Bound(port);
    end->Accepted();
    if (state.settings.encryption.GetMode() == Encryption::Mode::kAgreed) {
      utils::Error err = InitConn(state.settings.encryption.Password(), state.fingerprint, conn);
      if (err) {
        // Its peer sees the end of the stream instead of waiting for a chat
        // that never comes.
        conn.Close();
        // The library failing on what the peer sent is this host's own
        // failure; anything else the peer's, told in the handshake's words.
        if (err.IsLibrary()) {
          end->Fail(err);
          return;
        }
        if (!state.keepOpen) {
          end->End(err.Message(), false);
          return;
        }
        utils::LogMessage(err.Message());
        utils::Transcribe(err.Message());
        continue;
      }
    }
    utils::Print("Setup finished\n", 1);
    auto peer = std::make_shared<Peer>(std::move(conn));
    end->Serving(peer);
    if (!host(std::move(peer), end, state)) return;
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
    auto [password, passed, err] = crypt::GenPasswd();
    ShowSteps(passed, err, StepFailure::kFatal);
    // The returned error, absent once the steps passed, is reported as well:
    // one more colour pair, as the host has always written.
    utils::Err(err, true);
    encryption = Encryption::Agreed(password);
  }
  // Never destroyed, not even when a failed allocation unwinds this
  // function while the ports' tasks still use it.
  static utils::NoDestructor<HostState> state(
      ChatSettings{input.Username, input.Time, input.TimeOut, std::move(encryption)},
      std::move(allow), input.Fingerprint, input.KeepOpen,
      static_cast<std::ptrdiff_t>(input.Port.size()));
  for (const std::string& port : input.Port) {
    auto end = std::make_shared<PortEnd>(port, *state);
    // Before any peer came, a host that cannot start its ports ends.
    utils::Error err =
        utils::StartTask([end] { connSetup(end, *state); }, [end] { end->OutOfMemory(); });
    if (err) utils::Err(err, true);
  }
  state->wg.wait();
  utils::Exit(state->portFailed.load() ? utils::ExitStatus::kFailure : utils::ExitStatus::kOk);
}

}  // namespace velto::netcli
