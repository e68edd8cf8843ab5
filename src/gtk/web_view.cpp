// The web view of "main": the page's files under our own scheme, the command bridge, and the rule
// that nothing but our own page is ever shown in it.
#include <string>

#include <nlohmann/json.hpp>

#include "gtk/glue.h"
#include "shell/service/finder_service.h"

namespace kestrova {
namespace {

constexpr const char* kBridgeName = "kestrova";

// ---- The page's files ---------------------------------------------------------------------------

void answer_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& glue = *static_cast<GtkPlatform::Glue*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // Only kestrova://localhost/… names our files; any other host is no file of ours.
  g_autoptr(GUri) parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
  const char* host = parsed ? g_uri_get_host(parsed) : nullptr;
  if (!parsed || !host || g_ascii_strcasecmp(host, "localhost") != 0) {
    g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    return;
  }
  // The path as it stands in the address (still percent-encoded), with its query and fragment:
  // answering cuts and decodes it.
  std::string path = g_uri_get_path(parsed);
  if (const char* query = g_uri_get_query(parsed)) path += std::string("?") + query;
  if (const char* fragment = g_uri_get_fragment(parsed)) path += std::string("#") + fragment;

  std::optional<PageFile> file;
  if (glue.config->answer_page_request) file = glue.config->answer_page_request(path);
  if (!file) {
    g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    return;
  }
  const gsize length = file->bytes.size();
  auto* owned = new std::string(std::move(file->bytes));
  // The stream reads the bytes in place; they are freed with the last reference to them.
  g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, file->content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
}

// ---- Commands from the page ---------------------------------------------------------------------

struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

void finish_reply(PendingReply pending, const CommandReply& answer) {
  if (answer.ok) {
    // The reply travels as its JSON text, which the host script parses: WebKit hands a string
    // to the page in one piece, where an object is rebuilt value by value on the page's thread
    // (half a second for the records of 5,000 files).
    JSCValue* value = jsc_value_new_string(pending.context, answer.body.c_str());
    webkit_script_message_reply_return_value(pending.reply, value);
    g_object_unref(value);
  } else {
    webkit_script_message_reply_return_error_message(pending.reply, answer.body.c_str());
  }
  webkit_script_message_reply_unref(pending.reply);
  g_object_unref(pending.context);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto& glue = *static_cast<GtkPlatform::Glue*>(data);
  // The message carries no frame: the page's origin is the view's, and navigation policy keeps
  // every frame on our own scheme, so a message reaching us comes from our page.
  const char* view_uri = glue.view ? webkit_web_view_get_uri(glue.view) : nullptr;
  CommandRequest request;
  request.origin.url = view_uri ? view_uri : "";
  request.origin.main_frame = view_uri && is_page_url(view_uri);
  if (!request.origin.main_frame) {
    webkit_script_message_reply_return_error_message(reply, "refused: not the application's page");
    return TRUE;
  }

  g_autofree char* text = jsc_value_to_json(message, 0);
  nlohmann::json parsed = nlohmann::json::parse(text ? text : "", nullptr, false);
  if (!parsed.is_object() || !parsed.contains("cmd") || !parsed["cmd"].is_string()) {
    webkit_script_message_reply_return_error_message(reply, "malformed request");
    return TRUE;
  }
  // The arguments come as JSON text, which the page sends in one piece (see the host script).
  const auto args = parsed.find("argsJson");
  if (args != parsed.end()) {
    if (!args->is_string()) {
      webkit_script_message_reply_return_error_message(reply, "malformed request");
      return TRUE;
    }
    request.args = nlohmann::json::parse(args->get<std::string>(), nullptr, false);
    if (request.args.is_discarded()) {
      webkit_script_message_reply_return_error_message(reply, "malformed request");
      return TRUE;
    }
  }
  request.command = parsed["cmd"].get<std::string>();

  PendingReply pending{webkit_script_message_reply_ref(reply),
                       JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))};
  GtkPlatform* platform = glue.platform;
  // The answer may come from any thread; the page is answered on the main thread only.
  ReplyFn answer = [platform, pending](CommandReply reply_value) {
    platform->run_on_main_thread(
        [pending, reply_value = std::move(reply_value)] { finish_reply(pending, reply_value); });
  };
  if (glue.hooks && glue.hooks->on_command) {
    glue.hooks->on_command(std::move(request), std::move(answer));
  } else {
    answer(CommandReply::rejection("no command handler"));
  }
  return TRUE;
}

// ---- Navigation ---------------------------------------------------------------------------------

bool opens_outside(const char* uri) {
  g_autofree char* scheme = g_uri_parse_scheme(uri);
  if (!scheme) return false;
  for (const char* allowed : {"http", "https", "mailto", "tel"}) {
    if (g_ascii_strcasecmp(scheme, allowed) == 0) return true;
  }
  return false;
}

bool stays_inside(const char* uri) {
  return is_page_url(uri) || g_strcmp0(uri, "about:blank") == 0 ||
         g_strcmp0(uri, "about:srcdoc") == 0;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // Something the view cannot show (a download) is never saved behind the user's back.
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  if (!new_window && uri && stays_inside(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Every other address leaves the view alone: links that the user follows (in this window or a
  // new one) open in the default browser; frames and scripted loads of other origins are
  // refused. Since no frame of another origin ever loads, a followed link is one of our page's.
  const bool by_user =
      webkit_navigation_action_is_user_gesture(action) ||
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  if (uri && by_user && opens_outside(uri)) {
    g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// The page asks for a new web view (window.open, target=_blank): never.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

bool has_render_node() {
  g_autoptr(GDir) dir = g_dir_open("/dev/dri", 0, nullptr);
  if (!dir) return false;
  while (const char* name = g_dir_read_name(dir)) {
    if (g_str_has_prefix(name, "renderD")) return true;
  }
  return false;
}

// Drawn in software, each frame of the page goes through buffers that WebKit's own allocator
// hands back to the system and takes again, frame after frame: every time a flush of each core's
// address translations and a run of page faults, and during a job the page's longest stalls. The
// C library's allocator keeps them. The web process takes the choice from the environment it
// starts with; it is set only while `start` starts it, so that the programs the window opens
// later (a browser, a file manager) do not inherit it. A value the user set stays.
template <typename Start>
void start_page_process(const GtkPlatform::Glue& glue, Start&& start) {
  const bool ours = glue.draws_in_software && g_getenv("Malloc") == nullptr;
  if (ours) g_setenv("Malloc", "1", TRUE);
  start();
  if (ours) g_unsetenv("Malloc");
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason,
                               gpointer data) {
  // A crashed page comes back rather than leaving an empty window.
  start_page_process(*static_cast<GtkPlatform::Glue*>(data),
                     [view] { webkit_web_view_reload(view); });
}

void on_view_destroyed(GtkWidget*, gpointer data) {
  static_cast<GtkPlatform::Glue*>(data)->view = nullptr;
}

}  // namespace

std::string page_url(std::string_view path) {
  std::string url(kPageOrigin);
  if (!path.starts_with("/")) url += '/';
  url += path;
  return url;
}

bool is_page_url(std::string_view url) {
  const std::string prefix = std::string(kPageOrigin) + "/";
  return url.size() >= prefix.size() &&
         g_ascii_strncasecmp(url.data(), prefix.c_str(), prefix.size()) == 0;
}

void create_web_context(GtkPlatform::Glue& glue) {
  glue.web_context = webkit_web_context_new();
  // The page process's memory monitor is a module beside the program (see page_memory/).
  if (const auto self = running_executable()) {
    const std::string extensions = (self->parent_path() / "web-extensions").string();
    webkit_web_context_set_web_extensions_directory(glue.web_context, extensions.c_str());
  }
  const std::string scheme(kPageScheme);
  webkit_web_context_register_uri_scheme(glue.web_context, scheme.c_str(), answer_scheme_request,
                                         &glue, nullptr);
  // Secure so the page counts as a secure context; CORS-enabled so its module script (which
  // carries the crossorigin attribute) may load.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(glue.web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  webkit_web_context_set_cache_model(glue.web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
}

WebKitWebView* create_web_view(GtkPlatform::Glue& glue) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(host_script(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeName,
                                                                         nullptr);
  g_signal_connect(content, "script-message-with-reply-received::kestrova",
                   G_CALLBACK(on_script_message), &glue);

  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", TRUE, "enable-javascript", TRUE,
      "javascript-can-open-windows-automatically", FALSE, "enable-back-forward-navigation-gestures",
      FALSE, "allow-file-access-from-file-urls", FALSE, "allow-universal-access-from-file-urls",
      FALSE, nullptr);

  // Without a GPU render node, accelerated compositing leaves the view blank (virtual machines,
  // remote and headless displays); the page is then drawn in software.
  glue.draws_in_software = !has_render_node();
  if (glue.draws_in_software) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", glue.web_context,
                                            "user-content-manager", content, "settings", settings,
                                            "is-controlled-by-automation",
                                            glue.config->automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(content);

  const auto& bg = glue.config->background;
  const GdkRGBA background = {bg[0] / 255.0, bg[1] / 255.0, bg[2] / 255.0, bg[3] / 255.0};
  webkit_web_view_set_background_color(view, &background);

  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &glue);
  g_signal_connect(view, "create", G_CALLBACK(on_create), &glue);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &glue);
  g_signal_connect(view, "destroy", G_CALLBACK(on_view_destroyed), &glue);
  // The inspector also opens from the page's context menu; its state follows its own signals.
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
  const auto opened = +[](WebKitWebInspector*, gpointer data) -> gboolean {
    static_cast<GtkPlatform::Glue*>(data)->inspector_open = true;
    return FALSE;
  };
  g_signal_connect(inspector, "open-window", G_CALLBACK(opened), &glue);
  g_signal_connect(inspector, "attach", G_CALLBACK(opened), &glue);
  g_signal_connect(inspector, "closed", G_CALLBACK(+[](WebKitWebInspector*, gpointer data) {
                     static_cast<GtkPlatform::Glue*>(data)->inspector_open = false;
                   }),
                   &glue);
  return view;
}

void load_first_page(GtkPlatform::Glue& glue) {
  if (!glue.view) return;
  start_page_process(
      glue, [&glue] { webkit_web_view_load_uri(glue.view, page_url(glue.config->page).c_str()); });
}

// ---- Platform: events and the web view ---------------------------------------------------------

void GtkPlatform::emit_event(std::string_view name, std::string payload_json) {
  std::string script = event_dispatch_script(name, payload_json);
  // Queued even on the main thread, so events keep the order in which they were sent.
  run_on_main_thread([this, script = std::move(script)] {
    if (glue_->view) {
      webkit_web_view_evaluate_javascript(glue_->view, script.c_str(), -1, nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    }
  });
}

Status<> GtkPlatform::evaluate_script(const std::string& script) {
  on_main([this, script] {
    if (glue_->view) {
      webkit_web_view_evaluate_javascript(glue_->view, script.c_str(), -1, nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    }
  });
  if (!glue_->window_exists) return fail("no window");
  return Ok{};
}

Status<> GtkPlatform::set_zoom(double factor) {
  if (!glue_->view) return fail("no web view");
  webkit_web_view_set_zoom_level(glue_->view, factor);
  return Ok{};
}

Result<bool> GtkPlatform::is_inspector_open() {
  if (!glue_->view) return fail("no web view");
  return glue_->inspector_open;
}

Status<> GtkPlatform::open_inspector() {
  if (!glue_->view) return fail("no web view");
  webkit_web_inspector_show(webkit_web_view_get_inspector(glue_->view));
  glue_->inspector_open = true;
  return Ok{};
}

Status<> GtkPlatform::close_inspector() {
  if (!glue_->view) return fail("no web view");
  webkit_web_inspector_close(webkit_web_view_get_inspector(glue_->view));
  glue_->inspector_open = false;
  return Ok{};
}

}  // namespace kestrova
