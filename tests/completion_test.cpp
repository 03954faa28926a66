// The completions of bash, zsh and fish, each loaded in its own shell as a
// user's shell loads it, against what `velto --help` lists at run time: an
// option added to velto but not to the completions fails here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace velto::testing {
namespace {

const std::filesystem::path kCompletions = VELTO_COMPLETION_DIR;

// The options and the modes that `velto --help` names.
struct Help {
  std::set<std::string> options;
  std::set<std::string> modes;
};

Help readHelp() {
  RunResult run = RunVelto({"--help"});
  EXPECT_EQ(run.status, 0);
  Help help;
  static const std::regex option("^--?[A-Za-z0-9][A-Za-z0-9-]*$");
  // The summary goes to standard error, as velto's other status lines do.
  std::istringstream lines(run.err);
  std::string line;
  bool inModes = false;
  while (std::getline(lines, line)) {
    if (line.starts_with("Modes:")) inModes = true;
    if (line.empty() || line.ends_with(":")) {
      inModes = inModes && line.starts_with("Modes:");
      continue;
    }
    // A mode's line begins with its word; "[No input]" stands for none.
    if (inModes && line.starts_with("\t") && line[1] != '[') {
      help.modes.insert(line.substr(1, line.find('\t', 1) - 1));
      continue;
    }
    std::istringstream words(line);
    std::string word;
    while (words >> word) {
      if (word.ends_with(",")) word.pop_back();
      if (std::regex_match(word, option)) help.options.insert(word);
    }
  }
  return help;
}

// What a shell offers for the words of a command line, the last of them the
// one being completed, with the description it shows beside each word.
using Offers = std::map<std::string, std::string>;

struct Shell {
  std::string name;
  // Why it cannot be tested here, or "".
  std::string whyNot() const {
    ToolResult probe = RunTool({name, "--version"});
    if (probe.status == 0) return "";
    return name + " is not installed: run scripts/setup test (as root) to include it";
  }
};

std::string joined(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) line += (line.empty() ? "" : " ") + word;
  return line;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> all;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) all.push_back(line);
  return all;
}

// Runs a shell to its end; its standard output.
std::string run(std::vector<std::string> argv, const TempDir& home) {
  SpawnOptions options;
  // The shells keep histories and settings under the home folder: the
  // test's own. fish loads a command's completion only once the command is
  // on the search path.
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  options.env = {
      "HOME=" + home.Path().string(), "XDG_CONFIG_HOME=" + (home.Path() / "config").string(),
      "XDG_DATA_HOME=" + (home.Path() / "data").string(),
      "PATH=" + std::filesystem::path(VeltoBinary()).parent_path().string() + ":" + path};
  Process shell(std::move(argv), options);
  shell.CloseStdin();
  std::optional<int> status = shell.Wait(90s);
  EXPECT_EQ(status, 0) << shell.Err();
  return shell.Out();
}

Offers bashOffers(const std::vector<std::string>& words, const TempDir& home) {
  std::vector<std::string> argv = {
      "bash",
      "--norc",
      "--noprofile",
      "-c",
      "source \"$0\" && COMP_WORDS=(\"$@\") && COMP_CWORD=$(($# - 1)) && _velto && "
      "printf '%s\\n' \"${COMPREPLY[@]}\"",
      (kCompletions / "bash/velto").string()};
  argv.insert(argv.end(), words.begin(), words.end());
  Offers offers;
  for (const std::string& word : lines(run(argv, home))) {
    if (!word.empty()) offers[word] = "";
  }
  return offers;
}

Offers zshOffers(const std::vector<std::string>& words, const TempDir& home) {
  std::filesystem::path out = home.Path() / "zsh-offers";
  run({"zsh", "-f", std::string(VELTO_SOURCE_DIR) + "/tests/completion_offers.zsh",
       (kCompletions / "zsh").string(), out.string(), joined(words)},
      home);
  std::set<std::string> hits;
  std::map<std::string, std::string> shown;
  // A menu line: the word, spaces, "-- ", its description.
  static const std::regex menu("^shown (\\S+) +-- (.*)$");
  for (const std::string& line : lines(ReadFile(out))) {
    std::smatch match;
    if (line.starts_with("hit ")) hits.insert(line.substr(4));
    if (std::regex_match(line, match, menu)) shown[match[1]] = match[2];
  }
  Offers offers;
  for (const std::string& hit : hits) offers[hit] = shown[hit];
  return offers;
}

Offers fishOffers(const std::vector<std::string>& words, const TempDir& home) {
  // Loaded from where it is installed to, as fish finds it for a user.
  std::string output = run({"fish", "--no-config", "-c",
                            "set -g fish_complete_path $argv[1] $fish_complete_path; "
                            "complete -C $argv[2]",
                            (kCompletions / "fish").string(), joined(words)},
                           home);
  Offers offers;
  for (const std::string& line : lines(output)) {
    if (line.empty()) continue;
    size_t tab = line.find('\t');
    offers[line.substr(0, tab)] = tab == std::string::npos ? "" : line.substr(tab + 1);
  }
  return offers;
}

Offers offersOf(const std::string& shell, const std::vector<std::string>& words) {
  TempDir home;
  if (shell == "bash") return bashOffers(words, home);
  if (shell == "zsh") return zshOffers(words, home);
  return fishOffers(words, home);
}

std::set<std::string> wordsOf(const Offers& offers) {
  std::set<std::string> words;
  for (const auto& [word, description] : offers) words.insert(word);
  return words;
}

class CompletionTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (std::string why = Shell{GetParam()}.whyNot(); !why.empty()) GTEST_SKIP() << why;
  }
};

TEST_P(CompletionTest, OffersEveryOptionAndModeOfTheHelp) {
  Help help = readHelp();
  // A help text this test cannot read would let every completion pass.
  ASSERT_TRUE(help.options.contains("--listen")) << "no options read from velto --help";
  ASSERT_TRUE(help.modes.contains("info")) << "no modes read from velto --help";

  std::set<std::string> options = wordsOf(offersOf(GetParam(), {"velto", "-"}));
  for (const std::string& option : help.options) {
    EXPECT_TRUE(options.contains(option)) << GetParam() << " does not offer " << option;
  }
  std::set<std::string> modes = wordsOf(offersOf(GetParam(), {"velto", ""}));
  for (const std::string& mode : help.modes) {
    EXPECT_TRUE(modes.contains(mode)) << GetParam() << " does not offer the mode " << mode;
  }
}

// velto reads each argument as one option: "-l" is complete as it stands,
// never the start of "-lt".
TEST_P(CompletionTest, CompletesAWordBegunAsItsOneOption) {
  for (const auto& [begun, option] : std::vector<std::pair<std::string, std::string>>{
           {"--no-e", "--no-encryption"}, {"--verb", "--verbose"}, {"-l", "-l"}}) {
    EXPECT_EQ(wordsOf(offersOf(GetParam(), {"velto", begun})), std::set<std::string>{option})
        << GetParam() << " on \"velto " << begun << "\"";
  }
}

// A value is completed from what velto takes, never from the files of the
// working folder; after a value the options are offered again.
TEST_P(CompletionTest, CompletesValuesFromWhatVeltoTakes) {
  struct Case {
    std::vector<std::string> words;
    std::set<std::string> want;  // every word offered must be one of these
    std::string mustOffer;       // and this one at least, unless empty
  };
  const std::vector<Case> cases = {
      {{"velto", "-v", ""}, {"1", "2", "3", "info"}, "2"},
      {{"velto", "--verbose", "1"}, {"1"}, "1"},
      {{"velto", "-p", ""}, {}, ""},
      {{"velto", "-u", ""}, {}, ""},
      {{"velto", "-p", "5000", "-"}, {}, "--listen"},
  };
  for (const Case& c : cases) {
    std::set<std::string> offered = wordsOf(offersOf(GetParam(), c.words));
    std::string line = joined(c.words);
    if (!c.mustOffer.empty()) {
      EXPECT_TRUE(offered.contains(c.mustOffer)) << GetParam() << " on \"" << line << "\"";
    }
    if (c.want.empty() && c.mustOffer.empty()) {
      EXPECT_TRUE(offered.empty()) << GetParam() << " offers " << offered.size() << " words on \""
                                   << line << "\", the first " << *offered.begin();
    }
    for (const std::string& word : offered) {
      if (c.want.empty()) break;
      EXPECT_TRUE(c.want.contains(word))
          << GetParam() << " offers " << word << " on \"" << line << "\"";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shells, CompletionTest, ::testing::Values("bash", "zsh", "fish"),
                         [](const ::testing::TestParamInfo<std::string>& shell) {
                           return shell.param;
                         });

// zsh and fish show a description beside each word: the same one, taken from
// the manual page, for every option and mode.
TEST(CompletionDescriptionsTest, ZshAndFishDescribeEveryWordAlike) {
  for (const char* shell : {"zsh", "fish"}) {
    if (std::string why = Shell{shell}.whyNot(); !why.empty()) GTEST_SKIP() << why;
  }
  for (const std::vector<std::string>& words :
       std::vector<std::vector<std::string>>{{"velto", "-"}, {"velto", ""}}) {
    Offers zsh = offersOf("zsh", words);
    Offers fish = offersOf("fish", words);
    EXPECT_EQ(wordsOf(zsh), wordsOf(fish)) << "on \"" << joined(words) << "\"";
    for (const auto& [word, description] : zsh) {
      EXPECT_FALSE(description.empty()) << "zsh shows no description for " << word;
      if (fish.contains(word)) {
        EXPECT_EQ(description, fish[word]) << word;
      }
    }
  }
}

}  // namespace
}  // namespace velto::testing
