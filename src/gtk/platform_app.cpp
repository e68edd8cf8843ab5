// The application object: one instance per user session, the second launch handed to the first,
// files opened with the application, the quit request and the main-thread queue.
#include <glib-unix.h>

#include <cstdio>
#include <cstdlib>

#include "core/text.h"
#include "gtk/glue.h"
#include "shell/app/app_name.h"
#include "shell/app/data_folder.h"
#include "shell/service/finder_service.h"

namespace kestrova {
namespace {

const char* env_lookup(const char* name) {
  return std::getenv(name);
}

void on_startup(GApplication*, gpointer data) {
  auto& glue = *static_cast<GtkPlatform::Glue*>(data);
  gdk_set_program_class(glue.config->identifier.c_str());
  create_web_context(glue);
  if (glue.config->automation) enable_automation(glue);
  install_menu_actions(glue);
  create_main_window(glue);
  load_first_page(glue);
  // The window exists (hidden) and the loop is about to run: the start-up hook runs now, once.
  if (glue.hooks->on_ready) {
    Status<> ready = glue.hooks->on_ready();
    if (!ready) {
      // One line and a failure status: a start-up that cannot go on is no crash.
      std::fprintf(stderr, "kestrova: start-up failed: %s\n", ready.error().c_str());
      std::fflush(stderr);
      std::exit(EXIT_FAILURE);
    }
  }
}

int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
  auto& glue = *static_cast<GtkPlatform::Glue*>(data);
  // The primary instance's own launch arrives here too; its arguments were handed over at
  // start-up. Only other launches are second instances.
  if (!g_application_command_line_get_is_remote(command_line)) return 0;
  gint argc = 0;
  gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  const gchar* cwd = g_application_command_line_get_cwd(command_line);
  std::filesystem::path folder = cwd ? cwd : "";
  // The second launch's callback may block on shell locks; it runs beside the main thread. Its
  // failures end there: nothing unwinds into the event loop or out of a thread.
  if (glue.hooks->on_second_instance) {
    auto deliver = [hook = glue.hooks->on_second_instance, args = std::move(args),
                    folder = std::move(folder)] {
      try {
        hook(args, folder);
      } catch (...) {
      }
    };
    try {
      std::thread(deliver).detach();
    } catch (...) {
      // No thread to be had: the main thread hands the paths over itself, as it does for files
      // opened with the application.
      deliver();
    }
  }
  return 0;
}

void on_activate(GApplication*, gpointer data) {
  auto& glue = *static_cast<GtkPlatform::Glue*>(data);
  if (glue.hooks->on_reopen) glue.hooks->on_reopen();
}

void on_open(GApplication*, GFile** files, gint count, const gchar*, gpointer data) {
  auto& glue = *static_cast<GtkPlatform::Glue*>(data);
  // The addresses as sent, hosts included: the shell decides which name local files.
  const std::vector<std::string> urls = opened_addresses(glue, files, count);
  if (glue.hooks->on_opened) glue.hooks->on_opened(urls);
}

gboolean on_terminate_signal(gpointer data) {
  request_quit(*static_cast<GtkPlatform::Glue*>(data));
  return G_SOURCE_CONTINUE;
}

// The application class: a GtkApplication that watches the bus for files opened with it from the
// moment it registers there, before it owns its name and calls can reach it.
constexpr const char* kGlueKey = "kestrova-glue";

struct KestrovaApplication {
  GtkApplication parent;
};
struct KestrovaApplicationClass {
  GtkApplicationClass parent_class;
};
G_DEFINE_TYPE(KestrovaApplication, kestrova_application, GTK_TYPE_APPLICATION)

gboolean kestrova_application_dbus_register(GApplication* app, GDBusConnection* connection,
                                            const gchar* object_path, GError** error) {
  if (auto* glue = static_cast<GtkPlatform::Glue*>(g_object_get_data(G_OBJECT(app), kGlueKey))) {
    watch_open_calls(*glue, connection, object_path);
  }
  return G_APPLICATION_CLASS(kestrova_application_parent_class)
      ->dbus_register(app, connection, object_path, error);
}

void kestrova_application_dbus_unregister(GApplication* app, GDBusConnection* connection,
                                          const gchar* object_path) {
  if (auto* glue = static_cast<GtkPlatform::Glue*>(g_object_get_data(G_OBJECT(app), kGlueKey))) {
    unwatch_open_calls(*glue);
  }
  G_APPLICATION_CLASS(kestrova_application_parent_class)
      ->dbus_unregister(app, connection, object_path);
}

void kestrova_application_class_init(KestrovaApplicationClass* type) {
  GApplicationClass* app_class = G_APPLICATION_CLASS(type);
  app_class->dbus_register = kestrova_application_dbus_register;
  app_class->dbus_unregister = kestrova_application_dbus_unregister;
}

void kestrova_application_init(KestrovaApplication*) {}

}  // namespace

void request_quit(GtkPlatform::Glue& glue) {
  // Once: a later request (a second signal, the menu while quitting) would save the geometry of
  // a window that is hidden by now.
  if (glue.quit_requested) return;
  glue.quit_requested = true;
  if (glue.hooks && glue.hooks->on_exit_requested) glue.hooks->on_exit_requested();
  // Every window of ours (open dialogs too) leaves the screen now, not when the process ends: the
  // loop does not run again, so the requests are sent to the display server here.
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item; item = item->next) gtk_widget_hide(GTK_WIDGET(item->data));
  g_list_free(windows);
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
  g_application_quit(G_APPLICATION(glue.app));
}

GtkPlatform::GtkPlatform(GtkAppConfig config)
    : config_(std::move(config)), glue_(std::make_unique<Glue>()) {
  glue_->platform = this;
  glue_->config = &config_;
}

// GTK objects are released at the end of run, on the main thread: the last owner of the platform
// may be a job thread that ends later.
GtkPlatform::~GtkPlatform() = default;

int GtkPlatform::run(const PlatformHooks& hooks) {
  main_thread_ = std::this_thread::get_id();
  glue_->hooks = &hooks;
  // The window's class (WM_CLASS) is the application identifier, the name of the desktop entry:
  // docks and task lists that match windows by class find the entry, its name and its icon.
  // (GTK's start-up gives the class a capital first letter; on_startup sets it again.)
  g_set_prgname(config_.identifier.c_str());
  auto flags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE |
                                              G_APPLICATION_HANDLES_OPEN);
  std::string id = config_.identifier;
  if (config_.automation) {
    // A driven instance stands apart from the user's own: it never hands its launch to a running
    // application, and later launches in automation mode reach it, not the user's.
    id += ".automation";
  }
  glue_->app = GTK_APPLICATION(g_object_new(kestrova_application_get_type(), "application-id",
                                            id.c_str(), "flags", flags, nullptr));
  g_object_set_data(G_OBJECT(glue_->app), kGlueKey, glue_.get());
  g_signal_connect(glue_->app, "startup", G_CALLBACK(on_startup), glue_.get());
  g_signal_connect(glue_->app, "command-line", G_CALLBACK(on_command_line), glue_.get());
  g_signal_connect(glue_->app, "activate", G_CALLBACK(on_activate), glue_.get());
  g_signal_connect(glue_->app, "open", G_CALLBACK(on_open), glue_.get());
  g_unix_signal_add(SIGTERM, on_terminate_signal, glue_.get());
  g_unix_signal_add(SIGINT, on_terminate_signal, glue_.get());

  // GApplication parses no options of ours: every argument goes to the command-line handler.
  std::vector<char*> argv;
  for (std::string& arg : config_.arguments) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int status =
      g_application_run(G_APPLICATION(glue_->app), static_cast<int>(argv.size()) - 1, argv.data());
  glue_->window_exists = false;
  unwatch_open_calls(*glue_);
  // Tasks waiting for a dialog are answered before the shell's pools are joined.
  cancel_open_dialogs(*glue_);
  if (glue_->window) {
    gtk_widget_destroy(GTK_WIDGET(glue_->window));
    g_object_unref(glue_->window);
    glue_->window = nullptr;
  }
  g_clear_object(&glue_->web_context);
  g_clear_object(&glue_->app);
  return status;
}

void GtkPlatform::request_quit() {
  on_main([this] { kestrova::request_quit(*glue_); });
}

namespace {

// The desktop's colour-scheme preference as the settings portal tells it (GNOME, KDE and others
// keep it there): dark, light, or nothing when there is no portal or no preference.
std::optional<bool> portal_prefers_dark() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return std::nullopt;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
      "org.freedesktop.portal.Settings", "Read",
      g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 500, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return std::nullopt;
  GVariant* outer = nullptr;
  g_variant_get(reply, "(v)", &outer);
  g_variant_unref(reply);
  // Read answers the value wrapped once more in a variant.
  while (outer && g_variant_is_of_type(outer, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(outer);
    g_variant_unref(outer);
    outer = inner;
  }
  std::optional<bool> dark;
  if (outer && g_variant_is_of_type(outer, G_VARIANT_TYPE_UINT32)) {
    const guint32 scheme = g_variant_get_uint32(outer);  // 0 no preference, 1 dark, 2 light
    if (scheme == 1) dark = true;
    if (scheme == 2) dark = false;
  }
  if (outer) g_variant_unref(outer);
  return dark;
}

}  // namespace

// The menu bar is drawn by GTK: its dark variant follows the page's mode. WebKit reads the same
// setting for the page's "prefers-color-scheme", so in the "system" mode page and menu bar agree.
void GtkPlatform::set_color_scheme(ColorScheme scheme) {
  on_main([this, scheme] {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return;
    if (!glue_->desktop_prefers_dark) {
      gboolean dark = FALSE;
      g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
      glue_->desktop_prefers_dark = dark != FALSE;
    }
    bool dark = scheme == ColorScheme::Dark;
    if (scheme == ColorScheme::System) {
      dark = portal_prefers_dark().value_or(*glue_->desktop_prefers_dark);
    }
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
  });
}

bool GtkPlatform::on_main_thread() const {
  return std::this_thread::get_id() == main_thread_;
}

void GtkPlatform::run_on_main_thread(std::function<void()> task) {
  auto* owned = new std::function<void()>(std::move(task));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void GtkPlatform::on_main(std::function<void()> task) {
  if (on_main_thread()) {
    task();
  } else {
    run_on_main_thread(std::move(task));
  }
}

std::vector<std::string> GtkPlatform::launch_arguments() {
  return config_.arguments;
}

std::string GtkPlatform::app_version() {
  return config_.version;
}

std::string GtkPlatform::locale_name() {
  return locale_tag_from_environment(env_lookup);
}

Result<std::filesystem::path> GtkPlatform::app_data_dir() {
  return app_data_folder(env_lookup, config_.identifier);
}

std::optional<std::filesystem::path> GtkPlatform::pictures_dir() {
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
  if (!folder) return std::nullopt;
  return std::filesystem::path(folder);
}

std::optional<std::filesystem::path> GtkPlatform::documents_dir() {
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  if (!folder) return std::nullopt;
  return std::filesystem::path(folder);
}

ServiceForm GtkPlatform::service_form(const std::filesystem::path& executable) {
  std::vector<std::string> command = {path_to_utf8(executable)};
  // A driven instance is reached only by launches in automation mode: its entries launch so.
  if (config_.automation) command.push_back(std::string(kAutomationFlag));
  return native_service_form(env_lookup, command);
}

}  // namespace kestrova
