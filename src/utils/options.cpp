// Argument parsing: one forward pass that turns the command line into the
// options record. An option's value is the next element, which is then
// examined as an option in its own right, so `-u xl` also selects listening.
#include "utils/options.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "utils/log.h"
#include "utils/process_end.h"
#include "utils/text.h"

namespace velto::utils {

namespace {

// The element without its first byte; the first byte is never looked at.
std::string_view keyOf(std::string_view element) {
  return element.substr(1);
}

bool startsWithDash(std::string_view text) {
  return !text.empty() && text[0] == '-';
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// A decimal integer (optional sign, digits) within [low, high].
Result<int64_t> parseInteger(std::string_view text, int64_t low, int64_t high) {
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  bool wellFormed = !digits.empty();
  for (char c : digits) wellFormed = wellFormed && isDigit(c);
  std::string quoted = "\"";
  quoted += text;
  quoted += '"';
  if (!wellFormed) return {0, Error(quoted + " is not a decimal integer")};
  // from_chars takes a minus sign but no plus sign.
  std::string_view number = text[0] == '+' ? digits : text;
  int64_t value = 0;
  auto [end, code] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (code != std::errc() || end != number.data() + number.size() || value < low || value > high) {
    return {0, Error(quoted + " is out of range")};
  }
  return {value, {}};
}

// Plain decimal notation only: an optional sign, digits with an optional
// fraction (at least one digit in all), an optional exponent. No infinity,
// no NaN, no hexadecimal. A value too large for a double is rejected; one too
// small becomes zero.
bool parseFloat(const std::string& text, double* value) {
  size_t at = 0;
  auto digitsFrom = [&](size_t start) {
    size_t end = start;
    while (end < text.size() && isDigit(text[end])) ++end;
    return end - start;
  };
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  size_t mantissa = digitsFrom(at);
  at += mantissa;
  if (at < text.size() && text[at] == '.') {
    ++at;
    size_t fraction = digitsFrom(at);
    at += fraction;
    mantissa += fraction;
  }
  if (mantissa == 0) return false;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    size_t exponent = digitsFrom(at);
    if (exponent == 0) return false;
    at += exponent;
  }
  if (at != text.size()) return false;
  // The program never changes the C locale, so strtod reads "." as the point.
  errno = 0;
  *value = std::strtod(text.c_str(), nullptr);
  return !(errno == ERANGE && std::isinf(*value));
}

// Err with a present error and the critical flag never returns; the exit
// only tells the compiler so, with the status Err would have given.
[[noreturn]] void fatal(const char* text) {
  Err(Error(text), true);
  Exit(ExitStatus::kFailure);
}

bool isPasswordKey(std::string_view key) {
  return key == "e" || key == "-encrypt";
}

}  // namespace

// The C library's parser rejects leading zeros and zone suffixes already.
bool ValidIp(const std::string& text) {
  if (text.find('\0') != std::string::npos) return false;
  unsigned char address[16];
  return inet_pton(AF_INET, text.c_str(), address) == 1 ||
         inet_pton(AF_INET6, text.c_str(), address) == 1;
}

Input Format(const std::vector<std::string>& args) {
  if (args.size() < 2) {
    Println({"Enter --help for help"});
    Exit(ExitStatus::kOk);
  }
  Input input;
  input.Enc = "auto";
  input.TimeOut = 1000;
  bool listenExact = InSlice(args, "-l");
  // Without any listen option it is a client, which takes a list of ports too.
  bool client = std::none_of(args.begin(), args.end(), [](const std::string& arg) {
    return !arg.empty() && (keyOf(arg) == "l" || keyOf(arg) == "-listen");
  });

  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i].empty()) continue;
    std::string_view key = keyOf(args[i]);
    bool hasNext = i + 1 < args.size();
    const std::string* next = hasNext ? &args[i + 1] : nullptr;

    if (key == "h" || key == "-host") {
      // Anything else that is not an option names the host to look up.
      bool named = hasNext && !next->empty() && !startsWithDash(*next);
      input.Ip = named ? *next : "scan";
    } else if (key == "l" || key == "-listen") {
      input.Action = "listen";
    } else if (key == "p" || key == "-port") {
      if (!hasNext) fatal("port not defined");
      if (parseInteger(*next, INT32_MIN, INT32_MAX).err) fatal("post value invalid");
      if (listenExact) {
        for (size_t j = i + 1; j < args.size() && args[j].find('-') == std::string::npos; ++j) {
          input.Port.push_back(args[j]);
        }
      } else {
        input.Port = {*next};
        for (size_t j = i + 2; client && j < args.size() && args[j].find('-') == std::string::npos;
             ++j) {
          input.Port.push_back(args[j]);
        }
      }
    } else if (key == "t" || key == "-time") {
      input.Time = true;
    } else if (key == "u" || key == "-username") {
      // Without a value the name stays as it is, so the default applies.
      if (hasNext) input.Username = *next;
    } else if (key == "v" || key == "-verbose") {
      if (!hasNext || startsWithDash(*next)) {
        verbose = 1;
      } else {
        auto [value, err] = parseInteger(*next, INT64_MIN, INT64_MAX);
        Err(err, false);
        // Every level above 3 shows the same; a huge one need not fit an int.
        verbose = value < 3 ? 3 : static_cast<int>(std::min<int64_t>(value, INT_MAX));
      }
    } else if (key == "s" || key == "-slowmode") {
      if (!listenExact) continue;
      if (!hasNext) fatal("slowmode value not defined");
      double seconds = 0;
      if (!parseFloat(*next, &seconds)) fatal("slowmode value invalid");
      input.TimeOut = seconds * 1000;
    } else if (isPasswordKey(key)) {
      if (!hasNext || startsWithDash(*next)) {
        input.Enc = "auto";
      } else if (next->size() == 32) {
        input.Enc = *next;
      } else {
        fatal("password has to be 32 characters");
      }
    } else if (key == "d" || key == "-no-encryption") {
      input.Enc = "";
      Print("No encryption", 2);
    } else if (key == "-fingerprint") {
      input.Fingerprint = true;
    } else if (key == "-allow") {
      // Taken whatever it holds, as a name is; the host judges the list. The
      // last element gives an empty list, which no host accepts.
      input.Allow = hasNext ? *next : "";
    } else if (key == "k" || key == "-keep-open") {
      input.KeepOpen = true;
    } else if (key == "-log") {
      // Taken as given, as the allow list is; the last element gives a name
      // that no file can have, so the start fails there.
      input.Log = hasNext ? *next : "";
    } else if (key == "-debug") {
      verbose = 3;
    } else if (key == "nfo") {
      input.Action = "info";
      return input;
    }
  }

  if (input.Action.empty()) input.Action = "connect";
  if (input.Username.empty()) input.Username = "anonymous";
  if (InSlice(args, "--help")) input.Action = "help";
  if (InSlice(args, "--version")) input.Action = "version";
  if (input.TimeOut < 100) input.TimeOut = 100;
  return input;
}

void HideSecretArgument(int argc, char** argv) {
  // Every password an -e gave is hidden, also one that a later option
  // replaced: it was on the command line all the same.
  for (int i = 0; i + 1 < argc; ++i) {
    std::string_view element = argv[i];
    if (element.empty() || !isPasswordKey(keyOf(element))) continue;
    char* value = argv[i + 1];
    if (value[0] == '\0' || value[0] == '-') continue;
    std::memset(value, 'x', std::strlen(value));
  }
}

}  // namespace velto::utils
