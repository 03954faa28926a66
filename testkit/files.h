// Temporary folders, whole files, and external tools run to their end: what
// unit and black-box tests alike need from the file system.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto::testing {

// A fresh folder under /tmp, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

void WriteFile(const std::filesystem::path& path, std::string_view bytes);
std::string ReadFile(const std::filesystem::path& path);

struct ToolResult {
  std::optional<int> status;  // nothing when the tool could not be run
  std::string out;
  std::string err;  // or, when it could not be run, why ("cannot start ...")
};
// Runs `argv` (argv[0] looked up on the search path, no shell) with standard
// input from /dev/null and waits for its end.
ToolResult RunTool(const std::vector<std::string>& argv);

}  // namespace velto::testing
