// The tests' bed of network namespaces (testkit/netbed.h) on 10.200.7.0/27,
// and sockets opened inside its namespaces.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "harness.h"
#include "testkit/netbed.h"

namespace velto::testing {

using namespace std::chrono_literals;

class TestBed : public NetBed {
 public:
  TestBed();

  // 10.200.7.<host>
  static std::string Address(int host);
};

// Why a test that needs the bed is skipped, and what would include it.
std::string SkipReason(const NetBed& bed);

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
  if (!(bed).Ok()) GTEST_SKIP() << velto::testing::SkipReason(bed)
