// The memory that is really left for the process, for work that is about to take more than its
// share of the budget. Under a cgroup memory limit (the desktop's own slices use them, and
// containers), and on a machine whose memory is simply used up, an allocation does not fail when
// room runs out: the kernel kills the process, with the window and the whole batch. So such work
// is measured against the room before it starts, never by trying.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

// What the memory controller allows the process's group, as read from the cgroup file systems.
struct CgroupMemory {
  // The least limit of the group and the groups above it (memory.max under cgroup v2,
  // memory.limit_in_bytes of the v1 memory controller); absent when none is set.
  std::optional<std::uint64_t> limit;
  // The least of each such limit less what its own group uses now, clean file cache (which the
  // kernel drops at once) not counted as use; absent when no limit is set, 0 when a limited
  // group's use cannot be read.
  std::optional<std::uint64_t> room;
};

// Reads the limits and uses of the groups that `membership` names (the text of
// /proc/<pid>/cgroup) under `root`, where the cgroup file systems are mounted (/sys/fs/cgroup):
// the v1 memory controller in the folder named by its controller list ("memory"), else the v2
// hierarchy at `root` itself, or at `root`/unified beside v1 controllers.
CgroupMemory read_cgroup_memory(const std::filesystem::path& root, std::string_view membership);

// Where the running system tells its figures: the cgroup file systems and the machine's memory.
inline constexpr std::string_view kCgroupRoot = "/sys/fs/cgroup";
inline constexpr std::string_view kMeminfo = "/proc/meminfo";

// The text of /proc/self/cgroup: the groups the process belongs to.
std::string read_own_membership();

// The process's own group, read from the running system.
CgroupMemory read_own_cgroup_memory();

// A whole decimal number that is the whole text, as the kernel's files write sizes; nothing for
// anything else ("max" included).
std::optional<std::uint64_t> parse_decimal(std::string_view text);

// A size line of /proc/meminfo ("MemAvailable:", "SwapFree:"), in bytes; absent when unreadable.
std::optional<std::uint64_t> read_meminfo_bytes(std::string_view key,
                                                const std::filesystem::path& meminfo = kMeminfo);

// Room left on the machine: MemAvailable plus SwapFree. Absent when unreadable.
std::optional<std::uint64_t> read_system_room(const std::filesystem::path& meminfo = kMeminfo);

// The least of the cgroup's room (read_cgroup_memory) and the machine's (read_system_room of
// `meminfo`); absent when neither is known.
std::optional<std::uint64_t> memory_room_left(const std::filesystem::path& root,
                                              std::string_view membership,
                                              const std::filesystem::path& meminfo);

// The same for the running process: its own groups under kCgroupRoot, and kMeminfo.
std::optional<std::uint64_t> memory_room_left();

}  // namespace kestrova
