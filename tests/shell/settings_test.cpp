/*
 * Tests for the settings document: loading it from disk, getting and setting it in memory, and
 * saving it. Loading accepts only one strict JSON object, with white space allowed around it; any
 * other file yields the default options and no other keys, and loading never writes. Setting
 * replaces whole top-level keys, then saves the document with sorted keys, two-space indents and a
 * final newline. The file is replaced rather than rewritten in place. A failed save keeps the
 * change in memory. Concurrent writers leave the file equal to memory.
 */
#include "shell/state/settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "core/options.h"
#include "temp_dir.h"

namespace kestrova {
namespace {

using nlohmann::json;
using testing::read_file;
using testing::TempDir;

// Builds an expected document: the keys of `extra` plus "options" set to the defaults. The
// assignment overwrites any "options" in `extra`, so `{"theme":"dark"}` becomes
// `{"theme":"dark","options":<defaults>}`.
json defaults_with(json extra) {
  json document = extra;
  document["options"] = default_options_value();
  return document;
}

TEST(LoadAppState, FilesOfEveryShape) {
  struct Case {
    const char* name;
    std::string contents;
    json expected;  // the document after loading
  };
  // Every malformed or non-object file falls back to the defaults alone, so even a readable
  // "theme" next to a comment or BOM is dropped. An "options" that is an object is kept as stored,
  // without defaults merged in, while a non-object one is replaced.
  const std::vector<Case> cases = {
      {"array", "[1, 2]", defaults_with(json::object())},
      {"string", "\"x\"", defaults_with(json::object())},
      {"number", "5", defaults_with(json::object())},
      {"boolean", "true", defaults_with(json::object())},
      {"null", "null", defaults_with(json::object())},
      {"empty file", "", defaults_with(json::object())},
      {"byte-order mark", "\xEF\xBB\xBF{\"theme\": \"dark\"}", defaults_with(json::object())},
      {"line comment", "{\"theme\": \"dark\" // mine\n}", defaults_with(json::object())},
      {"block comment", "/* c */ {\"theme\": \"dark\"}", defaults_with(json::object())},
      {"trailing comma", "{\"theme\": \"dark\",}", defaults_with(json::object())},
      {"text after the value", "{\"theme\": \"dark\"} x", defaults_with(json::object())},
      {"two values", "{} {}", defaults_with(json::object())},
      {"not UTF-8", "{\"theme\": \"\xFF\"}", defaults_with(json::object())},
      {"white space around", "\n\t {\"theme\": \"dark\"} \r\n", defaults_with({{"theme", "dark"}})},
      {"options not an object", R"({"options": 5, "theme": "dark"})",
       defaults_with({{"theme", "dark"}})},
      {"options partial, kept as stored", R"({"options": {"quality": 5}})",
       json{{"options", {{"quality", 5}}}}},
      {"duplicate keys: the last wins", R"({"theme": "light", "theme": "dark"})",
       defaults_with({{"theme", "dark"}})},
      {"unknown keys kept", R"({"zeta": [1, {"b": null}], "window": {"x": 1.5}})",
       defaults_with({{"zeta", json::array({1, {{"b", nullptr}}})}, {"window", {{"x", 1.5}}}})},
  };
  // Each case gets its own folder so that no file carries over between cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto path = dir.write("settings.json", c.contents);
    auto state = load_app_state(path);
    EXPECT_EQ(settings_get(*state), c.expected);
    // Comparing bytes shows that falling back to defaults does not rewrite or repair the file.
    EXPECT_EQ(read_file(path), c.contents) << "loading never writes";
    EXPECT_EQ(state->settings_path, path);
  }
}

// A missing file gives the defaults without creating the file, and every runtime field starts
// empty, zero, false or at zoom 1.0.
TEST(LoadAppState, MissingFileStartsWithDefaultsAndInitialFields) {
  TempDir dir;
  auto state = load_app_state(dir / "settings.json");
  EXPECT_EQ(settings_get(*state), defaults_with(json::object()));
  EXPECT_FALSE(std::filesystem::exists(dir / "settings.json"));
  EXPECT_FALSE(state->job.lock()->has_value());
  EXPECT_EQ(state->job_counter.load(), 0u);
  EXPECT_TRUE(state->pending_paths.lock()->empty());
  EXPECT_FALSE(*state->frontend_ready.lock());
  EXPECT_EQ(*state->zoom.lock(), 1.0);
  EXPECT_FALSE(state->bounds.lock()->has_value());
}

TEST(SaveSettingsFile, WritesTheExactFileFormat) {
  TempDir dir;
  const json document = json::parse(R"({
    "zeta": {"b": 1, "a": [true, false, null, {}, []]},
    "Upper": "case sorts first",
    "floats": [1320.0, 0.1, 1e300, -0.5, 2.5e-8, 100],
    "integers": [-5, 18446744073709551615, 0],
    "text": "云舟 \" \\ / \u0001 \u001f \b \f \n \r \t \u007f é",
    "empty": {}
  })");
  ASSERT_TRUE(save_settings_file(dir / "settings.json", document));
  // Keys sort bytewise, so "Upper" comes before lowercase keys. A float with a whole value keeps
  // ".0" (1320.0) while the integer 100 stays bare. Exponents take a sign and two digits
  // (2.5e-08). Controls below 0x20 are escaped, while "/", 0x7f and non-ASCII text are written
  // raw. Empty containers stay on one line.
  const std::string expected =
      "{\n"
      "  \"Upper\": \"case sorts first\",\n"
      "  \"empty\": {},\n"
      "  \"floats\": [\n"
      "    1320.0,\n"
      "    0.1,\n"
      "    1e+300,\n"
      "    -0.5,\n"
      "    2.5e-08,\n"
      "    100\n"
      "  ],\n"
      "  \"integers\": [\n"
      "    -5,\n"
      "    18446744073709551615,\n"
      "    0\n"
      "  ],\n"
      "  \"text\": \"云舟 \\\" \\\\ / \\u0001 \\u001f \\b \\f \\n \\r \\t \x7f é\",\n"
      "  \"zeta\": {\n"
      "    \"a\": [\n"
      "      true,\n"
      "      false,\n"
      "      null,\n"
      "      {},\n"
      "      []\n"
      "    ],\n"
      "    \"b\": 1\n"
      "  }\n"
      "}\n";
  EXPECT_EQ(read_file(dir / "settings.json"), expected);
}

TEST(SaveSettingsFile, ReplacesTheFileInsteadOfRewritingIt) {
  TempDir dir;
  auto path = dir.write("settings.json", "{\"theme\": \"dark\"}");
  // A second name for the old file: an in-place rewrite would change what it shows.
  std::filesystem::create_hard_link(path, dir / "old.json");
  // The new text shows under `path` while the hard link keeps the old bytes, which holds only if a
  // new file is renamed over the old name.
  ASSERT_TRUE(save_settings_file(path, json{{"theme", "light"}}));
  EXPECT_EQ(read_file(path), "{\n  \"theme\": \"light\"\n}\n");
  EXPECT_EQ(read_file(dir / "old.json"), "{\"theme\": \"dark\"}");
  // Only the two names remain: no temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

TEST(SaveSettingsFile, ASettingsFileThatIsALinkStaysALink) {
  TempDir dir;
  auto real = dir.write("dotfiles/kestrova.json", "{}");
  std::filesystem::create_directories(dir / "data");
  std::filesystem::create_symlink(real, dir / "data" / "settings.json");
  // Saving through the symbolic link leaves it a link and writes the new document into its target.
  ASSERT_TRUE(save_settings_file(dir / "data" / "settings.json", json{{"theme", "dark"}}));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "data" / "settings.json"));
  EXPECT_EQ(read_file(real), "{\n  \"theme\": \"dark\"\n}\n");
}

TEST(SaveSettingsFile, AFailedWriteLeavesNoTraceAndKeepsMemory) {
  TempDir dir;
  auto state = load_app_state(dir / "settings.json");
  // A folder in the way of the file: the rename fails.
  std::filesystem::create_directories(dir / "settings.json" / "occupied");
  // The rename into the occupied name fails, yet the change is still visible in memory.
  settings_set(*state, json{{"theme", "dark"}});
  EXPECT_EQ(settings_get(*state)["theme"], "dark");
  // Only the blocking folder is listed, so the failed save left no temporary file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

  // The data folder removed while the application runs.
  auto gone = load_app_state(dir / "missing" / "settings.json");
  settings_set(*gone, json{{"palette", "blue"}});
  EXPECT_EQ(settings_get(*gone)["palette"], "blue");
  // Saving does not create a missing data folder.
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));

  // A document that cannot be serialised (text that is not UTF-8) writes nothing.
  EXPECT_FALSE(serialize_settings(json{{"bad", "\xFF"}}).has_value());
  // save_settings_file reports false and creates no file when serialisation fails.
  EXPECT_FALSE(save_settings_file(dir / "other.json", json{{"bad", "\xFF"}}));
  EXPECT_FALSE(std::filesystem::exists(dir / "other.json"));
}

TEST(SettingsSet, ReplacesWholeTopLevelKeysAndWritesSortedFile) {
  TempDir dir;
  auto state = load_app_state(dir.write("settings.json", R"({"preferences": {"a": 1, "b": 2}})"));
  // The second call replaces "preferences" whole, so the stored "a" and "b" are gone rather than
  // merged.
  EXPECT_TRUE(settings_set(*state, json{{"theme", "dark"}, {"extra", {1}}}));
  EXPECT_TRUE(settings_set(*state, json{{"preferences", {{"contextMenu", true}}}}));

  json expected =
      defaults_with({{"theme", "dark"}, {"extra", {1}}, {"preferences", {{"contextMenu", true}}}});
  EXPECT_EQ(settings_get(*state), expected);
  const std::string file = read_file(dir / "settings.json");
  EXPECT_EQ(json::parse(file), expected);
  // The three comparisons check the key order extra < options < preferences < theme in the written
  // text.
  EXPECT_LT(file.find("\"extra\""), file.find("\"options\""));
  EXPECT_LT(file.find("\"options\""), file.find("\"preferences\""));
  EXPECT_LT(file.find("\"preferences\""), file.find("\"theme\""));
  EXPECT_EQ(file.back(), '\n');
}

TEST(SettingsSet, IgnoresPatchesThatAreNotObjects) {
  for (const json& patch : {json::array({1}), json("dark"), json(nullptr), json(5)}) {
    TempDir dir;
    auto state = load_app_state(dir / "settings.json");
    const json before = settings_get(*state);
    // A non-object patch still returns true but changes nothing and writes no file.
    EXPECT_TRUE(settings_set(*state, patch));
    EXPECT_EQ(settings_get(*state), before);
    EXPECT_FALSE(std::filesystem::exists(dir / "settings.json"));
  }
}

TEST(SettingsGet, AnswersACopy) {
  TempDir dir;
  auto state = load_app_state(dir / "settings.json");
  // Changing the returned document leaves the state untouched, so settings_get answers a copy.
  json copy = settings_get(*state);
  copy["theme"] = "dark";
  EXPECT_FALSE(settings_get(*state).contains("theme"));
}

TEST(StoreWindowGeometry, WritesFourFloatsInKeyOrder) {
  TempDir dir;
  auto state = load_app_state(dir / "settings.json");
  // Geometry goes in as x, y, width, height and is stored under "window". It is written as floats,
  // keys sorted: height, width, x, y.
  store_window_geometry(*state, {100, 50, 1320, 860});
  const std::string file = read_file(dir / "settings.json");
  EXPECT_NE(file.find("  \"window\": {\n"
                      "    \"height\": 860.0,\n"
                      "    \"width\": 1320.0,\n"
                      "    \"x\": 100.0,\n"
                      "    \"y\": 50.0\n"
                      "  }\n"),
            std::string::npos)
      << file;

  // NaN and both infinities have no JSON number form and are stored as null. Only y (1.25) keeps
  // its value.
  store_window_geometry(*state, {std::nan(""), 1.25, std::numeric_limits<double>::infinity(),
                                 -std::numeric_limits<double>::infinity()});
  EXPECT_EQ(settings_get(*state)["window"],
            (json{{"x", nullptr}, {"y", 1.25}, {"width", nullptr}, {"height", nullptr}}));
}

TEST(StoreContextMenuPreference, SetsOnlyItsKey) {
  struct Case {
    std::string file;
    json expected_preferences;
  };
  // A "preferences" that is not an object is replaced by one holding only "contextMenu". An object
  // keeps its other keys, such as "includeSubfolders".
  const std::vector<Case> cases = {
      {"{}", {{"contextMenu", true}}},
      {R"({"preferences": "x"})", {{"contextMenu", true}}},
      {R"({"preferences": [1]})", {{"contextMenu", true}}},
      {R"({"preferences": {"contextMenu": false, "includeSubfolders": false}})",
       {{"contextMenu", true}, {"includeSubfolders", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    auto state = load_app_state(dir.write("settings.json", c.file));
    store_context_menu_preference(*state, true);
    EXPECT_EQ(settings_get(*state)["preferences"], c.expected_preferences);
    EXPECT_EQ(json::parse(read_file(dir / "settings.json"))["preferences"], c.expected_preferences);
  }
}

TEST(SettingsWriters, ConcurrentWritersNeverInterleave) {
  TempDir dir;
  auto state = load_app_state(dir / "settings.json");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // `t` is captured by value so that each thread writes its own key. The geometry and
    // context-menu writers run alongside the plain sets on two of the threads.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        settings_set(*state, json{{"key" + std::to_string(t), i}});
        if (t == 0) store_window_geometry(*state, {1, 2, 1320, 860});
        if (t == 1) store_context_menu_preference(*state, i % 2 == 0);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const json file = json::parse(read_file(dir / "settings.json"));
  EXPECT_EQ(file, settings_get(*state));
  // Each thread's last write was 19, so the file holds the final value of every key. The single
  // folder entry shows no temporary file remains.
  for (int t = 0; t < 8; ++t) EXPECT_EQ(file["key" + std::to_string(t)], 19);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

}  // namespace
}  // namespace kestrova
