// The window's geometry (restored, saved, throttled), closing, and the menu's actions, over the
// recording fake platform.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_platform.h"
#include "shell/app/closing.h"
#include "shell/app/menu.h"
#include "shell/app/window_geometry.h"
#include "shell/shell_app.h"
#include "shell/state/settings.h"
#include "temp_dir.h"

namespace kestrova {
namespace {

using testing::FakePlatform;
using testing::TempDir;

// Each test gets a fresh fake platform and app. State exists only after register_state, which
// loads it from settings.json in the test's own folder, so saves land in that file.
class AppWindow : public ::testing::Test {
 protected:
  AppWindow() : platform_(std::make_shared<FakePlatform>()), app_(platform_) {}

  void register_state() { app_.register_state(load_app_state(dir_ / "settings.json")); }
  // The document is const, and nlohmann's const operator[] on a missing key is undefined
  // behaviour, hence the contains check. An absent window reads as null.
  nlohmann::json stored_window() {
    const auto document = settings_get(*app_.state());
    return document.contains("window") ? document["window"] : nlohmann::json();
  }

  TempDir dir_;
  std::shared_ptr<FakePlatform> platform_;
  ShellApp app_;
};

// Size and position are restored independently. Size is applied only when width and height are
// both numbers of at least 1040 and 660 (1040×660 passes, a height of 659.9 fails). Position is
// applied only when x and y are both numbers. A string width therefore drops only the size, and a
// missing y drops only the position.
TEST_F(AppWindow, RestoreAppliesSizeOnlyWhenLargeEnough) {
  struct Case {
    const char* settings;
    std::vector<std::string> calls;
  };
  // When both apply, the size is set before the position.
  const std::vector<Case> cases = {
      {R"({"window": {"x": 10, "y": 20, "width": 1400.5, "height": 900}})",
       {"size:1400.5x900", "position:10,20"}},
      {R"({"window": {"x": 10, "y": 20, "width": 1000, "height": 800}})", {"position:10,20"}},
      {R"({"window": {"x": 10, "y": 20, "width": 1040, "height": 659.9}})", {"position:10,20"}},
      {R"({"window": {"width": 1040, "height": 660}})", {"size:1040x660"}},
      {R"({"window": {"x": -3000, "y": 5, "width": "1320", "height": 860}})", {"position:-3000,5"}},
      {R"({"window": {"x": 10, "width": 1320, "height": 860}})", {"size:1320x860"}},
      {R"({"window": {"x": true, "y": null}})", {}},
      {R"({"window": [1320, 860]})", {}},
      {R"({})", {}},
  };
  for (const Case& c : cases) {
    // One platform serves every row, so its calls are cleared first.
    platform_->clear_calls();
    restore_window_geometry(*platform_, nlohmann::json::parse(c.settings));
    EXPECT_EQ(platform_->calls(), c.calls) << c.settings;
  }
}

// A stored geometry is fitted into the work area of the monitor the window opens on: no side
// larger than the area (but never below the minimum of 1040×660), moved in where it lies outside
// with the title bar at or below the area's top; one that fits is restored as it was.
TEST_F(AppWindow, RestoreFitsTheStoredGeometryIntoTheWorkArea) {
  // These areas are read as x, y, width and height, with the second monitor placed directly right
  // of the first.
  const LogicalRect full_hd{0, 0, 1920, 1050};
  const LogicalRect laptop{0, 0, 1280, 800};
  const LogicalRect right_of_full_hd{1920, 0, 1280, 800};
  struct Case {
    const char* name;
    std::vector<LogicalRect> areas;
    const char* window;
    std::vector<std::string> calls;
    // With this scale, the window's own size converts to logical units: 2440×1600 at scale 2 is
    // 1220×800.
    double scale = 1;
    PhysicalSize current{1320, 860};  // the window's own size, before anything is applied
  };
  // Worked rows: "off to the right" moves x from 1000 to 1920−1320 = 600 and y from 700 to
  // 1050−860 = 190. "Area not at 0,0" lifts x and y to the area's 64,27, where the 1792.5×1053
  // size fits. In "stored on a larger screen", 1600×1000 shrinks to 1280×800 and the position then
  // clamps to 0,0.
  const std::vector<Case> cases = {
      {"fits",
       {full_hd},
       R"({"x": 100, "y": 50, "width": 1320, "height": 860})",
       {"size:1320x860", "position:100,50"}},
      {"fits against the far edges",
       {full_hd},
       R"({"x": 600, "y": 190, "width": 1320, "height": 860})",
       {"size:1320x860", "position:600,190"}},
      {"stored on a larger screen",
       {laptop},
       R"({"x": 300, "y": 200, "width": 1600, "height": 1000})",
       {"size:1280x800", "position:0,0"}},
      {"off to the right and the bottom",
       {full_hd},
       R"({"x": 1000, "y": 700, "width": 1320, "height": 860})",
       {"size:1320x860", "position:600,190"}},
      {"title bar above the top",
       {{0, 27, 1920, 1023}},
       R"({"x": 100, "y": -40, "width": 1320, "height": 860})",
       {"size:1320x860", "position:100,27"}},
      {"area not at 0,0",
       {{64, 27, 1856, 1053}},
       R"({"x": 0, "y": 0, "width": 1792.5, "height": 1053})",
       {"size:1792.5x1053", "position:64,27"}},
      {"area smaller than the minimum",
       {{0, 0, 1024, 600}},
       R"({"x": 100, "y": 100, "width": 1320, "height": 860})",
       {"size:1040x660", "position:0,0"}},
      {"mostly on the second monitor",
       {full_hd, right_of_full_hd},
       R"({"x": 1700, "y": 100, "width": 1320, "height": 860})",
       {"size:1280x800", "position:1920,0"}},
      {"off every monitor: the primary one",
       {full_hd, right_of_full_hd},
       R"({"x": -3000, "y": 5, "width": 1320, "height": 860})",
       {"size:1320x860", "position:0,5"}},
      {"size too small to apply: placed by the window's own",
       {full_hd},
       R"({"x": 1800, "y": 500, "width": 1000, "height": 800})",
       {"position:700,250"},
       2,
       {2440, 1600}},
      {"no position: the primary monitor's area",
       {laptop, full_hd},
       R"({"width": 1600, "height": 1000})",
       {"size:1280x800"}},
      {"areas without a size are not known",
       {{0, 0, 0, 0}},
       R"({"x": 1000, "y": 700, "width": 1600, "height": 1000})",
       {"size:1600x1000", "position:1000,700"}},
  };
  // More rows: the window spanning x 1700 to 3020 overlaps the first monitor by 220 and the second
  // by 1100, so the second monitor wins. With too small a size, placement uses the own size
  // 1220×800: x becomes 1920−1220 = 700 and y becomes 1050−800 = 250. Without a position, the
  // first area listed is used, and a zero-sized area is ignored.
  for (const Case& c : cases) {
    platform_->areas = c.areas;
    platform_->scale = c.scale;
    platform_->size = c.current;
    platform_->clear_calls();
    restore_window_geometry(*platform_,
                            nlohmann::json::parse(std::string(R"({"window": )") + c.window + "}"));
    EXPECT_EQ(platform_->calls(), c.calls) << c.name;
  }
}

// The first window fits the monitor's work area where that is smaller than 1320×860, but never
// below the minimum of 1040×660.
TEST_F(AppWindow, FirstWindowFitsTheWorkArea) {
  struct Case {
    std::optional<LogicalSize> area;
    double width, height;
  };
  const Case cases[] = {
      {LogicalSize{1920, 1050}, 1320, 860},  // room enough
      {LogicalSize{1280, 773}, 1280, 773},   // a 1280×800 screen with a panel
      {LogicalSize{1320, 860}, 1320, 860},
      {LogicalSize{1366, 700}, 1320, 700},
      {LogicalSize{1024, 600}, 1040, 660},  // smaller than the minimum: the minimum
      {LogicalSize{0, 0}, 1320, 860},       // an area the display could not tell
      {std::nullopt, 1320, 860},
  };
  for (const Case& c : cases) {
    // Each side is the smaller of 1320×860 and the area, raised to at least 1040×660. For 1366×700
    // this gives 1320 and 700. A missing or zero-sized area keeps 1320×860.
    const LogicalSize fitted = fit_first_window({1320, 860}, {1040, 660}, c.area);
    EXPECT_EQ(fitted.width, c.width) << (c.area ? c.area->width : -1);
    EXPECT_EQ(fitted.height, c.height) << (c.area ? c.area->height : -1);
  }
}

TEST_F(AppWindow, SaveStoresLogicalUnits) {
  register_state();
  platform_->scale = 1.5;
  platform_->position = PhysicalPosition{-15, 30};
  platform_->size = PhysicalSize{1980, 1290};
  // Physical values are divided by the scale: −15/1.5 = −10, 30/1.5 = 20, 1980/1.5 = 1320,
  // 1290/1.5 = 860, each stored as a double.
  save_window_geometry(app_);
  EXPECT_EQ(stored_window(),
            nlohmann::json({{"x", -10.0}, {"y", 20.0}, {"width", 1320.0}, {"height", 860.0}}));
  // The file holds the same.
  EXPECT_EQ(nlohmann::json::parse(testing::read_file(dir_ / "settings.json"))["window"],
            stored_window());
}

// Any read that fails, a minimised window or a missing window skips the save. A minimised state
// that cannot be read does not block the save.
TEST_F(AppWindow, SaveSkipsWhatCannotBeRead) {
  struct Case {
    const char* name;
    std::function<void(FakePlatform&)> arrange;
    bool saved;
  };
  const std::vector<Case> cases = {
      {"minimised", [](FakePlatform& p) { p.minimized = true; }, false},
      {"minimised unknown", [](FakePlatform& p) { p.minimized = fail("?"); }, true},
      {"no scale", [](FakePlatform& p) { p.scale = fail("?"); }, false},
      {"no position", [](FakePlatform& p) { p.position = fail("?"); }, false},
      {"no size", [](FakePlatform& p) { p.size = fail("?"); }, false},
      {"no window", [](FakePlatform& p) { p.window_exists = false; }, false},
  };
  for (const Case& c : cases) {
    // Each row gets its own folder and platform, so a save from one row cannot show up in another.
    TempDir dir;
    auto platform = std::make_shared<FakePlatform>();
    c.arrange(*platform);
    ShellApp app(platform);
    app.register_state(load_app_state(dir / "settings.json"));
    save_window_geometry(app);
    EXPECT_EQ(settings_get(*app.state()).contains("window"), c.saved) << c.name;
  }
}

// A hidden window (closed while a job runs) keeps the geometry it had when it was closed.
TEST_F(AppWindow, SaveSkipsAHiddenWindow) {
  register_state();
  platform_->position = PhysicalPosition{7, 8};
  (void)platform_->hide_window();
  // A hidden window is not saved. Once it is shown again, x = 7 is stored unchanged at the fake's
  // default scale.
  save_window_geometry(app_);
  EXPECT_FALSE(settings_get(*app_.state()).contains("window"));
  (void)platform_->show_window();
  save_window_geometry(app_);
  EXPECT_EQ(stored_window()["x"], 7.0);
}

TEST_F(AppWindow, SaveDueAfter400Milliseconds) {
  using namespace std::chrono;
  const steady_clock::time_point t0{seconds(100)};
  // A save is due when none has happened yet, or once at least 400 ms have passed; 399 999 999 ns
  // is not enough. A time earlier than the last save is never due.
  EXPECT_TRUE(geometry_save_due(std::nullopt, t0));
  EXPECT_FALSE(geometry_save_due(t0, t0 + milliseconds(399)));
  EXPECT_FALSE(geometry_save_due(t0, t0 + nanoseconds(399'999'999)));
  EXPECT_TRUE(geometry_save_due(t0, t0 + milliseconds(400)));
  EXPECT_FALSE(geometry_save_due(t0, t0 - nanoseconds(1)));  // a clock that went back
}

// On a clock stepped by hand: a move saves at once, later ones once 400 ms have passed since that
// save; closing always saves and leaves the throttle time as it was.
TEST_F(AppWindow, MovesSaveOncePerIntervalAndCloseAlwaysSaves) {
  using std::chrono::milliseconds;
  std::chrono::steady_clock::time_point clock{std::chrono::hours(1)};
  // The injected clock moves only by each step's after_ms, so the throttle is tested without
  // waiting.
  app_.set_clock([&clock] { return clock; });
  register_state();
  // Installs window_handler on the fake, which the loop then calls directly.
  watch_window_events(app_);
  ASSERT_TRUE(platform_->window_handler);

  struct Step {
    int after_ms;
    WindowEvent event;
    int x;            // where the window is when the event arrives
    double stored_x;  // what the settings hold afterwards
  };
  // Trace, with times from the first save: save at 0 (x=1); resize at 399 is too soon; close at
  // 399 saves x=2 and keeps 0 as the throttle time; move at 399 is skipped; move at 400 saves x=4;
  // move at 799 is skipped; resize at 800 saves x=6; an Other event at 1800 does not save.
  const Step steps[] = {
      {0, WindowEvent::Moved, 1, 1},
      {399, WindowEvent::Resized, 2, 1},       // too soon after the first save
      {0, WindowEvent::CloseRequested, 2, 2},  // a close always saves
      {0, WindowEvent::Moved, 3, 2},           // the close did not clear the throttle time...
      {1, WindowEvent::Moved, 4, 4},           // ...nor restart it: 400 ms after the first save
      {399, WindowEvent::Moved, 5, 4},
      {1, WindowEvent::Resized, 6, 6},
      {1000, WindowEvent::Other, 7, 6},
  };
  int number = 0;
  for (const Step& step : steps) {
    ++number;
    clock += milliseconds(step.after_ms);
    platform_->position = PhysicalPosition{step.x, step.x};
    platform_->clear_calls();
    // The handler returns true only for CloseRequested. The app takes over the close and then
    // either quits or hides itself.
    const bool kept_open = platform_->window_handler(step.event);
    EXPECT_EQ(kept_open, step.event == WindowEvent::CloseRequested) << "step " << number;
    EXPECT_EQ(stored_window()["x"], step.stored_x) << "step " << number;
    if (step.event == WindowEvent::CloseRequested) {
      // With no job running, the application quits.
      EXPECT_EQ(platform_->calls(), std::vector<std::string>{"quit"});
    }
  }
}

// Closing quits only when it is known that no job runs. An abandoned "job" lock leaves that
// unknown: the window only hides, and the check at a job's end does not quit either.
TEST_F(AppWindow, ClosingQuitsOnlyWhenNoJobIsKnownToRun) {
  struct Case {
    const char* name;
    std::function<void(AppState&)> arrange;
    bool quits;
  };
  // The "no job" row takes its expectation from kClosingQuitsWhenIdle, so the test follows that
  // setting.
  const std::vector<Case> cases = {
      {"no job", [](AppState&) {}, kClosingQuitsWhenIdle},
      {"a job runs",
       [](AppState& state) {
         *state.job.lock() = ActiveJob{"J", std::make_shared<std::atomic<bool>>(false)};
       },
       false},
      {"abandoned job lock",
       [](AppState& state) {
         // Throwing while the guard from lock() is alive unwinds through it, which is how this row
         // produces the abandoned job lock. The exception is caught here, so only the lock's state
         // carries on.
         try {
           auto job = state.job.lock();
           throw std::runtime_error("failed while holding the job lock");
         } catch (const std::runtime_error&) {
         }
       },
       false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    auto platform = std::make_shared<FakePlatform>();
    ShellApp app(platform);
    const auto state = load_app_state(dir / "settings.json");
    app.register_state(state);
    // arrange works on the same state object the app holds, so the close handler sees the job, or
    // the abandoned lock.
    c.arrange(*state);
    watch_window_events(app);

    platform->clear_calls();
    EXPECT_TRUE(platform->window_handler(WindowEvent::CloseRequested)) << c.name;
    EXPECT_EQ(platform->calls(), std::vector<std::string>{c.quits ? "quit" : "hide"}) << c.name;

    // The check at the end of a job, with the window hidden.
    platform->visible = false;
    platform->clear_calls();
    // The check posts its work to the main thread. drain_main_thread runs that work before the
    // calls are compared.
    quit_if_closed_after_job(platform, state);
    platform->drain_main_thread();
    EXPECT_EQ(platform->calls(),
              c.quits ? std::vector<std::string>{"quit"} : std::vector<std::string>{})
        << c.name;
  }
}

// Items the page handles are forwarded in order as "menu:<id>" events with a null payload.
TEST_F(AppWindow, MenuItemsThatSendEvents) {
  register_state();
  for (const char* id : {"add-files", "add-folder", "about", "check-update", "settings"}) {
    handle_menu_event(app_, id);
  }
  std::vector<std::string> sent;
  for (const auto& event : platform_->events()) sent.push_back(event.name + " " + event.payload);
  EXPECT_EQ(sent, (std::vector<std::string>{"menu:add-files null", "menu:add-folder null",
                                            "menu:about null", "menu:check-update null",
                                            "menu:settings null"}));
}

// Reload runs a script in the page. Devtools and fullscreen toggle from the current state, and a
// state that cannot be read counts as closed or off. Without a window nothing happens. "quit" and
// unknown ids do nothing, and no row sends an event.
TEST_F(AppWindow, MenuItemsThatActOnTheWindow) {
  register_state();
  struct Case {
    const char* id;
    std::function<void(FakePlatform&)> arrange;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"reload", {}, {"eval:location.reload()"}},
      {"devtools", [](FakePlatform& p) { p.inspector_open = false; }, {"inspector:open"}},
      {"devtools", [](FakePlatform& p) { p.inspector_open = true; }, {"inspector:close"}},
      {"devtools", [](FakePlatform& p) { p.inspector_open = fail("?"); }, {"inspector:open"}},
      {"fullscreen", [](FakePlatform& p) { p.fullscreen = false; }, {"fullscreen:on"}},
      {"fullscreen", [](FakePlatform& p) { p.fullscreen = true; }, {"fullscreen:off"}},
      {"fullscreen", [](FakePlatform& p) { p.fullscreen = fail("?"); }, {"fullscreen:on"}},
      {"reload", [](FakePlatform& p) { p.window_exists = false; }, {}},
      {"devtools", [](FakePlatform& p) { p.window_exists = false; }, {}},
      {"fullscreen", [](FakePlatform& p) { p.window_exists = false; }, {}},
      {"quit", {}, {}},
      {"no-such-item", {}, {}},
  };
  for (const Case& c : cases) {
    auto platform = std::make_shared<FakePlatform>();
    // Rows that need no setup leave arrange empty. Calling an empty std::function would throw
    // bad_function_call.
    if (c.arrange) c.arrange(*platform);
    ShellApp app(platform);
    handle_menu_event(app, c.id);
    EXPECT_EQ(platform->calls(), c.calls) << c.id;
    EXPECT_TRUE(platform->events().empty()) << c.id;
  }
}

TEST_F(AppWindow, SponsorOpensTheMakersPage) {
  handle_menu_event(app_, "sponsor");
  // The sponsor item goes to the platform's opener, recorded with a "url:" prefix, and not to the
  // page.
  EXPECT_EQ(platform_->opened(), std::vector<std::string>{"url:" + std::string(kSponsorUrl)});
}

TEST_F(AppWindow, ZoomStepsClampAndReset) {
  register_state();
  // Zooming in 11 times reaches 1.1 to the eleventh power and the twelfth clamps at 3.0. Each step
  // stores the factor and sends "zoom:<factor>" to the platform. Eight steps out from 1.0 end
  // clamped at 0.5.
  for (int i = 0; i < 11; ++i) handle_menu_event(app_, "zoom-in");
  EXPECT_DOUBLE_EQ(*app_.state()->zoom.lock(), 2.853116706110003);
  handle_menu_event(app_, "zoom-in");
  EXPECT_EQ(*app_.state()->zoom.lock(), 3.0);
  ASSERT_FALSE(platform_->calls().empty());
  EXPECT_EQ(platform_->calls().back(), "zoom:3");
  handle_menu_event(app_, "zoom-reset");
  EXPECT_EQ(*app_.state()->zoom.lock(), 1.0);
  ASSERT_FALSE(platform_->calls().empty());
  EXPECT_EQ(platform_->calls().back(), "zoom:1");
  for (int i = 0; i < 8; ++i) handle_menu_event(app_, "zoom-out");
  EXPECT_EQ(*app_.state()->zoom.lock(), 0.5);
  ASSERT_FALSE(platform_->calls().empty());
  EXPECT_EQ(platform_->calls().back(), "zoom:0.5");

  // Without the window the factor is still kept; nothing is applied.
  platform_->window_exists = false;
  platform_->clear_calls();
  // apply_zoom stores the factor even when there is no window to apply it to.
  apply_zoom(app_, 1.25);
  EXPECT_EQ(*app_.state()->zoom.lock(), 1.25);
  EXPECT_TRUE(platform_->calls().empty());
}

TEST_F(AppWindow, BuildMenuSetsBarAndHandler) {
  platform_->locale = "zh-Hans-CN";
  // With a zh-Hans-CN locale the app name is 云舟. There are six submenus, and the first submenu's
  // second item is its "about" entry.
  ASSERT_TRUE(build_menu(app_).ok());
  ASSERT_EQ(platform_->menu_bar().size(), 6u);
  ASSERT_GE(platform_->menu_bar()[0].items.size(), 2u);
  EXPECT_EQ(platform_->menu_bar()[0].items[1].label, "关于 云舟");
  ASSERT_TRUE(platform_->menu_handler);
  // The installed handler routes ids through handle_menu_event, so "about" becomes one page event.
  platform_->menu_handler("about");
  ASSERT_EQ(platform_->events().size(), 1u);
  EXPECT_EQ(platform_->events()[0].name, "menu:about");

  platform_->menu_result = fail("refused");
  // A refused menu bar makes build_menu return an error status.
  EXPECT_FALSE(build_menu(app_).ok());
}

}  // namespace
}  // namespace kestrova
