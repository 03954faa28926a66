// Helpers for the crypt tests: catching what a call writes to standard
// output, hex texts, and running the openssl command-line tool on files.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "harness.h"

namespace velto::testing {

// Everything `action` writes to file descriptor 1 (where the colour
// sequences of utils::Err go), caught in a temporary file.
inline std::string CaptureStdout(const std::function<void()>& action) {
  std::fflush(stdout);
  TempDir dir;
  std::string path = (dir.Path() / "stdout").string();
  int file = ::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  int saved = ::dup(STDOUT_FILENO);
  ::dup2(file, STDOUT_FILENO);
  action();
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(file);
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string Hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xf];
  }
  return text;
}

inline std::string Unhex(std::string_view hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return bytes;
}

inline void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct ToolResult {
  std::optional<int> status;
  std::string out;
  std::string err;
};

// Runs the openssl tool with `args` (no shell) and waits for its end.
inline ToolResult RunOpenssl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  Process tool(argv);
  tool.CloseStdin();
  ToolResult result;
  result.status = tool.Wait(30s);
  result.out = tool.Out();
  result.err = tool.Err();
  return result;
}

}  // namespace velto::testing
