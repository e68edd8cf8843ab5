// The choice of one output path for one job file: output folder, name template, extension, and the
// conflict policy against the disk and against the paths already given to other files of the job.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/options.h"
#include "core/sync/named_mutex.h"

namespace kestrova {

// The path_key values of every output path chosen so far in one job; only ever added to, also
// when the later write fails, so no two files of a job are given one name.
struct ReservedPaths {
  std::unordered_set<std::string> keys;
  // The path_key values of the folders of those paths, kept by the pipeline: the job's first
  // output in a folder is the moment to clear our temporaries that dead processes left there.
  std::unordered_set<std::string> folders;

  bool contains(const std::string& key) const { return keys.contains(key); }
};

inline constexpr std::string_view kReservedPathsLock = "reserved paths";

// One per job, created by the batch runner and shared by its workers:
//   SharedReservedPaths reserved{std::string(kReservedPathsLock)};
using SharedReservedPaths = NamedLocked<ReservedPaths>;

// What the per-file pipeline hands to resolve_output_path, borrowed for the call.
struct OutputRequest {
  std::filesystem::path input_path;
  std::filesystem::path root_dir;  // the job file's rootDir
  std::string output_ext;          // "jpg", "png", "webp", "avif" or "tiff"
  const CompressOptions& options;  // normalised; only `output` is read
  ReservedPaths& reserved;         // the guarded set, reached through the "reserved paths" lock
  std::uint64_t index = 1;         // position in the job's list, from 1
  std::uint32_t width = 0;         // for the template; 0 when there is none
  std::uint32_t height = 0;
};

// The path to write, already entered in `reserved`; or none when nothing is to be written (the
// name is taken under "skip", or all numbered names up to 9999 are taken). The input file itself is
// never chosen. Call with the "reserved paths" lock held for the whole call:
//   auto reserved = shared.lock();
//   auto path = resolve_output_path({.input_path = ..., .reserved = *reserved, ...});
std::optional<std::filesystem::path> resolve_output_path(const OutputRequest& request);

// The folder that an output goes to, before any conflict is considered.
std::filesystem::path output_folder(const std::filesystem::path& input_path,
                                    const std::filesystem::path& root_dir,
                                    const OutputOptions& output);

// The base name (template expanded and cleaned, a matching ".ext" cut once) and the file name.
struct OutputName {
  std::string base;
  std::string file;
};
OutputName output_file_name(std::string_view expansion, std::string_view output_ext);

}  // namespace kestrova
