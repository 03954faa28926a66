// Nothing a peer sends during the handshake may end a host that serves
// others: the host side reports every failure as its port's own.
#include "netcli/handshake.h"

#include <string>
#include <utility>

#include "crypt/fingerprint.h"
#include "crypt/password.h"
#include "crypt/rsa.h"
#include "crypt/seal.h"
#include "netcli/limits.h"
#include "utils/log.h"
#include "utils/transcript.h"

namespace velto::netcli {

namespace {

// A failed handshake ends only its own peer, and says why.
utils::Error portFailed(utils::Error err) {
  utils::Transcribe(utils::Println({err}));
  return err;
}

}  // namespace

// The client learns the host's chat password through a one-off RSA key.
utils::Result<std::string> initClient(bool fingerprint, const Conn& conn, crypt::KeyRace& race) {
  utils::Print("Generating RSA Keys", 1);
  crypt::Key keys = race.Take();
  std::string publicKey = crypt::MarshalPublicKey(keys);
  if (fingerprint) utils::Print("Key fingerprint: " + crypt::Fingerprint(publicKey), 0);
  utils::Print("Sending Public Key", 2);
  // A broken connection shows at the next read.
  static_cast<void>(conn.Write(publicKey));
  utils::Print("Waiting for response", 2);
  auto [block, readErr] = conn.Read(kHandshakeRead);
  if (readErr) {
    utils::Transcribe(utils::Println({"Connection unexpectedly closed. Aborting Setup"}));
    return {{}, utils::Error("connection failed")};
  }
  std::string password = crypt::DecryptRSA(keys, block);
  utils::Print("Password received", 1);
  utils::Print("Seinding Password confirmation package", 2);
  static_cast<void>(conn.Write(crypt::EncryptAES(password, password)));
  utils::Print("Waiting for Control package", 2);
  auto [control, controlErr] = conn.Read(kHandshakeRead);
  utils::Err(controlErr, true);
  std::string verdict = crypt::DecryptAES(control, password);
  utils::Print("Received Control Package", 2);
  if (verdict == "wrong password") {
    utils::Transcribe(utils::Println({"Wrong password. Aborting connection"}));
    return {{}, utils::Error("wrong password")};
  }
  return {std::move(password), {}};
}

utils::Error InitConn(const std::string& password, bool fingerprint, const Conn& conn) {
  utils::Print("Waiting for RSA key from " + HostOf(conn.RemoteAddr()) + "\n", 1);
  auto [publicKey, readErr] = conn.Read(kKeyRead);
  if (readErr) {
    return portFailed(utils::Error("connection closed"));
  }
  auto [key, parseErr] = crypt::ParsePublicKey(publicKey);
  if (parseErr) {
    return portFailed(utils::Error("received data not RSA publickey"));
  }
  utils::Print("Publickey received from " + HostOf(conn.RemoteAddr()) + "\n", 1);
  if (fingerprint) {
    utils::Print(
        "Key fingerprint of " + HostOf(conn.RemoteAddr()) + ": " + crypt::Fingerprint(publicKey),
        0);
  }
  utils::Print("Sending Password", 2);
  // From here on, what the peer sent can fail only this port, never the host.
  auto [block, encryptErr] = crypt::TryEncryptRSA(key, password);
  if (encryptErr) {
    return portFailed(encryptErr);
  }
  static_cast<void>(conn.Write(block));
  utils::Print("Waiting for password confirmation", 2);
  auto [confirmation, confirmErr] = conn.Read(kHandshakeRead);
  if (confirmErr) {
    // Worded as the key's read is: "EOF" alone tells the operator little.
    return portFailed(confirmErr.IsEndOfStream() ? utils::Error("connection closed") : confirmErr);
  }
  // The read's outcome goes through Err like every step's, which shows as the
  // bare colour pair when it passed.
  utils::Err(confirmErr, false);
  utils::Print("Received password confirmation", 2);
  auto [opened, openErr] = crypt::OpenAES(confirmation, password, crypt::Report::kPassedSteps);
  if (openErr) {
    return portFailed(openErr);
  }
  if (crypt::SamePassword(opened, password)) {
    static_cast<void>(conn.Write(crypt::EncryptAES("success", password)));
    return {};
  }
  static_cast<void>(conn.Write(crypt::EncryptAES("wrong password", password)));
  return portFailed(utils::Error("wrong password"));
}

}  // namespace velto::netcli
