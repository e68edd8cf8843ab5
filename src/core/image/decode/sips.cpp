// Running the image tool: posix_spawn with an argument vector, never a shell.
#include "core/image/decode/sips.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <system_error>

#include "core/image/decode/decode.h"
#include "core/messages.h"
#include "core/text.h"

// Passed to posix_spawn so the tool inherits this process's environment.
extern char** environ;

namespace kestrova {

namespace {

// Output past this size is still read from the pipe but dropped, so the child never blocks on a
// full pipe.
constexpr std::size_t kMaxToolOutput = 1 << 20;  // a size report is a few lines

// Destroys the actions only if init succeeded. Copying is forbidden because a copy would destroy
// the same actions twice.
struct FileActions {
  posix_spawn_file_actions_t actions;
  bool ready = false;
  FileActions() { ready = posix_spawn_file_actions_init(&actions) == 0; }
  ~FileActions() {
    if (ready) posix_spawn_file_actions_destroy(&actions);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

// Sets the descriptor to -1 after closing it, so a second call on the same variable does nothing.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

std::filesystem::path sips_program() {
  // A set but empty KESTROVA_SIPS is ignored.
  if (const char* over = std::getenv("KESTROVA_SIPS"); over != nullptr && over[0] != '\0') {
    return over;
  }
#ifdef __APPLE__
  return "/usr/bin/sips";
#else
  std::error_code error;
  // On other systems the tool is looked for beside the running executable. If /proc/self/exe
  // cannot be read, the empty path makes run_tool return without starting anything.
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || self.empty()) return {};
  return self.parent_path() / "sips";
#endif
}

std::string path_argument(const std::filesystem::path& path) {
  std::string text = path.string();
  // Stops the tool from taking a file name as an option: "-a.png" becomes "./-a.png".
  if (text.starts_with("-")) text.insert(0, "./");
  return text;
}

std::filesystem::path heic_temp_path() {
  std::error_code error;
  std::filesystem::path folder = std::filesystem::temp_directory_path(error);
  if (error) folder = "/tmp";
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  long long nanos = std::max<long long>(
      0, std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
  // Two threads reading the same clock tick would share one file and might read each other's
  // picture; within this process every name is therefore one nanosecond past the previous one.
  static std::atomic<long long> last{0};
  long long seen = last.load();
  // Stores max(nanos, seen + 1), and a failed exchange refreshes `seen`. Two threads both reading
  // 100 against a stored 0: the first stores 100, the second then sees 100 and stores 101.
  while (!last.compare_exchange_weak(seen, std::max(nanos, seen + 1))) {
  }
  // Recomputes from the last `seen`, which is the value the successful exchange replaced, so it
  // matches what was stored.
  nanos = std::max(nanos, seen + 1);
  return folder /
         ("kestrova-heic-" + std::to_string(::getpid()) + "-" + std::to_string(nanos) + ".png");
}

ToolRun run_tool(const std::filesystem::path& program, const std::vector<std::string>& args,
                 bool capture_output) {
  ToolRun run;
  if (program.empty()) return run;
  std::vector<char*> argv;
  std::string name = program.string();
  argv.push_back(name.data());
  // argv needs mutable char pointers, so the arguments are copied into strings that live until
  // after posix_spawn.
  std::vector<std::string> copies(args);
  for (auto& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int pipe_fds[2] = {-1, -1};
  // O_CLOEXEC keeps both pipe ends out of the child. Only the dup2'd copy on descriptor 1 stays
  // open there.
  if (capture_output && ::pipe2(pipe_fds, O_CLOEXEC) != 0) return run;
  FileActions actions;
  if (!actions.ready) {
    close_fd(pipe_fds[0]);
    close_fd(pipe_fds[1]);
    return run;
  }
  // The child's stdin, and below its stderr (and its stdout unless captured), are /dev/null.
  posix_spawn_file_actions_addopen(&actions.actions, 0, "/dev/null", O_RDONLY, 0);
  if (capture_output) {
    posix_spawn_file_actions_adddup2(&actions.actions, pipe_fds[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions.actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions.actions, 2, "/dev/null", O_WRONLY, 0);

  pid_t pid = -1;
  const int spawned =
      posix_spawn(&pid, name.c_str(), &actions.actions, nullptr, argv.data(), environ);
  // The parent must close its write end, or read would never see end of file once the child exits.
  close_fd(pipe_fds[1]);
  if (spawned != 0) {
    close_fd(pipe_fds[0]);
    return run;
  }
  run.started = true;
  if (capture_output) {
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      if (run.output.size() < kMaxToolOutput)
        run.output.append(buffer, static_cast<std::size_t>(got));
    }
    close_fd(pipe_fds[0]);
  }
  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  // A child killed by a signal, or a failed waitpid, leaves both succeeded and out_of_memory
  // false.
  const bool exited = waited == pid && WIFEXITED(status);
  run.succeeded = exited && WEXITSTATUS(status) == 0;
  run.out_of_memory = exited && WEXITSTATUS(status) == kToolOutOfMemoryStatus;
  return run;
}

// Takes the first line of the form "property: value" whose trimmed key matches. "  pixelWidth:
// 640\r" gives 640. Lines without a colon are skipped, and a value with anything but digits after
// an optional '+' is an unknown format.
Result<std::uint32_t> parse_sips_field(std::string_view text, std::string_view property) {
  const auto unknown = [] { return fail(std::string(msg::kUnknownFormat)); };
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_unicode_space(line);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (trim_unicode_space(line.substr(0, colon)) != property) continue;
    std::string_view value = trim_unicode_space(line.substr(colon + 1));
    if (value.starts_with('+')) value.remove_prefix(1);
    if (value.empty()) return unknown();
    std::uint64_t number = 0;
    for (const char c : value) {
      if (c < '0' || c > '9') return unknown();
      number = number * 10 + static_cast<unsigned>(c - '0');
      // Checked after every digit, so the value never wraps: it stays below 2^32 before
      // multiplying, which fits easily in 64 bits.
      if (number > 0xffffffffull) return unknown();
    }
    return static_cast<std::uint32_t>(number);
  }
  // A property not found on any line is an unknown format.
  return unknown();
}

}  // namespace kestrova
