// Paths from outside the page (launch arguments, a second launch, files handed over by the
// system) on one road to the page: filtered by sort_open_targets (folders, images, and the other
// files the user handed over, which the page names as left out), then delivered as
// "app:open-paths" or queued until the page takes them with take_pending_paths.
//
// No path is lost and none is delivered twice: before the shared state exists paths wait in the
// early list (deciding that the state is missing and appending are one step under the "early
// paths" lock); afterwards reading the page-ready flag and queueing are one step with respect to
// the page marking itself ready and taking the queue ("pending paths" held, then "frontend
// ready").
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "shell/state/app_state.h"

namespace kestrova {

class ShellApp;

inline constexpr std::string_view kOpenPathsEvent = "app:open-paths";

// The one entry for all sources. Main thread or any other thread.
void handle_open_paths(ShellApp& app, const std::vector<std::string>& args);

// The command: marks the page ready and hands over what waits, leaving the queue empty.
std::vector<std::string> take_pending_paths(AppState& state);

// A second launch: brings the window forward (even without paths), then hands over its
// launch_paths, resolved against the second launch's own working folder.
void handle_second_instance(ShellApp& app, const std::vector<std::string>& args,
                            const std::filesystem::path& cwd);

// A path argument as the page should see it: as given when that names an existing entry, else
// trimmed as open_targets trims it; made absolute against `cwd` when relative, and normalised
// lexically ("." and ".." segments, repeated and trailing separators removed; links are not
// resolved). A file URL (as launchers pass files for
// the desktop entry's %U) becomes its local path, or the empty text when it names another host.
// Options and empty arguments come back unchanged, and so does a relative path when `cwd` is
// empty.
std::string resolve_argument(const std::string& arg, const std::filesystem::path& cwd);

// A launch's arguments (the program path first, which is left out) each through
// resolve_argument against `cwd`. Every argument after the end of the options (the first "--")
// is a path, one that begins with a dash too, and so is a lone "-" before it: such a name is
// taken from `cwd` as "./-name" would be.
std::vector<std::string> launch_paths(const std::vector<std::string>& args,
                                      const std::filesystem::path& cwd);

}  // namespace kestrova
