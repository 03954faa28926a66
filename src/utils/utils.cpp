// Console reporting and text helpers. The logger writes each message with one
// write(2) on standard error so that lines of different tasks never mix.
#include "utils/utils.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

namespace velto::utils {

int verbose = 0;

namespace {

std::atomic<Prefix> prefixSetting{Prefix::kNone};

// Never destroyed: tasks may still log while the process ends.
std::mutex& logLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a failed write changes nothing
    text.remove_prefix(static_cast<size_t>(n));
  }
}

std::string timeOfDay() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d ", local.tm_hour, local.tm_min,
                local.tm_sec);
  return buffer;
}

std::string joinPrintln(std::initializer_list<Operand> operands) {
  std::string message;
  bool first = true;
  for (const Operand& operand : operands) {
    if (!first) message += ' ';
    message += operand.text;
    first = false;
  }
  message += '\n';
  return message;
}

}  // namespace

Error SystemError(std::string_view context, std::string_view call, int errnum) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not be in `buffer`.
  std::string description = strerror_r(errnum, buffer, sizeof buffer);
  if (!description.empty() && description[0] >= 'A' && description[0] <= 'Z') {
    description[0] = static_cast<char>(description[0] - 'A' + 'a');
  }
  std::string message(context);
  message += ": ";
  message += call;
  message += ": ";
  message += description;
  return Error(std::move(message));
}

void Exit(int status) {
  std::fflush(nullptr);
  ::_exit(status);
}

void SetPrefix(Prefix prefix) {
  prefixSetting.store(prefix);
}
Prefix GetPrefix() {
  return prefixSetting.load();
}

void ResetPrefix(bool time) {
  SetPrefix(Prefix::kNone);
  if (time) SetPrefix(Prefix::kTimeOfDay);
}

void LogMessage(std::string_view message) {
  std::string line;
  if (GetPrefix() == Prefix::kTimeOfDay) line = timeOfDay();
  line += message;
  if (line.empty() || line.back() != '\n') line += '\n';
  std::lock_guard<std::mutex> hold(logLock());
  writeAll(STDERR_FILENO, line);
}

void Println(std::initializer_list<Operand> operands) {
  LogMessage(joinPrintln(operands));
}

void PrintForm(std::initializer_list<Operand> operands) {
  std::string message;
  const Operand* previous = nullptr;
  for (const Operand& operand : operands) {
    if (previous != nullptr && !previous->isText && !operand.isText) message += ' ';
    message += operand.text;
    previous = &operand;
  }
  LogMessage(message);
}

void Printf(std::string_view format, std::initializer_list<Operand> operands) {
  std::string message;
  auto next = operands.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 'v') {
      ++i;
      if (next == operands.end()) {
        message += "%v";  // an operand short: keep the verb visible
      } else {
        message += (next++)->text;
      }
    } else {
      message += format[i];
    }
  }
  LogMessage(message);
}

void Fatal(std::initializer_list<Operand> operands) {
  LogMessage(joinPrintln(operands));
  Exit(1);
}

void WriteOut(std::string_view text) {
  writeAll(STDOUT_FILENO, text);
}

void Err(const Error& err, bool critical) {
  WriteOut("\x1b[31m");
  if (err) {
    Println({"Error:", err});
    if (critical) Exit(0);
  }
  WriteOut("\x1b[0m");
}

void Print(std::string_view v, int level) {
  WriteOut("\x1b[33m");
  SetPrefix(Prefix::kTimeOfDay);
  if (level <= verbose) PrintForm({"System: ", v});
  WriteOut("\x1b[0m");
}

// ---- Text helpers ---------------------------------------------------------

namespace {

constexpr char32_t kReplacement = 0xFFFD;

struct CodePoint {
  char32_t value;
  size_t size;  // bytes taken from the text
};

// Decodes the code point at the start of `text` (not empty). A byte that does
// not begin a well-formed sequence (overlong forms, surrogates and values past
// U+10FFFF included) decodes as U+FFFD and takes that one byte.
CodePoint decode(std::string_view text) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  size_t size;
  char32_t value;
  unsigned char low = 0x80, high = 0xBF;  // the range allowed for the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    size = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    size = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    size = 4;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {kReplacement, 1};
  }
  if (text.size() < size) return {kReplacement, 1};
  for (size_t i = 1; i < size; ++i) {
    unsigned char next = byte(i);
    if (i == 1 ? (next < low || next > high) : (next < 0x80 || next > 0xBF)) {
      return {kReplacement, 1};
    }
    value = (value << 6) | (next & 0x3F);
  }
  return {value, size};
}

void encode(char32_t value, std::string* out) {
  if (value < 0x80) {
    *out += static_cast<char>(value);
  } else if (value < 0x800) {
    *out += static_cast<char>(0xC0 | (value >> 6));
    *out += static_cast<char>(0x80 | (value & 0x3F));
  } else if (value < 0x10000) {
    *out += static_cast<char>(0xE0 | (value >> 12));
    *out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (value & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (value >> 18));
    *out += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (value & 0x3F));
  }
}

std::string encoded(char32_t value) {
  std::string out;
  encode(value, &out);
  return out;
}

// The letter's place in the alphabet after upper-casing (A = 1 ... Z = 26),
// 0 for everything else. Besides a-z only two code points have a simple
// upper-case mapping into A-Z: the dotless i and the long s. (The Kelvin sign
// is itself upper case; its mapping goes to lower-case k.)
int aton(char32_t letter) {
  if (letter >= 'a' && letter <= 'z') letter -= 'a' - 'A';
  if (letter == 0x0131) letter = 'I';
  if (letter == 0x017F) letter = 'S';
  if (letter >= 'A' && letter <= 'Z') return static_cast<int>(letter) - 64;
  return 0;
}

// SplitMix64: its output is fixed by its definition, so a name picks the same
// entry on every machine and with every standard library.
uint64_t splitMix64(uint64_t state) {
  uint64_t z = state + 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

}  // namespace

std::string FilterIp(std::string_view ip) {
  return FilterChar(ip, ":", true);
}

std::string FilterPort(std::string_view ip) {
  return FilterChar(ip, ":", false);
}

std::string FilterChar(std::string_view str, std::string_view ch, bool before) {
  std::string result;
  for (size_t at = 0; at < str.size();) {
    CodePoint point = decode(str.substr(at));
    at += point.size;
    // A `ch` that is empty, invalid or longer than one code point never
    // equals the encoding of a single code point.
    bool match = encoded(point.value) == ch;
    if (before) {
      if (match) break;
      encode(point.value, &result);
    } else if (match) {
      result += str.substr(at);
    }
  }
  return result;
}

std::vector<std::string> Remove(const std::vector<std::string>& list, std::string_view str) {
  std::vector<std::string> kept;
  for (const std::string& entry : list) {
    if (entry != str) kept.push_back(entry);
  }
  return kept;
}

std::string GetRandomString(const std::vector<std::string>& strings, std::string_view username) {
  if (strings.empty()) return "";
  uint64_t seed = 0;
  for (size_t at = 0; at < username.size();) {
    CodePoint point = decode(username.substr(at));
    at += point.size;
    seed += static_cast<uint64_t>(aton(point.value));
  }
  // The first output for the seed, reduced modulo the list's length: the
  // slight bias towards the first entries is of no matter for a colour.
  return strings[splitMix64(seed) % strings.size()];
}

bool InSlice(const std::vector<std::string>& s, std::string_view str) {
  for (const std::string& entry : s) {
    if (entry == str) return true;
  }
  return false;
}

std::string CaretEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    CodePoint point = decode(text.substr(at));
    unsigned char byte = static_cast<unsigned char>(text[at]);
    if ((point.value < 0x20 && point.value != '\n' && point.value != '\t') || point.value == 0x7F) {
      out += '^';
      out += point.value == 0x7F ? '?' : static_cast<char>(point.value + 64);
    } else if ((point.value >= 0x80 && point.value <= 0x9F) ||
               (point.size == 1 && byte >= 0x80 && byte <= 0x9F)) {
      // A C1 control, as a UTF-8 character or as a lone byte, which a terminal
      // in an 8-bit mode would take for the same control.
      unsigned char control = point.size == 1 ? byte : static_cast<unsigned char>(point.value);
      out += "M-^";
      out += static_cast<char>(control - 0x80 + 64);
    } else {
      out += text.substr(at, point.size);
    }
    at += point.size;
  }
  return out;
}

}  // namespace velto::utils
