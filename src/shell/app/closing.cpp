#include "shell/app/closing.h"

#include <exception>
#include <memory>

#include "shell/app/window_geometry.h"

namespace kestrova {
namespace {

bool job_registered(AppState& state) {
  try {
    return state.job.lock()->has_value();
  } catch (const std::exception&) {
    // An abandoned "job" lock: whether a job runs is unknown, so nothing is ended on a guess.
    return true;
  }
}

}  // namespace

void close_main_window(ShellApp& app) {
  save_window_geometry(app);
  const auto state = app.state();
  if (kClosingQuitsWhenIdle && state && !job_registered(*state)) {
    app.platform().request_quit();
    return;
  }
  (void)app.platform().hide_window();
}

void quit_if_closed_after_job(const std::shared_ptr<Platform>& platform,
                              const std::shared_ptr<AppState>& state) {
  if (!kClosingQuitsWhenIdle) return;
  // The task holds the platform weakly: a platform keeps its queued tasks, and a task that owned
  // the platform would keep both alive for ever once the loop no longer runs.
  platform->run_on_main_thread([weak = std::weak_ptr<Platform>(platform), state] {
    const std::shared_ptr<Platform> platform = weak.lock();
    if (!platform || job_registered(*state)) return;
    const Result<bool> visible = platform->is_window_visible();
    if (visible.ok() && !visible.value()) platform->request_quit();
  });
}

}  // namespace kestrova
