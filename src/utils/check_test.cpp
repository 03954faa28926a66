/*
 * Builds inputs by hand and compares the error CheckInput returns with the expected text, where an
 * empty text stands for no error.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utils/check.h"

namespace velto::utils {
namespace {

// Sets just these three fields, so KeepOpen stays at its default in each case below.
Input record(std::string action, std::string ip, std::vector<std::string> port) {
  Input input;
  input.Action = std::move(action);
  input.Ip = std::move(ip);
  input.Port = std::move(port);
  return input;
}

TEST(CheckInputTest, NamesWhatIsMissing) {
  struct Case {
    Input input;
    std::string want;  // empty: no error
  };
  // Missing names come in the order action, host, port. An action CheckInput does not single out,
  // such as version or an empty one, needs host and port just as connect does; "scan" passes
  // because the host is only tested for being empty.
  std::vector<Case> cases = {
      {record("connect", "10.0.0.1", {"5000"}), ""},
      {record("connect", "scan", {"5000"}), ""},
      {record("connect", "", {"5000"}), "missing value for: host"},
      {record("connect", "10.0.0.1", {}), "missing value for: port"},
      {record("connect", "", {}), "missing values for: host, port"},
      {record("listen", "", {"5000"}), ""},
      {record("listen", "", {}), "missing value for: port"},
      {record("info", "", {}), ""},
      {record("help", "", {}), ""},
      {record("version", "", {}), "missing values for: host, port"},
      {record("", "10.0.0.1", {"1"}), "missing value for: action"},
      {record("", "", {}), "missing values for: action, host, port"},
  };
  for (const Case& c : cases) {
    Error err = CheckInput(c.input);
    EXPECT_EQ(static_cast<bool>(err), !c.want.empty()) << c.input.Action << " " << c.want;
    EXPECT_EQ(err.Message(), c.want) << c.input.Action;
  }
}

}  // namespace
}  // namespace velto::utils
