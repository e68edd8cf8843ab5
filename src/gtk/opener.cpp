// The system opener: addresses and files with their default applications, and an item shown in
// the file manager.
#include "gtk/glue.h"

namespace kestrova {
namespace {

bool launch_uri(const char* uri) {
  g_autoptr(GError) error = nullptr;
  return g_app_info_launch_default_for_uri(uri, nullptr, &error);
}

// The file manager interface that desktops share; it selects the item in a folder window.
bool show_in_file_manager(const char* uri) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return false;
  const char* uris[] = {uri, nullptr};
  g_autoptr(GVariant) result = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  return result != nullptr;
}

}  // namespace

bool GtkPlatform::open_url(const std::string& url) {
  return launch_uri(url.c_str());
}

bool GtkPlatform::open_path(const std::string& path) {
  g_autoptr(GFile) file = g_file_new_for_path(path.c_str());
  g_autofree char* uri = g_file_get_uri(file);
  return uri && launch_uri(uri);
}

bool GtkPlatform::reveal_item(const std::string& path) {
  g_autoptr(GFile) file = g_file_new_for_path(path.c_str());
  g_autofree char* uri = g_file_get_uri(file);
  if (!uri) return false;
  if (show_in_file_manager(uri)) return true;
  // Without a file manager service, the folder that holds the item is the nearest thing.
  g_autoptr(GFile) parent = g_file_get_parent(file);
  if (!parent) return launch_uri(uri);
  g_autofree char* parent_uri = g_file_get_uri(parent);
  return parent_uri && launch_uri(parent_uri);
}

}  // namespace kestrova
