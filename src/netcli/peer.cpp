/*
 * Maps the Enc setting to a mode and password, which then decide how a chat line travels.
 */
#include "netcli/peer.h"

#include "crypt/seal.h"

namespace velto::netcli {

Encryption Encryption::FromEnc(const std::string& enc) {
  Encryption encryption;
  if (enc == "auto") {
    // The password stays empty here; Agreed builds a new value once it is known.
    encryption.mode_ = Mode::kAgreed;
  } else if (!enc.empty()) {
    encryption.mode_ = Mode::kPreset;
    encryption.password_ = enc;
  }
  return encryption;
}

Encryption Encryption::Agreed(std::string password) {
  Encryption encryption;
  encryption.mode_ = Mode::kAgreed;
  encryption.password_ = std::move(password);
  return encryption;
}

std::string Encryption::Wire(std::string_view message) const {
  // kAgreed counts as sealed even before its password is set, so lines need the value from Agreed.
  if (!Sealed()) return std::string(message);
  return crypt::EncryptAES(message, password_);
}

}  // namespace velto::netcli
