/*
 * Pins the fixed identity, main-window specification and URL-opening grant that build_app_context
 * produces, and how strict parse_semantic_version is. The context refers to the very asset table
 * it was given, which the address comparison checks.
 */
#include <gtest/gtest.h>

#include "shell/context/app_context.h"

namespace kestrova {
namespace {

TEST(AppContextTest, HoldsTheFixedIdentityAndWindow) {
  // An empty asset table is enough for the build to succeed and for every field checked below.
  const AssetTable table{};
  auto built = build_app_context(table);
  ASSERT_TRUE(built.ok()) << built.error();
  const AppContext& ctx = *built;
  EXPECT_EQ(ctx.identifier, "cn.velmaro.kestrova");
  EXPECT_EQ(ctx.product_name, "Kestrova");
  EXPECT_EQ(ctx.package_name, "kestrova");
  EXPECT_EQ(ctx.version, "1.0.6");
  EXPECT_EQ(ctx.semver.major, 1u);
  EXPECT_EQ(ctx.semver.minor, 0u);
  EXPECT_EQ(ctx.semver.patch, 6u);
  EXPECT_EQ(ctx.description, "Kestrova 云舟 - 跨平台批量图片压缩与格式转换工具");
  EXPECT_EQ(ctx.assets, &table);

  ASSERT_EQ(ctx.windows.size(), 1u);
  const WindowSpec& w = ctx.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.page, "index.html");
  EXPECT_EQ(w.title, "Kestrova 云舟");
  EXPECT_EQ(w.width, 1320);
  EXPECT_EQ(w.height, 860);
  EXPECT_EQ(w.min_width, 1040);
  EXPECT_EQ(w.min_height, 660);
  // The main window is specified to start hidden.
  EXPECT_FALSE(w.visible);
  EXPECT_EQ(w.background.r, 253);
  EXPECT_EQ(w.background.g, 245);
  EXPECT_EQ(w.background.b, 248);
  EXPECT_EQ(w.background.a, 255);

  EXPECT_EQ(ctx.grants.window, "main");
  std::vector<std::string> schemes;
  // Only the opener:allow-open-url grant is read; if several grants match, the last one's scopes
  // are kept.
  for (const AccessGrant& g : ctx.grants.permissions) {
    if (g.permission == "opener:allow-open-url") schemes = g.url_scopes;
  }
  EXPECT_EQ(schemes, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
}

TEST(AppContextTest, VersionText) {
  struct Case {
    std::string_view text;
    bool ok;
  };
  // Exactly three dot-separated decimal parts are accepted. A fourth part, a leading zero, a
  // pre-release suffix, a prefix, an empty part, an empty string and a part beyond the integer
  // range all fail.
  const Case cases[] = {{"1.0.6", true},
                        {"0.0.0", true},
                        {"10.20.30", true},
                        {"1.0", false},
                        {"1.0.6.1", false},
                        {"01.0.6", false},
                        {"1.0.6-rc", false},
                        {"v1.0.6", false},
                        {"", false},
                        {"1..6", false},
                        {"99999999999999999999.0.0", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(parse_semantic_version(c.text).ok(), c.ok) << c.text;
  }
}

}  // namespace
}  // namespace kestrova
