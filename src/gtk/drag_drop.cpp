// Files dragged onto the window from other applications: reported to the page as enter, over,
// drop and leave with their paths; the web view itself never sees them, so a drop never navigates
// it. Drags that start inside the page stay the web view's own.
#include <nlohmann/json.hpp>

#include "core/json_text.h"
#include "gtk/glue.h"
#include "shell/app/opened_paths.h"

namespace kestrova {
namespace {

GdkAtom uri_list_atom() {
  return gdk_atom_intern_static_string("text/uri-list");
}

// An outside drag that offers file URIs; ours to report.
bool is_file_drag(GtkWidget* widget, GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context) != nullptr) return false;
  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add(targets, uri_list_atom(), 0, 0);
  const GdkAtom found = gtk_drag_dest_find_target(widget, context, targets);
  gtk_target_list_unref(targets);
  return found == uri_list_atom();
}

void report(GtkPlatform::Glue& glue, const char* type, const std::vector<std::string>* paths,
            const int* x, const int* y) {
  nlohmann::json message = {{"type", type}};
  if (paths) message["paths"] = *paths;
  if (x && y) message["position"] = {{"x", *x}, {"y", *y}};
  const std::string script = drag_dispatch_script(compact_json(message));
  if (glue.view) {
    webkit_web_view_evaluate_javascript(glue.view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                   gpointer data) {
  auto& glue = *static_cast<GtkPlatform::Glue*>(data);
  if (!is_file_drag(widget, context)) return FALSE;
  glue.drag.leave_pending = false;
  if (!glue.drag.active) {
    // The paths of a drag are known only once its data is asked for; enter is reported then.
    glue.drag.active = true;
    glue.drag.enter_requested = true;
    gtk_drag_get_data(widget, context, uri_list_atom(), time);
  } else if (!glue.drag.enter_requested) {
    report(glue, "over", nullptr, &x, &y);
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

gboolean finish_leave(gpointer data) {
  auto& glue = *static_cast<GtkPlatform::Glue*>(data);
  if (glue.drag.leave_pending && !glue.drag.dropping) {
    glue.drag = {};
    report(glue, "leave", nullptr, nullptr, nullptr);
  }
  return G_SOURCE_REMOVE;
}

void on_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
  auto& glue = *static_cast<GtkPlatform::Glue*>(data);
  if (!glue.drag.active) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  // GTK sends leave before every drop as well; only a leave that no drop follows is reported.
  glue.drag.leave_pending = true;
  g_idle_add(finish_leave, &glue);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                 gpointer data) {
  auto& glue = *static_cast<GtkPlatform::Glue*>(data);
  if (!is_file_drag(widget, context)) return FALSE;
  glue.drag.active = true;
  glue.drag.dropping = true;
  glue.drag.leave_pending = false;
  gtk_drag_get_data(widget, context, uri_list_atom(), time);
  return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
             GtkSelectionData* selection, guint, guint time, gpointer data) {
  auto& glue = *static_cast<GtkPlatform::Glue*>(data);
  if (!glue.drag.active) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  std::vector<std::string> urls;
  if (gchar** uris = gtk_selection_data_get_uris(selection)) {
    for (gchar** uri = uris; *uri; ++uri) urls.emplace_back(*uri);
    g_strfreev(uris);
  }
  const std::vector<std::string> paths = collect_opened_paths(urls);
  if (glue.drag.dropping) {
    glue.drag = {};
    report(glue, "drop", &paths, &x, &y);
    gtk_drag_finish(context, TRUE, FALSE, time);
  } else if (glue.drag.enter_requested) {
    glue.drag.enter_requested = false;
    report(glue, "enter", &paths, &x, &y);
  }
}

}  // namespace

void install_drag_drop(GtkPlatform::Glue& glue) {
  GtkWidget* view = GTK_WIDGET(glue.view);
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), &glue);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), &glue);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), &glue);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), &glue);
}

}  // namespace kestrova
