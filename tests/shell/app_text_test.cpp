// Locale names, file URLs and the menu model: the pure parts of start-up and the menu.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/app/app_name.h"
#include "shell/app/data_folder.h"
#include "shell/app/menu_model.h"
#include "shell/app/opened_paths.h"
#include "shell/app/zoom_step.h"

namespace kestrova {
namespace {

// The cases show that a traditional-script marker ("Hant", matched in any case) or a TW, HK or MO
// region gives the traditional name, even under "en". Any other tag starting "zh" gives the
// simplified name. Everything else, including "z" and the empty tag, gives the English name.
// "zh_TW" falls to the simplified name, so an underscore is not read as a separator here.
TEST(AppName, ChosenByLocaleTag) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"zh-Hant-TW", "雲舟"}, {"zh-Hans-CN", "云舟"}, {"zh-HK", "雲舟"},   {"zh-MO", "雲舟"},
      {"en-TW", "雲舟"},      {"zh_TW", "云舟"},      {"zh", "云舟"},      {"z", "Kestrova"},
      {"EN-US", "Kestrova"},  {"", "Kestrova"},       {"ZH-HANT", "雲舟"}, {"de-DE", "Kestrova"},
  };
  // One loop runs every row, so the tag is streamed into the failure message to name the row that
  // failed.
  for (const auto& [tag, name] : cases) EXPECT_EQ(localized_app_name(tag), name) << tag;
}

// locale_tag_from_environment reads variables only through the lookup it is given, so each row
// supplies its own variables in a map and leaves the process environment untouched.
TEST(AppName, LocaleTagFromEnvironment) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string tag;
  };
  // The first rows show how a value is turned into a tag: the encoding (".UTF-8") and the modifier
  // ("@euro") are cut off, and "_" becomes "-". "C" and "POSIX" name no language and give an empty
  // tag.
  const std::vector<Case> cases = {
      {{{"LANG", "zh_TW.UTF-8"}}, "zh-TW"},
      {{{"LANG", "de_DE@euro"}}, "de-DE"},
      {{{"LANG", "C.UTF-8"}}, ""},
      {{{"LANG", "POSIX"}}, ""},
      {{}, ""},
      // LANGUAGE wins, and only its first entry counts.
      {{{"LANGUAGE", "zh_HK:en_US"}, {"LANG", "en_US.UTF-8"}}, "zh-HK"},
      // An empty LANGUAGE or an empty LC_ALL is not set.
      {{{"LANGUAGE", ""}, {"LC_ALL", ""}, {"LC_MESSAGES", "zh_CN.UTF-8"}, {"LANG", "en_US"}},
       "zh-CN"},
      // LC_ALL outranks LC_MESSAGES and LANG, even when it names no language.
      {{{"LC_ALL", "C"}, {"LC_MESSAGES", "zh_CN.UTF-8"}}, ""},
      {{{"LC_ALL", "ja_JP.UTF-8"}, {"LANG", "zh_CN.UTF-8"}}, "ja-JP"},
      // The C library ignores LANGUAGE under the "C" locale.
      {{{"LANGUAGE", "zh_TW"}, {"LC_ALL", "C"}}, ""},
  };
  for (const Case& c : cases) {
    // Returning nullptr for a missing name matches getenv. This lets the function tell an unset
    // variable from one set to "". The pointer stays valid because it points into c.env, which
    // outlives the call.
    const auto lookup = [&](const char* name) -> const char* {
      const auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    // std::map orders its keys, so the message shows the value of the alphabetically first
    // variable. That is enough to tell the rows apart.
    EXPECT_EQ(locale_tag_from_environment(lookup), c.tag)
        << (c.env.empty() ? "(empty)" : c.env.begin()->second);
  }
}

// An absolute XDG_DATA_HOME is used with the app id appended. Otherwise the base is HOME plus
// "/.local/share". An empty or relative XDG_DATA_HOME counts as unset, and without HOME the result
// is empty.
TEST(AppDataFolder, XdgDataHomeThenHome) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string folder;  // empty: an error
  };
  const std::vector<Case> cases = {
      {{{"XDG_DATA_HOME", "/d"}, {"HOME", "/h"}}, "/d/cn.velmaro.kestrova"},
      {{{"HOME", "/h"}}, "/h/.local/share/cn.velmaro.kestrova"},
      {{{"XDG_DATA_HOME", ""}, {"HOME", "/h"}}, "/h/.local/share/cn.velmaro.kestrova"},
      {{{"XDG_DATA_HOME", "rel"}, {"HOME", "/h"}}, "/h/.local/share/cn.velmaro.kestrova"},
      {{{"XDG_DATA_HOME", "rel"}}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) {
    const auto lookup = [&](const char* name) -> const char* {
      const auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    const auto folder = app_data_folder(lookup, "cn.velmaro.kestrova");
    // An empty optional is compared as "", which is how the error rows are written.
    EXPECT_EQ(folder ? folder->string() : "", c.folder);
  }
}

// A URL is accepted when its scheme is "file" in any case and its host is empty or "localhost" in
// any case. Its escapes are decoded, "." and ".." are resolved (escaped ones too), and any query
// and fragment are dropped. Other hosts, relative forms, other schemes, bare paths, an escaped NUL
// and empty input give nullopt.
TEST(OpenedPaths, FileUrlsBecomePaths) {
  // A malformed escape such as "%zz" is kept as it stands instead of failing the URL. "%25" yields
  // one "%", which is not decoded a second time.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"file:///home/a/b.png", "/home/a/b.png"},
      {"file://localhost/home/a/b.png", "/home/a/b.png"},
      {"FILE://LocalHost/x.jpg", "/x.jpg"},
      {"file:/home/a/b.png", "/home/a/b.png"},
      {"file:///home/my%20photos/a%2Bb.png", "/home/my photos/a+b.png"},
      {"file:///home/%E4%BA%91.png", "/home/云.png"},
      {"file:///a/./b/../c.png", "/a/c.png"},
      {"file:///a/%2e%2E/c.png", "/c.png"},
      {"file:///a/b.png?x=1#frag", "/a/b.png"},
      {"file:///a/100%25.png", "/a/100%.png"},
      {"file:///a/bad%zz.png", "/a/bad%zz.png"},
      {"file:///", "/"},
      {"file://server/share/a.png", std::nullopt},
      {"file://server", std::nullopt},
      {"file:relative/a.png", std::nullopt},
      {"https://example.com/a.png", std::nullopt},
      {"/home/a/b.png", std::nullopt},
      {"file:///a/b%00.png", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [url, path] : cases) EXPECT_EQ(file_url_to_path(url), path) << url;
}

TEST(OpenedPaths, CollectKeepsOrderDropsOthersAndRepairsBytes) {
  // Order is kept, and any entry that file_url_to_path rejects is dropped without error. A decoded
  // name that is not valid UTF-8 is repaired, not dropped, as the last entry shows.
  EXPECT_EQ(collect_opened_paths({"file:///b.png", "http://h/x", "file://h/y", "file:///a%20b.jpg",
                                  "file:///c%FF.png"}),
            (std::vector<std::string>{"/b.png", "/a b.jpg", "/c\xEF\xBF\xBD.png"}));
  // Empty input gives empty output.
  EXPECT_TRUE(collect_opened_paths({}).empty());
}

TEST(ZoomSteps, ClampAtBothEnds) {
  double factor = 1.0;
  // 2.853116706110003 is 1.1 to the eleventh power, which fits a factor of 1.1 per step. A twelfth
  // step would give about 3.14 and is clamped to 3.0.
  for (int i = 0; i < 11; ++i) factor = zoom_in_from(factor);
  // EXPECT_DOUBLE_EQ allows a few ULPs of drift from repeated multiplication. The clamped results
  // below are exact bounds, so they are compared exactly.
  EXPECT_DOUBLE_EQ(factor, 2.853116706110003);
  EXPECT_EQ(zoom_in_from(factor), 3.0);
  factor = 1.0;
  // Dividing by 1.1 seven times gives about 0.513, still above 0.5. The eighth step would give
  // about 0.467 and clamps to 0.5, and a step from 0.5 stays at 0.5.
  for (int i = 0; i < 7; ++i) factor = zoom_out_from(factor);
  EXPECT_GT(factor, 0.5);
  EXPECT_EQ(zoom_out_from(factor), 0.5);
  EXPECT_EQ(zoom_out_from(0.5), 0.5);
}

// Labels, ids, accelerators and the order of the menu bar, as one flat listing.
TEST(MenuModel, WholeBarInOrder) {
  // The bar is flattened to one line per entry so that a single comparison checks titles, order,
  // kinds, ids, labels and accelerators. A submenu becomes "[title]", a separator "--", a
  // predefined item "* label", and a custom item "id label", followed by its accelerator when it
  // has one.
  std::vector<std::string> lines;
  // Passing the simplified name shows that the name reaches the first submenu's title and the
  // "about" and hide labels.
  for (const Submenu& menu : build_menu_model("云舟")) {
    lines.push_back("[" + menu.title + "]");
    for (const MenuItem& item : menu.items) {
      switch (item.kind) {
        case MenuItem::Kind::Separator:
          lines.push_back("--");
          break;
        case MenuItem::Kind::Predefined:
          lines.push_back("* " + item.label);
          break;
        case MenuItem::Kind::Custom:
          lines.push_back(item.id + " " + item.label +
                          (item.accelerator.empty() ? "" : " " + item.accelerator));
          break;
      }
    }
  }
  // "check-update", "sponsor" and "about" appear in both the first and the last submenu, so ids
  // are not unique within the model.
  const std::vector<std::string> expected = {
      "[云舟]",
      "sponsor 赞助作者",
      "about 关于 云舟",
      "check-update 检查更新…",
      "--",
      "* 隐藏 云舟",  // the macOS-only 隐藏其他 and 显示全部 are not shown on Linux
      "--",
      "* 退出",
      "[文件]",
      "add-files 添加图片… CmdOrCtrl+O",
      "add-folder 添加文件夹… CmdOrCtrl+Shift+O",
      "[编辑]",
      "* 撤销",
      "* 重做",
      "--",
      "* 剪切",
      "* 复制",
      "* 粘贴",
      "* 全选",
      "[视图]",
      "reload 重新载入 CmdOrCtrl+R",
      "devtools 开发者工具 CmdOrCtrl+Shift+I",
      "--",
      "zoom-reset 实际大小 CmdOrCtrl+0",
      "zoom-in 放大 CmdOrCtrl+Plus",
      "zoom-out 缩小 CmdOrCtrl+-",
      "--",
      "fullscreen 全屏",
      "[设置]",
      "settings 设置… CmdOrCtrl+Comma",
      "[帮助]",
      "check-update 检查更新…",
      "sponsor 赞助作者",
      "about 关于 云舟",
  };
  EXPECT_EQ(lines, expected);
}

// "CmdOrCtrl" and "Ctrl" both set primary. Letters come back in lower case, and "Plus", "-" and
// "Comma" come back as lower-case names. An empty key, an unknown modifier such as "Hyper" or an
// unsupported key such as F13 gives no value.
TEST(MenuModel, AcceleratorsOfTheBarParse) {
  // Renders the parsed keys with modifier prefixes in a fixed order (primary, shift, alt) before
  // the key, or "none" when parsing fails.
  const auto text = [](std::string_view accelerator) -> std::string {
    const auto keys = parse_accelerator(accelerator);
    if (!keys) return "none";
    return std::string(keys->primary ? "P+" : "") + (keys->shift ? "S+" : "") +
           (keys->alt ? "A+" : "") + keys->key;
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"CmdOrCtrl+O", "P+o"},     {"CmdOrCtrl+Shift+O", "P+S+o"},
      {"CmdOrCtrl+0", "P+0"},     {"CmdOrCtrl+Plus", "P+plus"},
      {"CmdOrCtrl+-", "P+minus"}, {"CmdOrCtrl+Comma", "P+comma"},
      {"Ctrl+Alt+x", "P+A+x"},    {"", "none"},
      {"CmdOrCtrl+", "none"},     {"Hyper+O", "none"},
      {"CmdOrCtrl+F13", "none"},
  };
  for (const auto& [accelerator, expected] : cases)
    EXPECT_EQ(text(accelerator), expected) << accelerator;
  // Every accelerator the menu carries is understood.
  for (const Submenu& menu : build_menu_model("Kestrova")) {
    for (const MenuItem& item : menu.items) {
      // Ties the menu model to the parser: any accelerator added to the menu that the parser
      // cannot read fails here, naming the item's id.
      if (!item.accelerator.empty()) EXPECT_TRUE(parse_accelerator(item.accelerator)) << item.id;
    }
  }
}

}  // namespace
}  // namespace kestrova
