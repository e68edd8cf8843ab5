// The one record of shared state of the shell: created once at start-up by load_app_state and
// shared by every command and handler for the life of the process.
//
// Each field that changes has a named lock of its own (the job counter is atomic; the settings
// path never changes). No lock is taken while another is held, except "pending paths" followed by
// "frontend ready", which the hand-over of outside paths needs as one step.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/sync/named_mutex.h"

namespace kestrova {

// The one registered job: its id and the cancel flag shared with the job thread and its workers.
// Once set, the flag is never cleared.
struct ActiveJob {
  std::string id;
  std::shared_ptr<std::atomic<bool>> cancel;
};

struct AppState {
  AppState(std::filesystem::path settings_file, nlohmann::json document)
      : settings_path(std::move(settings_file)), settings("settings lock", std::move(document)) {}

  const std::filesystem::path settings_path;
  // The settings document, always a JSON object. The lock is held from a change through the end
  // of the file write.
  NamedLocked<nlohmann::json> settings;
  NamedLocked<std::optional<ActiveJob>> job{"job"};
  std::atomic<std::uint64_t> job_counter{0};
  NamedLocked<std::vector<std::string>> pending_paths{"pending paths"};
  NamedLocked<bool> frontend_ready{"frontend ready", false};
  NamedLocked<double> zoom{"zoom", 1.0};
  // When the window geometry was last saved because the window moved or changed size.
  NamedLocked<std::optional<std::chrono::steady_clock::time_point>> bounds{"bounds"};
};

}  // namespace kestrova
