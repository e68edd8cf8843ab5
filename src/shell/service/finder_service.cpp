/*
 * Writes, detects and removes the file-manager context-menu entry whose form the platform
 * supplies, and reports its state to the page as a ContextMenuStatus. Installing asks the platform
 * for the form with the running program's path, writes each file in order (creating its folders),
 * then runs the form's refresh command. Removal clears every place and refreshes only when all of
 * them went. Detection asks for the form with an empty path and checks every place.
 * context_menu_set joins these with a status message and stores the preference only on success.
 */
#include "shell/service/finder_service.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "core/json_text.h"
#include "core/messages.h"
#include "core/text.h"
#include "shell/app/data_folder.h"
#include "shell/service/finder_workflow.h"
#include "shell/service/linux_entries.h"

extern char** environ;

namespace kestrova {
namespace fs = std::filesystem;

// ordered_json keeps insertion order, so the text always reads ok, supported, installed, label,
// location, message.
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
  return compact_json(context_menu_status_to_json(status));
}

// HOME wins over USERPROFILE; a variable that is set but empty fails at once instead of falling
// through to the next name.
Result<fs::path> home_folder() {
  for (const char* name : {"HOME", "USERPROFILE"}) {
    if (const char* value = std::getenv(name)) {
      if (*value == '\0') return fail("找不到用户目录");
      return fs::path(value);
    }
  }
  return fail("找不到用户目录");
}

// On Apple the first command word is taken as the program path (empty when there is no command);
// elsewhere the form is built from user_data_home as the lookup reports it.
ServiceForm native_service_form(const EnvLookup& getenv, const std::vector<std::string>& command) {
#if defined(__APPLE__)
  (void)getenv;
  return finder_service_form(home_folder(), command.empty() ? fs::path() : fs::path(command[0]));
#else
  return linux_service_form(user_data_home(getenv), command);
#endif
}

// Mode 0666 is still reduced by the process umask; an existing file is truncated. The loop retries
// after EINTR and continues after a short write, and the descriptor is closed on every failure
// path.
Status<> write_file_with_dirs(const fs::path& path, std::string_view contents, bool executable) {
  const fs::path parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return fail("无法创建 " + path_to_utf8(parent) + "：" + os_error_text(ec));
  }
  auto failed = [&](int err) {
    return fail("无法写入 " + path_to_utf8(path) + "：" + os_error_text(err));
  };
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return failed(errno);
  std::size_t done = 0;
  while (done < contents.size()) {
    const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return failed(err);
    }
    done += static_cast<std::size_t>(n);
  }
  if (executable) {
    // Whoever may read the file may run it: 0644 becomes 0755, 0600 becomes 0700.
    struct stat st;
    // Example: mode 0640 gives 0640 | (0440 >> 2) = 0640 | 0110 = 0750; the special bits in 07000
    // are kept.
    if (::fstat(fd, &st) != 0 || ::fchmod(fd, (st.st_mode & 07777) | ((st.st_mode & 0444) >> 2))) {
      const int err = errno;
      ::close(fd);
      return failed(err);
    }
  }
  if (::close(fd) != 0) return failed(errno);
  return Ok{};
}

Result<fs::path> running_executable() {
  // On Linux the running program's path is the link /proc/self/exe.
  std::error_code ec;
  fs::path reported = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("找不到程序位置：" + os_error_text(ec));
  // When canonical fails, the link's target is answered as read, unresolved.
  fs::path resolved = fs::canonical(reported, ec);
  return ec ? reported : resolved;
}

namespace {

// status follows links, so a link to a folder counts as a present folder place; a broken link or
// any error counts as absent.
bool place_present(const ServicePlace& place) {
  std::error_code ec;
  const fs::file_status target = fs::status(place.path, ec);
  if (ec) return false;
  return place.folder ? fs::is_directory(target) : fs::is_regular_file(target);
}

// Removes one place when it can be read (links followed); a link is removed itself.
Status<> remove_place(const ServicePlace& place) {
  std::error_code ec;
  const auto target = fs::status(place.path, ec);
  // A place that is missing, or a link whose target is missing, counts as already removed.
  if (ec || !fs::exists(target)) return Ok{};
  const auto self = fs::symlink_status(place.path, ec);
  if (!ec) {
    if (fs::is_symlink(self)) {
      fs::remove(place.path, ec);
    } else if (place.folder && fs::is_directory(self)) {
      fs::remove_all(place.path, ec);
    } else if (!place.folder && !fs::is_directory(self)) {
      fs::remove(place.path, ec);
    } else {
      // A folder place that is a file, or a file place that is a folder, is left in place and
      // reported as an error.
      ec = std::make_error_code(place.folder ? std::errc::not_a_directory
                                             : std::errc::is_a_directory);
    }
  }
  if (ec) return fail("无法移除服务：" + os_error_text(ec));
  return Ok{};
}

}  // namespace

// A form with no places is never reported as installed, so a desktop without places cannot look
// installed.
bool service_installed(Platform& platform) {
  const ServiceForm form = platform.service_form({});
  if (!form.unavailable.empty() || form.places.empty()) return false;
  for (const ServicePlace& place : form.places) {
    if (!place_present(place)) return false;
  }
  return true;
}

// Writing stops at the first failing file; files written before it stay, and refresh does not run.
Status<> install_service_form(const ServiceForm& form) {
  if (!form.unavailable.empty()) return fail(form.unavailable);
  for (const ServiceFile& file : form.files) {
    if (auto s = write_file_with_dirs(file.path, file.contents, file.executable); !s) return s;
  }
  refresh_services(form);
  return Ok{};
}

Status<> install_service(Platform& platform) {
  const Result<fs::path> executable = running_executable();
  // The form is still requested without a program path so that its unavailable reason can be
  // reported first.
  const ServiceForm form = platform.service_form(executable ? *executable : fs::path());
  // A missing home is reported before a missing program path.
  if (!form.unavailable.empty()) return fail(form.unavailable);
  if (!executable) return fail(executable.error());
  return install_service_form(form);
}

Status<> remove_service(Platform& platform) {
  const ServiceForm form = platform.service_form({});
  Status<> result = Ok{};
  // Every place is tried; the first failure is reported.
  for (const ServicePlace& place : form.places) {
    Status<> removed = remove_place(place);
    if (!removed && result) result = std::move(removed);
  }
  if (!result) return result;
  refresh_services(form);
  return Ok{};
}

// posix_spawn does no PATH search, so the first refresh word must be a path to the program. A
// failed spawn is ignored. The caller blocks until the child ends, with waitpid retried after
// EINTR. The words are copied because argv needs writable char pointers.
void refresh_services(const ServiceForm& form) {
  if (form.refresh.empty()) return;
  // An argument vector, no shell; standard input empty, output discarded.
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return;
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> words = form.refresh;
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Acts only when preferences.contextMenu is a boolean; outcomes are dropped. Removal is attempted
// only when the entry is detected, so an absent entry runs no refresh.
void sync_service_with_settings(Platform& platform, const nlohmann::json& settings) {
  if (!settings.is_object()) return;
  auto prefs = settings.find("preferences");
  if (prefs == settings.end() || !prefs->is_object()) return;
  auto flag = prefs->find("contextMenu");
  if (flag == prefs->end() || !flag->is_boolean()) return;
  if (flag->get<bool>()) {
    (void)install_service(platform);
  } else if (service_installed(platform)) {
    (void)remove_service(platform);
  }
}

// ok and supported are always true here; context_menu_set overwrites ok with the outcome.
ContextMenuStatus make_context_menu_status(bool installed, std::string message) {
  return ContextMenuStatus{true,
                           true,
                           installed,
                           std::string(kServiceTitle),
                           std::string(kServiceLocation),
                           std::move(message)};
}

ContextMenuStatus context_menu_set(Platform& platform, bool enabled,
                                   const std::function<void(bool)>& store_preference) {
  ContextMenuStatus status;
  if (enabled) {
    auto done = install_service(platform);
    // After a failure, installed is detected again, since a partial write or removal can leave the
    // entry either way.
    status = done ? make_context_menu_status(true, "已添加系统右键菜单")
                  : make_context_menu_status(service_installed(platform),
                                             "无法添加右键菜单：" + done.error());
    status.ok = done.ok();
  } else {
    auto done = remove_service(platform);
    status = done ? make_context_menu_status(false, "已移除系统右键菜单")
                  : make_context_menu_status(service_installed(platform),
                                             "无法移除右键菜单：" + done.error());
    status.ok = done.ok();
  }
  // The stored value is the detected or resulting installed state, and it is stored only when the
  // change succeeded.
  if (status.ok && store_preference) store_preference(status.installed);
  return status;
}

ContextMenuStatus context_menu_status(Platform& platform) {
  return make_context_menu_status(service_installed(platform), "");
}

}  // namespace kestrova
