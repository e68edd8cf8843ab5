#include "core/engine/memory_room.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace kestrova {

namespace fs = std::filesystem;

namespace {

// cgroup v1 writes "no limit" as a huge number rather than "max".
constexpr std::uint64_t kUnlimitedFrom = std::uint64_t{1} << 60;

std::optional<std::uint64_t> read_number_file(const fs::path& path) {
  std::ifstream in(path);
  std::string text;
  if (!(in >> text)) return std::nullopt;
  return parse_decimal(text);  // "max" reads as nothing
}

// The values of `keys` in a file of "key value" lines (memory.stat, /proc/meminfo with its colons
// kept in the key), read in one pass: the room is read as every file starts.
template <std::size_t N>
std::array<std::optional<std::uint64_t>, N> read_keyed(
    const fs::path& path, const std::array<std::string_view, N>& keys) {
  std::array<std::optional<std::uint64_t>, N> values;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string name, value;
    if (!(words >> name >> value)) continue;
    for (std::size_t i = 0; i < N; ++i) {
      if (name == keys[i]) values[i] = parse_decimal(value);
    }
  }
  return values;
}

// A meminfo figure (kilobytes) in bytes; absent when unread, or too large for two of them to
// add up within 64 bits.
std::optional<std::uint64_t> kilobytes_to_bytes(std::optional<std::uint64_t> kilobytes) {
  constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max() / 1024 / 2;
  if (!kilobytes || *kilobytes > kMost) return std::nullopt;
  return *kilobytes * 1024;
}

// Where a hierarchy keeps its memory files and what it calls them.
struct Hierarchy {
  fs::path folder;  // the hierarchy's root group
  std::string group;
  std::string_view limit_file;
  std::string_view usage_file;
  // Keys of memory.stat, counting the groups below too: the page cache, and the parts of it the
  // kernel cannot drop at once (written but not yet on disk, being written, and tmpfs or shared
  // memory, which has nowhere to go without swap).
  std::string_view cache_key;
  std::string_view dirty_key;
  std::string_view writeback_key;
  std::string_view shmem_key;
};

bool names_memory(std::string_view controllers) {
  while (!controllers.empty()) {
    const auto comma = controllers.find(',');
    if (controllers.substr(0, comma) == "memory") return true;
    if (comma == std::string_view::npos) break;
    controllers.remove_prefix(comma + 1);
  }
  return false;
}

// The v1 memory controller's hierarchy when the process has one, else the v2 hierarchy.
std::optional<Hierarchy> memory_hierarchy(const fs::path& root, std::string_view membership) {
  std::optional<Hierarchy> unified;
  std::istringstream lines{std::string(membership)};
  for (std::string line; std::getline(lines, line);) {
    const auto first = line.find(':');
    const auto second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    std::string group = line.substr(second + 1);
    if (names_memory(controllers)) {
      return Hierarchy{root / controllers,      std::move(group), "memory.limit_in_bytes",
                       "memory.usage_in_bytes", "total_cache",    "total_dirty",
                       "total_writeback",       "total_shmem"};
    }
    if (controllers.empty() && line.compare(0, first, "0") == 0) {
      // Alone it is mounted at the root; beside v1 controllers, at "unified".
      const fs::path folder = fs::exists(root / "cgroup.controllers") ? root : root / "unified";
      unified = Hierarchy{folder, std::move(group), "memory.max",     "memory.current",
                          "file", "file_dirty",     "file_writeback", "shmem"};
    }
  }
  return unified;
}

// The group's folder and those above it, up to the hierarchy's root; none for a group path that
// leads out of the hierarchy (a process in a cgroup namespace seeing a group outside it).
std::vector<fs::path> group_and_parents(const Hierarchy& hierarchy) {
  std::vector<std::string> names;
  for (const auto& part : fs::path(hierarchy.group).relative_path()) {
    const std::string name = part.string();
    if (name.empty() || name == ".") continue;
    if (name == "..") return {};
    names.push_back(name);
  }
  std::vector<fs::path> folders;
  for (std::size_t depth = names.size() + 1; depth-- > 0;) {
    fs::path folder = hierarchy.folder;
    for (std::size_t i = 0; i < depth; ++i) folder /= names[i];
    folders.push_back(std::move(folder));
  }
  return folders;
}

std::optional<std::uint64_t> least(std::optional<std::uint64_t> a, std::optional<std::uint64_t> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

// File cache that the kernel drops at once when the group needs room: clean pages, active or
// inactive (reading a file twice makes its pages active; they are dropped all the same). Nothing
// when the group's figures cannot all be read.
std::uint64_t clean_file_cache(const fs::path& stat, const Hierarchy& hierarchy) {
  const auto [cache, dirty, writeback, shmem] = read_keyed<4>(
      stat,
      {hierarchy.cache_key, hierarchy.dirty_key, hierarchy.writeback_key, hierarchy.shmem_key});
  if (!cache || !dirty || !writeback) return 0;
  const std::uint64_t held = *dirty + *writeback + shmem.value_or(0);
  return *cache > held ? *cache - held : 0;
}

}  // namespace

std::optional<std::uint64_t> parse_decimal(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

CgroupMemory read_cgroup_memory(const fs::path& root, std::string_view membership) {
  CgroupMemory memory;
  const auto hierarchy = memory_hierarchy(root, membership);
  if (!hierarchy) return memory;
  for (const fs::path& folder : group_and_parents(*hierarchy)) {
    const auto limit = read_number_file(folder / hierarchy->limit_file);
    if (!limit || *limit >= kUnlimitedFrom) continue;
    memory.limit = least(memory.limit, limit);
    // A limited group whose use cannot be read leaves no room that can be vouched for.
    const auto usage = read_number_file(folder / hierarchy->usage_file);
    if (!usage) {
      memory.room = 0;
      continue;
    }
    const std::uint64_t used =
        *usage - std::min(*usage, clean_file_cache(folder / "memory.stat", *hierarchy));
    memory.room = least(memory.room, *limit > used ? *limit - used : 0);
  }
  return memory;
}

std::string read_own_membership() {
  std::ifstream in("/proc/self/cgroup");
  std::stringstream membership;
  membership << in.rdbuf();
  return membership.str();
}

CgroupMemory read_own_cgroup_memory() {
  return read_cgroup_memory(kCgroupRoot, read_own_membership());
}

std::optional<std::uint64_t> read_meminfo_bytes(std::string_view key, const fs::path& meminfo) {
  return kilobytes_to_bytes(read_keyed<1>(meminfo, {key})[0]);
}

std::optional<std::uint64_t> read_system_room(const fs::path& meminfo) {
  const auto [available, swap_free] = read_keyed<2>(meminfo, {"MemAvailable:", "SwapFree:"});
  const auto available_bytes = kilobytes_to_bytes(available);
  if (!available_bytes) return std::nullopt;
  return *available_bytes + kilobytes_to_bytes(swap_free).value_or(0);
}

std::optional<std::uint64_t> memory_room_left(const fs::path& root, std::string_view membership,
                                              const fs::path& meminfo) {
  return least(read_cgroup_memory(root, membership).room, read_system_room(meminfo));
}

std::optional<std::uint64_t> memory_room_left() {
  return memory_room_left(kCgroupRoot, read_own_membership(), kMeminfo);
}

}  // namespace kestrova
