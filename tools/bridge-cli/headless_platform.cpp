/*
 * Holds main-thread tasks in a mutex-guarded queue until drain_main_thread runs them on whichever
 * thread calls it. run calls on_ready once and then drains what it queued. Events go straight to
 * the sink, which may be empty.
 */
#include "headless_platform.h"

#include <cstdlib>

#include "core/text.h"
#include "shell/service/finder_service.h"

namespace kestrova {

HeadlessPlatform::HeadlessPlatform(std::filesystem::path data_dir, std::vector<std::string> args,
                                   EventSink sink)
    : data_dir_(std::move(data_dir)), args_(std::move(args)), sink_(std::move(sink)) {}

// A false on_ready ends with status 1 and leaves the queue undrained.
int HeadlessPlatform::run(const PlatformHooks& hooks) {
  if (hooks.on_ready && !hooks.on_ready()) return 1;
  drain_main_thread();
  return 0;
}

void HeadlessPlatform::run_on_main_thread(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  main_queue_.push_back(std::move(task));
}

// The lock is released before each task runs, so a task may queue more work, which this loop also
// runs; it returns only when it finds the queue empty.
void HeadlessPlatform::drain_main_thread() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (main_queue_.empty()) return;
      task = std::move(main_queue_.front());
      main_queue_.pop_front();
    }
    task();
  }
}

std::string HeadlessPlatform::app_version() {
  return KESTROVA_VERSION;
}

ServiceForm HeadlessPlatform::service_form(const std::filesystem::path& executable) {
  return native_service_form([](const char* name) { return std::getenv(name); },
                             {path_to_utf8(executable)});
}

void HeadlessPlatform::emit_event(std::string_view name, std::string payload_json) {
  if (sink_) sink_(name, payload_json);
}

}  // namespace kestrova
