// Thread pools for the shell's asynchronous work.
//
// The task pool is a small fixed set of threads shared by the "task" commands. The blocking pool
// creates threads on demand for long blocking work (inspection, previews) and lets them go after
// a while of idleness, so a burst of thumbnails never waits behind a dialog or an update check.
//
// A pool counts only the threads that really started. When the system lets none start (a limit
// on threads or on address space), work waits for a thread the pool has; a pool that has none
// gives the work back to its caller, which runs it itself or answers for it: no work is ever
// queued where no thread will take it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/sync/scoped_threads.h"

namespace kestrova {

class WorkerPool {
 public:
  // `threads` threads started at once that live as long as the pool; those the system refuses
  // then are tried again when work finds no thread idle.
  static WorkerPool fixed(std::size_t threads, ThreadStarter start = {});
  // Up to `max_threads` threads, each started when work arrives and no thread is idle, and ended
  // after `idle_timeout` without work.
  static WorkerPool on_demand(std::size_t max_threads, std::chrono::milliseconds idle_timeout,
                              ThreadStarter start = {});

  WorkerPool(WorkerPool&&) = delete;
  WorkerPool& operator=(WorkerPool&&) = delete;
  // Runs the work still queued (none after stop), then joins every thread.
  ~WorkerPool();

  // Queues `work` for a thread of the pool, starting one (through the pool's starter, std::jthread
  // when empty) when none is idle and the pool has room. Gives the work back unrun when it cannot
  // be queued: the pool has no thread and none can be started, or there is no memory to queue
  // it. Gives nothing back after stop: the work is dropped unrun. Never throws.
  //
  // An exception that escapes the work is swallowed at the thread's border; work that must answer
  // somebody catches its own failures.
  [[nodiscard]] std::function<void()> submit(std::function<void()> work);

  // Drops the queued work unrun and refuses later work; what runs already is not interrupted
  // (the caller tells it to stop by its own means). For quitting: nothing queued then is awaited.
  void stop();

  // The threads running now.
  std::size_t thread_count();

 private:
  WorkerPool(std::size_t max_threads, bool keep_threads, std::chrono::milliseconds idle_timeout,
             ThreadStarter start);
  bool start_thread();  // with mutex_ held; false when the thread could not be started
  void worker();
  void reap_finished();  // with mutex_ held

  const std::size_t max_threads_;
  const bool keep_threads_;
  const std::chrono::milliseconds idle_timeout_;
  const ThreadStarter start_;

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::jthread> threads_;
  // Room for every thread's id is reserved as the thread starts: a thread records its end
  // without allocating.
  std::vector<std::thread::id> finished_;
  std::size_t live_ = 0;  // threads started and not yet ended
  std::size_t idle_ = 0;
  bool stopping_ = false;
  bool refusing_ = false;  // set by stop(): the queue stays empty from then on
};

}  // namespace kestrova
