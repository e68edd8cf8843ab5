// A Platform without a desktop: no window, dialogs answer as cancelled, the opener and the
// clipboard report failure, and events are handed to a sink.
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/platform.h"

namespace kestrova {

// Only the data directory, launch arguments, version, service form, event sink and main-thread
// queue carry real values. Every window and inspector call fails with "no window", directory and
// locale queries return nothing, and the menu is accepted and ignored.
class HeadlessPlatform : public Platform {
 public:
  using EventSink = std::function<void(std::string_view name, const std::string& payload_json)>;

  HeadlessPlatform(std::filesystem::path data_dir, std::vector<std::string> args, EventSink sink);

  // Runs what was queued for the main thread; the driver calls it between requests.
  void drain_main_thread();

  int run(const PlatformHooks& hooks) override;
  void run_on_main_thread(std::function<void()> task) override;
  // Returns a fresh copy of the constructor's arguments on every call.
  std::vector<std::string> launch_arguments() override { return args_; }
  std::string app_version() override;
  std::string locale_name() override { return {}; }
  // Returned exactly as given to the constructor, without any check here.
  Result<std::filesystem::path> app_data_dir() override { return data_dir_; }
  std::optional<std::filesystem::path> pictures_dir() override { return std::nullopt; }
  std::optional<std::filesystem::path> documents_dir() override { return std::nullopt; }
  ServiceForm service_form(const std::filesystem::path& executable) override;

  void emit_event(std::string_view name, std::string payload_json) override;

  bool has_main_window() override { return false; }
  Status<> show_window() override { return no_window(); }
  Status<> hide_window() override { return no_window(); }
  Status<> unminimize_window() override { return no_window(); }
  Status<> focus_window() override { return no_window(); }
  Status<> set_window_title(const std::string&) override { return no_window(); }
  void set_color_scheme(ColorScheme) override {}
  void request_quit() override {}
  // These queries fail rather than return a default, so callers can tell there is no window.
  Result<bool> is_window_visible() override { return fail("no window"); }
  Result<bool> is_minimized() override { return fail("no window"); }
  Result<bool> is_fullscreen() override { return fail("no window"); }
  Status<> set_fullscreen(bool) override { return no_window(); }
  Result<double> scale_factor() override { return fail("no window"); }
  Result<PhysicalPosition> outer_position() override { return fail("no window"); }
  Result<PhysicalSize> inner_size() override { return fail("no window"); }
  Status<> set_inner_size(double, double) override { return no_window(); }
  Status<> set_outer_position(double, double) override { return no_window(); }
  std::vector<LogicalRect> work_areas() override { return {}; }
  // No window events ever arrive, so the handler is discarded.
  void watch_window_events(WindowEventHandler) override {}

  Status<> evaluate_script(const std::string&) override { return no_window(); }
  Status<> set_zoom(double) override { return no_window(); }
  Result<bool> is_inspector_open() override { return fail("no window"); }
  Status<> open_inspector() override { return no_window(); }
  Status<> close_inspector() override { return no_window(); }

  // Returns Ok so callers that build a menu carry on, but the handler is dropped and never called.
  Status<> set_menu(const std::vector<Submenu>&) override { return Ok{}; }
  void set_menu_handler(MenuHandler) override {}

  // done runs at once on the calling thread, before this call returns, with the cancelled answer.
  void show_message_box(MessageBoxRequest, std::function<void(bool)> done) override { done(false); }
  void show_picker(PickRequest, std::function<void(std::vector<PickedEntry>)> done) override {
    done({});
  }

  bool open_url(const std::string&) override { return false; }
  bool open_path(const std::string&) override { return false; }
  bool reveal_item(const std::string&) override { return false; }
  bool copy_image_to_clipboard(const RgbaImage&) override { return false; }

 private:
  // One failure shared by every window operation that returns a bare Status.
  static Status<> no_window() { return fail("no window"); }

  std::filesystem::path data_dir_;
  std::vector<std::string> args_;
  EventSink sink_;
  // Guards main_queue_ only, so run_on_main_thread may be called from any thread while the driver
  // drains.
  std::mutex mutex_;
  std::deque<std::function<void()>> main_queue_;
};

}  // namespace kestrova
