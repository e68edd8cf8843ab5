// The command-line driver of the bridge, run as a program: requests in, reply and event lines out.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <sstream>

#include <nlohmann/json.hpp>

#include "temp_dir.h"

namespace kestrova {
namespace {

using nlohmann::json;

TEST(BridgeCli, AnswersEachRequestAndWaitsForTheJobsEnd) {
  testing::TempDir dir;
  const std::string program = std::string(KESTROVA_TEST_TOOLS_DIR) + "/bridge-cli/bridge-cli";
  ASSERT_TRUE(std::filesystem::exists(program)) << program;
  const auto input =
      dir.write("in.jsonl",
                "{\"cmd\": \"settings_set\", \"args\": {\"patch\": {\"theme\": \"dark\"}}}\n"
                "{\"cmd\": \"settings_get\"}\n"
                "not json\n"
                "{\"cmd\": \"no_such_command\"}\n"
                "{\"cmd\": \"file_exists\", \"args\": {\"path\": 5}}\n"
                "{\"cmd\": \"dialog_pick_output\"}\n"
                "{\"cmd\": \"shell_open_external\", \"args\": {\"url\": \"https://velmaro.cn/\"}}\n"
                "{\"cmd\": \"job_start\", \"args\": {\"files\": [{\"id\": \"a\", \"path\": \"" +
                    (dir / "missing.png").string() +
                    "\", \"rootDir\": \"/\"}], \"options\": null, \"jobId\": \"J\"}}\n");
  const auto data = dir / "data";
  const auto output = dir / "out.jsonl";
  const std::string command = program + " --data-dir '" + data.string() + "' < '" + input.string() +
                              "' > '" + output.string() + "'";
  // Three of the requests were refused as malformed: the run says so in its status.
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);

  std::vector<json> lines;
  std::istringstream text(testing::read_file(output));
  for (std::string line; std::getline(text, line);) lines.push_back(json::parse(line));
  ASSERT_GE(lines.size(), 10u);

  // The synchronous replies keep the order of the requests.
  EXPECT_EQ(lines[0], json({{"reply", true}}));
  EXPECT_EQ(lines[1]["reply"]["theme"], "dark");
  EXPECT_TRUE(lines[1]["reply"]["options"].is_object());
  EXPECT_TRUE(lines[2]["error"].is_string());
  EXPECT_TRUE(lines[3]["error"].is_string());
  EXPECT_NE(lines[4]["error"].get<std::string>().find("`path`"), std::string::npos);

  // The rest, in any order: the cancelled picker, the refused opener, the job and its events.
  std::vector<std::string> events;
  bool picker = false, opener = false, job = false;
  for (std::size_t i = 5; i < lines.size(); ++i) {
    const auto& line = lines[i];
    if (line.contains("event")) {
      events.push_back(line["event"]);
      EXPECT_EQ(line["payload"]["jobId"], "J");
    } else if (line["reply"] == "") {
      picker = true;
    } else if (line["reply"] == false) {
      opener = true;
    } else if (line["reply"] == json({{"jobId", "J"}, {"ok", true}})) {
      job = true;
    } else {
      ADD_FAILURE() << line.dump();
    }
  }
  EXPECT_TRUE(picker && opener && job);
  EXPECT_EQ(events, (std::vector<std::string>{"job:file-start", "job:file-done", "job:finished"}));
  EXPECT_EQ(json::parse(testing::read_file(data / "settings.json"))["theme"], "dark");
}

TEST(BridgeCli, EndsWithSuccessOnlyWhenNoRequestWasRefused) {
  testing::TempDir dir;
  const std::string program = std::string(KESTROVA_TEST_TOOLS_DIR) + "/bridge-cli/bridge-cli";
  struct Case {
    const char* requests;
    int status;
  };
  const Case cases[] = {
      {"{\"cmd\": \"settings_get\"}\n\n{\"cmd\": \"file_exists\", \"args\": {\"path\": \"/\"}}\n",
       0},
      // A request written over several lines is no request at all.
      {"{\n  \"cmd\": \"settings_get\"\n}\n", 3},
      // A job whose id is a number cannot be read.
      {"{\"cmd\": \"job_start\", \"args\": {\"files\": [], \"options\": {}, \"jobId\": 1}}\n", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requests);
    const auto input = dir.write("in.jsonl", c.requests);
    const std::string command = program + " < '" + input.string() + "' > /dev/null 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.status);
  }
}

}  // namespace
}  // namespace kestrova
