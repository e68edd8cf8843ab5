// The per-file pipeline: one job file in, one result out. Never fails as a call: every failure
// becomes a result with status "error" and the user's message.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>

#include "core/engine/atomic_write.h"
#include "core/models.h"
#include "core/naming/output_path.h"
#include "core/options.h"
#include "core/result.h"

namespace kestrova {

ProcessResult process_file(const JobFile& file, const CompressOptions& options,
                           std::uint64_t item_number, SharedReservedPaths& reserved);

// Copies the source to `output` (nothing to do when both name the same file). Gives the user
// message of a failure. Only the "overwrite" policy may replace a file that appeared under the
// reserved name after it was chosen.
Status<> copy_original(const std::filesystem::path& input, const std::filesystem::path& output,
                       ReplaceMode mode = ReplaceMode::Replace);

// Sets durationMs from `start` to now and hands the result back.
ProcessResult stamp_duration(ProcessResult result, std::chrono::steady_clock::time_point start);

// "jpg" for "jpeg"; the format's own name for the others.
std::string_view output_extension(std::string_view format);

}  // namespace kestrova
