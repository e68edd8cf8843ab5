// The memory controller read from a scratch tree laid out as the kernel lays out its cgroup file
// systems: which files count (memory.max, not memory.high), which hierarchy (the v1 memory
// controller before v2), which groups (the parents too) and what is subtracted (each group's use,
// less the clean file cache the kernel drops at once), and the machine's room beside the group's.
#include "core/engine/memory_room.h"

#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "naming_temp_dir.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr std::uint64_t M = 1ull << 20;

std::string mb(std::uint64_t megabytes) {
  return std::to_string(megabytes * M);
}

// cgroup v1's "no limit" (the largest page-aligned signed 64-bit number).
const std::string kV1Unlimited = "9223372036854771712";

struct File {
  const char* path;  // below the scratch root
  std::string text;
};

TEST(CgroupMemory, LimitAndRoomFromTheGroupAndItsParents) {
  struct Case {
    const char* name;
    std::string membership;  // as /proc/self/cgroup reads
    std::vector<File> files;
    std::optional<std::uint64_t> limit;
    std::optional<std::uint64_t> room;
    // MemAvailable of the machine, when the row gives one, and the room left of both together.
    std::optional<std::uint64_t> machine = std::nullopt;
    std::optional<std::uint64_t> left = std::nullopt;
  };
  // A group with 500 MB of room, beside machines with less and more.
  const std::vector<File> room_500{{"cgroup.controllers", "memory"},
                                   {"app/memory.max", mb(600)},
                                   {"app/memory.current", mb(100)}};
  const Case cases[] = {
      {"v2, a limit on a parent only, its own use subtracted",
       "0::/user.slice/app.scope\n",
       {{"cgroup.controllers", "cpu memory"},
        {"user.slice/memory.max", mb(700)},
        {"user.slice/memory.current", mb(300)},
        {"user.slice/memory.high", mb(100)},  // throttles, never kills: not a limit here
        {"user.slice/app.scope/memory.max", "max"},
        {"user.slice/app.scope/memory.high", mb(50)},
        {"user.slice/app.scope/memory.current", mb(200)}},
       700 * M,
       400 * M},
      {"v2, max everywhere",
       "0::/user.slice/app.scope\n",
       {{"cgroup.controllers", "memory"},
        {"user.slice/memory.max", "max"},
        {"user.slice/memory.current", mb(300)},
        {"user.slice/app.scope/memory.max", "max"},
        {"user.slice/app.scope/memory.current", mb(200)}},
       std::nullopt,
       std::nullopt},
      {"v2, nested limits: the least limit, and the least room of any level",
       "0::/a/b/c\n",
       {{"cgroup.controllers", "memory"},
        {"a/memory.max", mb(2000)},
        {"a/memory.current", mb(1900)},
        {"a/b/memory.max", mb(800)},
        {"a/b/memory.current", mb(500)},
        {"a/b/c/memory.max", mb(1000)},
        {"a/b/c/memory.current", mb(100)}},
       800 * M,
       100 * M},
      {"v2, the group's own limit below its parent's",
       "0::/a/b\n",
       {{"cgroup.controllers", "memory"},
        {"a/memory.max", mb(2000)},
        {"a/memory.current", mb(150)},
        {"a/b/memory.max", mb(600)},
        {"a/b/memory.current", mb(100)}},
       600 * M,
       500 * M},
      {"v2, clean file cache, active or inactive, is not use; dirty, writeback and shmem are",
       "0::/app\n",
       {{"cgroup.controllers", "memory"},
        {"app/memory.max", mb(600)},
        {"app/memory.current", mb(450)},
        {"app/memory.stat", "anon " + mb(100) + "\nfile " + mb(350) + "\nactive_file " + mb(250) +
                                "\ninactive_file " + mb(100) + "\nshmem " + mb(20) +
                                "\nfile_dirty " + mb(30) + "\nfile_writeback " + mb(10) + "\n"}},
       600 * M,
       440 * M},
      {"v2, a stat without the dirty count: all its cache is use",
       "0::/app\n",
       {{"cgroup.controllers", "memory"},
        {"app/memory.max", mb(600)},
        {"app/memory.current", mb(450)},
        {"app/memory.stat", "file " + mb(350) + "\nfile_writeback 0\n"}},
       600 * M,
       150 * M},
      {"v2, a limited group whose use cannot be read leaves no room",
       "0::/a/b\n",
       {{"cgroup.controllers", "memory"},
        {"a/memory.max", mb(2000)},
        {"a/memory.current", mb(100)},
        {"a/b/memory.max", mb(600)},
        {"a/b/memory.stat", "file " + mb(300) + "\nfile_dirty 0\nfile_writeback 0\n"}},
       600 * M,
       0},
      {"the machine has less room than the group", "0::/app\n", room_500, 600 * M, 500 * M, 300 * M,
       300 * M},
      {"the group has less room than the machine", "0::/app\n", room_500, 600 * M, 500 * M, 900 * M,
       500 * M},
      {"v2, used beyond its limit: no room",
       "0::/app\n",
       {{"cgroup.controllers", "memory"},
        {"app/memory.max", mb(100)},
        {"app/memory.current", mb(140)}},
       100 * M,
       0},
      {"v2 beside v1 controllers, mounted at unified",
       "2:cpu:/\n0::/app\n",
       {{"unified/app/memory.max", mb(200)}, {"unified/app/memory.current", mb(20)}},
       200 * M,
       180 * M},
      {"v1 memory controller before the v2 hierarchy, its whole hierarchy read",
       "9:name=systemd:/\n4:memory:/process_api/x\n1:cpu:/\n0::/other\n",
       {{"memory/memory.limit_in_bytes", kV1Unlimited},
        {"memory/memory.usage_in_bytes", mb(5000)},
        {"memory/process_api/memory.limit_in_bytes", mb(300)},
        {"memory/process_api/memory.usage_in_bytes", mb(100)},
        {"memory/process_api/memory.stat",
         "cache " + mb(5) + "\ntotal_cache " + mb(45) + "\ntotal_shmem " + mb(5) +
             "\ntotal_dirty " + mb(15) + "\ntotal_writeback " + mb(5) + "\ndirty 0\nwriteback 0\n"},
        {"memory/process_api/x/memory.limit_in_bytes", kV1Unlimited},
        {"memory/process_api/x/memory.usage_in_bytes", mb(90)},
        {"unified/other/memory.max", mb(50)},
        {"unified/other/memory.current", mb(10)}},
       300 * M,
       220 * M},
      {"v1 controller mounted with another",
       "3:cpu,memory:/x\n",
       {{"cpu,memory/x/memory.limit_in_bytes", mb(400)},
        {"cpu,memory/x/memory.usage_in_bytes", mb(100)}},
       400 * M,
       300 * M},
      {"a group outside the hierarchy the process sees",
       "0::/../outside\n",
       {{"cgroup.controllers", "memory"}, {"memory.max", mb(100)}, {"memory.current", mb(10)}},
       std::nullopt,
       std::nullopt},
      {"no memory controller at all", "1:cpu:/\n", {}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    for (const File& file : c.files) {
      const fs::path path = root / file.path;
      fs::create_directories(path.parent_path());
      std::ofstream(path) << file.text << '\n';
    }
    if (c.machine) {
      std::ofstream(root / "meminfo")
          << "MemTotal: 99999999 kB\nMemAvailable: " << *c.machine / 1024
          << " kB\nSwapFree: 0 kB\n";
    }
    const CgroupMemory memory = read_cgroup_memory(root.path(), c.membership);
    EXPECT_EQ(memory.limit, c.limit);
    EXPECT_EQ(memory.room, c.room);
    EXPECT_EQ(memory_room_left(root.path(), c.membership, root / "meminfo"),
              c.machine ? c.left : c.room);
  }
}

// The running system: this machine's own groups and its memory can be read. The figures move
// while they are read, so they are compared within one copy of /proc/meminfo.
TEST(CgroupMemory, TheMachinesRoomIsKnown) {
  TempDir dir;
  {
    std::ifstream live{fs::path(kMeminfo)};  // sized 0 on /proc: copied by reading
    std::ofstream(dir / "meminfo") << live.rdbuf();
  }
  const auto system = read_system_room(dir / "meminfo");
  ASSERT_TRUE(system.has_value());
  EXPECT_GE(*system, *read_meminfo_bytes("MemAvailable:", dir / "meminfo"));
  const auto left = memory_room_left(kCgroupRoot, read_own_membership(), dir / "meminfo");
  ASSERT_TRUE(left.has_value());
  EXPECT_LE(*left, *system);
  EXPECT_TRUE(memory_room_left().has_value());
}

}  // namespace
}  // namespace kestrova
