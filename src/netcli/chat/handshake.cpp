// Nothing a peer sends during the handshake may end a host that serves
// others: the host side hands every failure back as its port's own.
#include "netcli/chat/handshake.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "crypt/fingerprint.h"
#include "crypt/password.h"
#include "crypt/rsa.h"
#include "crypt/seal.h"
#include "netcli/chat/peer.h"
#include "netcli/transport/limits.h"
#include "utils/log.h"
#include "utils/transcript.h"

namespace velto::netcli {

namespace {

// A verdict's sealed text (base64 of a 16-byte IV and the text) has a fixed
// length: the 7 bytes of "success" make 32 characters, the last of them
// padding, and "wrong password" 40. The host may send its first chat line at
// once behind "success", so a late read can hold both.
constexpr size_t kSealedSuccess = (16 + std::string_view("success").size() + 2) / 3 * 4;
static_assert(kSealedSuccess == 32);

// The verdict and what followed it in the same read. A sealed text that ends
// in padding ends there, so a read that runs on past the sealed "success"
// holds another message; any other read is the verdict alone.
std::pair<std::string_view, std::string_view> splitVerdict(std::string_view control) {
  if (control.size() > kSealedSuccess && control[kSealedSuccess - 1] == '=') {
    return {control.substr(0, kSealedSuccess), control.substr(kSealedSuccess)};
  }
  return {control, {}};
}

// The fingerprint of a key as it travels. Only the library can fail it, no
// peer: that ends the process, as any failure of the library here does.
std::string fingerprintOf(std::string_view der) {
  auto [shown, err] = crypt::Fingerprint(der);
  if (err) utils::Err(err, true);
  return shown;
}

}  // namespace

// The client learns the host's chat password through a one-off RSA key.
utils::Result<Agreement> initClient(bool fingerprint, const Conn& conn, crypt::KeyRace& race) {
  utils::Print("Generating RSA Keys", 1);
  auto [keys, keyPassed, keyErr] = race.Take();
  ShowSteps(keyPassed, keyErr, StepFailure::kFatal);
  auto [publicKey, marshalErr] = crypt::MarshalPublicKey(keys);
  if (marshalErr) utils::Err(marshalErr, true);
  if (fingerprint) {
    utils::Print("Key fingerprint: " + fingerprintOf(publicKey), 0);
  }
  utils::Print("Sending Public Key", 2);
  // A broken connection shows at the next read.
  static_cast<void>(conn.Write(publicKey));
  utils::Print("Waiting for response", 2);
  auto [block, readErr] = conn.Read(kHandshakeRead);
  if (readErr) {
    utils::Transcribe(utils::Println({"Connection unexpectedly closed. Aborting Setup"}));
    return {{}, utils::Error("connection failed")};
  }
  auto [password, decryptErr] = crypt::DecryptRSA(keys, block);
  if (decryptErr) utils::Err(decryptErr, true);
  utils::Print("Password received", 1);
  utils::Print("Seinding Password confirmation package", 2);
  static_cast<void>(conn.Write(Seal(password, password)));
  utils::Print("Waiting for Control package", 2);
  auto [control, controlErr] = conn.Read(kHandshakeRead);
  utils::Err(controlErr, true);
  auto [sealedVerdict, ahead] = splitVerdict(control);
  auto [verdict, verdictPassed, verdictErr] = crypt::DecryptAES(sealedVerdict, password);
  ShowSteps(verdictPassed, verdictErr, StepFailure::kFatal);
  utils::Print("Received Control Package", 2);
  if (verdict == "wrong password") {
    utils::Transcribe(utils::Println({"Wrong password. Aborting connection"}));
    return {{}, utils::Error("wrong password")};
  }
  return {{std::move(password), std::string(ahead)}, {}};
}

utils::Error InitConn(const std::string& password, bool fingerprint, const Conn& conn) {
  utils::Print("Waiting for RSA key from " + HostOf(conn.RemoteAddr()) + "\n", 1);
  auto [publicKey, readErr] = conn.Read(kKeyRead);
  if (readErr) return utils::Error("connection closed");
  auto [key, parseErr] = crypt::ParsePublicKey(publicKey);
  if (parseErr) {
    // What the library failed on may well be a key: no fault of the peer's.
    return parseErr.IsLibrary() ? parseErr : utils::Error("received data not RSA publickey");
  }
  utils::Print("Publickey received from " + HostOf(conn.RemoteAddr()) + "\n", 1);
  if (fingerprint) {
    utils::Print(
        "Key fingerprint of " + HostOf(conn.RemoteAddr()) + ": " + fingerprintOf(publicKey), 0);
  }
  utils::Print("Sending Password", 2);
  // From here on, what the peer sent can fail only this port, never the host.
  auto [block, encryptErr] = crypt::EncryptRSA(key, password);
  if (encryptErr) return encryptErr;
  static_cast<void>(conn.Write(block));
  utils::Print("Waiting for password confirmation", 2);
  auto [confirmation, confirmErr] = conn.Read(kHandshakeRead);
  if (confirmErr) {
    // Worded as the key's read is: "EOF" alone tells the operator little.
    return confirmErr.IsEndOfStream() ? utils::Error("connection closed") : confirmErr;
  }
  // The read's outcome goes through Err like every step's, which shows as the
  // bare colour pair when it passed.
  utils::Err(confirmErr, false);
  utils::Print("Received password confirmation", 2);
  // A confirmation that cannot be opened fails this port alone, told as the
  // port's own failure.
  auto [opened, passed, openErr] = crypt::DecryptAES(confirmation, password);
  ShowSteps(passed, openErr, StepFailure::kKept);
  if (openErr) return openErr;
  if (crypt::SamePassword(opened, password)) {
    static_cast<void>(conn.Write(Seal("success", password)));
    return {};
  }
  static_cast<void>(conn.Write(Seal("wrong password", password)));
  return utils::Error("wrong password");
}

}  // namespace velto::netcli
