// A test bed of network namespaces for the subnet scan and the info mode, so
// that no ping and no dial ever leaves the namespaces a test made itself.
//
// The client's namespace holds lo and a bridge with 10.200.7.1/27, in that
// interface order, so that its second interface address is the /27. Every
// host is a namespace of its own, joined to the bridge by a veth pair. The
// namespaces see nothing of each other's network or of the machine's, so
// every bed may use the same range and the same ports.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "harness.h"

namespace velto::testing {

using namespace std::chrono_literals;

class TestBed {
 public:
  // Creates the client's namespace; see Ok().
  TestBed();
  // Deletes every namespace of the bed.
  ~TestBed();
  TestBed(const TestBed&) = delete;
  TestBed& operator=(const TestBed&) = delete;

  // Whether the bed could be built; Problem() tells why not.
  bool Ok() const { return problem_.empty(); }
  const std::string& Problem() const { return problem_; }

  // 10.200.7.<host>
  static std::string Address(int host);
  const std::string& Client() const { return client_; }
  // Adds a namespace holding Address(host)/27 on the bridge and returns its
  // name; a silent host ignores echo requests. A host that answers is
  // reachable from the client when this returns.
  std::string AddHost(int host, bool silent = false);
  // A namespace with nothing but its own loopback interface, up or down.
  std::string AddLone(bool loopbackUp);

  // `argv` run inside namespace `ns`.
  static std::vector<std::string> In(const std::string& ns, std::vector<std::string> argv);
  // Runs `argv` and waits for it; records a problem when it fails.
  bool Run(const std::vector<std::string>& argv);
  // Runs each in turn up to the first that fails.
  bool RunAll(const std::vector<std::vector<std::string>>& commands);

 private:
  std::string newName();

  std::string problem_;
  std::string client_;
  std::vector<std::string> namespaces_;
};

// A TCP listener inside a namespace, for playing a host that counts who dials it.
class NsListener {
 public:
  NsListener(const std::string& ns, int port);
  ~NsListener();
  NsListener(const NsListener&) = delete;
  NsListener& operator=(const NsListener&) = delete;

  explicit operator bool() const { return fd_ >= 0; }
  // The next connection, or an invalid RawConn when none came within `timeout`.
  RawConn Accept(std::chrono::milliseconds timeout = 10s) const;

 private:
  int fd_ = -1;
};

// Whether the process `pid` has a TCP connection established on local port
// `port`, seen from the process's own network namespace.
bool HasConnection(int pid, int port);
// Polls HasConnection until it gives `wanted` or `timeout` passes.
bool WaitConnection(int pid, int port, bool wanted, std::chrono::milliseconds timeout = 10s);
// Polls until the process `pid` listens on `port` in its own namespace.
bool WaitListeningIn(int pid, int port, std::chrono::milliseconds timeout = 10s);

}  // namespace velto::testing

// Ends the test as skipped, never passed, where namespaces cannot be made.
#define VELTO_REQUIRE_BED(bed) \
  if (!(bed).Ok()) GTEST_SKIP() << "cannot create network namespaces: " << (bed).Problem()
