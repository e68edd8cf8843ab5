// Start-up and the application-level events, over the recording fake platform.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge_harness.h"
#include "fake_platform.h"
#include "shell/app/run.h"
#include "shell/app/startup.h"
#include "shell/commands/dispatch.h"
#include "shell/paths/open_paths.h"
#include "shell/shell_app.h"
#include "shell/state/settings.h"
#include "temp_dir.h"

namespace kestrova {
namespace {

using testing::FakePlatform;
using testing::TempDir;

class AppStartup : public ::testing::Test {
 protected:
  AppStartup() : platform_(std::make_shared<FakePlatform>()), app_(platform_) {
    platform_->data_dir = dir_ / "data" / "cn.velmaro.kestrova";
    platform_->launch_args = {"/opt/kestrova/kestrova", image("a.png"), image("b.jpg")};
  }

  std::string image(const std::string& name) { return dir_.write("in/" + name, "x").string(); }

  // The calls made after `from`, in order, of those the test looks at.
  static std::vector<std::string> only(const std::vector<std::string>& calls,
                                       const std::vector<std::string>& prefixes) {
    std::vector<std::string> kept;
    for (const std::string& call : calls) {
      for (const std::string& prefix : prefixes) {
        if (call.starts_with(prefix)) kept.push_back(call);
      }
    }
    return kept;
  }

  TempDir dir_;
  std::shared_ptr<FakePlatform> platform_;
  ShellApp app_;
};

TEST_F(AppStartup, SetupRunsInOrderAndQueuesLaunchPaths) {
  dir_.write("data/cn.velmaro.kestrova/settings.json",
             R"({"window": {"x": 10.0, "y": 20.0, "width": 1400.0, "height": 900.0}})");
  platform_->locale = "zh-Hant-TW";

  ASSERT_TRUE(setup_app(app_).ok());

  EXPECT_EQ(only(platform_->calls(), {"menu", "title:", "size:", "position:", "watch", "show"}),
            (std::vector<std::string>{"menu", "title:雲舟", "size:1400x900", "position:10,20",
                                      "watch", "show", "show"}));
  ASSERT_FALSE(platform_->menu_bar().empty());
  EXPECT_EQ(platform_->menu_bar().front().title, "雲舟");
  ASSERT_TRUE(app_.state());
  // The program path is never among the paths; no event before the page takes the queue.
  EXPECT_EQ(take_pending_paths(*app_.state()),
            (std::vector<std::string>{platform_->launch_args[1], platform_->launch_args[2]}));
  EXPECT_TRUE(platform_->events().empty());
  EXPECT_TRUE(take_pending_paths(*app_.state()).empty());
}

// The menu bar above the page takes the page's display mode: the stored one at start-up ("light"
// when none or an unknown one is stored, as the page reads it), then every mode the page stores.
TEST_F(AppStartup, MenuBarFollowsThePagesDisplayMode) {
  struct Case {
    const char* settings;
    const char* scheme;
  };
  const Case cases[] = {
      {R"({"theme": "dark"})", "scheme:dark"},   {R"({"theme": "system"})", "scheme:system"},
      {R"({"theme": "light"})", "scheme:light"}, {R"({"theme": "Dark"})", "scheme:light"},
      {R"({"theme": 1})", "scheme:light"},       {R"({})", "scheme:light"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    auto platform = std::make_shared<FakePlatform>();
    platform->data_dir = dir / "data";
    dir.write("data/settings.json", c.settings);
    ShellApp app(platform);
    ASSERT_TRUE(setup_app(app).ok());
    EXPECT_EQ(only(platform->calls(), {"scheme:"}), std::vector<std::string>{c.scheme})
        << c.settings;
  }

  ASSERT_TRUE(setup_app(app_).ok());
  platform_->clear_calls();
  const auto store = [&](const char* patch) {
    bool answered = false;
    dispatch_command(
        app_, {"settings_set", {{"patch", nlohmann::json::parse(patch)}}, testing::own_page()},
        [&](CommandReply reply) { answered = reply.body == "true"; });
    EXPECT_TRUE(answered) << patch;
  };
  store(R"({"theme": "dark", "palette": "blue"})");
  store(R"({"palette": "green"})");  // no mode in it: the menu bar stays as it is
  store(R"({"theme": "system"})");
  store(R"({"theme": "light"})");
  EXPECT_EQ(only(platform_->calls(), {"scheme:"}),
            (std::vector<std::string>{"scheme:dark", "scheme:system", "scheme:light"}));
}

TEST_F(AppStartup, FilesOpenedBeforeStartupComeFirst) {
  const std::string opened = image("c.png");
  handle_run_event(app_,
                   {RunEvent::Kind::Opened, {"https://example.com/x.png", "file://" + opened}});
  EXPECT_TRUE(platform_->calls().empty());  // nothing is shown before start-up

  ASSERT_TRUE(setup_app(app_).ok());
  EXPECT_EQ(
      take_pending_paths(*app_.state()),
      (std::vector<std::string>{opened, platform_->launch_args[1], platform_->launch_args[2]}));
}

// Relative launch paths name files in the process's working folder; the page gets them absolute
// and normalised, as it gets every other path.
TEST_F(AppStartup, RelativeLaunchPathsArriveAbsolute) {
  const std::string a = image("a.png");
  const std::filesystem::path relative =
      std::filesystem::relative(a, std::filesystem::current_path());
  ASSERT_TRUE(relative.is_relative());
  platform_->launch_args = {"kestrova", relative.string(),
                            (relative.parent_path() / "x" / ".." / "." / "a.png").string()};
  ASSERT_TRUE(setup_app(app_).ok());
  EXPECT_EQ(take_pending_paths(*app_.state()), std::vector<std::string>{a});
}

// `kestrova -- --help a.png`: the first launch ends its options at "--" as a second launch does;
// the name after it arrives to be named as a file that is not there.
TEST_F(AppStartup, LaunchArgumentsAfterTheEndOfTheOptionsArePaths) {
  const std::string a = image("a.png");
  platform_->launch_args = {"kestrova", "--", "--help", a};
  ASSERT_TRUE(setup_app(app_).ok());
  EXPECT_EQ(take_pending_paths(*app_.state()),
            (std::vector<std::string>{(std::filesystem::current_path() / "--help").string(), a}));
}

TEST_F(AppStartup, WithoutWindowStartupSkipsWindowSteps) {
  platform_->window_exists = false;
  ASSERT_TRUE(setup_app(app_).ok());
  EXPECT_EQ(only(platform_->calls(), {"title:", "size:", "position:", "watch", "show"}),
            std::vector<std::string>{});
  EXPECT_EQ(take_pending_paths(*app_.state()).size(), 2u);
}

TEST_F(AppStartup, FailuresStopStartup) {
  struct Case {
    const char* name;
    std::function<void(FakePlatform&, TempDir&)> arrange;
    bool shown;
  };
  const std::vector<Case> cases = {
      {"no home folder", [](FakePlatform& p, TempDir&) { p.data_dir = fail("no home"); }, false},
      {"data folder is a file",
       [](FakePlatform& p, TempDir& d) { p.data_dir = d.write("data-file", "x"); }, false},
      {"menu refused", [](FakePlatform& p, TempDir&) { p.menu_result = fail("no menu"); }, false},
      {"window cannot show", [](FakePlatform& p, TempDir&) { p.show_result = fail("no"); }, true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    auto platform = std::make_shared<FakePlatform>();
    platform->data_dir = dir / "data";
    c.arrange(*platform, dir);
    ShellApp app(platform);
    EXPECT_FALSE(setup_app(app).ok()) << c.name;
    const auto calls = platform->calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "show"), c.shown ? 1 : 0) << c.name;
  }
}

TEST_F(AppStartup, ExistingDataFolderIsNoError) {
  std::filesystem::create_directories(*platform_->data_dir);
  EXPECT_TRUE(setup_app(app_).ok());
}

TEST_F(AppStartup, ReopenShowsAndFocuses) {
  handle_run_event(app_, {RunEvent::Kind::Reopen, {}});
  EXPECT_EQ(platform_->calls(), (std::vector<std::string>{"show", "focus"}));
  platform_->clear_calls();
  platform_->window_exists = false;
  handle_run_event(app_, {RunEvent::Kind::Reopen, {}});
  EXPECT_TRUE(platform_->calls().empty());
}

TEST_F(AppStartup, QuittingCancelsTheJobAndSavesGeometry) {
  ASSERT_TRUE(setup_app(app_).ok());
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  *app_.state()->job.lock() = ActiveJob{"job-1", cancel};
  platform_->scale = 2.0;
  platform_->position = PhysicalPosition{100, 60};
  platform_->size = PhysicalSize{2640, 1720};

  handle_run_event(app_, {RunEvent::Kind::ExitRequested, {}});

  EXPECT_TRUE(cancel->load());
  const auto window = settings_get(*app_.state())["window"];
  EXPECT_EQ(window,
            nlohmann::json({{"x", 50.0}, {"y", 30.0}, {"width", 1320.0}, {"height", 860.0}}));
}

TEST_F(AppStartup, QuittingWithoutJobOrWhileMinimised) {
  ASSERT_TRUE(setup_app(app_).ok());
  platform_->minimized = true;
  cancel_job_on_exit(app_);  // no job: nothing to do
  handle_run_event(app_, {RunEvent::Kind::ExitRequested, {}});
  EXPECT_FALSE(settings_get(*app_.state()).contains("window"));
}

// The hooks the platform runs: start-up through on_ready, commands through the dispatcher.
TEST_F(AppStartup, HooksReachStartupAndTheDispatcher) {
  const PlatformHooks hooks = make_platform_hooks(app_);
  EXPECT_EQ(platform_->run(hooks), 0);
  ASSERT_TRUE(app_.state());

  std::optional<CommandReply> reply;
  CommandRequest request{
      "take_pending_paths", nlohmann::json::object(), {"kestrova://localhost/index.html", true}};
  hooks.on_command(request, [&](CommandReply r) { reply = std::move(r); });
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->ok);
  EXPECT_EQ(nlohmann::json::parse(reply->body),
            nlohmann::json({platform_->launch_args[1], platform_->launch_args[2]}));
}

}  // namespace
}  // namespace kestrova
