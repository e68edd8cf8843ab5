// The desktop platform on GTK 3 and WebKitGTK: one GtkApplication, one window "main" holding one
// WebKitWebView that shows the page from the executable's own files.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/app/terminal_options.h"
#include "shell/platform.h"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace kestrova {

// One file of the page, as the custom scheme answers it.
struct PageFile {
  std::string bytes;
  std::string content_type;
};

// What the platform needs to know of the application before its loop runs.
struct GtkAppConfig {
  std::string identifier;  // names the single-instance channel and the data folder
  std::string version;
  std::string title;  // the window's title until the shell sets the localised one
  double width = 1320;
  double height = 860;
  double min_width = 1040;
  double min_height = 660;
  std::array<std::uint8_t, 4> background = {253, 245, 248, 255};
  std::string page = "index.html";  // the first page, a path among the page's files
  RgbaImage icon;                   // the default window icon; empty for none
  // Answers the page's request for one of its files by the request's path (query and fragment
  // included); nothing when no file answers.
  std::function<std::optional<PageFile>(std::string_view path)> answer_page_request;
  // Entered only by the explicit launch flag: the web view is driven through WebDriver.
  bool automation = false;
  std::vector<std::string> arguments;  // the launch arguments, program path first
};

// The scheme and host that the page is served from.
inline constexpr std::string_view kPageScheme = "kestrova";
inline constexpr std::string_view kPageOrigin = "kestrova://localhost";

class GtkPlatform final : public Platform {
 public:
  explicit GtkPlatform(GtkAppConfig config);
  ~GtkPlatform() override;

  int run(const PlatformHooks& hooks) override;
  void run_on_main_thread(std::function<void()> task) override;

  std::vector<std::string> launch_arguments() override;
  std::string app_version() override;
  std::string locale_name() override;
  Result<std::filesystem::path> app_data_dir() override;
  std::optional<std::filesystem::path> pictures_dir() override;
  std::optional<std::filesystem::path> documents_dir() override;
  ServiceForm service_form(const std::filesystem::path& executable) override;

  void emit_event(std::string_view name, std::string payload_json) override;

  bool has_main_window() override;
  Status<> show_window() override;
  Status<> hide_window() override;
  Status<> unminimize_window() override;
  Status<> focus_window() override;
  Status<> set_window_title(const std::string& title) override;
  void set_color_scheme(ColorScheme scheme) override;
  void request_quit() override;
  Result<bool> is_window_visible() override;
  Result<bool> is_minimized() override;
  Result<bool> is_fullscreen() override;
  Status<> set_fullscreen(bool fullscreen) override;
  Result<double> scale_factor() override;
  Result<PhysicalPosition> outer_position() override;
  Result<PhysicalSize> inner_size() override;
  Status<> set_inner_size(double width, double height) override;
  Status<> set_outer_position(double x, double y) override;
  std::vector<LogicalRect> work_areas() override;
  void watch_window_events(WindowEventHandler handler) override;

  Status<> evaluate_script(const std::string& script) override;
  Status<> set_zoom(double factor) override;
  Result<bool> is_inspector_open() override;
  Status<> open_inspector() override;
  Status<> close_inspector() override;

  Status<> set_menu(const std::vector<Submenu>& menu_bar) override;
  void set_menu_handler(MenuHandler handler) override;

  void show_message_box(MessageBoxRequest request, std::function<void(bool)> done) override;
  void show_picker(PickRequest request,
                   std::function<void(std::vector<PickedEntry>)> done) override;

  bool open_url(const std::string& url) override;
  bool open_path(const std::string& path) override;
  bool reveal_item(const std::string& path) override;
  bool copy_image_to_clipboard(const RgbaImage& image) override;

  // ---- For the glue in this folder (main thread) ----
  struct Glue;
  Glue& glue() { return *glue_; }

 private:
  bool on_main_thread() const;
  // Runs `task` now on the main thread, or queues it from any other.
  void on_main(std::function<void()> task);

  GtkAppConfig config_;
  std::unique_ptr<Glue> glue_;
  std::thread::id main_thread_;
};

}  // namespace kestrova
