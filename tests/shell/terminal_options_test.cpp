// --help, -h, --version and unknown options are answered on the terminal wherever they stand
// among the arguments before "--", the first of them only; every other launch, --automation and
// a lone "-" included, is for the window.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/app/terminal_options.h"

namespace kestrova {
namespace {

TerminalAnswer unknown(const std::string& option) {
  return {
      "kestrova: unknown option '" + option + "'\nTry 'kestrova --help' for more information.\n",
      true, 2};
}

TEST(TerminalOptions, TheFirstOptionBeforeTheEndIsAnswered) {
  const TerminalAnswer usage{usage_text()};
  const TerminalAnswer version{version_text()};
  struct Case {
    std::vector<std::string> arguments;
    std::optional<TerminalAnswer> answer;
  };
  const Case cases[] = {
      {{"kestrova"}, std::nullopt},
      {{"kestrova", "/pictures/a.png", "folder"}, std::nullopt},
      {{"kestrova", "--automation"}, std::nullopt},
      {{"kestrova", "--help"}, usage},
      {{"kestrova", "-h"}, usage},
      {{"kestrova", "--version"}, version},
      {{"kestrova", "a.png", "--automation", "--version"}, version},
      {{"kestrova", "--version", "--help"}, version},
      {{"kestrova", "-h", "--version"}, usage},
      // Any other dash argument before "--" is an option the program does not know, one that
      // looks like a file name or a known option too.
      {{"kestrova", "--frobnicate"}, unknown("--frobnicate")},
      {{"kestrova", "-x.png"}, unknown("-x.png")},
      {{"kestrova", "a.png", "--automation", "-x", "b.png"}, unknown("-x")},
      {{"kestrova", "--helpful"}, unknown("--helpful")},
      {{"kestrova", "-help"}, unknown("-help")},
      {{"kestrova", "--Version"}, unknown("--Version")},
      {{"kestrova", "-v"}, unknown("-v")},
      {{"kestrova", "--automation=1"}, unknown("--automation=1")},
      {{"kestrova", "---"}, unknown("---")},
      {{"kestrova", "--gapplication-service"}, unknown("--gapplication-service")},
      {{"kestrova", "--frobnicate", "--help"}, unknown("--frobnicate")},
      {{"kestrova", "--help", "--frobnicate"}, usage},
      {{"kestrova", "--version", "-x", "--"}, version},
      // A lone "-" names a file or folder.
      {{"kestrova", "-"}, std::nullopt},
      {{"kestrova", "-", "--version"}, version},
      // After "--" every argument is a path, an option's name too.
      {{"kestrova", "--", "--help"}, std::nullopt},
      {{"kestrova", "a.png", "--", "-h", "--frobnicate"}, std::nullopt},
      {{"kestrova", "--version", "--", "--help"}, version},
      {{"kestrova", "-x", "--", "--", "--help"}, unknown("-x")},
      {{"kestrova", "--", "--", "-x"}, std::nullopt},
      // The program path is no argument, whatever it is called.
      {{"--help"}, std::nullopt},
      {{"-x"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.arguments) shown += a + " ";
    const std::optional<TerminalAnswer> answer = terminal_answer(c.arguments);
    EXPECT_EQ(answer.has_value(), c.answer.has_value()) << shown;
    if (answer && c.answer) {
      EXPECT_EQ(answer->text, c.answer->text) << shown;
      EXPECT_EQ(answer->to_stderr, c.answer->to_stderr) << shown;
      EXPECT_EQ(answer->exit_status, c.answer->exit_status) << shown;
    }
  }
}

// --automation, like any option, is one only before "--".
TEST(TerminalOptions, AnOptionStandsBeforeTheEndOfTheOptionsOnly) {
  struct Case {
    std::vector<std::string> arguments;
    bool found;
  };
  const Case cases[] = {
      {{"kestrova", "a.png", "--automation"}, true},
      {{"kestrova", "--automation", "--", "a.png"}, true},
      {{"kestrova", "--", "--automation"}, false},
      {{"kestrova", "--automation=1", "-automation"}, false},
      {{"--automation"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(has_option(c.arguments, "--automation"), c.found) << c.arguments.back();
  }
}

}  // namespace
}  // namespace kestrova
