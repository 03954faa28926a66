// Argument parsing and validation over any command line: the input, cut at
// its NUL bytes, is the argument list (the program's path first). Format
// either ends the process (status 0 for the program's path alone, 1 after an
// error line) or returns a record whose every field holds a value it can
// hold; CheckInput names exactly what is missing, in the words it promises;
// and Err ends the process exactly on an error.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support.h"
#include "utils/check.h"
#include "utils/log.h"
#include "utils/options.h"
#include "utils/text.h"

namespace {

using velto::fuzz::ExitStatusOf;
using velto::utils::Input;
using velto::utils::InSlice;

std::string describe(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& arg : args) out += "[" + velto::fuzz::Shown(arg) + "]";
  return out;
}

// What CheckInput must say of `input`, in its own words.
std::string missingText(const Input& input) {
  if (input.Action == "info" || input.Action == "help") return "";
  // A client told to keep ports open is told so before what it lacks.
  if (input.KeepOpen && input.Action != "listen") return "--keep-open is for a host (-l)";
  std::vector<std::string> missing;
  if (input.Action.empty()) missing.push_back("action");
  if (input.Ip.empty() && input.Action != "listen") missing.push_back("host");
  if (input.Port.empty()) missing.push_back("port");
  if (missing.empty()) return "";
  std::string text = missing.size() == 1 ? "missing value for: " : "missing values for: ";
  for (size_t i = 0; i < missing.size(); ++i) text += (i == 0 ? "" : ", ") + missing[i];
  return text;
}

// CheckInput and the Err it goes through at start-up.
void checkValidation(const Input& input, const std::string& context) {
  velto::utils::Error err = velto::utils::CheckInput(input);
  std::string want = missingText(input);
  FUZZ_CHECK((want.empty() && !err) || (!want.empty() && err && err.Message() == want),
             "CheckInput said \"" + err.Message() + "\", not \"" + want + "\" for " + context);
  int status = ExitStatusOf([&] { velto::utils::Err(err, true); });
  FUZZ_CHECK(status == (err ? 1 : -1), "Err did not end exactly on an error for " + context);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  for (std::string_view arg : velto::fuzz::SplitOn(velto::fuzz::TextOf(data, size), '\0')) {
    args.emplace_back(arg);
  }
  const std::string context = describe(args);
  velto::utils::verbose = 0;
  velto::utils::SetPrefix(velto::utils::Prefix::kNone);

  Input input;
  int status = ExitStatusOf([&] { input = velto::utils::Format(args); });
  if (status != -1) {
    FUZZ_CHECK(status == (args.size() < 2 ? 0 : 1),
               "Format ended with status " + std::to_string(status) + " for " + context);
  } else {
    FUZZ_CHECK(args.size() >= 2, "Format returned for the program's path alone");
    FUZZ_CHECK(velto::utils::verbose >= 0, "a negative verbosity for " + context);
    const std::string& action = input.Action;
    FUZZ_CHECK(action == "connect" || action == "listen" || action == "info" || action == "help" ||
                   action == "version",
               "the action \"" + velto::fuzz::Shown(action) + "\" for " + context);
    for (const std::string& port : input.Port) {
      FUZZ_CHECK(InSlice(args, port), "a port that no argument gave for " + context);
    }
    FUZZ_CHECK(input.Ip.empty() || input.Ip == "scan" || InSlice(args, input.Ip),
               "an address that no argument gave for " + context);
    FUZZ_CHECK(input.Enc == "auto" || input.Enc.empty() || input.Enc.size() == 32,
               "a password of " + std::to_string(input.Enc.size()) + " bytes for " + context);
    // The info word returns the record as it stands, before the defaults.
    if (action != "info") {
      FUZZ_CHECK(!input.Username.empty(), "no name for " + context);
      FUZZ_CHECK(!std::isnan(input.TimeOut) && input.TimeOut >= 100,
                 "a display interval of " + std::to_string(input.TimeOut) + " for " + context);
      FUZZ_CHECK(!InSlice(args, "--version") || action == "version",
                 "--version lost in " + context);
      FUZZ_CHECK(!InSlice(args, "--help") || InSlice(args, "--version") || action == "help",
                 "--help lost in " + context);
    }
    checkValidation(input, context);
  }

  // Any record at all, its fields taken from the arguments: an empty
  // action among them, which Format never leaves.
  Input raw;
  raw.Action = args.size() > 1 ? args[1] : "";
  raw.Ip = args.size() > 2 ? args[2] : "";
  for (size_t i = 3; i < args.size(); ++i) raw.Port.push_back(args[i]);
  checkValidation(raw, context);
  return 0;
}
