// Support for soaking a host under hostile peers: peers that misbehave on
// purpose, a tap that passes an honest client's bytes on unchanged while it
// cuts the honest messages out of them, and the host's own figures.
//
// Honest messages use only the base64 alphabet (and, when plain, "> " and a
// final "\n"); hostile peers never send a byte of that alphabet. However the
// host mixes the two, every honest message stands out whole, or shows as a
// fragment when something cut it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "harness.h"

namespace velto::testing {

// ---- Honest messages on a shared wire ----------------------------------------

// The length of the sealed text of a message of `size` bytes.
size_t SealedSize(size_t size);

// Cuts the honest messages out of one direction of a connection, as the
// bytes come. Safe to feed from one thread while others look.
class MessageCutter {
 public:
  // Sealed: each message is a sealed text of exactly `size` characters with
  // no "=" fill. Plain: each is `size` bytes, a name, "> ", a body of letters
  // and digits, "\n". The first `skip` bytes (a handshake) are passed over.
  MessageCutter(bool sealed, size_t size, size_t skip = 0);

  void Feed(std::string_view bytes);

  // The messages so far, in the order they came.
  std::vector<std::string> Messages() const;
  size_t Count() const;
  // Honest characters that formed no whole message: a count, and the first
  // few for the report.
  size_t FragmentCount() const;
  std::vector<std::string> Fragments() const;
  // Every byte fed, handshake included.
  uint64_t Bytes() const;

 private:
  void sealedByte(char c);          // caller holds lock_
  void plainByte(char c);           // caller holds lock_
  void fragment(std::string text);  // caller holds lock_

  const bool sealed_;
  const size_t size_;
  mutable std::mutex lock_;  // guards everything below
  size_t skip_;
  uint64_t bytes_ = 0;
  std::string run_;          // sealed: the honest characters since the last other byte
  std::string line_;         // plain: the tail of the line since the last "\n"
  size_t honestInLine_ = 0;  // plain: letters and digits in that line
  std::vector<std::string> messages_;
  size_t fragmentCount_ = 0;
  std::vector<std::string> fragments_;
};

// Listens on 127.0.0.1:`listenPort` for one honest client, dials the host at
// `hostPort` for it, and passes every read on either side to the other as it
// came, at the pace the reader on the far side takes it. Each direction also
// goes through its cutter. Stops and closes everything on destruction.
class WireTap {
 public:
  WireTap(int listenPort, int hostPort, MessageCutter& toHost, MessageCutter& toClient);
  ~WireTap();
  WireTap(const WireTap&) = delete;
  WireTap& operator=(const WireTap&) = delete;

 private:
  void run(int hostPort);
  void pump(const RawConn& from, const RawConn& to, MessageCutter& cut);

  RawListener listener_;
  MessageCutter& toHost_;
  MessageCutter& toClient_;
  std::atomic<bool> stop_{false};
  RawConn client_;
  RawConn host_;
  std::thread runner_;
};

// ---- Hostile peers ------------------------------------------------------------------

enum class Attack {
  kCloseAtOnce,    // connects and closes, again and again
  kResetAtOnce,    // connects and resets, again and again
  kGarbageFirst,   // bytes that are no key (nor any honest line), then leaves
  kHugeLine,       // a 10 MB line without a newline, again after each
  kFloodNoRead,    // sends as fast as the host takes it and never reads
  kSilent,         // connects, then neither sends nor reads
  kNotBase64,      // a line that is not base64 every 50 ms; reads what comes
  kReconnectLoop,  // a key (or a line), closes, reconnects at once
};
const char* AttackName(Attack attack);
// Whether the attack plays a valid handshake first when the host asks for one.
bool AfterHandshake(Attack attack);

// `count` random bytes, none of them in the base64 alphabet; "\n" only when
// `newlines`.
std::string HostileBytes(size_t count, std::mt19937_64& random, bool newlines);

// Attacks 127.0.0.1:`port` from a thread of its own until Stop. A port takes
// one peer for good, so only the first connection is served; the later ones
// wait unaccepted. `handshake`: the host runs the password handshake.
class HostilePeer {
 public:
  HostilePeer(Attack attack, int port, bool handshake);
  // Stops, then closes every connection still held.
  ~HostilePeer();
  HostilePeer(const HostilePeer&) = delete;
  HostilePeer& operator=(const HostilePeer&) = delete;

  // Ends the attack. Connections stay open until destruction, so a host stuck
  // writing to a peer that never reads stays stuck.
  void Stop();

  Attack Kind() const { return attack_; }
  size_t Connections() const { return connections_; }
  size_t Handshakes() const { return handshakes_; }
  uint64_t BytesSent() const { return bytesSent_; }

 private:
  void run();
  RawConn connect(std::chrono::milliseconds timeout);
  // The first connection, with its handshake when there is one to play.
  RawConn engage();
  bool send(const RawConn& conn, std::string_view data);
  void drain(const RawConn& conn);
  void pause(std::chrono::milliseconds length);

  const Attack attack_;
  const int port_;
  const bool handshake_;
  std::mt19937_64 random_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> connections_{0};
  std::atomic<size_t> handshakes_{0};
  std::atomic<uint64_t> bytesSent_{0};
  std::vector<RawConn> held_;  // only the attack's thread touches it until joined
  std::thread runner_;
};

}  // namespace velto::testing
