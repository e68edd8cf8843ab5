// Thread pools for the shell's asynchronous work.
//
// The task pool is a small fixed set of threads shared by the "task" commands. The blocking pool
// creates threads on demand for long blocking work (inspection, previews) and lets them go after
// a while of idleness, so a burst of thumbnails never waits behind a dialog or an update check.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrova {

class WorkerPool {
 public:
  // `threads` threads started at once that live as long as the pool.
  static WorkerPool fixed(std::size_t threads);
  // Up to `max_threads` threads, each started when work arrives and no thread is idle, and ended
  // after `idle_timeout` without work.
  static WorkerPool on_demand(std::size_t max_threads, std::chrono::milliseconds idle_timeout);

  WorkerPool(WorkerPool&&) = delete;
  WorkerPool& operator=(WorkerPool&&) = delete;
  // Runs the work still queued (none after stop), then joins every thread.
  ~WorkerPool();

  // Queues `work`. An exception that escapes it is swallowed at the thread's border; work that
  // must answer somebody catches its own failures. After stop the work is dropped unrun.
  void submit(std::function<void()> work);

  // Drops the queued work unrun and refuses later work; what runs already is not interrupted
  // (the caller tells it to stop by its own means). For quitting: nothing queued then is awaited.
  void stop();

 private:
  WorkerPool(std::size_t max_threads, bool keep_threads, std::chrono::milliseconds idle_timeout);
  void start_thread();  // with mutex_ held
  void worker();
  void reap_finished();  // with mutex_ held

  const std::size_t max_threads_;
  const bool keep_threads_;
  const std::chrono::milliseconds idle_timeout_;

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::vector<std::thread::id> finished_;
  std::size_t live_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  bool refusing_ = false;  // set by stop(): the queue stays empty from then on
};

}  // namespace kestrova
