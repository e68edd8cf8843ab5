#include "core/engine/inspect.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>

#include "core/image/decode/decode.h"
#include "core/messages.h"
#include "core/naming/extension.h"
#include "core/out_of_memory.h"
#include "core/sync/named_mutex.h"
#include "core/sync/scoped_threads.h"
#include "core/text.h"

namespace kestrova {

namespace fs = std::filesystem;

namespace {

inline constexpr std::string_view kInspectResultsLock = "inspect results";

struct Expanded {
  std::string path;
  std::string root;
};

// The parent folder of a file added by itself, as text: "" for a bare name, "." when the path has
// no parent at all.
std::string parent_as_root(const std::string& path) {
  const fs::path p(path);
  if (!p.has_relative_path()) return ".";
  return p.parent_path().native();
}

struct InspectShared {
  const std::vector<Expanded>& items;
  std::atomic<std::size_t> next{0};
  NamedLocked<std::vector<InspectedFile>> slots;
  std::atomic<bool> failed{false};
  const std::stop_token& stop;
};

// Short of memory, the slot keeps the record it was made with and this thread moves on.
void inspect_into_slot(InspectShared& shared, std::size_t index) {
  unless_out_of_memory(
      [&] {
        InspectedFile file = inspect_file(shared.items[index].path, shared.items[index].root);
        auto slots = shared.slots.lock();
        file.id = std::move((*slots)[index].id);
        (*slots)[index] = std::move(file);
      },
      [] {});
}

void inspect_paths_worker(InspectShared& shared) {
  for (;;) {
    if (shared.stop.stop_requested()) return;
    const std::size_t index = shared.next.fetch_add(1);
    if (index >= shared.items.size()) return;
    inspect_into_slot(shared, index);
  }
}

void guarded_inspect_worker(InspectShared& shared) {
  try {
    inspect_paths_worker(shared);
  } catch (...) {
    shared.failed.store(true);
  }
}

// Threads that cannot be started leave the files to those that did, or to the calling thread
// when none did.
void inspect_paths_scope(InspectShared& shared, std::size_t count, const ThreadStarter& start) {
  const auto threads = start_threads(
      count, [&shared] { guarded_inspect_worker(shared); }, start);
  if (threads.empty()) guarded_inspect_worker(shared);
}

std::uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Every file's record as it is listed when its inspection runs out of memory, made before any
// file is inspected, while there is memory for them: no file goes unlisted for want of memory.
std::vector<InspectedFile> make_slots(const std::vector<Expanded>& items) {
  const std::string batch_time = std::to_string(now_ms());
  std::vector<InspectedFile> slots;
  slots.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    InspectedFile file = InspectedFile::empty(items[i].path, items[i].root);
    file.id = batch_time + "-" + std::to_string(i);
    file.error = std::string(msg::kTooLarge);
    slots.push_back(std::move(file));
  }
  return slots;
}

// The result list: every slot, in slot order (each holds its file's record, or the one it was
// made with when the file could not be inspected).
std::vector<InspectedFile> collect_inspect_slots(std::vector<InspectedFile>& slots) {
  return std::move(slots);
}

}  // namespace

void walk_dir(const std::string& folder, bool recursive, const std::string& root,
              std::vector<std::pair<std::string, std::string>>& out, const std::stop_token& stop) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  const std::string prefix = folder.ends_with('/') ? folder : folder + "/";
  while (const dirent* entry = ::readdir(dir)) {
    if (stop.stop_requested()) break;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string joined = prefix + std::string(name);
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::lstat(joined.c_str(), &st) != 0) continue;
      type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_LNK;
    }
    if (type == DT_REG) {
      if (is_supported_image(joined)) out.emplace_back(joined, root);
    } else if (type == DT_DIR && recursive) {
      walk_dir(joined, recursive, root, out, stop);
    }
  }
  ::closedir(dir);
}

InspectedFile inspect_file(const std::string& path, const std::string& root) {
  InspectedFile file = InspectedFile::empty(path, root);
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (!ec) file.size = size;
  if (!is_supported_image(path)) {
    file.error = std::string(msg::kUnsupported);
    return file;
  }
  if (to_utf8_lossy(path) != path) {
    file.error = std::string(msg::kPathNotUtf8);
    return file;
  }
  // A probe that runs out of memory tells of this file only, as the decoders do of a picture
  // larger than they handle.
  auto probe =
      unless_out_of_memory([&] { return probe_image(path); },
                           [] { return Result<ImageProbe>(fail(std::string(msg::kTooLarge))); });
  if (!probe) {
    file.error = probe.error();
    return file;
  }
  file.size = probe->file_len;
  file.width = probe->width;
  file.height = probe->height;
  file.format = probe->format;
  file.pages = probe->pages;
  file.has_alpha = probe->has_alpha;
  file.supported = true;
  return file;
}

std::vector<InspectedFile> inspect_paths(const std::vector<std::string>& paths, bool recursive,
                                         const std::stop_token& stop, const ThreadStarter& start) {
  std::vector<std::pair<std::string, std::string>> found;
  for (const auto& path : paths) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      if (is_supported_image(path)) found.emplace_back(path, parent_as_root(path));
    } else if (S_ISDIR(st.st_mode)) {
      walk_dir(path, recursive, path, found, stop);
    }
  }
  if (found.empty() || stop.stop_requested()) return {};

  std::vector<Expanded> items;
  items.reserve(found.size());
  for (auto& [path, root] : found) items.push_back({std::move(path), std::move(root)});

  InspectShared shared{
      items, {}, NamedLocked(std::string(kInspectResultsLock), make_slots(items)), {}, stop};
  inspect_paths_scope(shared, std::clamp<std::size_t>(items.size(), 1, 8), start);
  if (shared.failed.load() || stop.stop_requested()) return {};
  try {
    return collect_inspect_slots(*shared.slots.lock());
  } catch (...) {
    return {};  // the lock left abandoned
  }
}

}  // namespace kestrova
