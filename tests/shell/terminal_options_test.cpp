// --help, -h and --version are answered on the terminal wherever they stand among the arguments
// before "--"; every other launch, --automation and unknown dash arguments included, is for the
// window.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/app/terminal_options.h"

namespace kestrova {
namespace {

TEST(TerminalOptions, FirstOfHelpAndVersionIsAnswered) {
  const std::string usage = usage_text();
  const std::string version = version_text();
  struct Case {
    std::vector<std::string> arguments;
    std::optional<std::string> answer;
  };
  const Case cases[] = {
      {{"kestrova"}, std::nullopt},
      {{"kestrova", "/pictures/a.png", "folder"}, std::nullopt},
      {{"kestrova", "--automation"}, std::nullopt},
      {{"kestrova", "-x", "--helpful", "-help", "--Version", "-v", "--"}, std::nullopt},
      {{"kestrova", "--help"}, usage},
      {{"kestrova", "-h"}, usage},
      {{"kestrova", "--version"}, version},
      {{"kestrova", "a.png", "--automation", "--version"}, version},
      {{"kestrova", "--version", "--help"}, version},
      {{"kestrova", "-h", "--version"}, usage},
      // After "--" every argument is a path, an option's name too.
      {{"kestrova", "--", "--help"}, std::nullopt},
      {{"kestrova", "a.png", "--", "-h", "--version"}, std::nullopt},
      {{"kestrova", "--version", "--", "--help"}, version},
      {{"kestrova", "-x", "--", "--", "--help"}, std::nullopt},
      // The program path is no argument, whatever it is called.
      {{"--help"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.arguments) shown += a + " ";
    EXPECT_EQ(terminal_answer(c.arguments), c.answer) << shown;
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
