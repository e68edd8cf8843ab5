// The native dialogs: a message box with two buttons and the file and folder pickers. Asked for
// from any thread, shown on the main thread, answered through the callback.
#include <cctype>

#include "gtk/glue.h"

namespace kestrova {
namespace {

// GTK 3 matches patterns case-sensitively; "*.[jJ][pP][gG]" takes every spelling of the name.
std::string case_blind_pattern(const std::string& extension) {
  if (extension == "*") return "*";
  std::string pattern = "*.";
  for (const char c : extension) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(u));
      pattern += static_cast<char>(std::toupper(u));
      pattern += ']';
    } else if (c == '[' || c == ']' || c == '*' || c == '?' || c == '\\') {
      pattern += '\\';
      pattern += c;
    } else {
      pattern += c;
    }
  }
  return pattern;
}

GtkWindow* visible_parent(GtkPlatform::Glue& glue) {
  if (glue.window && gtk_widget_get_visible(GTK_WIDGET(glue.window))) return glue.window;
  return nullptr;
}

}  // namespace

void GtkPlatform::show_message_box(MessageBoxRequest request, std::function<void(bool)> done) {
  run_on_main_thread([this, request = std::move(request), done = std::move(done)]() mutable {
    GtkMessageType type = GTK_MESSAGE_INFO;
    if (request.kind == MessageKind::Warning) type = GTK_MESSAGE_WARNING;
    if (request.kind == MessageKind::Error) type = GTK_MESSAGE_ERROR;
    // The title is the box's heading and the text its body, as on the other desktops; an
    // untitled box shows the text alone.
    const bool titled = !request.title.empty();
    GtkWidget* dialog =
        gtk_message_dialog_new(visible_parent(*glue_), GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE,
                               "%s", titled ? request.title.c_str() : request.text.c_str());
    if (titled && !request.text.empty()) {
      gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                               request.text.c_str());
    }
    gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), request.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), request.confirm_label.c_str(), GTK_RESPONSE_ACCEPT);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    auto* callback = new std::function<void(bool)>(std::move(done));
    g_signal_connect(dialog, "response",
                     G_CALLBACK(+[](GtkDialog* box, gint response, gpointer data) {
                       auto* answer = static_cast<std::function<void(bool)>*>(data);
                       gtk_widget_destroy(GTK_WIDGET(box));
                       (*answer)(response == GTK_RESPONSE_ACCEPT);
                       delete answer;
                     }),
                     callback);
    gtk_window_present(GTK_WINDOW(dialog));
  });
}

void GtkPlatform::show_picker(PickRequest request,
                              std::function<void(std::vector<PickedEntry>)> done) {
  run_on_main_thread([this, request = std::move(request), done = std::move(done)]() mutable {
    const GtkFileChooserAction action = request.mode == PickMode::Files
                                            ? GTK_FILE_CHOOSER_ACTION_OPEN
                                            : GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        request.title.c_str(), visible_parent(*glue_), action, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser),
                                         request.mode != PickMode::Folder);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), FALSE);
    for (const FileFilter& spec : request.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, spec.name.c_str());
      for (const std::string& extension : spec.extensions) {
        gtk_file_filter_add_pattern(filter, case_blind_pattern(extension).c_str());
      }
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
    }
    auto* callback = new std::function<void(std::vector<PickedEntry>)>(std::move(done));
    g_signal_connect(
        chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
          auto* answer = static_cast<std::function<void(std::vector<PickedEntry>)>*>(data);
          std::vector<PickedEntry> entries;
          if (response == GTK_RESPONSE_ACCEPT) {
            GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
            for (GSList* item = files; item; item = item->next) {
              GFile* file = G_FILE(item->data);
              if (g_autofree char* path = g_file_get_path(file)) {
                entries.push_back({PickedEntry::Kind::Path, path});
              } else if (g_autofree char* uri = g_file_get_uri(file)) {
                entries.push_back({PickedEntry::Kind::Url, uri});
              }
            }
            g_slist_free_full(files, g_object_unref);
          }
          (*answer)(std::move(entries));
          delete answer;
          g_object_unref(dialog);
        }),
        callback);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  });
}

}  // namespace kestrova
