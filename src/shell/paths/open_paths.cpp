#include "shell/paths/open_paths.h"

#include <filesystem>
#include <system_error>

#include "core/json_text.h"
#include "core/naming/open_targets.h"
#include "core/text.h"
#include "shell/app/opened_paths.h"
#include "shell/app/terminal_options.h"
#include "shell/shell_app.h"

namespace kestrova {
namespace {

void bring_window_forward(Platform& platform) {
  if (!platform.has_main_window()) return;
  (void)platform.unminimize_window();
  (void)platform.show_window();
  (void)platform.focus_window();
}

// The page knows a path it lists by its text: "sub/../a.png" must reach it as the "a.png" it may
// list already. Links are not resolved; the user's own spelling of each folder stays.
std::string normal_absolute(const std::filesystem::path& path) {
  std::string normal = path.lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

}  // namespace

std::string resolve_argument(const std::string& arg, const std::filesystem::path& cwd) {
  // A name that begins or ends with a blank or a quotation mark is taken as written when a file
  // of that name exists; the trimmed form is tried only when the text as given names nothing.
  if (!arg.empty() && arg.front() != '-') {
    const std::filesystem::path given{arg};
    if (given.is_absolute() || !cwd.empty()) {
      std::error_code missing;
      const std::filesystem::path absolute = given.is_absolute() ? given : cwd / given;
      if (std::filesystem::exists(absolute, missing)) return normal_absolute(absolute);
    }
  }
  const std::string_view text = trim_argument(arg);
  if (text.empty() || text.front() == '-') return arg;
  // Launchers that follow the desktop entry's %U hand files over as file URLs. A local one
  // becomes its path; one naming another host names nothing here and is dropped.
  if (ascii_lower(text.substr(0, 6)) == "file:/") return file_url_to_path(text).value_or("");
  std::filesystem::path path{std::string(text)};
  if (!path.is_absolute()) {
    if (cwd.empty()) return arg;
    path = cwd / path;
  }
  return normal_absolute(path);
}

std::vector<std::string> launch_paths(const std::vector<std::string>& args,
                                      const std::filesystem::path& cwd) {
  // The program path is not an image, but as a relative name ("kestrova" started through PATH)
  // it could name a folder of that name in the working folder, so it is left out instead of
  // being filtered.
  const std::size_t end = options_end(args);
  std::vector<std::string> paths;
  for (std::size_t i = 1; i < args.size(); ++i) {
    // Past the end of the options a leading dash is part of a name, and a lone "-" is a name
    // anywhere. The filter that follows leaves out what begins with a dash (the end itself too),
    // which a name given with its folder does not.
    const bool dashed = args[i].starts_with('-') && (i > end || !is_option(args[i]));
    paths.push_back(resolve_argument(dashed ? "./" + args[i] : args[i], cwd));
  }
  return paths;
}

void handle_open_paths(ShellApp& app, const std::vector<std::string>& args) {
  // Files that are not images to add travel with the others: the page, which inspects every path
  // it is handed, names the ones that gave it nothing instead of dropping them in silence.
  std::vector<std::string> targets;
  for (OpenTarget& target : sort_open_targets(args)) targets.push_back(std::move(target.path));

  std::shared_ptr<AppState> state;
  std::vector<std::string> batch;
  {
    auto early = app.early_paths().lock();
    state = app.state();
    if (!state) {
      early->insert(early->end(), targets.begin(), targets.end());
      return;
    }
    batch = std::move(*early);
    early->clear();
  }
  batch.insert(batch.end(), targets.begin(), targets.end());
  if (batch.empty()) return;

  bring_window_forward(app.platform());

  bool ready;
  {
    auto pending = state->pending_paths.lock();
    ready = *state->frontend_ready.lock();
    if (!ready) pending->insert(pending->end(), batch.begin(), batch.end());
  }
  if (ready) {
    app.platform().emit_event(kOpenPathsEvent, compact_json(nlohmann::json(batch)));
  }
}

std::vector<std::string> take_pending_paths(AppState& state) {
  auto pending = state.pending_paths.lock();
  *state.frontend_ready.lock() = true;
  std::vector<std::string> taken = std::move(*pending);
  pending->clear();
  return taken;
}

void handle_second_instance(ShellApp& app, const std::vector<std::string>& args,
                            const std::filesystem::path& cwd) {
  bring_window_forward(app.platform());
  handle_open_paths(app, launch_paths(args, cwd));
}

}  // namespace kestrova
