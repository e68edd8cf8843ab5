// The Linux form of the file-manager entry: the three files, their modes, the quoting of the
// program path as each reader takes it apart, and detection and removal through the platform.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "fake_platform.h"
#include "home_scope.h"
#include "shell/service/finder_service.h"
#include "shell/service/linux_entries.h"
#include "shell/service/quoting.h"
#include "temp_dir.h"

extern char** environ;

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

// A folder name with every character that the three formats must protect.
constexpr std::string_view kAwkwardFolder = "my \"apps\" it's $HOME \\back `tick` 云舟";

struct Files {
  fs::path script, nemo, dolphin;
};

Files files_below(const fs::path& data_home) {
  return {data_home / "nautilus/scripts/用云舟压缩图片",
          data_home / "nemo/actions/cn.velmaro.kestrova.nemo_action",
          data_home / "kio/servicemenus/cn.velmaro.kestrova.desktop"};
}

unsigned mode_of(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Runs a program with the environment minus the named variables; answers its exit status.
int run(const std::vector<std::string>& argv, const fs::path& cwd,
        const std::vector<std::string>& unset = {}) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    bool drop = false;
    for (const std::string& name : unset) drop = drop || entry.starts_with(name + "=");
    if (!drop) env_text.push_back(entry);
  }
  std::vector<char*> envp, args;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> words = argv;
  for (std::string& w : words) args.push_back(w.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A program in the awkward folder that records its working folder and its arguments, one a line.
struct Recorder {
  explicit Recorder(const testing::TempDir& dir)
      : program(dir / std::string(kAwkwardFolder) / "kestrova"), record(dir / "record.txt") {
    dir.write(fs::relative(program, dir.path()).string(),
              "#!/bin/sh\n{ pwd; for a do printf '%s\\n' \"$a\"; done; } > " +
                  shell_quote(record.string() + ".part") + " && mv " +
                  shell_quote(record.string() + ".part") + " " + shell_quote(record.string()) +
                  "\n");
    fs::permissions(program, fs::perms::owner_all);
  }
  // The lines recorded by the latest run (waits for a run that started in the background).
  std::vector<std::string> lines() const {
    for (int i = 0; i < 100 && !fs::exists(record); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::vector<std::string> out;
    std::string text = read_file(record), line;
    for (char c : text) {
      if (c == '\n') {
        out.push_back(line);
        line.clear();
      } else {
        line += c;
      }
    }
    fs::remove(record);
    return out;
  }
  fs::path program;
  fs::path record;
};

// The value of the (only) Exec key of a key file.
std::string exec_value(const std::string& key_file) {
  const auto start = key_file.find("\nExec=");
  if (start == std::string::npos) return {};
  const auto end = key_file.find('\n', start + 1);
  return key_file.substr(start + 6, end - start - 6);
}

TEST(LinuxEntryText, DesktopExecQuoteEscapesForTheQuoteAndTheKeyFile) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"/usr/bin/kestrova", R"("/usr/bin/kestrova")"},
      {"/opt/My Apps/云舟", R"("/opt/My Apps/云舟")"},
      {"it's", R"("it's")"},
      {"say \"hi\"", R"("say \\"hi\\"")"},
      {"$HOME`x`", R"("\\$HOME\\`x\\`")"},
      {"a\\b", R"("a\\\\b")"},
      {"100%", R"("100%%")"},
      {"a\nb\tc\rd", R"("a\nb\tc\rd")"},
      {";|&<>*?#()~", R"(";|&<>*?#()~")"},
  };
  for (const Case& c : cases) EXPECT_EQ(desktop_exec_quote(c.in), c.out) << c.in;
}

TEST(LinuxEntryText, FilesNameTheCommandAndTheAcceptedItems) {
  const std::vector<std::string> command = {"/opt/kestrova/kestrova"};
  EXPECT_EQ(nautilus_script(command),
            "#!/bin/sh\n"
            "for item do\n"
            "  shift\n"
            "  case $item in /*) ;; *) item=$PWD/$item ;; esac\n"
            "  set -- \"$@\" \"$item\"\n"
            "done\n"
            "exec '/opt/kestrova/kestrova' \"$@\"\n");
  EXPECT_EQ(nemo_action(command),
            "[Nemo Action]\n"
            "Name=用云舟压缩图片\n"
            "Comment=用 Kestrova 云舟压缩选中的图片和文件夹\n"
            "Exec=\"/opt/kestrova/kestrova\" %F\n"
            "Icon-Name=cn.velmaro.kestrova\n"
            "Selection=notnone\n"
            "Extensions=jpg;jpeg;jpe;jfif;png;webp;tif;tiff;gif;bmp;heic;heif;svg;dir;\n"
            "Quote=double\n");
  EXPECT_EQ(dolphin_service_menu(command),
            "[Desktop Entry]\n"
            "Type=Service\n"
            "MimeType=image/jpeg;image/png;image/gif;image/webp;image/tiff;image/bmp;image/heic;"
            "image/heif;image/svg+xml;inode/directory;\n"
            "Actions=compress;\n"
            "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\n"
            "X-KDE-Priority=TopLevel\n"
            "\n"
            "[Desktop Action compress]\n"
            "Name=用云舟压缩图片\n"
            "Icon=cn.velmaro.kestrova\n"
            "Exec=\"/opt/kestrova/kestrova\" %F\n");
  // Fixed leading arguments follow the program, each quoted on its own.
  EXPECT_TRUE(nautilus_script({"/a b/k", "--flag"}).ends_with("exec '/a b/k' '--flag' \"$@\"\n"));
  EXPECT_EQ(exec_value(nemo_action({"/a b/k", "--flag"})), R"("/a b/k" "--flag" %F)");
}

TEST(LinuxEntryForm, DataFolderFollowsXdgDataHome) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string data_home;  // empty: unavailable
  };
  const Case cases[] = {
      {{{"XDG_DATA_HOME", "/x/data"}, {"HOME", "/h"}}, "/x/data"},
      {{{"XDG_DATA_HOME", "/x/data"}}, "/x/data"},
      {{{"XDG_DATA_HOME", "relative/data"}, {"HOME", "/h"}}, "/h/.local/share"},
      {{{"XDG_DATA_HOME", ""}, {"HOME", "/h"}}, "/h/.local/share"},
      {{{"HOME", "/h"}}, "/h/.local/share"},
      {{{"HOME", ""}}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) {
    const ServiceForm form = native_service_form(
        [&](const char* name) -> const char* {
          auto found = c.env.find(name);
          return found == c.env.end() ? nullptr : found->second.c_str();
        },
        {"/usr/bin/kestrova"});
    if (c.data_home.empty()) {
      EXPECT_EQ(form.unavailable, "找不到用户目录");
      EXPECT_TRUE(form.places.empty());
      continue;
    }
    const Files want = files_below(c.data_home);
    ASSERT_EQ(form.files.size(), 3u) << c.data_home;
    EXPECT_EQ(form.files[0].path, want.script);
    EXPECT_EQ(form.files[1].path, want.nemo);
    EXPECT_EQ(form.files[2].path, want.dolphin);
    EXPECT_TRUE(form.refresh.empty());
    ASSERT_EQ(form.places.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(form.places[i].path, form.files[i].path);
      EXPECT_FALSE(form.places[i].folder);
    }
  }
}

TEST(LinuxEntryInstall, SwitchWritesThreeFilesForTheRunningProgram) {
  testing::HomeScope home;
  testing::FakePlatform platform;
  const mode_t old_mask = ::umask(022);
  std::vector<bool> stored;
  const ContextMenuStatus added =
      context_menu_set(platform, true, [&](bool v) { stored.push_back(v); });
  ::umask(old_mask);
  EXPECT_TRUE(added.ok);
  EXPECT_TRUE(added.installed);
  EXPECT_EQ(added.message, "已添加系统右键菜单");

  const Files files = files_below(home.dir() / ".local/share");
  const std::vector<std::string> command = {fs::canonical("/proc/self/exe").string()};
  EXPECT_EQ(read_file(files.script), nautilus_script(command));
  EXPECT_EQ(read_file(files.nemo), nemo_action(command));
  EXPECT_EQ(read_file(files.dolphin), dolphin_service_menu(command));
  EXPECT_EQ(mode_of(files.script), 0755u);
  EXPECT_EQ(mode_of(files.nemo), 0644u);
  EXPECT_EQ(mode_of(files.dolphin), 0755u);
  EXPECT_TRUE(context_menu_status(platform).installed);

  // A rewrite keeps a stricter mode's reach: readable by the owner only, so runnable by the
  // owner only.
  fs::permissions(files.script, fs::perms(0600));
  ASSERT_TRUE(install_service(platform).ok());
  EXPECT_EQ(mode_of(files.script), 0700u);

  // Any missing file means the entry is not (wholly) there.
  fs::remove(files.nemo);
  EXPECT_FALSE(context_menu_status(platform).installed);
  const ContextMenuStatus removed =
      context_menu_set(platform, false, [&](bool v) { stored.push_back(v); });
  EXPECT_TRUE(removed.ok);
  EXPECT_FALSE(removed.installed);
  EXPECT_FALSE(fs::exists(files.script));
  EXPECT_FALSE(fs::exists(files.dolphin));
  EXPECT_TRUE(fs::is_directory(files.script.parent_path()));  // the folders stay
  EXPECT_EQ(stored, (std::vector<bool>{true, false}));
}

TEST(LinuxEntryInstall, RemovalTakesLinksAndLeavesTheirTargets) {
  testing::HomeScope home;
  testing::FakePlatform platform;
  ASSERT_TRUE(install_service(platform).ok());
  const Files files = files_below(home.dir() / ".local/share");
  // The user keeps the action in a folder of their own and links it in.
  const fs::path kept = home.dir() / "dotfiles/kestrova.nemo_action";
  fs::create_directories(kept.parent_path());
  fs::rename(files.nemo, kept);
  fs::create_symlink(kept, files.nemo);
  EXPECT_TRUE(service_installed(platform));

  ASSERT_TRUE(remove_service(platform).ok());
  EXPECT_FALSE(fs::exists(fs::symlink_status(files.nemo)));
  EXPECT_TRUE(fs::is_regular_file(kept));
  EXPECT_FALSE(fs::exists(files.script));
  EXPECT_FALSE(fs::exists(files.dolphin));
}

TEST(LinuxEntryInstall, FolderInAFilesPlaceFailsRemovalButTheOthersGo) {
  testing::HomeScope home;
  testing::FakePlatform platform;
  ASSERT_TRUE(install_service(platform).ok());
  const Files files = files_below(home.dir() / ".local/share");
  fs::remove(files.dolphin);
  fs::create_directories(files.dolphin / "inside");
  EXPECT_FALSE(service_installed(platform));

  const ContextMenuStatus removed = context_menu_set(platform, false, nullptr);
  EXPECT_FALSE(removed.ok);
  EXPECT_TRUE(removed.message.starts_with("无法移除右键菜单：无法移除服务：")) << removed.message;
  EXPECT_FALSE(fs::exists(files.script));
  EXPECT_FALSE(fs::exists(files.nemo));
  EXPECT_TRUE(fs::is_directory(files.dolphin / "inside"));

  // Installing over the folder fails on that file and says which one.
  const ContextMenuStatus added = context_menu_set(platform, true, nullptr);
  EXPECT_FALSE(added.ok);
  EXPECT_FALSE(added.installed);
  EXPECT_TRUE(added.message.starts_with("无法添加右键菜单：无法写入 " + files.dolphin.string()))
      << added.message;
}

TEST(LinuxEntryInstall, StartUpFollowsThePreference) {
  testing::HomeScope home;
  testing::FakePlatform platform;
  auto settings = [](bool flag) {
    return nlohmann::json{{"preferences", {{"contextMenu", flag}}}};
  };
  sync_service_with_settings(platform, settings(true));
  EXPECT_TRUE(service_installed(platform));
  sync_service_with_settings(platform, settings(false));
  EXPECT_FALSE(service_installed(platform));
  EXPECT_FALSE(fs::exists(files_below(home.dir() / ".local/share").script));
}

// The program path survives each reader: the shell for the script, and the desktop-entry rules
// (as GLib applies them) for the Exec keys of the Nemo action and the Dolphin service menu.
TEST(LinuxEntryRoundTrip, AwkwardProgramPathReachesTheProgram) {
  testing::TempDir dir;
  const Recorder recorder(dir);
  const fs::path data_home = dir / "data";
  ASSERT_TRUE(
      install_service_form(linux_service_form(data_home, {recorder.program.string()})).ok());
  const Files files = files_below(data_home);

  // Nautilus runs the script in the shown folder with the selected names; the program gets each
  // as an absolute path, exactly as named (a leading blank or dash included).
  const fs::path shown = dir / "pictures";
  fs::create_directories(shown);
  ASSERT_EQ(run({files.script.string(), "a b.jpg", "-x.jpg", "it's $1.png", " lead.png",
                 "sub/d.png", "/abs/c.png"},
                shown),
            0);
  const std::string at = shown.string() + "/";
  EXPECT_EQ(recorder.lines(), (std::vector<std::string>{
                                  shown.string(), at + "a b.jpg", at + "-x.jpg", at + "it's $1.png",
                                  at + " lead.png", at + "sub/d.png", "/abs/c.png"}));

  for (const fs::path& entry : {files.nemo, files.dolphin}) {
    const fs::path probe = dir / "probe.desktop";
    dir.write("probe.desktop", "[Desktop Entry]\nType=Application\nName=probe\nExec=" +
                                   exec_value(read_file(entry)) + "\n");
    // No display and no session bus: gio launches the program directly.
    ASSERT_EQ(run({"gio", "launch", probe.string(), "/pictures/a.jpg", "/pictures/b c.png"},
                  dir.path(), {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"}),
              0)
        << entry;
    const std::vector<std::string> lines = recorder.lines();
    ASSERT_EQ(lines.size(), 3u) << entry;
    EXPECT_EQ(lines[1], "/pictures/a.jpg");
    EXPECT_EQ(lines[2], "/pictures/b c.png");
  }
}

}  // namespace
}  // namespace kestrova
