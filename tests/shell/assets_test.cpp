/*
 * Checks the embedded asset table against the fixture directory it mirrors. lookup_asset decodes
 * one entry by its exact key and fails on any damaged stream. answer_asset_request maps a request
 * path to a file or to the fallback page and names its content type. Both take the table as an
 * argument, so one test can build its own table from hand-made entries.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell/context/asset_table.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// Root of the fixture files. A table key is a file's path under it, prefixed with '/'.
const fs::path kDist = KESTROVA_TEST_PAGE_DIR;

// Opened in binary mode, so the bytes compare exactly with what lookup_asset returns.
std::string read_fixture(const std::string& relative) {
  std::ifstream in(kDist / relative, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A plain linear scan that returns nullptr when no entry has the key. It does not rely on the
// table's order, unlike the lookups under test.
const AssetEntry* find_entry(std::string_view key) {
  for (const AssetEntry& e : embedded_assets().entries) {
    if (e.key == key) return &e;
  }
  return nullptr;
}

TEST(EmbeddedAssetsTest, EveryFileRoundTripsUnderItsAbsoluteKey) {
  const AssetTable& table = embedded_assets();
  std::vector<std::string> keys;
  for (const auto& entry : fs::recursive_directory_iterator(kDist)) {
    if (entry.is_regular_file()) {
      // generic_string gives forward slashes on every platform, so keys look like "/assets/x.js".
      keys.push_back("/" + entry.path().lexically_relative(kDist).generic_string());
    }
  }
  // Equal counts, plus a successful lookup of every file below, show that the table holds exactly
  // the directory's files.
  ASSERT_EQ(table.entries.size(), keys.size());
  // A strictly increasing order also rules out duplicate keys.
  for (std::size_t i = 1; i < table.entries.size(); ++i) {
    EXPECT_LT(table.entries[i - 1].key, table.entries[i].key);  // lookups rely on the order
  }
  for (const std::string& key : keys) {
    auto bytes = lookup_asset(table, key);
    ASSERT_TRUE(bytes.has_value()) << key;
    EXPECT_EQ(*bytes, read_fixture(key.substr(1))) << key;
  }
  // Lookup is exact: no leading slash is added, case counts, and a directory is not an entry.
  EXPECT_FALSE(lookup_asset(table, "index.html").has_value());
  EXPECT_FALSE(lookup_asset(table, "/INDEX.HTML").has_value());
  EXPECT_FALSE(lookup_asset(table, "/assets").has_value());
}

TEST(EmbeddedAssetsTest, TextIsCompressedAndPngIsStoredInUncompressedBlocks) {
  const AssetEntry* png = find_entry("/assets/logo-9c0d1e2f.png");
  ASSERT_NE(png, nullptr);
  const std::string image = read_fixture("assets/logo-9c0d1e2f.png");
  // The stored stream is larger than the image by at least one and at most 8 bytes of block
  // headers.
  EXPECT_GT(png->size, image.size());
  EXPECT_LE(png->size, image.size() + 8);
  // Stored blocks carry the file's bytes as they are.
  const std::string_view stored(reinterpret_cast<const char*>(png->data), png->size);
  EXPECT_NE(stored.find(image), std::string_view::npos);

  const AssetEntry* html = find_entry("/index.html");
  ASSERT_NE(html, nullptr);
  // The page is text, so its compressed stream must be smaller than the file.
  EXPECT_LT(html->size, read_fixture("index.html").size());
}

TEST(EmbeddedAssetsTest, DamagedStreamsCountAsMissing) {
  const AssetEntry* html = find_entry("/index.html");
  ASSERT_NE(html, nullptr);
  // The first half of a valid stream, so decoding ends early.
  std::vector<unsigned char> cut(html->data, html->data + html->size / 2);
  std::vector<unsigned char> longer(html->data, html->data + html->size);
  // One byte beyond a complete stream must also make the entry unreadable.
  longer.push_back(0);
  std::vector<unsigned char> garbage = {0xFF, 0xFF, 0xFF, 0xFF};
  const AssetEntry entries[] = {
      {"/cut.html", cut.data(), cut.size()},
      {"/garbage.html", garbage.data(), garbage.size()},
      {"/index.html", longer.data(), longer.size()},
  };
  // The entries are listed in key order ("/cut" < "/garbage" < "/index"), as the ordered lookups
  // need.
  const AssetTable table{entries};
  EXPECT_FALSE(lookup_asset(table, "/cut.html").has_value());
  EXPECT_FALSE(lookup_asset(table, "/garbage.html").has_value());
  EXPECT_FALSE(lookup_asset(table, "/index.html").has_value());
  // Nothing to fall back on: the request fails instead of answering garbage.
  EXPECT_FALSE(answer_asset_request(table, "/").has_value());
  // An empty table has no page to fall back on either.
  EXPECT_FALSE(answer_asset_request(AssetTable{}, "/index.html").has_value());
}

TEST(EmbeddedAssetsTest, RequestsAreAnsweredWithTheFileOrThePage) {
  const std::string page = read_fixture("index.html");
  const std::string script = read_fixture("assets/index-1a2b3c4d.js");
  struct Case {
    std::string_view path;
    std::string body;
    std::string_view type;
  };
  // Query strings and fragments are dropped, and whichever of '#' and '?' comes first starts the
  // part that is dropped. Percent escapes are decoded and repeated or trailing slashes are
  // ignored. A name without an extension finds its ".html" file or its folder's index.html. An
  // undecodable escape, a name with no file and a path climbing out of the root all get the page.
  const Case cases[] = {
      {"", page, "text/html"},
      {"/", page, "text/html"},
      {"index.html", page, "text/html"},
      {"/index.html", page, "text/html"},
      {"/index.html?lang=zh#top", page, "text/html"},
      {"/index%2Ehtml", page, "text/html"},
      {"/index%2ehtml/", page, "text/html"},
      {"//index.html", page, "text/html"},
      {"/assets/", page, "text/html"},
      {"/assets", page, "text/html"},
      {"/assets/index-1a2b3c4d.js", script, "text/javascript"},
      {"/assets/index-1a2b3c4d.js#x?y", script, "text/javascript"},
      {"/assets/index-5e6f7a8b.css", read_fixture("assets/index-5e6f7a8b.css"), "text/css"},
      {"/assets/logo-9c0d1e2f.png", read_fixture("assets/logo-9c0d1e2f.png"), "image/png"},
      // A missing file is answered with the page; its type still follows the requested name.
      {"/assets/missing.png", page, "image/png"},
      {"/about", read_fixture("about.html"), "text/html"},
      {"/guide", read_fixture("guide/index.html"), "text/html"},
      {"/guide/", read_fixture("guide/index.html"), "text/html"},
      {"/%E4%BA%91%E8%88%9F", page, "text/html"},
      {"/docs/%E4%BA%91%E8%88%9F%20%E8%AF%B4%E6%98%8E", read_fixture("docs/云舟 说明.html"),
       "text/html"},
      {"/docs/云舟 说明.html", read_fixture("docs/云舟 说明.html"), "text/html"},
      {"/%FF%FE", page, "text/html"},
      {"/../../etc/passwd", page, "text/html"},
  };
  for (const Case& c : cases) {
    // Every case runs against the real embedded table and must answer 200.
    auto answer = answer_asset_request(embedded_assets(), c.path);
    ASSERT_TRUE(answer.has_value()) << c.path;
    EXPECT_EQ(answer->status, 200) << c.path;
    EXPECT_EQ(answer->body, c.body) << c.path;
    EXPECT_EQ(answer->content_type, c.type) << c.path;
  }
}

}  // namespace
}  // namespace kestrova
