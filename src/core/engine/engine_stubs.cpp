// TEMPORARY stand-ins for the engine entry points, so that the shell links and its tests run
// before the engine lands. Delete this file when batch.cpp, inspect.cpp and preview.cpp exist.
#include "core/engine/batch.h"
#include "core/engine/inspect.h"
#include "core/engine/preview.h"

namespace kestrova {

Result<std::vector<ProcessResult>> run_batch(const std::vector<JobFile>& files,
                                             const nlohmann::json& /*options*/,
                                             const std::atomic<bool>& cancel,
                                             const BatchCallbacks& callbacks) {
  std::vector<ProcessResult> results;
  for (const auto& file : files) {
    ProcessResult result = ProcessResult::make_new(file);
    if (cancel.load()) {
      result.set_status(ProcessStatus::Cancelled);
      results.push_back(std::move(result));
      continue;
    }
    if (callbacks.on_file_start) callbacks.on_file_start(file);
    result.message = "处理失败：not implemented";
    if (callbacks.on_file_done) callbacks.on_file_done(result);
    results.push_back(std::move(result));
  }
  return results;
}

std::vector<InspectedFile> inspect_paths(const std::vector<std::string>& paths, bool) {
  std::vector<InspectedFile> files;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    auto file = InspectedFile::empty(paths[i], std::filesystem::path(paths[i]).parent_path());
    file.id = "0-" + std::to_string(i);
    files.push_back(std::move(file));
  }
  return files;
}

Result<std::string> build_preview(const std::string&, std::uint32_t) {
  return fail("预览失败");
}

}  // namespace kestrova
