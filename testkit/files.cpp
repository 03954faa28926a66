#include "testkit/files.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "testkit/spawn.h"

namespace velto::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "velto-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

ToolResult RunTool(const std::vector<std::string>& argv) {
  TempDir dir;
  std::string out = (dir.Path() / "out").string(), err = (dir.Path() / "err").string();
  Launch launch;
  launch.argv = argv;
  launch.out = ::open(out.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  launch.err = ::open(err.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  Spawned spawned;
  if (launch.out >= 0 && launch.err >= 0) {
    spawned = Spawn(launch);
  } else {
    spawned.problem = std::string("cannot open the tool's output files: ") + std::strerror(errno);
  }
  for (int fd : {launch.out, launch.err}) {
    if (fd >= 0) ::close(fd);
  }
  ToolResult result;
  if (spawned.pid < 0) {
    result.err = spawned.problem;
    return result;
  }
  int raw = 0;
  while (::waitpid(spawned.pid, &raw, 0) < 0 && errno == EINTR) {
  }
  result.status = ExitCodeOf(raw);
  result.out = ReadFile(out);
  result.err = ReadFile(err);
  return result;
}

}  // namespace velto::testing
