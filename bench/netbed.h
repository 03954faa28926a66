// A /24 of network namespaces for the benchmarked scan, so that none of its
// 254 pings and none of its dials leave namespaces the benchmark made.
//
// The scanning client's namespace holds lo and a bridge with 10.200.9.1/24,
// in that order, so that its second interface address is the /24. Each host
// is a namespace of its own on the bridge; the other addresses stay empty.
#pragma once

#include <string>
#include <vector>

namespace velto::bench {

class ScanBed {
 public:
  // Builds the client's namespace; see Ok().
  ScanBed();
  // Deletes every namespace of the bed.
  ~ScanBed();
  ScanBed(const ScanBed&) = delete;
  ScanBed& operator=(const ScanBed&) = delete;

  bool Ok() const { return problem_.empty(); }
  const std::string& Problem() const { return problem_; }

  // 10.200.9.<host>
  static std::string Address(int host);
  const std::string& Client() const { return client_; }
  // A namespace holding Address(host)/24 on the bridge; a silent host
  // ignores echo requests. One that answers is reachable when this returns.
  std::string AddHost(int host, bool silent);
  // Forgets what the client's namespace learnt of its neighbours, so that
  // every scan starts from the same state.
  void ForgetNeighbours();

 private:
  std::string newName();
  bool run(const std::vector<std::string>& argv, const std::string& netns = "");

  std::string problem_;
  std::string client_;
  std::vector<std::string> namespaces_;
};

}  // namespace velto::bench
