// The application handle of the shell: the platform, the registry of the shared state, the thread
// pools and the list of outside paths that arrive before the state exists. One per process; every
// command and handler reaches the rest of the shell through it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "core/sync/named_mutex.h"
#include "core/sync/scoped_threads.h"
#include "shell/jobs/jobs.h"
#include "shell/platform.h"
#include "shell/state/app_state.h"
#include "shell/tasks/worker_pool.h"
#include "shell/update/update.h"

namespace kestrova {

class ShellApp {
 public:
  // The pools start their threads through `start_thread` (std::jthread when empty), with as many
  // as the system gives; none at all is no failure.
  explicit ShellApp(std::shared_ptr<Platform> platform, ThreadStarter start_thread = {});
  ShellApp(const ShellApp&) = delete;
  ShellApp& operator=(const ShellApp&) = delete;

  Platform& platform() { return *platform_; }
  // For work that may outlive a call (job threads hold the platform through this).
  const std::shared_ptr<Platform>& platform_ptr() const { return platform_; }

  // The shared state: nothing before register_state, the registered value afterwards, from any
  // thread. Registering twice keeps the first value.
  void register_state(std::shared_ptr<AppState> state);
  std::shared_ptr<AppState> state() const;

  // Outside paths that arrived before the state was registered ("early paths").
  NamedLocked<std::vector<std::string>>& early_paths() { return early_paths_; }

  // What jobs run: run_batch unless replaced (tests replace it before any job starts).
  const BatchRunner& batch_runner() const { return batch_runner_; }
  void set_batch_runner(BatchRunner runner) { batch_runner_ = std::move(runner); }

  // Where update checks ask: the build's service unless replaced (tests replace it before any
  // check starts).
  const UpdateEndpoint& update_endpoint() const { return update_endpoint_; }
  void set_update_endpoint(UpdateEndpoint endpoint) { update_endpoint_ = std::move(endpoint); }

  // The monotonic clock that spaces the saves of a moving window: the steady clock unless
  // replaced (tests replace it before the first window event, to step it by hand).
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  std::chrono::steady_clock::time_point now() const { return clock_(); }
  void set_clock(Clock clock) { clock_ = std::move(clock); }

  WorkerPool& task_pool() { return task_pool_; }
  WorkerPool& blocking_pool() { return blocking_pool_; }

  // Requested once the user quits: background work that can end early watches it.
  std::stop_token quit_token() const { return quit_.get_token(); }
  // For quitting: drops the pools' queued work, refuses new work and asks the running work to
  // stop (update transfers end at once, inspections between files), so that joining the pools
  // when the application ends waits for nothing long. Any thread; more calls change nothing.
  void stop_background_work();

 private:
  std::shared_ptr<Platform> platform_;
  mutable std::mutex state_mutex_;  // guards only the registration below
  std::shared_ptr<AppState> state_;
  NamedLocked<std::vector<std::string>> early_paths_{"early paths"};
  BatchRunner batch_runner_;
  UpdateEndpoint update_endpoint_;
  Clock clock_;
  std::stop_source quit_;
  // Declared last: their threads are joined first when the application ends, while everything
  // the running tasks use still exists.
  WorkerPool blocking_pool_;
  WorkerPool task_pool_;
};

}  // namespace kestrova
