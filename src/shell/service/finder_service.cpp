#include "shell/service/finder_service.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <system_error>

#include "core/messages.h"
#include "core/text.h"

extern char** environ;

namespace kestrova {
namespace fs = std::filesystem;

nlohmann::ordered_json context_menu_status_to_json(const ContextMenuStatus& status) {
  nlohmann::ordered_json out;
  out["ok"] = status.ok;
  out["supported"] = status.supported;
  out["installed"] = status.installed;
  out["label"] = status.label;
  out["location"] = status.location;
  out["message"] = status.message;
  return out;
}

std::string serialize_context_menu_status(const ContextMenuStatus& status) {
  return context_menu_status_to_json(status).dump(-1, ' ', false,
                                                  nlohmann::json::error_handler_t::replace);
}

Result<fs::path> home_folder() {
  for (const char* name : {"HOME", "USERPROFILE"}) {
    if (const char* value = std::getenv(name)) {
      if (*value == '\0') return fail("找不到用户目录");
      return fs::path(value);
    }
  }
  return fail("找不到用户目录");
}

fs::path service_workflow_path(const fs::path& home) {
  return home / "Library/Services" / (std::string(kServiceTitle) + ".workflow");
}

bool service_installed() {
  auto home = home_folder();
  if (!home) return false;
  std::error_code ec;
  return fs::is_directory(service_workflow_path(*home), ec);
}

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One pass gives the same result as the four ordered replacements, ampersand first.
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

Status<> write_file_with_dirs(const fs::path& path, std::string_view contents) {
  const fs::path parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return fail("无法创建 " + path_to_utf8(parent) + "：" + os_error_text(ec));
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    return fail("无法写入 " + path_to_utf8(path) + "：" + os_error_text(errno));
  }
  std::size_t done = 0;
  while (done < contents.size()) {
    const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail("无法写入 " + path_to_utf8(path) + "：" + os_error_text(err));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) {
    return fail("无法写入 " + path_to_utf8(path) + "：" + os_error_text(errno));
  }
  return Ok{};
}

namespace {

bool is_valid_utf8(std::string_view text) {
  return to_utf8_lossy(text) == text;
}

// The folder of an application bundle when `executable` is X.app/Contents/MacOS/name.
std::optional<fs::path> application_bundle_of(const fs::path& executable) {
  const fs::path macos = executable.parent_path();
  const fs::path contents = macos.parent_path();
  const fs::path bundle = contents.parent_path();
  if (macos == executable || contents == macos || bundle == contents) return std::nullopt;
  for (const fs::path& part : {macos.filename(), contents.filename(), bundle.filename()}) {
    if (!is_valid_utf8(part.native())) return std::nullopt;
  }
  if (macos.filename() != "MacOS" || contents.filename() != "Contents") return std::nullopt;
  if (bundle.extension() != ".app" || bundle.filename() == ".app") return std::nullopt;
  return bundle;
}

std::string plist_head() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n";
}

// A small writer for the property-list layout: one tab per nesting level below the top dict.
class PlistWriter {
 public:
  PlistWriter() : out_(plist_head()) {}
  void open(std::string_view tag) {
    line("<" + std::string(tag) + ">");
    ++depth_;
  }
  void close(std::string_view tag) {
    --depth_;
    line("</" + std::string(tag) + ">");
  }
  void key(std::string_view k) { line("<key>" + std::string(k) + "</key>"); }
  void string(std::string_view s) { line("<string>" + std::string(s) + "</string>"); }
  void integer(long v) { line("<integer>" + std::to_string(v) + "</integer>"); }
  void boolean(bool v) { line(v ? "<true/>" : "<false/>"); }
  void empty_dict() { line("<dict/>"); }
  void key_string(std::string_view k, std::string_view s) {
    key(k);
    string(s);
  }
  void string_array(std::string_view k, std::initializer_list<std::string_view> items) {
    key(k);
    open("array");
    for (auto item : items) string(item);
    close("array");
  }
  std::string finish() { return out_ + "</plist>\n"; }

 private:
  void line(const std::string& text) {
    out_.append(static_cast<std::size_t>(depth_), '\t');
    out_ += text;
    out_ += '\n';
  }
  std::string out_;
  int depth_ = 0;
};

}  // namespace

std::string service_launcher_script(const fs::path& executable) {
  const std::string exe = shell_quote(path_to_utf8(executable));
  const std::string args = "\"$@\"";
  if (auto bundle = application_bundle_of(executable)) {
    const std::string app = shell_quote(path_to_utf8(*bundle));
    return "#!/bin/zsh\n"
           "if [ -d " +
           app +
           " ]; then\n"
           "  open -a " +
           app + " " + args +
           "\n"
           "else\n"
           "  exec " +
           exe + " " + args +
           "\n"
           "fi\n";
  }
  return "#!/bin/zsh\nexec " + exe + " " + args + "\n";
}

std::string service_info_plist() {
  PlistWriter w;
  w.open("dict");
  w.key("NSServices");
  w.open("array");
  w.open("dict");
  w.key("NSMenuItem");
  w.open("dict");
  w.key_string("default", xml_escape(kServiceTitle));
  w.close("dict");
  w.key_string("NSMessage", "runWorkflowAsService");
  w.key("NSRequiredContext");
  w.open("dict");
  w.key_string("NSApplicationIdentifier", "com.apple.finder");
  w.close("dict");
  w.string_array("NSSendFileTypes",
                 {"public.image", "public.jpeg", "public.png", "public.tiff", "com.compuserve.gif",
                  "com.microsoft.bmp", "public.heic", "public.heif", "org.webmproject.webp",
                  "public.avif", "public.svg-image", "public.folder"});
  w.close("dict");
  w.close("array");
  w.close("dict");
  return w.finish();
}

std::string service_document_wflow(std::string_view launcher_script) {
  PlistWriter w;
  w.open("dict");
  w.key_string("AMApplicationBuild", "523");
  w.key_string("AMApplicationVersion", "2.10");
  w.key_string("AMDocumentVersion", "2");
  w.key("actions");
  w.open("array");
  w.open("dict");
  w.key("action");
  w.open("dict");
  w.key("AMAccepts");
  w.open("dict");
  w.key_string("Container", "List");
  w.key("Optional");
  w.boolean(true);
  w.string_array("Types", {"com.apple.cocoa.string"});
  w.close("dict");
  w.key_string("AMActionVersion", "2.0.3");
  w.string_array("AMApplication", {"Automator"});
  w.key("AMParameterProperties");
  w.open("dict");
  for (auto k :
       {"COMMAND_STRING", "CheckedForUserDefaultShell", "inputMethod", "shell", "source"}) {
    w.key(k);
    w.empty_dict();
  }
  w.close("dict");
  w.key("AMProvides");
  w.open("dict");
  w.key_string("Container", "List");
  w.string_array("Types", {"com.apple.cocoa.string"});
  w.close("dict");
  w.key_string("ActionBundlePath", "/System/Library/Automator/Run Shell Script.action");
  w.key_string("ActionName", "Run Shell Script");
  w.key("ActionParameters");
  w.open("dict");
  w.key_string("COMMAND_STRING", xml_escape(launcher_script));
  w.key("CheckedForUserDefaultShell");
  w.boolean(true);
  w.key("inputMethod");
  w.integer(1);
  w.key_string("shell", "/bin/zsh");
  w.key_string("source", "");
  w.close("dict");
  w.key_string("BundleIdentifier", "com.apple.RunShellScript");
  w.key_string("CFBundleVersion", "2.0.3");
  w.key("CanShowSelectedItemsWhenRun");
  w.boolean(false);
  w.key("CanShowWhenRun");
  w.boolean(true);
  w.string_array("Category", {"AMCategoryUtilities"});
  w.key_string("Class Name", "RunShellScriptAction");
  w.key_string("InputUUID", "4ED560FB-0590-480E-A009-22BA5099467D");
  w.key_string("OutputUUID", "2DCDC20F-3012-4AFA-BDD6-CDE68618CD17");
  w.key_string("UUID", "582448EB-52B3-4097-AD51-A0018037FABF");
  w.key("isViewVisible");
  w.integer(1);
  w.close("dict");
  w.key("isViewVisible");
  w.integer(1);
  w.close("dict");
  w.close("array");
  w.key("connectors");
  w.empty_dict();
  w.key("workflowMetaData");
  w.open("dict");
  w.key_string("serviceApplicationBundleID", "com.apple.finder");
  w.key_string("serviceInputTypeIdentifier", "com.apple.Automator.fileSystemObject");
  w.key_string("serviceOutputTypeIdentifier", "com.apple.Automator.nothing");
  w.key("serviceProcessesInput");
  w.integer(0);
  w.key_string("workflowTypeIdentifier", "com.apple.Automator.servicesMenu");
  w.close("dict");
  w.close("dict");
  return w.finish();
}

Status<> install_service_for(const fs::path& executable) {
  auto home = home_folder();
  if (!home) return fail(home.error());
  const fs::path contents = service_workflow_path(*home) / "Contents";
  if (auto s = write_file_with_dirs(contents / "Info.plist", service_info_plist()); !s) return s;
  auto s = write_file_with_dirs(contents / "document.wflow",
                                service_document_wflow(service_launcher_script(executable)));
  if (!s) return s;
  refresh_services();
  return Ok{};
}

Status<> install_service() {
  auto home = home_folder();
  if (!home) return fail(home.error());
  // On Linux the running program's path is the link /proc/self/exe.
  std::error_code ec;
  fs::path reported = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("找不到程序位置：" + os_error_text(ec));
  fs::path resolved = fs::canonical(reported, ec);
  if (ec) resolved = reported;
  return install_service_for(resolved);
}

Status<> remove_service() {
  auto home = home_folder();
  if (home) {
    const fs::path bundle = service_workflow_path(*home);
    std::error_code ec;
    const auto target = fs::status(bundle, ec);
    if (!ec && fs::exists(target)) {
      const auto self = fs::symlink_status(bundle, ec);
      if (ec) return fail("无法移除服务：" + os_error_text(ec));
      if (fs::is_symlink(self)) {
        // A link at the bundle's place is removed itself, never what it points to.
        fs::remove(bundle, ec);
      } else if (fs::is_directory(self)) {
        fs::remove_all(bundle, ec);
      } else {
        ec = std::make_error_code(std::errc::not_a_directory);
      }
      if (ec) return fail("无法移除服务：" + os_error_text(ec));
    }
  }
  refresh_services();
  return Ok{};
}

void refresh_services() {
  // An argument vector, no shell; standard input empty, output discarded.
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return;
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string tool(kRefreshTool);
  std::string flag = "-update";
  char* argv[] = {tool.data(), flag.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

void sync_service_with_settings(const nlohmann::json& settings) {
  if (!settings.is_object()) return;
  auto prefs = settings.find("preferences");
  if (prefs == settings.end() || !prefs->is_object()) return;
  auto flag = prefs->find("contextMenu");
  if (flag == prefs->end() || !flag->is_boolean()) return;
  if (flag->get<bool>()) {
    (void)install_service();
  } else if (service_installed()) {
    (void)remove_service();
  }
}

ContextMenuStatus make_context_menu_status(bool installed, std::string message) {
  return ContextMenuStatus{true,
                           true,
                           installed,
                           std::string(kServiceTitle),
                           std::string(kServiceLocation),
                           std::move(message)};
}

ContextMenuStatus context_menu_set(bool enabled,
                                   const std::function<void(bool)>& store_preference) {
  ContextMenuStatus status;
  if (enabled) {
    auto done = install_service();
    status =
        done ? make_context_menu_status(true, "已添加系统右键菜单")
             : make_context_menu_status(service_installed(), "无法添加右键菜单：" + done.error());
    status.ok = done.ok();
  } else {
    auto done = remove_service();
    status =
        done ? make_context_menu_status(false, "已移除系统右键菜单")
             : make_context_menu_status(service_installed(), "无法移除右键菜单：" + done.error());
    status.ok = done.ok();
  }
  if (status.ok && store_preference) store_preference(status.installed);
  return status;
}

ContextMenuStatus context_menu_status() {
  return make_context_menu_status(service_installed(), "");
}

}  // namespace kestrova
