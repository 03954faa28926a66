// Every port is set up by a task of its own; HostSetup only waits for the
// ports to be over, and its state lives as long as the process.
#include "netcli/host.h"

#include <atomic>
#include <cerrno>
#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "crypt/password.h"
#include "netcli/allow_list.h"
#include "netcli/handshake.h"
#include "netcli/peer.h"
#include "netcli/relay.h"
#include "netcli/terminal.h"
#include "utils/lock.h"
#include "utils/log.h"
#include "utils/no_destructor.h"
#include "utils/task.h"

namespace velto::netcli {

namespace {

// What every port's tasks share; HostSetup makes it once, and it lives until
// the process ends.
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
  // Some port ended on a read error or a task that could not start: the
  // host, once over, ends as a failure.
  std::atomic<bool> portFailed{false};
};

// Accepts until a peer that `allow` lets in arrives. Any other is closed at
// once, before it is sent anything, and the port waits on for its one peer.
utils::Result<Conn> acceptAllowed(const Listener& listener, const AllowList& allow) {
  while (true) {
    auto accepted = listener.Accept();
    if (accepted.err || allow.Allows(HostOf(accepted.value.RemoteAddr()))) return accepted;
    utils::Println({"Refused " + accepted.value.RemoteAddr() + ": not allowed"});
    accepted.value.Close();
  }
}

Conn listen(const std::string& port, const HostState& state) {
  utils::ResetPrefix(state.settings.timestamps);
  auto [listener, err] = Listen(port);
  if (err) {
    if (err.IsErrno(EACCES) || err.IsErrno(EPERM)) {
      utils::Fatal({"Permission denied.\nTry again with root or take a port above 1023"});
    }
    utils::Fatal({err});
  }
  utils::Print("Listening on port " + port, 1);
  auto accepted = acceptAllowed(listener, state.allow);
  if (accepted.err) utils::Fatal({"Error accepting connection:", accepted.err});
  // The port serves its one peer: the listener goes now, so that a second
  // client is refused at its dial instead of left waiting unserved.
  listener = Listener();
  utils::Print("Connected to " + accepted.value.RemoteAddr(), 0);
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

  // The port as listed.
  const std::string& Port() const { return port_; }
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
    end(failed, [&] { utils::LogMessage(line); });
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

  const std::string port_;
  const std::string outOfMemoryLine_;
  HostState& state_;
  std::atomic<bool> accepted_{false};
  std::atomic<bool> over_{false};
  utils::Mutex lock_;
  std::shared_ptr<Peer> peer_ GUARDED_BY(lock_);
  std::optional<size_t> relay_ GUARDED_BY(lock_);
};

void host(std::shared_ptr<Peer> peer, std::shared_ptr<PortEnd> end, HostState& state) {
  const std::string& port = end->Port();
  utils::Print("Started host routine", 3);
  utils::WriteOut("\n");
  ChatHooks hooks;
  // Whatever ended this port's stream, the other ports go on.
  hooks.ended = [end](const utils::Error& err) {
    if (err.IsEndOfStream()) {
      end->End("Connection on port " + end->Port() + " closed", false);
    } else {
      end->End("Error reading data: " + err.Message(), true);
    }
  };
  hooks.outOfMemory = [end] { end->OutOfMemory(); };
  if (state.relayed) {
    // Joined before the reader starts, so this peer's relay takes every line
    // that arrives from now on; the port, as listed, names it in every line.
    const size_t relay = state.message.Join(port);
    end->Joined(relay);
    // False when the relay found this peer gone: the next read says how.
    hooks.received = [port, &state](const std::string& text) {
      static_cast<void>(state.message.Append(port, text));
    };
    hooks.send = [&state](const std::string& payload) { state.message.Append("0", payload); };
    hooks.alongside = [peer, relay, &state] {
      RelayLoop(state.message, relay, peer->conn, RelayPacing{});
    };
  } else {
    hooks.send = [peer](const std::string& payload) {
      static_cast<void>(peer->conn.Write(payload));
    };
  }
  utils::Error err = StartChat(peer, hostForm, state.settings, std::move(hooks));
  if (err) end->Fail(err);
}

void connSetup(const std::shared_ptr<PortEnd>& end, HostState& state) {
  Conn conn = listen(end->Port(), state);
  end->Accepted();
  if (state.settings.encryption.GetMode() == Encryption::Mode::kAgreed) {
    utils::Error err = InitConn(state.settings.encryption.Password(), state.fingerprint, conn);
    if (err) {
      // Its peer sees the end of the stream instead of waiting for a chat
      // that never comes.
      conn.Close();
      // The library failing on what the peer sent is this host's own failure;
      // anything else the peer's, told in the handshake's words.
      if (err.IsLibrary()) {
        end->Fail(err);
      } else {
        end->End(err.Message(), false);
      }
      return;
    }
  }
  utils::Print("Setup finished\n", 1);
  auto peer = std::make_shared<Peer>(std::move(conn));
  end->Serving(peer);
  utils::Error err = utils::StartTask([peer, end, &state] { host(peer, end, state); },
                                      [end] { end->OutOfMemory(); });
  if (err) end->Fail(err);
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
  // Never destroyed, not even when a failed allocation unwinds this
  // function while the ports' tasks still use it.
  static utils::NoDestructor<HostState> state(
      ChatSettings{input.Username, input.Time, input.TimeOut, std::move(encryption)},
      std::move(allow), input.Fingerprint, static_cast<std::ptrdiff_t>(input.Port.size()));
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
