#include "shell/state/settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>

#include "core/file_read.h"
#include "core/options.h"

namespace kestrova {
namespace {

nlohmann::json geometry_value(double value) {
  if (!std::isfinite(value)) return nullptr;
  return value;
}

bool write_all(int fd, const std::string& text) {
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  return true;
}

// A name beside the target that no other writer of this process uses at the same moment.
std::filesystem::path temporary_sibling(const std::filesystem::path& path) {
  static std::atomic<unsigned> counter{0};
  std::filesystem::path name = path.filename();
  name += "." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1)) + ".tmp";
  return path.parent_path() / name;
}

}  // namespace

std::optional<nlohmann::json> parse_settings_text(const std::string& text) {
  // The JSON library skips a byte-order mark by itself; the file format does not allow one.
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
    return std::nullopt;
  }
  nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false,
                                               /*ignore_comments=*/false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

std::shared_ptr<AppState> load_app_state(const std::filesystem::path& settings_path) {
  nlohmann::json document = nlohmann::json::object();
  if (auto bytes = read_file_bytes(settings_path)) {
    const std::string text(bytes->begin(), bytes->end());
    if (auto parsed = parse_settings_text(text)) document = std::move(*parsed);
  }
  auto options = document.find("options");
  if (options == document.end() || !options->is_object()) {
    document["options"] = default_options_value();
  }
  return std::make_shared<AppState>(settings_path, std::move(document));
}

nlohmann::json settings_get(AppState& state) {
  auto document = state.settings.lock();
  return *document;
}

bool settings_set(AppState& state, const nlohmann::json& patch) {
  if (patch.is_object()) merge_settings(state, patch);
  return true;
}

void merge_settings(AppState& state, const nlohmann::json& patch) {
  auto document = state.settings.lock();
  for (const auto& [key, value] : patch.items()) (*document)[key] = value;
  save_settings_file(state.settings_path, *document);
}

void store_window_geometry(AppState& state, const WindowGeometry& geometry) {
  auto document = state.settings.lock();
  (*document)["window"] = nlohmann::json{{"x", geometry_value(geometry.x)},
                                         {"y", geometry_value(geometry.y)},
                                         {"width", geometry_value(geometry.width)},
                                         {"height", geometry_value(geometry.height)}};
  save_settings_file(state.settings_path, *document);
}

void store_context_menu_preference(AppState& state, bool enabled) {
  auto document = state.settings.lock();
  auto& preferences = (*document)["preferences"];
  if (!preferences.is_object()) preferences = nlohmann::json::object();
  preferences["contextMenu"] = enabled;
  save_settings_file(state.settings_path, *document);
}

std::optional<std::string> serialize_settings(const nlohmann::json& document) {
  try {
    // nlohmann::json keeps object members in a std::map, so keys come out in byte order at every
    // level; floats are written shortest-round-trip with ".0" kept on integral values.
    std::string text =
        document.dump(2, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::strict);
    text += '\n';
    return text;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

bool save_settings_file(const std::filesystem::path& settings_path,
                        const nlohmann::json& document) {
  auto text = serialize_settings(document);
  if (!text) return false;

  // A settings file that is a link (kept in a folder of dotfiles, say) stays a link: the file it
  // points to is the one replaced.
  std::filesystem::path path = settings_path;
  std::error_code error;
  if (std::filesystem::is_symlink(settings_path, error)) {
    auto target = std::filesystem::weakly_canonical(settings_path, error);
    if (!error) path = target;
  }

  const std::filesystem::path temporary = temporary_sibling(path);
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool written = write_all(fd, *text) && ::fsync(fd) == 0;
  written = (::close(fd) == 0) && written;
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  // Make the rename itself durable; a failure here leaves a complete file either way.
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

}  // namespace kestrova
