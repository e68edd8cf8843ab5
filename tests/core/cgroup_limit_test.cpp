// A batch in a child process under a cgroup memory limit, where the kernel kills a process that
// goes past the limit instead of refusing it memory: a picture whose estimate exceeds the limit
// must get the size message without being started, the other files must finish, and the process
// must end on its own; beside another process that takes memory in the same group after the
// budget was sized, and in a group full of clean file cache, photos that fit are all done. Needs
// a machine that lets the test make a cgroup; skipped, with the reason, where it does not.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "address_limit.h"
#include "core/engine/batch.h"
#include "core/engine/memory_budget.h"
#include "core/engine/memory_room.h"
#include "core/messages.h"
#include "engine_fixtures.h"
#include "image/metadata/metadata_fixtures.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr std::uint64_t kLimit = 300ull << 20;
// A group shared with another process that holds most of it: each photo of the batch fits beside
// that process alone, two of them do not, though the budget sized before it came holds two.
constexpr std::uint64_t kSharedLimit = 600ull << 20;
constexpr std::uint64_t kNeighbour = 440ull << 20;
// Clean file cache made in a group of kLimit.
constexpr std::uint64_t kCache = 200ull << 20;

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

// The batch's results, one line each in the order of their ids: id, "done" or "not done",
// message.
std::string results_text(const Result<std::vector<ProcessResult>>& results) {
  if (!results) return "job: " + results.error();
  std::vector<std::string> lines;
  for (const auto& r : *results) {
    lines.push_back(r.id + ' ' + (r.status == ProcessStatus::Done ? "done" : "not done") + ' ' +
                    r.message + '\n');
  }
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const auto& line : lines) text += line;
  return text;
}

// Ordinary photos of 3000x2000, and the options of a batch that writes them as JPEG at quality
// 92 with four workers.
struct PhotoBatch {
  std::vector<JobFile> files;
  nlohmann::json options;
};

PhotoBatch photo_batch(const TempDir& dir, int count) {
  PhotoBatch batch;
  for (int i = 0; i < count; ++i) {
    const std::string id = "photo" + std::to_string(i);
    const fs::path path = dir / (id + ".jpg");
    testing::write_bytes(path, testing::make_jpeg(3000, 2000));
    batch.files.push_back(
        {id, path.string(), dir.path().string(), fs::file_size(path), 3000, 2000});
  }
  batch.options = {{"outputFormat", "jpeg"}, {"qualityMode", "quality"},
                   {"quality", 92},          {"concurrency", 4},
                   {"onlyIfSmaller", false}, {"output", {{"dir", (dir / "out").string()}}}};
  return batch;
}

std::string all_done(const PhotoBatch& batch) {
  std::string text;
  for (const auto& file : batch.files) text += file.id + " done \n";
  return text;
}

// Bytes taken and touched, so that they are charged to the caller's group.
void* hold_memory(std::uint64_t bytes) {
  void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return nullptr;
  std::memset(block, 1, bytes);
  return block;
}

#define SKIP_WITHOUT_CGROUP(cgroup)                                                  \
  if (testing::kUnderSanitizer) GTEST_SKIP() << "no memory limit under a sanitizer"; \
  if (::geteuid() != 0) GTEST_SKIP() << "making a cgroup needs root";                \
  if (!(cgroup).skip_reason().empty()) GTEST_SKIP() << (cgroup).skip_reason()

TEST(CgroupLimit, APictureBeyondTheLimitIsRefusedAndTheProcessLives) {
  ChildCgroup cgroup(kLimit);
  SKIP_WITHOUT_CGROUP(cgroup);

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

  const std::string answer =
      testing::answer_in_child([&] { return cgroup.enter(); },
                               [&] {
                                 // Sized as the application sizes it, from the limits read inside
                                 // the group.
                                 MemoryBudget budget(default_memory_budget(read_memory_limits()));
                                 std::atomic<bool> cancel{false};
                                 return results_text(run_batch_with(files, options, cancel, {},
                                                                    FileWork{.budget = &budget}));
                               });
  EXPECT_NE(answer.find("large not done " + std::string(msg::kTooLarge) + "\n"), std::string::npos)
      << answer;
  EXPECT_NE(answer.find("small done \n"), std::string::npos) << answer;
}

// Another process of the group (the page's, on a desktop) takes memory after the engine sized its
// budget: the room each photo starts in is what the group has left then.
TEST(CgroupLimit, BesideAnotherProcessHoldingMemoryEveryPhotoIsDoneAndNothingIsKilled) {
  ChildCgroup cgroup(kSharedLimit);
  SKIP_WITHOUT_CGROUP(cgroup);
  TempDir dir;
  const PhotoBatch batch = photo_batch(dir, 6);
  const std::string answer = testing::answer_in_child(
      [&] { return cgroup.enter(); },
      [&]() -> std::string {
        MemoryBudget budget(default_memory_budget(read_memory_limits()));
        int ready[2];
        if (::pipe(ready) != 0) return "no pipe";
        const pid_t neighbour = ::fork();
        if (neighbour < 0) return "no fork";
        if (neighbour == 0) {
          const bool held = hold_memory(kNeighbour) != nullptr;
          if (::write(ready[1], &held, 1) != 1) ::_exit(1);
          for (;;) ::pause();
        }
        bool held = false;
        if (::read(ready[0], &held, 1) != 1 || !held) return "the neighbour holds nothing";
        std::atomic<bool> cancel{false};
        const auto results =
            run_batch_with(batch.files, batch.options, cancel, {}, FileWork{.budget = &budget});
        // Past the limit the kernel kills the group's largest process, which may be either.
        const bool neighbour_lives = ::waitpid(neighbour, nullptr, WNOHANG) == 0;
        ::kill(neighbour, SIGKILL);
        ::waitpid(neighbour, nullptr, 0);
        return (neighbour_lives ? "" : "the other process was killed\n") + results_text(results);
      });
  EXPECT_EQ(answer, all_done(batch));
}

// Files read in the group leave their pages in it; clean, the kernel drops them for a process that
// needs the room, however often they were read.
TEST(CgroupLimit, APhotoThatFitsIsDoneInAGroupFullOfCleanFileCache) {
  ChildCgroup cgroup(kLimit);
  SKIP_WITHOUT_CGROUP(cgroup);
  TempDir dir;
  const PhotoBatch batch = photo_batch(dir, 1);
  const fs::path cached = dir / "cached.bin";
  const std::string answer = testing::answer_in_child(
      [&] { return cgroup.enter(); },
      [&]() -> std::string {
        {
          const int fd = ::open(cached.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
          const std::string chunk(1 << 20, 'x');
          for (std::uint64_t i = 0; i < (kCache >> 20); ++i) {
            if (::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) {
              return "cannot write the cache file";
            }
          }
          ::fdatasync(fd);  // written out: clean
          ::close(fd);
        }
        for (int pass = 0; pass < 2; ++pass) {  // read twice: active
          std::ifstream in(cached, std::ios::binary);
          std::string chunk(1 << 20, '\0');
          while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()))) {
          }
        }
        MemoryBudget budget(default_memory_budget(read_memory_limits()));
        std::atomic<bool> cancel{false};
        return results_text(
            run_batch_with(batch.files, batch.options, cancel, {}, FileWork{.budget = &budget}));
      });
  EXPECT_EQ(answer, all_done(batch));
}

// The room the engine reads for itself, in a group whose limit is twice what the machine has: the
// machine's room bounds it, not the group's.
TEST(CgroupLimit, InAGroupLargerThanTheMachineTheMachinesRoomBoundsTheWork) {
  const auto total = read_meminfo_bytes("MemTotal:");
  ASSERT_TRUE(total.has_value());
  const std::uint64_t machine = *total + read_meminfo_bytes("SwapTotal:").value_or(0);
  ChildCgroup cgroup(2 * machine);
  SKIP_WITHOUT_CGROUP(cgroup);
  const std::string answer = testing::answer_in_child(
      [&] { return cgroup.enter(); },
      [&]() -> std::string {
        const auto group = read_own_cgroup_memory().room;
        if (!group || *group <= machine) return "the group's room is not above the machine's";
        const auto left = memory_room_left();
        if (!left) return "no room read";
        return *left <= machine ? "within the machine" : "past the machine";
      });
  EXPECT_EQ(answer, "within the machine");
}

}  // namespace
}  // namespace kestrova
