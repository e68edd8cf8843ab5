#include "shell/system/system_commands.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "fake_platform.h"
#include "shell/system/clipboard.h"
#include "shell/system/open_external.h"
#include "temp_dir.h"

namespace kestrova {
namespace {

using testing::FakePlatform;
using testing::TempDir;

TEST(ShellOpenPath, OpensTheItemOrOneParentLevel) {
  TempDir dir;
  const auto file = dir.write("out/a.png", "x").string();
  const auto folder = (dir / "out").string();
  struct Case {
    std::string path;
    std::optional<std::string> opened;  // nothing: answers false without opening
  };
  const std::vector<Case> cases = {
      {file, file},
      {folder, folder},
      {folder + "/", folder + "/"},
      {folder + "/deleted.png", folder},             // deleted after the job
      {folder + "/gone/deleted.png", std::nullopt},  // the grandparent is not tried
      {"", std::nullopt},
      {"/", "/"},
      {"relative-missing.png", std::nullopt},  // its parent is the empty path
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    FakePlatform platform;
    EXPECT_EQ(shell_open_path(platform, c.path), c.opened.has_value());
    if (c.opened) {
      EXPECT_EQ(platform.opened(), std::vector<std::string>{"path:" + *c.opened});
    } else {
      EXPECT_TRUE(platform.opened().empty());
    }
  }
  FakePlatform failing;
  failing.opener_result = false;
  EXPECT_FALSE(shell_open_path(failing, file));
}

TEST(ShellShowItem, RevealsOnlyExistingItems) {
  TempDir dir;
  const auto file = dir.write("a.png", "x").string();
  FakePlatform platform;
  EXPECT_TRUE(shell_show_item(platform, file));
  EXPECT_FALSE(shell_show_item(platform, file + ".missing"));
  EXPECT_FALSE(shell_show_item(platform, ""));
  EXPECT_EQ(platform.opened(), std::vector<std::string>{"reveal:" + file});
}

TEST(ShellOpenExternal, OnlyTheMakersHostsInNormalisedForm) {
  struct Case {
    std::string url;
    std::optional<std::string> opened;
  };
  const std::vector<Case> cases = {
      {"https://velmaro.cn", "https://velmaro.cn/"},
      {"HTTPS://WWW.VELMARO.CN/About Us", "https://www.velmaro.cn/About%20Us"},
      {"http://kestrova.velmaro.cn:80/feedback?a=1#b", "http://kestrova.velmaro.cn/feedback?a=1#b"},
      {"https://kestrova.velmaro.cn:8443/x", "https://kestrova.velmaro.cn:8443/x"},
      {"  https://velmaro.cn/a/../b  ", "https://velmaro.cn/b"},
      {"https://velm\taro.cn/", "https://velmaro.cn/"},
      {"https://evil.example@velmaro.cn/", "https://evil.example@velmaro.cn/"},
      {"ftp://velmaro.cn/", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"https://sub.velmaro.cn/", std::nullopt},
      {"https://velmaro.cn.evil.example/", std::nullopt},
      {"https://velmaro.cn@evil.example/", std::nullopt},
      {"https://velmaro.cn./", std::nullopt},
      {"https://127.0.0.1/", std::nullopt},
      {"//velmaro.cn/", std::nullopt},
      {"velmaro.cn", std::nullopt},
      {"https://", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    FakePlatform platform;
    EXPECT_EQ(shell_open_external(platform, c.url), c.opened.has_value());
    if (c.opened) {
      EXPECT_EQ(platform.opened(), std::vector<std::string>{"url:" + *c.opened});
    } else {
      EXPECT_TRUE(platform.opened().empty());
    }
  }
  FakePlatform failing;
  failing.opener_result = false;
  EXPECT_FALSE(shell_open_external(failing, "https://velmaro.cn/"));
}

TEST(ClipboardCopyImage, RefusesWhatIsNotADecodableFile) {
  TempDir dir;
  FakePlatform platform;
  EXPECT_FALSE(clipboard_copy_image(platform, dir.path().string()));
  EXPECT_FALSE(clipboard_copy_image(platform, (dir / "missing.png").string()));
  EXPECT_FALSE(clipboard_copy_image(platform, dir.write("bad.png", "not a png").string()));
  EXPECT_FALSE(clipboard_copy_image(platform, ""));
  EXPECT_TRUE(platform.clipboard().empty());
}

// Sets or removes an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(AppInfo, FieldsFallbacksAndJson) {
  FakePlatform platform;
  platform.version = "1.0.6";
  {
    ScopedEnv home("HOME", nullptr);
    ScopedEnv profile("USERPROFILE", nullptr);
    auto info = app_info(platform);
    EXPECT_EQ(info.pictures, "./Pictures");
    EXPECT_EQ(info.documents, "./Documents");
  }
  {
    ScopedEnv home("HOME", "");
    ScopedEnv profile("USERPROFILE", "/profile");
    EXPECT_EQ(app_info(platform).pictures, "Pictures");  // an empty HOME still counts as set
  }
  {
    ScopedEnv home("HOME", nullptr);
    ScopedEnv profile("USERPROFILE", "/profile");
    EXPECT_EQ(app_info(platform).documents, "/profile/Documents");
  }
  platform.pictures = "/home/u/图片";
  auto info = app_info(platform);
  EXPECT_EQ(info.pictures, "/home/u/图片");
  EXPECT_EQ(info.version, "1.0.6");
  EXPECT_GE(info.cpus, 1u);

  EXPECT_EQ(app_info_to_json({"1.0.6", "linux", "x64", "/p/图片", "/d\"q", 12}),
            R"({"version":"1.0.6","platform":"linux","arch":"x64","pictures":"/p/图片",)"
            R"("documents":"/d\"q","cpus":12})");
}

}  // namespace
}  // namespace kestrova
