// A bed of network namespaces, so that no ping and no dial of a subnet scan
// ever leaves namespaces the tests or the benchmark made themselves.
//
// The client's namespace holds lo and a bridge with the network's first
// address, in that interface order, so that its second interface address is
// the subnet. Every host is a namespace of its own, joined to the bridge by a
// veth pair. The namespaces see nothing of each other's network or of the
// machine's, so every bed may use the same range and the same ports.
//
// The bed starts no program itself: its owner hands it the way to run one.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace velto::testing {

// Runs `argv` to its end: empty when it succeeded, else what went wrong.
using CommandRunner = std::function<std::string(const std::vector<std::string>& argv)>;

// Where a bed's addresses and names come from.
struct BedNetwork {
  // Of every namespace's name, which goes on with the PID of its maker.
  const char* prefix;
  // The address without its last number, "10.200.7." say.
  const char* base;
  int prefixLength;
  // The bridge's: otherwise it takes the lowest of its ports', and a host
  // added later would leave stale neighbour entries.
  const char* bridgeHardwareAddress;

  std::string Address(int host) const { return base + std::to_string(host); }
};

class NetBed {
 public:
  // Builds the client's namespace; see Ok().
  NetBed(const BedNetwork& network, CommandRunner run);
  // Deletes every namespace of the bed.
  ~NetBed();
  NetBed(const NetBed&) = delete;
  NetBed& operator=(const NetBed&) = delete;

  // Whether the bed could be built; Problem() tells why not.
  bool Ok() const { return problem_.empty(); }
  const std::string& Problem() const { return problem_; }
  bool NeedsRoot() const { return needsRoot_; }

  const std::string& Client() const { return client_; }
  // Adds a namespace holding the network's address `host` on the bridge and
  // returns its name; a silent host ignores echo requests. A host that
  // answers is reachable from the client when this returns.
  std::string AddHost(int host, bool silent = false);
  // A namespace with nothing but its own loopback interface, up or down.
  std::string AddLone(bool loopbackUp);
  // Forgets what the client's namespace learnt of its neighbours, so that
  // every scan starts from the same state.
  void ForgetNeighbours();

  // `argv` run inside namespace `ns`.
  static std::vector<std::string> In(const std::string& ns, std::vector<std::string> argv);
  // Runs `argv` and waits for it; records a problem when it fails.
  bool Run(const std::vector<std::string>& argv);
  // Runs each in turn up to the first that fails.
  bool RunAll(const std::vector<std::vector<std::string>>& commands);

 private:
  std::string newName();
  void removeStale();

  BedNetwork network_;
  CommandRunner run_;
  bool needsRoot_ = false;
  std::string problem_;
  std::string client_;
  std::vector<std::string> namespaces_;
};

}  // namespace velto::testing
