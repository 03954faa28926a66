// Runs a fuzz target once over each input file it is given, or over every
// file of each directory it is given, as libFuzzer would run it on a corpus:
// the ordinary test build thereby replays the seeds and every input that
// once found a fault, without clang or libFuzzer.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// Present in a sanitizer build: where its reports go.
extern "C" void __sanitizer_set_report_fd(void* fd) __attribute__((weak));

namespace {

int reportFd = STDERR_FILENO;

void report(const std::string& line) {
  std::string text = "velto fuzz replay: " + line + "\n";
  for (const char* at = text.data(); at < text.data() + text.size();) {
    ssize_t n = ::write(reportFd, at, static_cast<size_t>(text.data() + text.size() - at));
    if (n <= 0) return;
    at += n;
  }
}

// The files to run: a file as given, a directory's regular files by name
// (names starting with "." are bookkeeping, such as .gitkeep).
bool gather(const std::filesystem::path& path, std::vector<std::filesystem::path>& into) {
  std::error_code err;
  if (std::filesystem::is_regular_file(path, err)) {
    into.push_back(path);
    return true;
  }
  if (!std::filesystem::is_directory(path, err)) return false;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(path, err)) {
    if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  into.insert(into.end(), files.begin(), files.end());
  return !err;
}

}  // namespace

int main(int argc, char** argv) {
  LLVMFuzzerInitialize(&argc, &argv);
  std::vector<std::filesystem::path> inputs;
  for (int i = 1; i < argc; ++i) {
    if (!gather(argv[i], inputs)) {
      report(std::string("no such file or directory: ") + argv[i]);
      return 2;
    }
  }
  if (inputs.empty()) {
    report("no input to replay");
    return 2;
  }

  // The targets' code writes reports and colour sequences of its own; only
  // this program's lines and the sanitizers' reports are of interest.
  reportFd = ::dup(STDERR_FILENO);
  if (__sanitizer_set_report_fd != nullptr) {
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(reportFd)));
  }
  int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, STDOUT_FILENO);
  ::dup2(null, STDERR_FILENO);
  ::close(null);

  for (const std::filesystem::path& input : inputs) {
    std::ifstream file(input, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (!file.eof() && file.fail()) {
      report("cannot read " + input.string());
      return 2;
    }
    // A copy of exactly the input's size, so that a read past its end is
    // caught by a sanitizer as it would be under libFuzzer.
    auto copy = std::make_unique<uint8_t[]>(bytes.size());
    std::memcpy(copy.get(), bytes.data(), bytes.size());
    report("running " + input.string());
    LLVMFuzzerTestOneInput(copy.get(), bytes.size());
  }
  report("replayed " + std::to_string(inputs.size()) + " inputs");
  return 0;
}
