// The native dialogs: a message box with two buttons and the file and folder pickers. Asked for
// from any thread, shown on the main thread, answered through the callback.
#include <atomic>
#include <cctype>
#include <memory>

#include "gtk/glue.h"

namespace kestrova {
namespace {

// GTK 3 matches patterns case-sensitively; "*.[jJ][pP][gG]" takes every spelling of the name.
std::string case_blind_pattern(const std::string& extension) {
  // The match-all extension stays a bare "*" instead of becoming "*." followed by brackets.
  if (extension == "*") return "*";
  std::string pattern = "*.";
  for (const char c : extension) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) {
      pattern += '[';
      // Lower case comes before upper case: "g" and "G" both give "[gG]".
      pattern += static_cast<char>(std::tolower(u));
      pattern += static_cast<char>(std::toupper(u));
      pattern += ']';
    } else if (c == '[' || c == ']' || c == '*' || c == '?' || c == '\\') {
      // Pattern characters in an extension are escaped with a backslash.
      pattern += '\\';
      pattern += c;
    } else {
      pattern += c;
    }
  }
  return pattern;
}

GtkWindow* visible_parent(GtkPlatform::Glue& glue) {
  // The window is used as the parent only while it is shown; otherwise the dialog opens with no
  // parent.
  if (glue.window && gtk_widget_get_visible(GTK_WIDGET(glue.window))) return glue.window;
  return nullptr;
}

// The callback of one dialog, called exactly once: by the dialog's answer, or as cancelled when
// the loop ends first.
template <class T>
struct Answer {
  std::function<void(T)> done;
  // Set by the first give. Using exchange leaves exactly one winner even when the dialog's
  // response and cancel_open_dialogs race on different threads.
  std::atomic<bool> given = false;
  void give(T value) {
    if (!given.exchange(true)) done(std::move(value));
  }
};

// Registers the dialog; nothing (and the request answered as cancelled) once the loop has ended.
template <class T>
std::optional<std::uint64_t> open_dialog(GtkPlatform::Glue& glue,
                                         const std::shared_ptr<Answer<T>>& answer, T cancelled) {
  {
    // The closed flag and the registration are read and written under one lock, so
    // cancel_open_dialogs either finds this entry or this call sees the flag.
    std::lock_guard lock(glue.dialogs_mutex);
    if (!glue.dialogs_closed) {
      const std::uint64_t id = glue.next_dialog++;
      // The entry holds the shared Answer and keeps it alive until the dialog answers or is
      // cancelled.
      glue.open_dialogs[id] = [answer, cancelled] { answer->give(cancelled); };
      return id;
    }
  }
  // Answered after the lock is released, so `done` never runs with dialogs_mutex held.
  answer->give(std::move(cancelled));
  return std::nullopt;
}

void close_dialog(GtkPlatform::Glue& glue, std::uint64_t id) {
  std::lock_guard lock(glue.dialogs_mutex);
  glue.open_dialogs.erase(id);
}

}  // namespace

void cancel_open_dialogs(GtkPlatform::Glue& glue) {
  std::map<std::uint64_t, std::function<void()>> open;
  {
    std::lock_guard lock(glue.dialogs_mutex);
    glue.dialogs_closed = true;
    // Sets the flag and takes every entry under the lock, then runs the cancellers outside it;
    // requests after this point are answered as cancelled at once.
    open.swap(glue.open_dialogs);
  }
  for (auto& [id, cancel] : open) cancel();
}

void GtkPlatform::show_message_box(MessageBoxRequest request, std::function<void(bool)> done) {
  auto answer = std::make_shared<Answer<bool>>();
  answer->done = std::move(done);
  const auto id = open_dialog<bool>(*glue_, answer, false);
  // No id means the request has already been answered as cancelled.
  if (!id) return;
  // The dialog is built on the main thread; the lambda carries the request, the shared Answer and
  // the id.
  run_on_main_thread([this, request = std::move(request), answer, id = *id]() mutable {
    GtkMessageType type = GTK_MESSAGE_INFO;
    if (request.kind == MessageKind::Warning) type = GTK_MESSAGE_WARNING;
    if (request.kind == MessageKind::Error) type = GTK_MESSAGE_ERROR;
    // The title is the box's heading and the text its body, as on the other desktops; an
    // untitled box shows the text alone.
    const bool titled = !request.title.empty();
    // "%s" keeps a % in the title or text from being read as a format directive.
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
    struct Pending {
      GtkPlatform::Glue* glue;
      std::uint64_t id;
      std::shared_ptr<Answer<bool>> answer;
    };
    g_signal_connect(dialog, "response",
                     G_CALLBACK(+[](GtkDialog* box, gint response, gpointer data) {
                       // Each dialog gets its own Pending on the heap; the handler takes ownership
                       // of it and frees it when the response arrives.
                       std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
                       gtk_widget_destroy(GTK_WIDGET(box));
                       // The dialog is removed from the open dialogs before answering; if
                       // cancel_open_dialogs took it in the meantime, Answer passes on only the
                       // first result.
                       close_dialog(*pending->glue, pending->id);
                       // Any response other than the confirm button, closing the box included,
                       // answers false.
                       pending->answer->give(response == GTK_RESPONSE_ACCEPT);
                     }),
                     (new Pending{glue_.get(), id, answer}));
    gtk_window_present(GTK_WINDOW(dialog));
  });
}

void GtkPlatform::show_picker(PickRequest request,
                              std::function<void(std::vector<PickedEntry>)> done) {
  auto answer = std::make_shared<Answer<std::vector<PickedEntry>>>();
  answer->done = std::move(done);
  const auto id = open_dialog<std::vector<PickedEntry>>(*glue_, answer, {});
  if (!id) return;
  run_on_main_thread([this, request = std::move(request), answer, id = *id]() mutable {
    // Files opens files and every other mode selects folders; multiple selection is on in every
    // mode except Folder.
    const GtkFileChooserAction action = request.mode == PickMode::Files
                                            ? GTK_FILE_CHOOSER_ACTION_OPEN
                                            : GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        request.title.c_str(), visible_parent(*glue_), action, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser),
                                         request.mode != PickMode::Folder);
    // Non-local locations may be picked; those without a local path come back as URLs.
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), FALSE);
    for (const FileFilter& filter_spec : request.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, filter_spec.name.c_str());
      for (const std::string& extension : filter_spec.extensions) {
        // Each extension becomes one pattern, and a filter matches a file that fits any of them.
        gtk_file_filter_add_pattern(filter, case_blind_pattern(extension).c_str());
      }
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
    }
    struct Pending {
      GtkPlatform::Glue* glue;
      std::uint64_t id;
      std::shared_ptr<Answer<std::vector<PickedEntry>>> answer;
    };
    g_signal_connect(chooser, "response",
                     G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                       std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
                       std::vector<PickedEntry> entries;
                       // Only the accept response fills entries; a cancelled or closed chooser
                       // answers with an empty list.
                       if (response == GTK_RESPONSE_ACCEPT) {
                         GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
                         for (GSList* item = files; item; item = item->next) {
                           GFile* file = G_FILE(item->data);
                           // A local path is preferred, and the URI is used only when there is
                           // none; g_autofree frees each string at the end of its scope.
                           if (g_autofree char* path = g_file_get_path(file)) {
                             entries.push_back({PickedEntry::Kind::Path, path});
                           } else if (g_autofree char* uri = g_file_get_uri(file)) {
                             entries.push_back({PickedEntry::Kind::Url, uri});
                           }
                         }
                         // Frees the list and drops the reference on each GFile.
                         g_slist_free_full(files, g_object_unref);
                       }
                       close_dialog(*pending->glue, pending->id);
                       pending->answer->give(std::move(entries));
                       // Drops the reference taken by gtk_file_chooser_native_new, after the
                       // answer has been given.
                       g_object_unref(dialog);
                     }),
                     (new Pending{glue_.get(), id, answer}));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  });
}

}  // namespace kestrova
