#include "shell/shell_app.h"

#include <chrono>

namespace kestrova {
namespace {

// Dialog commands hold a task thread while the user answers; room for several at once beside an
// update check.
constexpr std::size_t kTaskThreads = 8;
constexpr std::size_t kBlockingThreadsMax = 64;
constexpr std::chrono::seconds kBlockingIdle{10};

}  // namespace

ShellApp::ShellApp(std::shared_ptr<Platform> platform, ThreadStarter start_thread)
    : platform_(std::move(platform)),
      batch_runner_(run_batch),
      update_endpoint_(default_update_endpoint()),
      clock_(std::chrono::steady_clock::now),
      blocking_pool_(WorkerPool::on_demand(kBlockingThreadsMax, kBlockingIdle, start_thread)),
      task_pool_(WorkerPool::fixed(kTaskThreads, start_thread)) {}

void ShellApp::register_state(std::shared_ptr<AppState> state) {
  std::lock_guard lock(state_mutex_);
  if (!state_) state_ = std::move(state);
}

void ShellApp::stop_background_work() {
  quit_.request_stop();
  task_pool_.stop();
  blocking_pool_.stop();
}

std::shared_ptr<AppState> ShellApp::state() const {
  std::lock_guard lock(state_mutex_);
  return state_;
}

}  // namespace kestrova
