/*
 * Assembles the application's fixed configuration from the build-time identity constants, a
 * hard-coded description of the main window and that window's access grants, checking the fixed
 * texts that could be malformed. build_app_context runs parse_semantic_version on the version,
 * validates the development address and the granted window label, and returns an error with no
 * partial context when any check fails.
 */
#include "shell/context/app_context.h"

#include "shell/context/app_identity.h"
#include "shell/update/web_address.h"

namespace kestrova {
namespace {

// The page's development server and build output: named by the configuration, never used by
// the built program, which always serves the page from the embedded table.
constexpr std::string_view kDevUrl = "http://127.0.0.1:5173";
constexpr std::string_view kFrontendDist = "../frontend/dist";
constexpr std::string_view kGrantedWindow = "main";

WindowSpec main_window() {
  WindowSpec w;
  w.label = "main";
  w.page = "index.html";
  w.title = "Kestrova 云舟";
  w.width = 1320;
  w.height = 860;
  w.min_width = 1040;
  w.min_height = 660;
  w.visible = false;
  w.background = Rgba{253, 245, 248, 255};
  return w;
}

// Fourteen grants in all: eleven permission sets with no URL scopes, then the opener's default,
// URL opening limited to the mailto, tel, http and https schemes, and revealing an item in its
// folder.
AccessGrants main_window_grants() {
  AccessGrants g;
  g.window = std::string(kGrantedWindow);
  for (const char* set :
       {"core:default", "core:app:default", "core:event:default", "core:image:default",
        "core:menu:default", "core:path:default", "core:resources:default", "core:tray:default",
        "core:webview:default", "core:window:default", "dialog:default"}) {
    g.permissions.push_back(AccessGrant{set, {}});
  }
  g.permissions.push_back(AccessGrant{"opener:default", {}});
  g.permissions.push_back(
      AccessGrant{"opener:allow-open-url", {"mailto:*", "tel:*", "http://*", "https://*"}});
  g.permissions.push_back(AccessGrant{"opener:allow-reveal-item-in-dir", {}});
  return g;
}

// Accepts only non-empty text made of ASCII letters, digits and '-', '/', ':', '_': "main" passes,
// while "main window" fails at the space.
bool is_window_label(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion v;
  // The pointer array lets one loop fill major, minor and patch in turn, e.g. "1.20.3" gives 1,
  // 20, 3.
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  std::size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (pos >= text.size() || text[pos] != '.') return fail("版本号无效");
      ++pos;
    }
    const std::size_t start = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Checked before multiplying so that value * 10 + digit can never wrap past UINT64_MAX.
      if (*parts[i] > (UINT64_MAX - 9) / 10) return fail("版本号无效");
      *parts[i] = *parts[i] * 10 + static_cast<std::uint64_t>(text[pos] - '0');
      ++pos;
    }
    // Rejects an empty part ("1..2") and a multi-digit part with a leading zero ("01"); a lone "0"
    // is allowed.
    if (pos == start || (pos - start > 1 && text[start] == '0')) return fail("版本号无效");
  }
  if (pos != text.size()) return fail("版本号无效");
  return v;
}

Result<AppContext> build_app_context(const AssetTable& assets) {
  AppContext ctx;
  ctx.identifier = std::string(kAppIdentifier);
  ctx.product_name = std::string(kProductName);
  ctx.package_name = std::string(kPackageName);
  ctx.version = std::string(kAppVersion);
  auto semver = parse_semantic_version(ctx.version);
  if (!semver) return fail("invalid version " + ctx.version);
  ctx.semver = *semver;
  ctx.description = std::string(kAppDescription);
  ctx.windows.push_back(main_window());
  ctx.default_icon = assets.icon;
  if (!parse_web_address(kDevUrl)) return fail("invalid development address");
  ctx.dev_url = std::string(kDevUrl);
  ctx.frontend_dist = std::string(kFrontendDist);
  // Only the address is kept, so the context is usable only while the table lives.
  ctx.assets = &assets;
  ctx.grants = main_window_grants();
  if (!is_window_label(ctx.grants.window)) return fail("invalid window name");
  return ctx;
}

}  // namespace kestrova
