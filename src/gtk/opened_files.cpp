// Files opened with the application, as the addresses the sender wrote.
//
// They arrive as a D-Bus call ("Open" of org.freedesktop.Application, or of org.gtk.Application)
// whose addresses GIO turns into GFile objects before the "open" signal. A file address naming
// another host ("file://otherhost/tmp/x.jpg") becomes a local file of the same path on the way,
// and the shell's check of the host would never see it. A message filter therefore copies the
// addresses of each such call as it is received; the "open" handler takes the copy that belongs
// to its call.
#include <cstring>
#include <deque>

#include "gtk/glue.h"

namespace kestrova {

struct OpenCalls {
  std::string object_path;  // the application's own; fixed before the filter is added
  std::mutex mutex;
  std::deque<std::vector<std::string>> received;  // in the order the calls are dispatched
};

namespace {

// The body each interface's "Open" carries: the addresses first.
const char* open_signature(const char* interface) {
  if (!interface) return nullptr;
  if (std::strcmp(interface, "org.freedesktop.Application") == 0) return "(asa{sv})";
  if (std::strcmp(interface, "org.gtk.Application") == 0) return "(assa{sv})";
  return nullptr;
}

// Runs on the bus's own thread for every message, before any is dispatched.
GDBusMessage* copy_open_addresses(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                                  gpointer data) {
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
    return message;
  }
  auto& calls = **static_cast<std::shared_ptr<OpenCalls>*>(data);
  const char* member = g_dbus_message_get_member(message);
  const char* path = g_dbus_message_get_path(message);
  const char* signature = open_signature(g_dbus_message_get_interface(message));
  GVariant* body = g_dbus_message_get_body(message);
  // A call with another body is refused by GApplication and never reaches the "open" handler.
  if (!member || std::strcmp(member, "Open") != 0 || !path || calls.object_path != path ||
      !signature || !body || !g_variant_is_of_type(body, G_VARIANT_TYPE(signature))) {
    return message;
  }
  std::vector<std::string> addresses;
  g_autoptr(GVariant) list = g_variant_get_child_value(body, 0);
  GVariantIter iter;
  g_variant_iter_init(&iter, list);
  const char* address = nullptr;
  while (g_variant_iter_next(&iter, "&s", &address)) addresses.emplace_back(address);
  std::lock_guard lock(calls.mutex);
  calls.received.push_back(std::move(addresses));
  return message;
}

// Whether `addresses` are the ones GIO turned into `files`.
bool made_these_files(const std::vector<std::string>& addresses, GFile** files, gint count) {
  if (addresses.size() != static_cast<std::size_t>(count)) return false;
  for (gint i = 0; i < count; ++i) {
    g_autoptr(GFile) file = g_file_new_for_uri(addresses[static_cast<std::size_t>(i)].c_str());
    if (!g_file_equal(file, files[i])) return false;
  }
  return true;
}

}  // namespace

void watch_open_calls(GtkPlatform::Glue& glue, GDBusConnection* connection,
                      const char* object_path) {
  if (glue.open_filter_connection || !connection || !object_path) return;
  glue.open_calls = std::make_shared<OpenCalls>();
  glue.open_calls->object_path = object_path;
  // The filter may still run on the bus thread after it is removed; it holds its own reference.
  glue.open_filter_connection = G_DBUS_CONNECTION(g_object_ref(connection));
  glue.open_filter = g_dbus_connection_add_filter(
      connection, copy_open_addresses, new std::shared_ptr<OpenCalls>(glue.open_calls),
      [](gpointer data) { delete static_cast<std::shared_ptr<OpenCalls>*>(data); });
}

void unwatch_open_calls(GtkPlatform::Glue& glue) {
  if (glue.open_filter_connection) {
    g_dbus_connection_remove_filter(glue.open_filter_connection, glue.open_filter);
    g_clear_object(&glue.open_filter_connection);
  }
  glue.open_filter = 0;
}

std::vector<std::string> opened_addresses(GtkPlatform::Glue& glue, GFile** files, gint count) {
  if (glue.open_calls) {
    std::lock_guard lock(glue.open_calls->mutex);
    auto& received = glue.open_calls->received;
    for (auto call = received.begin(); call != received.end(); ++call) {
      if (!made_these_files(*call, files, count)) continue;
      std::vector<std::string> addresses = std::move(*call);
      // Copies ahead of it belong to calls that never reached this handler.
      received.erase(received.begin(), call + 1);
      return addresses;
    }
  }
  // Not from the bus (GIO's own hand-over within this process): the files' addresses.
  std::vector<std::string> addresses;
  for (gint i = 0; i < count; ++i) {
    g_autofree char* uri = g_file_get_uri(files[i]);
    if (uri) addresses.emplace_back(uri);
  }
  return addresses;
}

}  // namespace kestrova
