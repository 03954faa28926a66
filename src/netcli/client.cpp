// Client mode: one connection to a host, dialled or found by the scan, the
// client side of the password handshake, and the client form of the chat.
#include <thread>

#include "crypt/crypt.h"
#include "netcli/netcli.h"
#include "netcli/terminal.h"

namespace velto::netcli {

namespace {

// The dial text for `ip` and `port`; an IPv6 address needs brackets to carry a port.
std::string joinHostPort(const std::string& ip, const std::string& port) {
  if (ip.find(':') != std::string::npos) return "[" + ip + "]:" + port;
  return ip + ":" + port;
}

// Learns the host's chat password through a one-off RSA key.
utils::Result<utils::Input> initClient(utils::Input input, const Conn& conn) {
  utils::Print("Generating RSA Keys", 1);
  crypt::Key keys = crypt::GenKeys();
  std::string publicKey = crypt::MarshalPublicKey(keys);
  utils::Print("Sending Public Key", 2);
  // A broken connection shows at the next read.
  static_cast<void>(conn.Write(publicKey));
  utils::Print("Waiting for response", 2);
  auto [block, readErr] = conn.Read(512);
  if (readErr) {
    utils::Println({"Connection unexpectedly closed. Aborting Setup"});
    return {input, utils::Error("connection failed")};
  }
  input.Enc = crypt::DecryptRSA(keys, block);
  utils::Print("Password received", 1);
  utils::Print("Seinding Password confirmation package", 2);
  static_cast<void>(conn.Write(crypt::EncryptAES(input.Enc, input.Enc)));
  utils::Print("Waiting for Control package", 2);
  auto [control, controlErr] = conn.Read(512);
  utils::Err(controlErr, true);
  std::string verdict = crypt::DecryptAES(control, input.Enc);
  utils::Print("Received Control Package", 2);
  if (verdict == "wrong password") {
    utils::Println({"Wrong password. Aborting connection"});
    return {input, utils::Error("wrong password")};
  }
  return {input, {}};
}

void clientReader(Conn conn, ReceivedQueue& received) {
  while (true) {
    utils::Error err = ReadInto(conn, received).err;
    if (!err) continue;
    if (err.Message() == "EOF") {
      utils::Print("Connection closed by remote host", 0);
      utils::Exit(0);
    }
    utils::Fatal({"Error reading data:", err});
  }
}

void clientDisplay(utils::Input input, ReceivedQueue& received) {
  Display(std::move(input), received, clientForm);
}

void clientInput(utils::Input input, const Conn& conn) {
  InputLoop(std::move(input), clientForm,
            [&conn](const std::string& payload) { static_cast<void>(conn.Write(payload)); });
}

void client(utils::Input input, const Conn& conn) {
  utils::Print("Started client routine", 3);
  utils::WriteOut("\x1b[S\x1bG");
  // Never destroyed: the reader and display still use it while the process ends.
  auto* received = new ReceivedQueue;
  std::thread(clientReader, conn, std::ref(*received)).detach();
  std::thread(clientDisplay, input, std::ref(*received)).detach();
  clientInput(std::move(input), conn);
}

}  // namespace

void ClientSetup(utils::Input input) {
  utils::ResetPrefix(input.Time);
  Conn conn;
  utils::Error err;
  if (input.Ip == "scan") {
    auto [hosts, hostsErr] = GetHosts(Subnet());
    utils::Err(hostsErr, true);
    ScanChoice choice = ScanRange(hosts, input.Port[0]);
    input.Ip = choice.host;
    conn = choice.conn;
  } else {
    auto dialed = Dial(joinHostPort(input.Ip, input.Port[0]));
    conn = dialed.value;
    err = dialed.err;
  }
  if (err) {
    if (err.Message().find("connect: connection refused") != std::string::npos) {
      utils::Err(utils::Error("connection refused by destination"), true);
    }
    utils::Err(err, true);
  }
  utils::Print("Connected to " + input.Ip + ":" + input.Port[0] + "\n", 0);
  if (input.Enc == "auto") {
    auto handshake = initClient(input, conn);
    input = handshake.value;
    err = handshake.err;
    utils::Err(err, true);
  }
  utils::Print("Setup finished", 1);
  client(std::move(input), conn);
}

}  // namespace velto::netcli
