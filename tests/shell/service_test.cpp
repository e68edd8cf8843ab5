/*
 * Tests the macOS Finder form of the file-manager entry under a temporary HOME. The text builders
 * are checked first: XML escaping, shell quoting, the launcher script, Info.plist and
 * document.wflow, each compared as whole text. Then come home-folder lookup, installing and
 * removing the workflow bundle, and the errors from writing files. Last are the context-menu
 * switch with its preference callback and start-up sync from settings. Each test makes its own
 * HomeScope, whose FakePlatform is set to the Finder form, and passes finder() to the service
 * calls so they act on the bundle path.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "fake_platform.h"
#include "home_scope.h"
#include "shell/service/finder_service.h"
#include "shell/service/finder_workflow.h"
#include "shell/service/quoting.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// Reads in binary so the bytes come back unchanged; a file that cannot be opened gives an empty
// string.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A temporary HOME, and a platform whose file-manager entry is the macOS workflow bundle.
class HomeScope : public testing::HomeScope {
 public:
  // Set before any test uses finder(), so every platform-taking call in these tests works on the
  // workflow bundle.
  HomeScope() { platform_->finder_form = true; }
  // The same path that service_workflow_path builds from the scope's home folder.
  fs::path bundle() const { return dir() / "Library/Services/用云舟压缩图片.workflow"; }
  testing::FakePlatform& finder() { return *platform_; }

 private:
  // Held by shared_ptr and handed out by reference through finder(), so the platform lives exactly
  // as long as the scope.
  std::shared_ptr<testing::FakePlatform> platform_ = std::make_shared<testing::FakePlatform>();
};

// Reads the current HOME, so it only makes sense inside a HomeScope; it takes an explicit
// executable so the expected launcher text does not depend on where the test binary runs.
Status<> install_for(const fs::path& executable) {
  return install_service_form(finder_service_form(home_folder(), executable));
}

// Both escapers see the same inputs. XML escaping replaces &, <, > and double quotes but leaves
// apostrophes. Shell quoting wraps in single quotes and turns each ' into '\'' (close, escaped
// quote, reopen), so o'neil becomes 'o'\''neil'. Empty input still yields '' so the shell gets one
// empty word, and $, backticks and backslashes pass through inert inside the quotes.
TEST(ServiceTextTest, XmlEscapeAndShellQuote) {
  struct Case {
    std::string_view in, xml, shell;
  };
  const Case cases[] = {
      {"", "", "''"},
      {"plain", "plain", "'plain'"},
      {"a&b", "a&amp;b", "'a&b'"},
      {"<&lt;>", "&lt;&amp;lt;&gt;", "'<&lt;>'"},
      {"say \"hi\"", "say &quot;hi&quot;", "'say \"hi\"'"},
      {"o'neil", "o'neil", "'o'\\''neil'"},
      {"''", "''", "''\\'''\\'''"},
      {"$(rm -rf ~) `x` \\n", "$(rm -rf ~) `x` \\n", "'$(rm -rf ~) `x` \\n'"},
  };
  // Streaming the input labels which case failed.
  for (const Case& c : cases) {
    EXPECT_EQ(xml_escape(c.in), c.xml) << c.in;
    EXPECT_EQ(shell_quote(c.in), c.shell) << c.in;
  }
}

TEST(ServiceTextTest, LauncherTakesBundleFormOnlyForExactBundleLayout) {
  // For an exact X.app/Contents/MacOS/name path the script opens the app bundle with open -a when
  // that folder exists, and otherwise execs the binary, passing the selected paths on through
  // "$@".
  EXPECT_EQ(service_launcher_script("/Applications/Example.app/Contents/MacOS/example"),
            "#!/bin/zsh\n"
            "if [ -d '/Applications/Example.app' ]; then\n"
            "  open -a '/Applications/Example.app' \"$@\"\n"
            "else\n"
            "  exec '/Applications/Example.app/Contents/MacOS/example' \"$@\"\n"
            "fi\n");
  // A path outside any bundle gets the single exec line.
  EXPECT_EQ(service_launcher_script("/usr/local/bin/example"),
            "#!/bin/zsh\nexec '/usr/local/bin/example' \"$@\"\n");
  // Each near miss falls back to the plain exec form: lower-case macos, upper-case .APP,
  // lower-case contents, nothing after MacOS, and a byte 0xFF in the app name.
  for (const char* two_line :
       {"/Applications/Example.app/Contents/macos/example",
        "/Applications/Example.APP/Contents/MacOS/example",
        "/Applications/Example.app/contents/MacOS/example", "/Example.app/Contents/MacOS",
        "/Applications/Ex\xFF.app/Contents/MacOS/example"}) {
    EXPECT_TRUE(service_launcher_script(two_line).starts_with("#!/bin/zsh\nexec ")) << two_line;
  }
}

TEST(ServiceTextTest, InfoPlistIsExact) {
  // Compared as one string, so any change to key order, tabs or the list of accepted types fails
  // the test.
  EXPECT_EQ(service_info_plist(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n"
            "<dict>\n"
            "\t<key>NSServices</key>\n"
            "\t<array>\n"
            "\t\t<dict>\n"
            "\t\t\t<key>NSMenuItem</key>\n"
            "\t\t\t<dict>\n"
            "\t\t\t\t<key>default</key>\n"
            "\t\t\t\t<string>用云舟压缩图片</string>\n"
            "\t\t\t</dict>\n"
            "\t\t\t<key>NSMessage</key>\n"
            "\t\t\t<string>runWorkflowAsService</string>\n"
            "\t\t\t<key>NSRequiredContext</key>\n"
            "\t\t\t<dict>\n"
            "\t\t\t\t<key>NSApplicationIdentifier</key>\n"
            "\t\t\t\t<string>com.apple.finder</string>\n"
            "\t\t\t</dict>\n"
            "\t\t\t<key>NSSendFileTypes</key>\n"
            "\t\t\t<array>\n"
            "\t\t\t\t<string>public.image</string>\n"
            "\t\t\t\t<string>public.jpeg</string>\n"
            "\t\t\t\t<string>public.png</string>\n"
            "\t\t\t\t<string>public.tiff</string>\n"
            "\t\t\t\t<string>com.compuserve.gif</string>\n"
            "\t\t\t\t<string>com.microsoft.bmp</string>\n"
            "\t\t\t\t<string>public.heic</string>\n"
            "\t\t\t\t<string>public.heif</string>\n"
            "\t\t\t\t<string>org.webmproject.webp</string>\n"
            "\t\t\t\t<string>public.avif</string>\n"
            "\t\t\t\t<string>public.svg-image</string>\n"
            "\t\t\t\t<string>public.folder</string>\n"
            "\t\t\t</array>\n"
            "\t\t</dict>\n"
            "\t</array>\n"
            "</dict>\n"
            "</plist>\n");
}

TEST(ServiceTextTest, WorkflowIsExactWithEscapedLauncher) {
  // The path holds an apostrophe and an ampersand so both layers show: shell quoting is applied
  // first, then the whole script is XML-escaped into COMMAND_STRING. So & becomes &amp; and "
  // becomes &quot;, while the '\'' sequence passes through unchanged.
  const std::string launcher =
      service_launcher_script("/Users/o'neil/A&B.app/Contents/MacOS/example");
  EXPECT_EQ(service_document_wflow(launcher),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n"
            "<dict>\n"
            "\t<key>AMApplicationBuild</key>\n"
            "\t<string>523</string>\n"
            "\t<key>AMApplicationVersion</key>\n"
            "\t<string>2.10</string>\n"
            "\t<key>AMDocumentVersion</key>\n"
            "\t<string>2</string>\n"
            "\t<key>actions</key>\n"
            "\t<array>\n"
            "\t\t<dict>\n"
            "\t\t\t<key>action</key>\n"
            "\t\t\t<dict>\n"
            "\t\t\t\t<key>AMAccepts</key>\n"
            "\t\t\t\t<dict>\n"
            "\t\t\t\t\t<key>Container</key>\n"
            "\t\t\t\t\t<string>List</string>\n"
            "\t\t\t\t\t<key>Optional</key>\n"
            "\t\t\t\t\t<true/>\n"
            "\t\t\t\t\t<key>Types</key>\n"
            "\t\t\t\t\t<array>\n"
            "\t\t\t\t\t\t<string>com.apple.cocoa.string</string>\n"
            "\t\t\t\t\t</array>\n"
            "\t\t\t\t</dict>\n"
            "\t\t\t\t<key>AMActionVersion</key>\n"
            "\t\t\t\t<string>2.0.3</string>\n"
            "\t\t\t\t<key>AMApplication</key>\n"
            "\t\t\t\t<array>\n"
            "\t\t\t\t\t<string>Automator</string>\n"
            "\t\t\t\t</array>\n"
            "\t\t\t\t<key>AMParameterProperties</key>\n"
            "\t\t\t\t<dict>\n"
            "\t\t\t\t\t<key>COMMAND_STRING</key>\n"
            "\t\t\t\t\t<dict/>\n"
            "\t\t\t\t\t<key>CheckedForUserDefaultShell</key>\n"
            "\t\t\t\t\t<dict/>\n"
            "\t\t\t\t\t<key>inputMethod</key>\n"
            "\t\t\t\t\t<dict/>\n"
            "\t\t\t\t\t<key>shell</key>\n"
            "\t\t\t\t\t<dict/>\n"
            "\t\t\t\t\t<key>source</key>\n"
            "\t\t\t\t\t<dict/>\n"
            "\t\t\t\t</dict>\n"
            "\t\t\t\t<key>AMProvides</key>\n"
            "\t\t\t\t<dict>\n"
            "\t\t\t\t\t<key>Container</key>\n"
            "\t\t\t\t\t<string>List</string>\n"
            "\t\t\t\t\t<key>Types</key>\n"
            "\t\t\t\t\t<array>\n"
            "\t\t\t\t\t\t<string>com.apple.cocoa.string</string>\n"
            "\t\t\t\t\t</array>\n"
            "\t\t\t\t</dict>\n"
            "\t\t\t\t<key>ActionBundlePath</key>\n"
            "\t\t\t\t<string>/System/Library/Automator/Run Shell Script.action</string>\n"
            "\t\t\t\t<key>ActionName</key>\n"
            "\t\t\t\t<string>Run Shell Script</string>\n"
            "\t\t\t\t<key>ActionParameters</key>\n"
            "\t\t\t\t<dict>\n"
            "\t\t\t\t\t<key>COMMAND_STRING</key>\n"
            "\t\t\t\t\t<string>#!/bin/zsh\n"
            "if [ -d '/Users/o'\\''neil/A&amp;B.app' ]; then\n"
            "  open -a '/Users/o'\\''neil/A&amp;B.app' &quot;$@&quot;\n"
            "else\n"
            "  exec '/Users/o'\\''neil/A&amp;B.app/Contents/MacOS/example' &quot;$@&quot;\n"
            "fi\n"
            "</string>\n"
            "\t\t\t\t\t<key>CheckedForUserDefaultShell</key>\n"
            "\t\t\t\t\t<true/>\n"
            "\t\t\t\t\t<key>inputMethod</key>\n"
            "\t\t\t\t\t<integer>1</integer>\n"
            "\t\t\t\t\t<key>shell</key>\n"
            "\t\t\t\t\t<string>/bin/zsh</string>\n"
            "\t\t\t\t\t<key>source</key>\n"
            "\t\t\t\t\t<string></string>\n"
            "\t\t\t\t</dict>\n"
            "\t\t\t\t<key>BundleIdentifier</key>\n"
            "\t\t\t\t<string>com.apple.RunShellScript</string>\n"
            "\t\t\t\t<key>CFBundleVersion</key>\n"
            "\t\t\t\t<string>2.0.3</string>\n"
            "\t\t\t\t<key>CanShowSelectedItemsWhenRun</key>\n"
            "\t\t\t\t<false/>\n"
            "\t\t\t\t<key>CanShowWhenRun</key>\n"
            "\t\t\t\t<true/>\n"
            "\t\t\t\t<key>Category</key>\n"
            "\t\t\t\t<array>\n"
            "\t\t\t\t\t<string>AMCategoryUtilities</string>\n"
            "\t\t\t\t</array>\n"
            "\t\t\t\t<key>Class Name</key>\n"
            "\t\t\t\t<string>RunShellScriptAction</string>\n"
            "\t\t\t\t<key>InputUUID</key>\n"
            "\t\t\t\t<string>4ED560FB-0590-480E-A009-22BA5099467D</string>\n"
            "\t\t\t\t<key>OutputUUID</key>\n"
            "\t\t\t\t<string>2DCDC20F-3012-4AFA-BDD6-CDE68618CD17</string>\n"
            "\t\t\t\t<key>UUID</key>\n"
            "\t\t\t\t<string>582448EB-52B3-4097-AD51-A0018037FABF</string>\n"
            "\t\t\t\t<key>isViewVisible</key>\n"
            "\t\t\t\t<integer>1</integer>\n"
            "\t\t\t</dict>\n"
            "\t\t\t<key>isViewVisible</key>\n"
            "\t\t\t<integer>1</integer>\n"
            "\t\t</dict>\n"
            "\t</array>\n"
            "\t<key>connectors</key>\n"
            "\t<dict/>\n"
            "\t<key>workflowMetaData</key>\n"
            "\t<dict>\n"
            "\t\t<key>serviceApplicationBundleID</key>\n"
            "\t\t<string>com.apple.finder</string>\n"
            "\t\t<key>serviceInputTypeIdentifier</key>\n"
            "\t\t<string>com.apple.Automator.fileSystemObject</string>\n"
            "\t\t<key>serviceOutputTypeIdentifier</key>\n"
            "\t\t<string>com.apple.Automator.nothing</string>\n"
            "\t\t<key>serviceProcessesInput</key>\n"
            "\t\t<integer>0</integer>\n"
            "\t\t<key>workflowTypeIdentifier</key>\n"
            "\t\t<string>com.apple.Automator.servicesMenu</string>\n"
            "\t</dict>\n"
            "</dict>\n"
            "</plist>\n");
}

// HOME decides whenever it is set, even to an empty value, which is an error rather than a
// fall-through to USERPROFILE; USERPROFILE is used only when HOME is unset, and with neither set
// the lookup fails.
TEST(ServiceHomeTest, HomeDecidesAloneWhenSet) {
  HomeScope scope;
  setenv("USERPROFILE", "/profile", 1);
  // HomeScope points HOME at its own folder, so USERPROFILE is ignored here.
  EXPECT_EQ(home_folder().value(), scope.dir());
  setenv("HOME", "", 1);
  ASSERT_FALSE(home_folder().ok());
  EXPECT_EQ(home_folder().error(), "找不到用户目录");
  unsetenv("HOME");
  EXPECT_EQ(home_folder().value(), fs::path("/profile"));
  unsetenv("USERPROFILE");
  EXPECT_FALSE(home_folder().ok());
  // The workflow path is derived purely from the home passed in, with no environment involved.
  EXPECT_EQ(service_workflow_path("/h"), fs::path("/h/Library/Services/用云舟压缩图片.workflow"));
}

// Installing twice shows that a repeat rewrites in place. With an executable outside any .app, the
// launcher inside document.wflow is the one-line exec form. Removal deletes the bundle but keeps
// Library/Services, and a second removal with nothing there still succeeds.
TEST(ServiceInstallTest, InstallWritesBothFilesAndRemoveDeletesTheBundle) {
  HomeScope scope;
  EXPECT_FALSE(service_installed(scope.finder()));
  ASSERT_TRUE(install_for("/opt/kestrova/bin/kestrova").ok());
  ASSERT_TRUE(install_for("/opt/kestrova/bin/kestrova").ok());  // a repeat rewrites
  EXPECT_TRUE(service_installed(scope.finder()));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(scope.bundle() / "Contents")) {
    names.push_back(e.path().filename().string());
  }
  // directory_iterator gives no order, so the names are sorted before comparing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Info.plist", "document.wflow"}));
  EXPECT_EQ(read_text(scope.bundle() / "Contents/Info.plist"), service_info_plist());
  EXPECT_EQ(read_text(scope.bundle() / "Contents/document.wflow"),
            service_document_wflow("#!/bin/zsh\nexec '/opt/kestrova/bin/kestrova' \"$@\"\n"));

  ASSERT_TRUE(remove_service(scope.finder()).ok());
  EXPECT_FALSE(fs::exists(scope.bundle()));
  EXPECT_TRUE(fs::exists(scope.dir() / "Library/Services"));
  EXPECT_TRUE(remove_service(scope.finder()).ok());  // nothing left to remove
}

// install_service targets the running program, resolved through /proc/self/exe with links
// followed; the expected text is built the same way.
TEST(ServiceInstallTest, RunningProgramIsTheLauncherTarget) {
  HomeScope scope;
  ASSERT_TRUE(install_service(scope.finder()).ok());
  const fs::path self = fs::canonical("/proc/self/exe");
  EXPECT_EQ(read_text(scope.bundle() / "Contents/document.wflow"),
            service_document_wflow(service_launcher_script(self)));
}

// A directory link at the bundle path counts as installed. Removal deletes only the link and
// leaves its target and the target's contents in place.
TEST(ServiceInstallTest, LinkAtBundlePathIsRemovedNotFollowed) {
  HomeScope scope;
  const fs::path elsewhere = scope.dir() / "elsewhere";
  fs::create_directories(elsewhere / "Contents");
  std::ofstream(elsewhere / "Contents/keep") << "x";
  fs::create_directories(scope.bundle().parent_path());
  fs::create_directory_symlink(elsewhere, scope.bundle());
  EXPECT_TRUE(service_installed(scope.finder()));
  ASSERT_TRUE(remove_service(scope.finder()).ok());
  EXPECT_FALSE(fs::exists(fs::symlink_status(scope.bundle())));
  EXPECT_TRUE(fs::exists(elsewhere / "Contents/keep"));
}

// A regular file stands where a parent folder must go, so creating folders fails. The error names
// the folder that could not be created and carries an "(os error" part.
TEST(ServiceInstallTest, WriteFailuresNameThePath) {
  HomeScope scope;
  std::ofstream(scope.dir() / "file") << "x";
  auto blocked = write_file_with_dirs(scope.dir() / "file/sub/a.txt", "data");
  ASSERT_FALSE(blocked.ok());
  EXPECT_TRUE(blocked.error().starts_with("无法创建 " + (scope.dir() / "file/sub").string() + "："))
      << blocked.error();
  EXPECT_TRUE(blocked.error().find("(os error ") != std::string::npos);

  // When the target itself is a directory, the failure is reported as a write error naming the
  // target.
  fs::create_directories(scope.dir() / "dir");
  auto into_dir = write_file_with_dirs(scope.dir() / "dir", "data");
  ASSERT_FALSE(into_dir.ok());
  EXPECT_TRUE(into_dir.error().starts_with("无法写入 " + (scope.dir() / "dir").string() + "："));

  // The second, shorter write replaces the content entirely: "2", not "2ne".
  ASSERT_TRUE(write_file_with_dirs(scope.dir() / "a/b/c.txt", "one").ok());
  ASSERT_TRUE(write_file_with_dirs(scope.dir() / "a/b/c.txt", "2").ok());
  EXPECT_EQ(read_text(scope.dir() / "a/b/c.txt"), "2");  // truncated, not overlaid
}

// Records every value handed to the preference callback, so a test can see which calls stored a
// preference and what they stored.
struct StoreSpy {
  std::vector<bool> stored;
  std::function<void(bool)> callback() {
    return [this](bool v) { stored.push_back(v); };
  }
};

TEST(ContextMenuTest, SetAndStatusReportTheDisk) {
  HomeScope scope;
  StoreSpy spy;
  ContextMenuStatus added = context_menu_set(scope.finder(), true, spy.callback());
  // The serialized field order is fixed; location is the constant kServiceLocation.
  EXPECT_EQ(serialize_context_menu_status(added),
            "{\"ok\":true,\"supported\":true,\"installed\":true,\"label\":\"用云舟压缩图片\","
            "\"location\":\"" +
                std::string(kServiceLocation) + "\",\"message\":\"已添加系统右键菜单\"}");
  EXPECT_TRUE(context_menu_status(scope.finder()).installed);
  // A plain status read reports only the disk and carries no message.
  EXPECT_EQ(context_menu_status(scope.finder()).message, "");

  // Removal stores false whenever it succeeds, even when nothing was there, so three calls store
  // true, false, false.
  ContextMenuStatus removed = context_menu_set(scope.finder(), false, spy.callback());
  EXPECT_TRUE(removed.ok);
  EXPECT_FALSE(removed.installed);
  EXPECT_EQ(removed.message, "已移除系统右键菜单");
  // Nothing left to remove.
  ContextMenuStatus again = context_menu_set(scope.finder(), false, spy.callback());
  EXPECT_TRUE(again.ok);
  EXPECT_EQ(spy.stored, (std::vector<bool>{true, false, false}));
  EXPECT_FALSE(context_menu_status(scope.finder()).installed);
}

// The callback runs only after a successful change. Of the four calls here only the last, a
// removal with no home, succeeds, so false is the single stored value.
TEST(ContextMenuTest, FailuresKeepThePreferenceAndReportTheDisk) {
  HomeScope scope;
  StoreSpy spy;

  // A regular file where the bundle belongs: not installed, and it cannot be removed.
  fs::create_directories(scope.bundle().parent_path());
  // A regular file is not a bundle, so it does not count as installed and removal fails with the
  // file left in place.
  std::ofstream(scope.bundle()) << "not a bundle";
  EXPECT_FALSE(service_installed(scope.finder()));
  ContextMenuStatus remove = context_menu_set(scope.finder(), false, spy.callback());
  EXPECT_FALSE(remove.ok);
  EXPECT_TRUE(remove.supported);
  EXPECT_FALSE(remove.installed);
  EXPECT_TRUE(remove.message.starts_with("无法移除右键菜单：无法移除服务：")) << remove.message;
  EXPECT_TRUE(fs::is_regular_file(scope.bundle()));
  fs::remove(scope.bundle());

  // document.wflow cannot be written: Info.plist stays, so the bundle counts as installed.
  fs::create_directories(scope.bundle() / "Contents/document.wflow");
  ContextMenuStatus add = context_menu_set(scope.finder(), true, spy.callback());
  EXPECT_FALSE(add.ok);
  // The status reflects what is on disk after the failure, not the state that was asked for.
  EXPECT_TRUE(add.installed);
  EXPECT_TRUE(add.message.starts_with("无法添加右键菜单：无法写入 ")) << add.message;
  EXPECT_TRUE(fs::is_regular_file(scope.bundle() / "Contents/Info.plist"));

  // An empty HOME makes the home lookup fail, and the switch passes that error on after its own
  // prefix.
  setenv("HOME", "", 1);
  ContextMenuStatus no_home = context_menu_set(scope.finder(), true, spy.callback());
  EXPECT_FALSE(no_home.ok);
  EXPECT_FALSE(no_home.installed);
  EXPECT_EQ(no_home.message, "无法添加右键菜单：找不到用户目录");
  // Nothing to remove without a home.
  EXPECT_TRUE(context_menu_set(scope.finder(), false, spy.callback()).ok);

  EXPECT_EQ(spy.stored, (std::vector<bool>{false}));
}

// Only a JSON boolean at preferences.contextMenu changes anything. Null, strings and numbers are
// ignored, as are a non-object preferences and an array at the root. A false with nothing
// installed creates no folders.
TEST(ContextMenuTest, StartUpFollowsOnlyABooleanPreference) {
  HomeScope scope;
  auto settings = [](nlohmann::json flag) {
    return nlohmann::json{{"preferences", {{"contextMenu", flag}}}};
  };
  for (const nlohmann::json& ignored :
       {nlohmann::json(nullptr), nlohmann::json("true"), nlohmann::json(1)}) {
    sync_service_with_settings(scope.finder(), settings(ignored));
    // Nothing is written, not even Library.
    EXPECT_FALSE(fs::exists(scope.dir() / "Library")) << ignored;
  }
  sync_service_with_settings(scope.finder(), nlohmann::json{{"preferences", true}});
  sync_service_with_settings(scope.finder(), nlohmann::json::array({settings(true)}));
  sync_service_with_settings(scope.finder(), settings(false));
  EXPECT_FALSE(fs::exists(scope.dir() / "Library"));

  sync_service_with_settings(scope.finder(), settings(true));
  EXPECT_TRUE(service_installed(scope.finder()));
  // Values that are not booleans also leave an installed entry in place rather than removing it.
  for (const nlohmann::json& ignored : {nlohmann::json(nullptr), nlohmann::json("false")}) {
    sync_service_with_settings(scope.finder(), settings(ignored));
    EXPECT_TRUE(service_installed(scope.finder()));
  }
  sync_service_with_settings(scope.finder(), settings(false));
  EXPECT_FALSE(service_installed(scope.finder()));
}

}  // namespace
}  // namespace kestrova
