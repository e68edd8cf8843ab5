// A batch in a child process under a cgroup memory limit, where the kernel kills a process that
// goes past the limit instead of refusing it memory: a picture whose estimate exceeds the limit
// must get the size message without being started, the other files must finish, and the process
// must end on its own. Needs a machine that lets the test make a cgroup; skipped, with the reason,
// where it does not.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "address_limit.h"
#include "core/engine/batch.h"
#include "core/engine/memory_budget.h"
#include "core/messages.h"
#include "engine_fixtures.h"
#include "image/metadata/metadata_fixtures.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr std::uint64_t kLimit = 300ull << 20;

// A memory cgroup made below the test program's own, removed when the test ends (after the
// child in it has ended).
class ChildCgroup {
 public:
  // Empty `skip_reason` when the group exists with its limit.
  explicit ChildCgroup(std::uint64_t limit) {
    const auto own = own_memory_group();
    if (!own) {
      skip_reason_ = "this process belongs to no memory cgroup that can be found";
      return;
    }
    const fs::path folder = own->folder / ("kestrova-test-" + std::to_string(::getpid()));
    if (::mkdir(folder.c_str(), 0755) != 0) {
      skip_reason_ =
          "cannot make a cgroup in " + own->folder.string() + ": " + std::strerror(errno);
      return;
    }
    folder_ = folder;
    if (!fs::exists(folder / own->limit_file)) {
      skip_reason_ = "the memory controller is not enabled below " + own->folder.string();
      return;
    }
    if (!(std::ofstream(folder / own->limit_file) << limit << std::flush)) {
      skip_reason_ = "cannot set " + own->limit_file + " in " + folder.string();
    }
  }
  ~ChildCgroup() {
    if (!folder_.empty()) ::rmdir(folder_.c_str());
  }
  ChildCgroup(const ChildCgroup&) = delete;
  ChildCgroup& operator=(const ChildCgroup&) = delete;

  const std::string& skip_reason() const { return skip_reason_; }

  // Moves the calling process into the group.
  bool enter() const {
    std::ofstream procs(folder_ / "cgroup.procs");
    return static_cast<bool>(procs << ::getpid() << std::flush);
  }

 private:
  struct Group {
    fs::path folder;
    std::string limit_file;
  };

  // The v1 memory controller's group of this process, else its v2 group.
  static std::optional<Group> own_memory_group() {
    std::ifstream in("/proc/self/cgroup");
    std::optional<Group> unified;
    for (std::string line; std::getline(in, line);) {
      const auto first = line.find(':');
      const auto second = line.find(':', first + 1);
      if (first == std::string::npos || second == std::string::npos) continue;
      const std::string controllers = line.substr(first + 1, second - first - 1);
      const fs::path group = fs::path(line.substr(second + 1)).relative_path();
      if (controllers == "memory") {
        return Group{fs::path("/sys/fs/cgroup/memory") / group, "memory.limit_in_bytes"};
      }
      if (controllers.empty()) {
        const fs::path root = fs::exists("/sys/fs/cgroup/cgroup.controllers")
                                  ? fs::path("/sys/fs/cgroup")
                                  : fs::path("/sys/fs/cgroup/unified");
        unified = Group{root / group, "memory.max"};
      }
    }
    return unified;
  }

  fs::path folder_;
  std::string skip_reason_;
};

TEST(CgroupLimit, APictureBeyondTheLimitIsRefusedAndTheProcessLives) {
  if (testing::kUnderSanitizer) GTEST_SKIP() << "no memory limit under a sanitizer";
  if (::geteuid() != 0) GTEST_SKIP() << "making a cgroup needs root";
  ChildCgroup cgroup(kLimit);
  if (!cgroup.skip_reason().empty()) GTEST_SKIP() << cgroup.skip_reason();

  TempDir dir;
  // Its RGBA picture alone (324 MB) is more than the limit: started, it would be killed.
  const fs::path large = dir / "large.jpg";
  testing::write_bytes(large, testing::make_jpeg(9000, 9000));
  const fs::path small = dir / "small.png";
  testing::write_image(small, testing::gradient(64, 48), "png");
  const std::vector<JobFile> files{
      {"large", large.string(), dir.path().string(), fs::file_size(large), 9000, 9000},
      {"small", small.string(), dir.path().string(), fs::file_size(small), 64, 48}};
  const nlohmann::json options{
      {"outputFormat", "jpeg"}, {"concurrency", 2}, {"output", {{"dir", (dir / "out").string()}}}};

  const std::string answer = testing::answer_in_child(
      [&] { return cgroup.enter(); },
      [&] {
        // Sized as the application sizes it, from the limits read inside the group.
        MemoryBudget budget(default_memory_budget(read_memory_limits()));
        std::atomic<bool> cancel{false};
        const auto results =
            run_batch_with(files, options, cancel, {}, FileWork{.budget = &budget});
        if (!results) return "job: " + results.error();
        std::ostringstream out;
        for (const auto& r : *results) {
          out << r.id << ' ' << (r.status == ProcessStatus::Done ? "done" : "not done") << ' '
              << r.message << '\n';
        }
        return out.str();
      });
  EXPECT_NE(answer.find("large not done " + std::string(msg::kTooLarge) + "\n"), std::string::npos)
      << answer;
  EXPECT_NE(answer.find("small done \n"), std::string::npos) << answer;
}

}  // namespace
}  // namespace kestrova
