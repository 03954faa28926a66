// The options record and argument parsing: one forward pass that turns the
// command line into an Input. An option's value is the next element, which
// is then examined as an option in its own right.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velto::utils {

struct Input {
  std::string Action;  // "connect", "listen", "info", "help" or "version"
  std::string Ip;      // the host to dial (an address or a name) as written, or "scan"
  std::vector<std::string> Port;
  std::string Username;
  bool Time = false;
  double TimeOut = 0;  // the display interval, in milliseconds
  std::string Enc;     // "auto", a 32-byte chat password, or empty for none
  // Show the fingerprint of each public key of a handshake (--fingerprint).
  bool Fingerprint = false;
  // The peers a host serves (--allow), as given; unchecked until the host
  // reads it. Absent: every peer.
  std::optional<std::string> Allow;
  // A host's ports listen again for the next peer once theirs has gone
  // (--keep-open); the host then ends only by a signal or the keyboard's end.
  bool KeepOpen = false;
  // The file the chat's transcript is appended to (--log), as given; unopened
  // until the mode starts. Absent: no transcript.
  std::optional<std::string> Log;
};

// Parses the whole argument list (the program's path first) into a record;
// sets `verbose`; ends the process on a short list or a faulty option.
Input Format(const std::vector<std::string>& args);
// Whether `text` is an IP address as written: dotted-decimal IPv4 without
// leading zeros, or IPv6 text without a zone. Anything else a host is given
// as is a name.
bool ValidIp(const std::string& text);
// Overwrites, in the process's own argument memory, the password that -e
// gave, so that it no longer shows in ps or /proc/<pid>/cmdline.
void HideSecretArgument(int argc, char** argv);

}  // namespace velto::utils
