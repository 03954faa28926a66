// A bare TCP peer on loopback for the sections that need many: it connects,
// writes and reads, and closes its socket when it goes.
#pragma once

#include <string>

namespace velto::bench {

class PeerSocket {
 public:
  // Connects to 127.0.0.1:port; Ok() says whether it did.
  explicit PeerSocket(int port);
  ~PeerSocket();
  PeerSocket(const PeerSocket&) = delete;
  PeerSocket& operator=(const PeerSocket&) = delete;

  bool Ok() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  bool Write(const std::string& text);
  // Appends what the socket holds now to Received(), without waiting; false
  // once the peer has closed it.
  bool ReadAvailable();
  std::string& Received() { return received_; }

 private:
  int fd_ = -1;
  std::string received_;
};

}  // namespace velto::bench
