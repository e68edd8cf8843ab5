// Everything the application shell needs of the desktop, as one abstract interface.
//
// The shell (settings, commands, jobs, paths, menu and window logic) never talks to a GUI toolkit
// directly; it talks to a Platform. The desktop build implements it with GTK and WebKitGTK, the
// tests with a recording fake, and the command-line driver with a headless one.
//
// Threads. The platform owns the main thread and its event loop. Unless an operation says
// otherwise it may be called from any thread: fire-and-forget operations (window actions, events)
// may be queued to the main thread and report success at once. Queries of the window and the web
// view, the menu, the opener and the clipboard are called on the main thread only. Dialogs are
// called from pool threads and answer through a callback (see show_message_box).
//
// Errors. Operations that can fail answer a Status/Result or a bool; the shell drops most of these
// errors on purpose (fire-and-forget), so implementations must never stop the process for them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/image/rgba_image.h"
#include "core/result.h"
#include "shell/bridge/request.h"

namespace kestrova {

// ---- Window geometry -------------------------------------------------------------------------

// Physical pixels, as the window system reports them.
struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
};
struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// A rectangle in logical units (physical pixels divided by the scale factor).
struct LogicalRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// The window events the shell reacts to; everything else arrives as Other (or not at all).
enum class WindowEvent { Resized, Moved, CloseRequested, Other };

// Called on the main thread for each event of the window "main". For CloseRequested, answering
// true prevents the window from closing (the shell then hides it itself); the answer is ignored
// for every other event.
using WindowEventHandler = std::function<bool(WindowEvent)>;

// The colour scheme of the parts of the window that the platform draws itself (the menu bar).
enum class ColorScheme {
  Light,
  Dark,
  System,  // whatever the user's desktop prefers
};

// ---- Menu ------------------------------------------------------------------------------------

// Standard actions that the platform performs itself, with the label the shell gives.
enum class PredefinedAction {
  Hide,        // hide the application
  HideOthers,  // hide the other applications
  ShowAll,     // show all applications
  Quit,
  Undo,
  Redo,
  Cut,
  Copy,
  Paste,
  SelectAll,
};

struct MenuItem {
  enum class Kind { Custom, Predefined, Separator };
  Kind kind = Kind::Separator;
  std::string id;           // Custom: reported to the menu handler when chosen (ids may repeat)
  std::string label;        // Custom and Predefined
  std::string accelerator;  // Custom: e.g. "CmdOrCtrl+Shift+O", "CmdOrCtrl+Plus"; empty = none
  PredefinedAction action = PredefinedAction::Quit;  // Predefined only

  static MenuItem custom(std::string id, std::string label, std::string accelerator = {}) {
    return {Kind::Custom, std::move(id), std::move(label), std::move(accelerator)};
  }
  static MenuItem predefined(PredefinedAction action, std::string label) {
    return {Kind::Predefined, {}, std::move(label), {}, action};
  }
  static MenuItem separator() { return {}; }
};

// One submenu of the menu bar; the first one is the application menu.
struct Submenu {
  std::string title;
  std::vector<MenuItem> items;
};

// Called on the main thread with the id of the custom item the user chose.
using MenuHandler = std::function<void(const std::string& id)>;

// ---- Dialogs ---------------------------------------------------------------------------------

enum class MessageKind { Info, Warning, Error };

// A message box with two custom buttons, the confirming one first.
struct MessageBoxRequest {
  std::string title;
  std::string text;
  MessageKind kind = MessageKind::Info;
  std::string confirm_label;
  std::string cancel_label;
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without dots; "*" stands for every file
};

enum class PickMode { Files, Folders, Folder };  // several files, several folders, one folder

// A file or folder picker; never with a starting folder.
struct PickRequest {
  std::string title;
  std::vector<FileFilter> filters;
  PickMode mode = PickMode::Files;
};

// One chosen item, as the dialog reported it: a local path (raw bytes) or an address (URI).
struct PickedEntry {
  enum class Kind { Path, Url };
  Kind kind = Kind::Path;
  std::string value;
};

// ---- File-manager entry ---------------------------------------------------------------------

// One file of the entry that adds the service title to the file managers' context menus.
struct ServiceFile {
  std::filesystem::path path;
  std::string contents;
  bool executable = false;  // after writing, every read permission also grants execution
};

// One place the entry occupies. Removed as a whole: a folder with all it holds, a file, or a link
// itself (never what it points to). Present when it exists as its kind, links followed.
struct ServicePlace {
  std::filesystem::path path;
  bool folder = false;
};

// The entry's form on this desktop: where it lives and what it holds. The shell has one logic
// that writes, detects and removes it; the platform only supplies the form.
struct ServiceForm {
  std::string unavailable;           // why the entry has no place (no home folder); else empty
  std::vector<ServicePlace> places;  // installed when every place is present
  std::vector<ServiceFile> files;    // written in this order, each inside one of the places
  std::vector<std::string> refresh;  // program and arguments run after a change; empty: none
};

// ---- Run loop --------------------------------------------------------------------------------

// What the platform calls while it runs the application. Every hook is called on the main thread,
// except on_second_instance, which may run on any thread alongside it.
struct PlatformHooks {
  // Once, when the loop is ready and the window "main" exists (hidden). An error stops the
  // application with a fatal error that carries it.
  std::function<Status<>()> on_ready;
  // The user re-activated the application.
  std::function<void()> on_reopen;
  // The system handed files to the application (file URLs).
  std::function<void(const std::vector<std::string>& urls)> on_opened;
  // The user quits; the exit is never prevented.
  std::function<void()> on_exit_requested;
  // A second launch: its whole argument list (program path first) and its working folder.
  std::function<void(const std::vector<std::string>& args, const std::filesystem::path& cwd)>
      on_second_instance;
  // A request from the page; the handler answers through the ReplyFn exactly once.
  std::function<void(CommandRequest request, ReplyFn reply)> on_command;
};

// ---- The interface ---------------------------------------------------------------------------

class Platform {
 public:
  virtual ~Platform() = default;

  // Runs the event loop until the application quits; answers the exit status of the process.
  virtual int run(const PlatformHooks& hooks) = 0;

  // Runs `task` on the main thread, later (never inline, even when called from it).
  virtual void run_on_main_thread(std::function<void()> task) = 0;

  // -- Facts about the application and the user --
  // The launch arguments, program path first.
  virtual std::vector<std::string> launch_arguments() = 0;
  // The application's version text.
  virtual std::string app_version() = 0;
  // The user's locale as a language tag ("zh-Hant-TW", "en-US"); empty when there is none.
  virtual std::string locale_name() = 0;
  // The per-user application-data folder joined with the application identifier; an error when
  // there is no home folder. Not created here.
  virtual Result<std::filesystem::path> app_data_dir() = 0;
  // The user's pictures and documents folders, when the system names them.
  virtual std::optional<std::filesystem::path> pictures_dir() = 0;
  virtual std::optional<std::filesystem::path> documents_dir() = 0;

  // The form of the file-manager entry that starts `executable` with the selected items as
  // arguments, so that they reach this instance as a second launch. No side effects; the contents
  // are only used when installing (detection and removal pass an empty path).
  virtual ServiceForm service_form(const std::filesystem::path& executable) = 0;

  // -- Events to the page --
  // Delivers `name` with the JSON text `payload_json` to every listener the page registered for
  // it. Any thread; order of calls from one thread is kept. Failures are dropped.
  virtual void emit_event(std::string_view name, std::string payload_json) = 0;

  // -- The window "main" --
  virtual bool has_main_window() = 0;
  virtual Status<> show_window() = 0;
  virtual Status<> hide_window() = 0;
  virtual Status<> unminimize_window() = 0;
  virtual Status<> focus_window() = 0;
  virtual Status<> set_window_title(const std::string& title) = 0;
  // The platform's own parts of the window (its menu bar) take this scheme, so that they match
  // the page's display mode. Any thread; queued to the main thread.
  virtual void set_color_scheme(ColorScheme scheme) = 0;
  // Ends the application as the user's quit does: on_exit_requested runs, then the loop ends.
  // Any thread; queued to the main thread (run inline there).
  virtual void request_quit() = 0;
  // Main thread only from here to the end of the web-view operations.
  // Whether the window is on the screen (shown, possibly minimised); false once it is hidden.
  virtual Result<bool> is_window_visible() = 0;
  virtual Result<bool> is_minimized() = 0;
  virtual Result<bool> is_fullscreen() = 0;
  virtual Status<> set_fullscreen(bool fullscreen) = 0;
  virtual Result<double> scale_factor() = 0;
  virtual Result<PhysicalPosition> outer_position() = 0;
  virtual Result<PhysicalSize> inner_size() = 0;
  // Logical units (physical pixels divided by the scale factor).
  virtual Status<> set_inner_size(double width, double height) = 0;
  virtual Status<> set_outer_position(double x, double y) = 0;
  // The work area of every monitor (the monitor less its panels and docks), the primary one
  // first; empty when the display does not tell.
  virtual std::vector<LogicalRect> work_areas() = 0;
  // Replaces any earlier handler.
  virtual void watch_window_events(WindowEventHandler handler) = 0;

  // -- The web view of "main" --
  virtual Status<> evaluate_script(const std::string& script) = 0;
  virtual Status<> set_zoom(double factor) = 0;  // 1.0 is the natural size
  virtual Result<bool> is_inspector_open() = 0;
  virtual Status<> open_inspector() = 0;
  virtual Status<> close_inspector() = 0;

  // -- Menu (main thread) --
  virtual Status<> set_menu(const std::vector<Submenu>& menu_bar) = 0;
  virtual void set_menu_handler(MenuHandler handler) = 0;

  // -- Dialogs --
  // Called from pool threads, which then wait for the answer; never from the main thread, which
  // must stay free to run the dialog. The platform shows the dialog on the main thread and calls
  // `done` exactly once: true when the confirming button was chosen; any other way of closing the
  // box, or a box that could not be shown, is false.
  virtual void show_message_box(MessageBoxRequest request, std::function<void(bool)> done) = 0;
  // As above; `done` receives the chosen entries in order, empty when cancelled or not shown.
  virtual void show_picker(PickRequest request,
                           std::function<void(std::vector<PickedEntry>)> done) = 0;

  // -- Opener, reveal, clipboard (main thread; each waits for the system's answer) --
  // `url` is always an address the shell has parsed and validated.
  virtual bool open_url(const std::string& url) = 0;
  // Opens a file or folder with its default application.
  virtual bool open_path(const std::string& path) = 0;
  // Shows the item selected in a file manager window.
  virtual bool reveal_item(const std::string& path) = 0;
  // Puts the pixels (alpha kept) on the general clipboard.
  virtual bool copy_image_to_clipboard(const RgbaImage& image) = 0;
};

}  // namespace kestrova
