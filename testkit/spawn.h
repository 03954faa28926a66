// Starting a program for the tests and the benchmark: one fork and exec that
// every harness builds on, with the program's standard streams on the
// descriptors its caller chose, optionally in a network namespace, on given
// CPUs, or in a session of its own on a terminal.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace velto::testing {

struct Launch {
  // argv[0] is looked up on this process's PATH when it holds no "/".
  std::vector<std::string> argv;
  // "NAME=value" entries added to the environment, replacing equal names.
  std::vector<std::string> env;
  // What the program gets as its standard input, output and error: a
  // descriptor of the caller (left open for it), or -1 for /dev/null.
  int in = -1;
  int out = -1;
  int err = -1;
  // The network namespace (a name under /run/netns) to run in, if any.
  std::string netns;
  // The CPUs to pin the program to, if any.
  std::vector<int> cpus;
  // A session of its own, with `in` (a terminal) as its controlling terminal.
  bool ownSession = false;
  // Killed when the thread that started it ends, however it ends: the kernel
  // sends the signal when the forking thread exits, not only when the whole
  // process does, so a program started from a short-lived thread dies with
  // that thread.
  bool dieWithParent = false;
};

// The started program, or why it could not start ("cannot start ip: No such
// file or directory"). A program that cannot start leaves nothing to reap.
struct Spawned {
  pid_t pid = -1;
  std::string problem;
};
// The program starts with every signal at its default disposition and none
// blocked, whatever this process ignores or blocks.
Spawned Spawn(const Launch& launch);

// Waits up to `timeout` for `pid` to end and reaps it: its raw wait status,
// or nothing when it still runs (or is not this process's child).
std::optional<int> Reap(pid_t pid, std::chrono::milliseconds timeout);

// A raw wait status as one number: the exit status, or 128 + the signal's.
int ExitCodeOf(int raw);

}  // namespace velto::testing
