// A Platform for tests: records every call, answers from fields the test sets, and lets a test wait
// for events sent from other threads. Thread-safe.
//
//   auto platform = std::make_shared<FakePlatform>();
//   platform->picker_answer = {{PickedEntry::Kind::Path, "/p/a.png"}};
//   ... run the code under test ...
//   EXPECT_EQ(platform->calls(), (std::vector<std::string>{"unminimize", "show", "focus"}));
//   auto event = platform->wait_for_event("job:finished");
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/text.h"
#include "shell/platform.h"
#include "shell/service/finder_service.h"
#include "shell/service/finder_workflow.h"

namespace kestrova::testing {

// One emit_event call as received; events_ keeps these in send order.
struct RecordedEvent {
  std::string name;
  std::string payload;  // JSON text as sent
};

// Each Platform method either answers from one of the public fields below or logs the call under
// mutex_. Tests on other threads can then read the logs through the copying accessors. Window
// calls go to calls_ as short strings, opener calls to opened_, and dialogs to message_boxes_ or
// pickers_. changed_ is signalled when an event arrives or a dialog is held.
class FakePlatform : public Platform {
 public:
  // ---- Answers (set before the code under test runs) ----
  std::vector<std::string> launch_args = {"/opt/kestrova/kestrova"};
  std::string version = "1.0.6";
  std::string locale;
  // A Result, so a test can make the data-folder lookup fail.
  Result<std::filesystem::path> data_dir = std::filesystem::path("/tmp/kestrova-fake-data");
  std::optional<std::filesystem::path> pictures;
  std::optional<std::filesystem::path> documents;
  bool window_exists = true;
  // Atomic because show_window and hide_window write it without the mutex while other threads may
  // read it through is_window_visible.
  std::atomic<bool> visible = true;  // hidden by hide_window, shown again by show_window
  // A failing status here is returned by show_window and leaves visible unchanged.
  Status<> show_result = Ok{};
  Result<bool> minimized = false;
  Result<bool> fullscreen = false;
  Result<double> scale = 1.0;
  Result<PhysicalPosition> position = PhysicalPosition{};
  Result<PhysicalSize> size = PhysicalSize{1320, 860};
  std::vector<LogicalRect> areas;  // the monitors' work areas; none known by default
  Result<bool> inspector_open = false;
  Status<> menu_result = Ok{};
  bool confirm_answer = false;             // message boxes answer this
  std::vector<PickedEntry> picker_answer;  // pickers answer this
  bool opener_result = true;               // open_url, open_path, reveal_item
  bool clipboard_result = true;
  // When set, dialogs are answered only when the test calls answer_dialogs().
  bool hold_dialogs = false;
  // The file-manager entry takes the native form below $HOME/.local/share (XDG_DATA_HOME is not
  // consulted, so a test never writes into a real data folder), or the macOS workflow bundle
  // below $HOME when this is set.
  bool finder_form = false;

  // ---- What was asked ----
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void clear_calls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }
  std::vector<RecordedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<MessageBoxRequest> message_boxes() const {
    std::lock_guard lock(mutex_);
    return message_boxes_;
  }
  std::vector<PickRequest> pickers() const {
    std::lock_guard lock(mutex_);
    return pickers_;
  }
  std::vector<std::string> opened() const {  // "url:..." / "path:..." / "reveal:..."
    std::lock_guard lock(mutex_);
    return opened_;
  }
  std::vector<RgbaImage> clipboard() const {
    std::lock_guard lock(mutex_);
    return clipboard_;
  }
  std::vector<Submenu> menu_bar() const {
    std::lock_guard lock(mutex_);
    return menu_bar_;
  }

  // Waits until an event named `name` has been sent `count` times; answers the last of them.
  std::optional<RecordedEvent> wait_for_event(
      const std::string& name, std::size_t count = 1,
      std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    std::optional<RecordedEvent> found;
    // The predicate rescans every event each time it wakes, so events sent before the call count
    // too. The count-th match is kept and later ones are ignored. On timeout, found stays empty.
    changed_.wait_for(lock, timeout, [&] {
      std::size_t seen = 0;
      for (const auto& event : events_) {
        if (event.name == name && ++seen == count) found = event;
      }
      return found.has_value();
    });
    return found;
  }
  // Waits until `count` dialogs are open (hold_dialogs) and answers all of them.
  bool answer_dialogs(std::size_t count = 1,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::deque<std::function<void()>> answers;
    {
      std::unique_lock lock(mutex_);
      // Takes every held dialog, which may be more than count. The answers run after the lock is
      // released, so a callback that calls into this platform does not lock mutex_ a second time.
      if (!changed_.wait_for(lock, timeout, [&] { return held_.size() >= count; })) return false;
      answers.swap(held_);
    }
    for (auto& answer : answers) answer();
    return true;
  }
  // Waits until `count` dialogs are open and unanswered (hold_dialogs).
  bool wait_for_held(std::size_t count,
                     std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return held_.size() >= count; });
  }
  // Runs the closures queued by run_on_main_thread, as the loop would.
  void drain_main_thread() {
    // Pops one task at a time and runs it outside the lock. A task may therefore queue further
    // tasks, and this loop runs those too before returning.
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex_);
        if (main_queue_.empty()) return;
        task = std::move(main_queue_.front());
        main_queue_.pop_front();
      }
      task();
    }
  }

  // The handlers the shell registered.
  WindowEventHandler window_handler;
  MenuHandler menu_handler;

  // ---- Platform ----
  int run(const PlatformHooks& hooks) override {
    record("run");
    if (hooks.on_ready) {
      auto status = hooks.on_ready();
      if (!status) return 1;
    }
    drain_main_thread();
    return 0;
  }
  void run_on_main_thread(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    main_queue_.push_back(std::move(task));
  }
  std::vector<std::string> launch_arguments() override { return launch_args; }
  std::string app_version() override { return version; }
  std::string locale_name() override { return locale; }
  Result<std::filesystem::path> app_data_dir() override { return data_dir; }
  std::optional<std::filesystem::path> pictures_dir() override { return pictures; }
  std::optional<std::filesystem::path> documents_dir() override { return documents; }
  ServiceForm service_form(const std::filesystem::path& executable) override {
    if (finder_form) return finder_service_form(home_folder(), executable);
    // Only XDG_DATA_HOME is masked; every other variable, HOME included, is read from the real
    // process environment.
    return native_service_form(
        [](const char* name) -> const char* {
          return std::string_view(name) == "XDG_DATA_HOME" ? nullptr : std::getenv(name);
        },
        {path_to_utf8(executable)});
  }

  void emit_event(std::string_view name, std::string payload_json) override {
    {
      std::lock_guard lock(mutex_);
      events_.push_back({std::string(name), std::move(payload_json)});
    }
    // Notified after the lock is released; this wakes wait_for_event.
    changed_.notify_all();
  }

  bool has_main_window() override { return window_exists; }
  Status<> show_window() override {
    // visible changes only when show_result is ok, but the call is logged either way.
    if (show_result.ok()) visible = true;
    return recorded("show", show_result);
  }
  Status<> hide_window() override {
    visible = false;
    return recorded("hide", Ok{});
  }
  void set_color_scheme(ColorScheme scheme) override {
    record(scheme == ColorScheme::Dark    ? "scheme:dark"
           : scheme == ColorScheme::Light ? "scheme:light"
                                          : "scheme:system");
  }
  void request_quit() override { record("quit"); }
  Result<bool> is_window_visible() override { return visible.load(); }
  Status<> unminimize_window() override { return recorded("unminimize", Ok{}); }
  Status<> focus_window() override { return recorded("focus", Ok{}); }
  Status<> set_window_title(const std::string& title) override {
    return recorded("title:" + title, Ok{});
  }
  Result<bool> is_minimized() override { return minimized; }
  Result<bool> is_fullscreen() override { return fullscreen; }
  Status<> set_fullscreen(bool on) override {
    return recorded(on ? "fullscreen:on" : "fullscreen:off", Ok{});
  }
  Result<double> scale_factor() override { return scale; }
  Result<PhysicalPosition> outer_position() override { return position; }
  Result<PhysicalSize> inner_size() override { return size; }
  Status<> set_inner_size(double width, double height) override {
    return recorded("size:" + number(width) + "x" + number(height), Ok{});
  }
  Status<> set_outer_position(double x, double y) override {
    return recorded("position:" + number(x) + "," + number(y), Ok{});
  }
  std::vector<LogicalRect> work_areas() override { return areas; }
  void watch_window_events(WindowEventHandler handler) override {
    record("watch");
    window_handler = std::move(handler);
  }

  Status<> evaluate_script(const std::string& script) override {
    return recorded("eval:" + script, Ok{});
  }
  Status<> set_zoom(double factor) override { return recorded("zoom:" + number(factor), Ok{}); }
  Result<bool> is_inspector_open() override { return inspector_open; }
  Status<> open_inspector() override { return recorded("inspector:open", Ok{}); }
  Status<> close_inspector() override { return recorded("inspector:close", Ok{}); }

  Status<> set_menu(const std::vector<Submenu>& menu) override {
    // record locks mutex_ itself, so it must run before the lock_guard below; calling it inside
    // would lock the same mutex twice.
    record("menu");
    std::lock_guard lock(mutex_);
    menu_bar_ = menu;
    return menu_result;
  }
  void set_menu_handler(MenuHandler handler) override { menu_handler = std::move(handler); }

  void show_message_box(MessageBoxRequest request, std::function<void(bool)> done) override {
    bool answer;
    {
      std::lock_guard lock(mutex_);
      message_boxes_.push_back(std::move(request));
      // The answer is copied under the lock when the box is shown, so changing confirm_answer
      // afterwards does not alter a held dialog.
      answer = confirm_answer;
      if (hold_dialogs) {
        // The callback waits in held_ with its answer until answer_dialogs runs it. Waiters on the
        // size of held_ are woken.
        held_.push_back([done = std::move(done), answer] { done(answer); });
        changed_.notify_all();
        return;
      }
    }
    // Called outside the lock, so the callback may call back into this platform.
    done(answer);
  }
  void show_picker(PickRequest request,
                   std::function<void(std::vector<PickedEntry>)> done) override {
    std::vector<PickedEntry> answer;
    {
      std::lock_guard lock(mutex_);
      pickers_.push_back(std::move(request));
      // The answer is copied when the picker opens; a held picker keeps this copy even if
      // picker_answer changes later.
      answer = picker_answer;
      if (hold_dialogs) {
        held_.push_back([done = std::move(done), answer] { done(answer); });
        changed_.notify_all();
        return;
      }
    }
    done(std::move(answer));
  }

  bool open_url(const std::string& url) override { return open("url:" + url); }
  bool open_path(const std::string& path) override { return open("path:" + path); }
  bool reveal_item(const std::string& path) override { return open("reveal:" + path); }
  bool copy_image_to_clipboard(const RgbaImage& image) override {
    std::lock_guard lock(mutex_);
    // Every image is kept as a copy, and clipboard_result is returned whatever the image.
    clipboard_.push_back(image);
    return clipboard_result;
  }

 private:
  // Logs the call, then passes the given status through unchanged.
  Status<> recorded(std::string call, Status<> result) {
    record(std::move(call));
    return result;
  }
  void record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  bool open(std::string what) {
    std::lock_guard lock(mutex_);
    opened_.push_back(std::move(what));
    return opener_result;
  }
  // std::to_string writes six decimals, so trailing zeros and then a bare point are trimmed. For
  // example, 1320.0 gives 1320.000000, then 1320; 1.25 gives 1.250000, then 1.25; 0.0 gives 0.
  static std::string number(double value) {
    std::string text = std::to_string(value);
    text.erase(text.find_last_not_of('0') + 1);
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
  }

  // Mutable so the const accessors can lock it.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> calls_;
  std::vector<RecordedEvent> events_;
  std::vector<MessageBoxRequest> message_boxes_;
  std::vector<PickRequest> pickers_;
  std::vector<std::string> opened_;
  std::vector<RgbaImage> clipboard_;
  std::vector<Submenu> menu_bar_;
  // Callbacks of dialogs waiting for answer_dialogs, in the order they were shown.
  std::deque<std::function<void()>> held_;
  // Tasks from run_on_main_thread; only drain_main_thread runs them.
  std::deque<std::function<void()>> main_queue_;
};

}  // namespace kestrova::testing
