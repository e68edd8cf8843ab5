// Helpers for the tests of what lands on disk: a file's bytes, a folder's names, a process that no
// longer runs, and the write hooks installed for one test only.
#pragma once

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>

#include "core/engine/atomic_write.h"

namespace kestrova::testing {

inline std::string contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Creates the file (and its folders) holding `text`.
inline void put(const std::filesystem::path& path, const std::string& text) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The names in a folder, links and hidden names included.
inline std::set<std::string> entries(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// The pid of a process that has ended and been reaped.
inline std::uint32_t dead_pid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return static_cast<std::uint32_t>(child);
}

// Installs write hooks for one test and removes them again, also when the test fails.
struct ScopedWriteHooks {
  explicit ScopedWriteHooks(AtomicWriteHooks hooks) { set_atomic_write_hooks(std::move(hooks)); }
  ~ScopedWriteHooks() { set_atomic_write_hooks({}); }
  ScopedWriteHooks(const ScopedWriteHooks&) = delete;
  ScopedWriteHooks& operator=(const ScopedWriteHooks&) = delete;
};

}  // namespace kestrova::testing
