// The temporary files that output writes go through. Their names are short and of one fixed
// length, so that every output name the naming rules allow can be written, and they say exactly
// which process wrote them, so that those left behind by a process that no longer runs (a crash,
// a kill) can be removed later without touching anything else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

// The process that owns a temporary file.
struct TempOwner {
  // The machine and process namespace that `pid` belongs to; a process of another machine (a
  // shared folder) or another namespace (a sandbox) cannot be looked up, so its files are kept.
  std::uint64_t host = 0;
  std::uint32_t pid = 0;
  // The process's start time in clock ticks after boot: a later process that reuses the pid
  // starts at another time. 0 when it could not be read; such a file is never removed.
  std::uint64_t start = 0;

  friend bool operator==(const TempOwner&, const TempOwner&) = default;
};

// This process.
const TempOwner& current_temp_owner();

// The owner that the running process `pid` of this machine and namespace signs its temporaries
// with; none when no such process runs or it cannot be told.
std::optional<TempOwner> running_temp_owner(std::uint32_t pid);

// ".kestrova-{host}-{pid}-{start}-{sequence}.tmp" with 16, 8, 16 and 8 lower-case hex digits:
// always kTempNameLength bytes.
inline constexpr std::size_t kTempNameLength = 65;
std::string temp_file_name(const TempOwner& owner, std::uint32_t sequence);

// The owner that a file name carries, or none when the name is not exactly one of ours.
std::optional<TempOwner> temp_file_owner(std::string_view name);

// Removes from `folder` our temporary files whose owner no longer runs on this machine: no
// process has its pid, or the process with that pid started at another time. Only regular files
// of this user with a name of ours are removed (a symbolic link is never followed nor removed);
// files of a live process, of another machine or namespace, and every other entry stay. Gives
// the number of files removed; a folder that cannot be read gives 0.
std::size_t remove_stale_temporaries(const std::filesystem::path& folder);

}  // namespace kestrova
