// Host mode: one listener and one peer per listed port, the host side of the
// password handshake, the host form of the chat, and the relay that joins the
// peers of several ports into one conversation.
#include <openssl/crypto.h>

#include <thread>

#include "crypt/crypt.h"
#include "netcli/netcli.h"
#include "netcli/relay.h"
#include "netcli/terminal.h"
#include "netcli/waitgroup.h"

namespace velto::netcli {

namespace {

// Set before any port's task starts, only read afterwards.
bool autoMode = false;
// One count per port still being set up or served. Never destroyed: tasks
// still run while the process ends.
WaitGroup& wg = *new WaitGroup;

// A host with two or more ports joins its peers through the relay list.
bool relaying(const utils::Input& input) {
  return input.Port.size() >= 2;
}

// Whether the opened confirmation is the password, in time that does not
// depend on where the two differ.
bool samePassword(const std::string& opened, const std::string& password) {
  return opened.size() == password.size() &&
         CRYPTO_memcmp(opened.data(), password.data(), password.size()) == 0;
}

// A failed handshake ends only its own port. The line goes out before the
// count is released, as releasing the last count ends the process at once.
utils::Error portFailed(utils::Error err) {
  utils::Println({err});
  wg.Done();
  return err;
}

Conn listen(const utils::Input& input, const std::string& port) {
  utils::ResetPrefix(input.Time);
  auto [listener, err] = Listen(port);
  if (err) {
    if (err.Message().find("permission denied") != std::string::npos) {
      utils::Fatal({"Permission denied.\nTry again with root or take a port above 1023"});
    }
    utils::Fatal({err});
  }
  utils::Print("Listening on port " + port, 1);
  // Never closed: a second client is left waiting rather than refused.
  auto* kept = new Listener(std::move(listener));
  auto [conn, acceptErr] = kept->Accept();
  if (acceptErr) utils::Fatal({"Error accepting connection:", acceptErr});
  utils::Print("Connected to " + conn.RemoteAddr(), 0);
  return conn;
}

void hostReader(Conn conn, ReceivedQueue& receivedHost, std::string port, utils::Input input,
                RelayList& message) {
  while (true) {
    auto [text, err] = ReadInto(conn, receivedHost);
    if (err) {
      // Whatever ended this port's stream, the other ports go on.
      if (err.Message() == "EOF") {
        utils::Printf("Connection on port %v closed", {port});
      } else {
        utils::Println({"Error reading data:", err});
      }
      wg.Done();
      return;
    }
    if (relaying(input)) message.Append(utils::FilterPort(conn.LocalAddr()), text);
  }
}

void hostDisplay(utils::Input input, ReceivedQueue& receivedHost) {
  Display(std::move(input), receivedHost, hostForm);
}

void hostInput(utils::Input input, RelayList& message, Conn conn) {
  bool relayed = relaying(input);
  InputLoop(std::move(input), hostForm, [&](const std::string& payload) {
    if (relayed) {
      message.Append("0", payload);
    } else {
      static_cast<void>(conn.Write(payload));
    }
  });
}

void hostRelay(RelayList& message, Conn conn, size_t relay) {
  while (true) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (const RelayList::Entry& entry : message.Take(relay)) {
      if (entry.origin != utils::FilterPort(conn.LocalAddr())) {
        static_cast<void>(conn.Write(entry.text));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
}

void host(utils::Input input, Conn conn, std::string port, RelayList& message) {
  utils::Print("Started host routine", 3);
  utils::WriteOut("\n");
  // Never destroyed: this peer's tasks still use it while the process ends.
  auto* receivedHost = new ReceivedQueue;
  bool relayed = relaying(input);
  // Joined before the reader starts, so this peer's relay takes every line
  // that arrives from now on.
  size_t relay = relayed ? message.Join() : 0;
  std::thread(hostReader, conn, std::ref(*receivedHost), port, input, std::ref(message)).detach();
  std::thread(hostDisplay, input, std::ref(*receivedHost)).detach();
  std::thread(hostInput, input, std::ref(message), conn).detach();
  if (relayed) std::thread(hostRelay, std::ref(message), conn, relay).detach();
}

void connSetup(utils::Input input, std::string port, RelayList& message) {
  Conn conn = listen(input, port);
  if (autoMode && InitConn(input, conn)) {
    // Already reported. The peer is left connected but unserved: nothing
    // closes a connection before the process ends.
    new Conn(conn);
    return;
  }
  utils::Print("Setup finished\n", 1);
  std::thread(host, input, conn, port, std::ref(message)).detach();
}

}  // namespace

utils::Error InitConn(utils::Input input, const Conn& conn) {
  utils::Print("Waiting for RSA key from " + utils::FilterIp(conn.RemoteAddr()) + "\n", 1);
  auto [publicKey, readErr] = conn.Read(4096);
  if (readErr) {
    return portFailed(utils::Error("connection closed"));
  }
  auto [key, parseErr] = crypt::ParsePublicKey(publicKey);
  if (parseErr) {
    return portFailed(utils::Error("received data not RSA publickey"));
  }
  utils::Print("Publickey received from " + utils::FilterIp(conn.RemoteAddr()) + "\n", 1);
  utils::Print("Sending Password", 2);
  // From here on, what the peer sent can fail only this port, never the host.
  auto [block, encryptErr] = crypt::TryEncryptRSA(key, input.Enc);
  if (encryptErr) {
    return portFailed(encryptErr);
  }
  static_cast<void>(conn.Write(block));
  utils::Print("Waiting for password confirmation", 2);
  auto [confirmation, confirmErr] = conn.Read(512);
  if (confirmErr) {
    return portFailed(confirmErr);
  }
  // The read's outcome goes through Err like every step's, which shows as the
  // bare colour pair when it passed.
  utils::Err(confirmErr, false);
  utils::Print("Received password confirmation", 2);
  auto [opened, openErr] = crypt::OpenAES(confirmation, input.Enc, crypt::Report::kPassedSteps);
  if (openErr) {
    return portFailed(openErr);
  }
  if (samePassword(opened, input.Enc)) {
    static_cast<void>(conn.Write(crypt::EncryptAES("success", input.Enc)));
    return {};
  }
  static_cast<void>(conn.Write(crypt::EncryptAES("wrong password", input.Enc)));
  return portFailed(utils::Error("wrong password"));
}

void HostSetup(utils::Input input) {
  // Never destroyed: the tasks of every port share it until the process ends.
  auto* message = new RelayList;
  if (input.Enc == "auto") {
    autoMode = true;
    utils::Print("Generating password\n", 2);
    auto [password, err] = crypt::GenPasswd();
    utils::Err(err, true);
    input.Enc = password;
  }
  for (const std::string& port : input.Port) {
    wg.Add(1);
    std::thread(connSetup, input, port, std::ref(*message)).detach();
  }
  wg.Wait();
  utils::Exit(0);
}

}  // namespace velto::netcli
