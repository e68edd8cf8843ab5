// Automation mode, entered only by the launch flag "--automation" (the flag WebKitWebDriver
// passes): the web view accepts a WebDriver session, which drives the window "main".
#include <cstdio>

#include "gtk/glue.h"

namespace kestrova {
namespace {

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<GtkPlatform::Glue*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto& glue = *static_cast<GtkPlatform::Glue*>(data);
  // The driver matches its "browserName" capability against this name.
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "kestrova");
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(glue.config->version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), &glue);
}

}  // namespace

void enable_automation(GtkPlatform::Glue& glue) {
  webkit_web_context_set_automation_allowed(glue.web_context, TRUE);
  g_signal_connect(glue.web_context, "automation-started", G_CALLBACK(on_automation_started),
                   &glue);
}

}  // namespace kestrova
