// The GTK objects behind GtkPlatform and the pieces of glue that build them; main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "gtk/gtk_platform.h"

namespace kestrova {

struct OpenCalls;

struct GtkPlatform::Glue {
  GtkPlatform* platform = nullptr;
  const GtkAppConfig* config = nullptr;
  const PlatformHooks* hooks = nullptr;

  GtkApplication* app = nullptr;
  WebKitWebContext* web_context = nullptr;
  GtkWindow* window = nullptr;     // lives for the whole run once created
  WebKitWebView* view = nullptr;   // null once destroyed
  bool draws_in_software = false;  // no GPU render node was found when the view was made
  std::atomic<bool> window_exists = false;
  bool quit_requested = false;
  // GTK's own dark preference before the page chose a scheme: what "system" goes back to when
  // the desktop's settings portal does not say.
  std::optional<bool> desktop_prefers_dark;

  // Window state as the window system last reported it.
  bool minimized = false;
  bool fullscreen = false;
  bool inspector_open = false;
  int last_x = 0, last_y = 0, last_width = 0, last_height = 0;
  bool geometry_known = false;

  WindowEventHandler window_handler;
  MenuHandler menu_handler;

  // Dialogs asked for and not yet answered, each with the way to answer it as cancelled. When the
  // loop ends they are all answered so, so that no task waits for an answer that cannot come.
  std::mutex dialogs_mutex;
  std::map<std::uint64_t, std::function<void()>> open_dialogs;
  std::uint64_t next_dialog = 0;
  bool dialogs_closed = false;

  // The addresses of files opened with the application, copied from the bus (opened_files.cpp).
  std::shared_ptr<OpenCalls> open_calls;
  GDBusConnection* open_filter_connection = nullptr;
  guint open_filter = 0;

  // Drag and drop of files from other applications.
  struct Drag {
    bool active = false;    // an outside drag of file URIs is over the view
    bool dropping = false;  // drop asked for the data; leave reports are due to the drop
    bool leave_pending = false;
    bool enter_requested = false;
  } drag;
};

// web_view.cpp
void create_web_context(GtkPlatform::Glue& glue);
WebKitWebView* create_web_view(GtkPlatform::Glue& glue);
void load_first_page(GtkPlatform::Glue& glue);
// The page's own address for a path among its files.
std::string page_url(std::string_view path);
bool is_page_url(std::string_view url);

// host_script.cpp: the script that every load of the page runs before its own.
const char* host_script();
// A call of the page-side dispatcher for one event.
std::string event_dispatch_script(std::string_view name, std::string_view payload_json);
std::string drag_dispatch_script(std::string_view report_json);

// drag_drop.cpp
void install_drag_drop(GtkPlatform::Glue& glue);

// automation.cpp
void enable_automation(GtkPlatform::Glue& glue);

// window.cpp
void create_main_window(GtkPlatform::Glue& glue);

// menu_bar.cpp
void install_menu_actions(GtkPlatform::Glue& glue);
Status<> install_menu_bar(GtkPlatform::Glue& glue, const std::vector<Submenu>& menu_bar);

// dialogs.cpp: answers every dialog still open as cancelled; later requests are answered so at
// once.
void cancel_open_dialogs(GtkPlatform::Glue& glue);

// opened_files.cpp: the addresses of files opened with the application as their sender wrote
// them (GIO drops the host of a file address on the way to the "open" signal).
// Called when the application registers on the bus, before it takes its name, so that no call
// can arrive unseen.
void watch_open_calls(GtkPlatform::Glue& glue, GDBusConnection* connection,
                      const char* object_path);
void unwatch_open_calls(GtkPlatform::Glue& glue);
std::vector<std::string> opened_addresses(GtkPlatform::Glue& glue, GFile** files, gint count);

// Ends the application after the quit request has been handled.
void request_quit(GtkPlatform::Glue& glue);

}  // namespace kestrova
