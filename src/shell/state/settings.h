// The settings store: settings.json in the application data folder, held in memory as a JSON
// object inside AppState. Read once at start-up; afterwards the memory copy is the truth and the
// file is rewritten whole after every change.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/state/app_state.h"

namespace kestrova {

// Logical units: outer position and inner size of the main window.
struct WindowGeometry {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// Reads the settings file strictly (no byte-order mark, comments or trailing commas; duplicate
// keys: the last one wins). An unreadable file or a value that is not an object gives an empty
// document; a missing or non-object "options" is filled with the default options (in memory
// only). Never fails.
std::shared_ptr<AppState> load_app_state(const std::filesystem::path& settings_path);

// The strict reader on its own: the parsed object, or nothing.
std::optional<nlohmann::json> parse_settings_text(const std::string& text);

// A deep copy of the whole document.
nlohmann::json settings_get(AppState& state);
// Replaces the top-level keys of an object patch; any other value is ignored. Always true.
bool settings_set(AppState& state, const nlohmann::json& patch);
void merge_settings(AppState& state, const nlohmann::json& patch);
void store_window_geometry(AppState& state, const WindowGeometry& geometry);
void store_context_menu_preference(AppState& state, bool enabled);

// The file's text: sorted keys at every level, two-space indentation, only the required escapes,
// a final line feed. Nothing when the document cannot be serialised.
std::optional<std::string> serialize_settings(const nlohmann::json& document);

// Writes the document to `path` through a temporary file in the same folder that is flushed to
// disk and renamed over the old file, so a crash or a full disk never leaves a half-written file.
// Called with the "settings lock" held. Answers whether the file was replaced.
bool save_settings_file(const std::filesystem::path& path, const nlohmann::json& document);

}  // namespace kestrova
