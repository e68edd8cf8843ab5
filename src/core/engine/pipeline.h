// The per-file pipeline: one job file in, one result out. Never fails as a call: every failure
// becomes a result with status "error" and the user's message.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "core/engine/atomic_write.h"
#include "core/engine/memory_budget.h"
#include "core/image/rgba_image.h"
#include "core/models.h"
#include "core/naming/output_path.h"
#include "core/options.h"
#include "core/result.h"

namespace kestrova {

// Steps of process_file that a test may replace, to make them fail as the libraries can; the
// real ones when empty.
struct FileSteps {
  std::function<Result<DecodedImage>(const std::filesystem::path&)> decode;
  std::function<Result<Bytes>(RgbaImage&, std::string_view format, std::uint8_t quality,
                              bool lossless)>
      encode;
};

// What process_file borrows besides the file and the options.
struct FileWork {
  MemoryBudget* budget = nullptr;             // shared_memory_budget() when null
  const std::atomic<bool>* cancel = nullptr;  // the job's flag, looked at while waiting for memory
  const FileSteps* steps = nullptr;
};

// Reserves the file's estimated peak memory from the budget before decoding and gives it back
// once the file is encoded (before naming and writing). A job cancelled while the file waits for
// memory gives it the status "cancelled". A file that runs out of memory while other work holds
// memory of the budget is tried again once it can run with nothing else held; running out of
// memory in any step then, or alone at first, is the file's result with the message for pictures
// too large to handle. A file starts only when its estimate fits the memory really left then
// (where the system kills instead of refusing an allocation), waiting while other work of the
// engine holds memory; one that does not fit with nothing else held, and one whose picture
// exceeds the decoders' own limit, get that message without being started and are not tried
// again.
ProcessResult process_file(const JobFile& file, const CompressOptions& options,
                           std::uint64_t item_number, SharedReservedPaths& reserved,
                           const FileWork& work = {});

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
