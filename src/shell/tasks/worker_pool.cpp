#include "shell/tasks/worker_pool.h"

#include <algorithm>

namespace kestrova {

WorkerPool WorkerPool::fixed(std::size_t threads) {
  return WorkerPool(std::max<std::size_t>(threads, 1), true, std::chrono::milliseconds(0));
}

WorkerPool WorkerPool::on_demand(std::size_t max_threads, std::chrono::milliseconds idle_timeout) {
  return WorkerPool(std::max<std::size_t>(max_threads, 1), false, idle_timeout);
}

WorkerPool::WorkerPool(std::size_t max_threads, bool keep_threads,
                       std::chrono::milliseconds idle_timeout)
    : max_threads_(max_threads), keep_threads_(keep_threads), idle_timeout_(idle_timeout) {
  if (keep_threads_) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < max_threads_; ++i) start_thread();
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  // Threads only leave the list under the lock while the pool is not stopping.
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

void WorkerPool::submit(std::function<void()> work) {
  std::unique_lock lock(mutex_);
  if (refusing_) {
    lock.unlock();
    work = nullptr;  // its captured state is released outside the lock
    return;
  }
  reap_finished();
  queue_.push_back(std::move(work));
  if (idle_ > 0) {
    lock.unlock();
    work_ready_.notify_one();
    return;
  }
  if (live_ < max_threads_) start_thread();
}

void WorkerPool::stop() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    refusing_ = true;
    dropped.swap(queue_);
  }
  // Released here, outside the lock: a dropped reply may do work of its own when it goes.
  dropped.clear();
}

void WorkerPool::start_thread() {
  ++live_;
  threads_.emplace_back([this] { worker(); });
}

void WorkerPool::reap_finished() {
  for (auto id : finished_) {
    auto it = std::find_if(threads_.begin(), threads_.end(),
                           [&](const std::thread& t) { return t.get_id() == id; });
    if (it != threads_.end()) {
      it->join();
      threads_.erase(it);
    }
  }
  finished_.clear();
}

void WorkerPool::worker() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) break;
      ++idle_;
      bool woken = true;
      if (keep_threads_) {
        work_ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      } else {
        woken =
            work_ready_.wait_for(lock, idle_timeout_, [&] { return stopping_ || !queue_.empty(); });
      }
      --idle_;
      if (!woken) break;  // idle for too long
      continue;
    }
    auto work = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      work();
    } catch (...) {
    }
    work = nullptr;  // drop captured state outside the lock
    lock.lock();
  }
  --live_;
  if (!stopping_) finished_.push_back(std::this_thread::get_id());
}

}  // namespace kestrova
