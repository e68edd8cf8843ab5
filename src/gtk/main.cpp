// The process entry: main hands over to app_main, which answers --help, --version and unknown
// options on the terminal or else runs the application.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gtk/gtk_platform.h"
#include "shell/app/run.h"
#include "shell/app/terminal_options.h"
#include "shell/context/asset_table.h"

namespace kestrova {
namespace {

// Picks the window labelled "main" and copies its settings into the GTK config. The loop does not
// stop at the first match, so if several windows carry that label, the last one is used. It fails
// if there is no such window or no page files.
Result<std::shared_ptr<Platform>> make_gtk_platform(const AppContext& context,
                                                    std::vector<std::string> arguments) {
  const WindowSpec* window_spec = nullptr;
  for (const WindowSpec& window : context.windows) {
    if (window.label == "main") window_spec = &window;
  }
  if (!window_spec) return fail("the application context defines no window \"main\"");
  if (!context.assets) return fail("the application context has no page files");

  GtkAppConfig config;
  config.identifier = context.identifier;
  config.version = context.version;
  config.title = window_spec->title;
  config.width = window_spec->width;
  config.height = window_spec->height;
  config.min_width = window_spec->min_width;
  config.min_height = window_spec->min_height;
  config.background = {window_spec->background.r, window_spec->background.g,
                       window_spec->background.b, window_spec->background.a};
  config.page = window_spec->page;
  const WindowIcon& icon = context.default_icon;
  // The icon is copied only when its byte count matches its size at four bytes per pixel. For
  // example, 32 by 32 needs 4096 bytes. Any other icon leaves config.icon empty, so the window
  // gets no default icon.
  if (icon.width > 0 && icon.height > 0 &&
      icon.rgba.size() == std::size_t(icon.width) * icon.height * 4) {
    config.icon.width = icon.width;
    config.icon.height = icon.height;
    config.icon.pixels.assign(icon.rgba.begin(), icon.rgba.end());
  }
  const AssetTable* assets = context.assets;
  // The lambda captures the table's pointer, not the table. The AssetTable has to stay alive for
  // as long as the page can request files. A path that answer_asset_request does not answer
  // becomes nullopt.
  config.answer_page_request = [assets](std::string_view path) -> std::optional<PageFile> {
    auto answer = answer_asset_request(*assets, path);
    if (!answer) return std::nullopt;
    return PageFile{std::move(answer->body), std::move(answer->content_type)};
  };
  // The automation flag has to be read before the next line moves the arguments away.
  config.automation = has_option(arguments, kAutomationFlag);
  config.arguments = std::move(arguments);
  return std::shared_ptr<Platform>(std::make_shared<GtkPlatform>(std::move(config)));
}

}  // namespace

// Every launch argument, program path first, is kept as a string. The same list feeds both the
// terminal check and the platform's config.
int app_main(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  // Before GTK or GApplication is touched: no display is needed, and no running window is raised.
  if (const std::optional<TerminalAnswer> answer = terminal_answer(arguments)) {
    return print_terminal_answer(*answer);
  }
  // The lambda captures arguments by reference. make_gtk_platform takes its own copy by value, so
  // that copy can be moved into the config.
  return run(embedded_assets(),
             [&](const AppContext& context) { return make_gtk_platform(context, arguments); });
}

}  // namespace kestrova

int main(int argc, char** argv) {
  return kestrova::app_main(argc, argv);
}
