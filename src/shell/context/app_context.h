// The application's fixed configuration: identity, the one window, its access grants and the
// page's files carried inside the executable.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"
#include "shell/context/asset_table.h"

namespace kestrova {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
};

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct WindowSpec {
  std::string label;
  std::string page;
  std::string title;
  double width = 0;
  double height = 0;
  double min_width = 0;
  double min_height = 0;
  bool visible = false;
  Rgba background;
};

// One grant of the window: a permission set, and for the opener the URL schemes it may open.
struct AccessGrant {
  std::string permission;
  std::vector<std::string> url_scopes;  // e.g. "https://*"
};

struct AccessGrants {
  std::string window;  // the window label the grants apply to
  std::vector<AccessGrant> permissions;
};

struct AppContext {
  std::string identifier;
  std::string product_name;
  std::string package_name;
  std::string version;
  SemanticVersion semver;
  std::string description;
  std::vector<WindowSpec> windows;
  WindowIcon default_icon;  // 32 by 32 RGBA
  std::string dev_url;
  std::string frontend_dist;
  const AssetTable* assets = nullptr;
  AccessGrants grants;
};

// Assembles the context from the fixed values and the given table (which must outlive it).
// Fails only if one of the fixed texts (version, development address, window name) does not
// parse.
Result<AppContext> build_app_context(const AssetTable& assets);

// Parses "major.minor.patch" (digits only, no leading zeros, no suffix).
Result<SemanticVersion> parse_semantic_version(std::string_view text);

}  // namespace kestrova
