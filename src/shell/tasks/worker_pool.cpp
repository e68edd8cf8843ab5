#include "shell/tasks/worker_pool.h"

#include <algorithm>

namespace kestrova {

WorkerPool WorkerPool::fixed(std::size_t threads, ThreadStarter start) {
  return WorkerPool(std::max<std::size_t>(threads, 1), true, std::chrono::milliseconds(0),
                    std::move(start));
}

WorkerPool WorkerPool::on_demand(std::size_t max_threads, std::chrono::milliseconds idle_timeout,
                                 ThreadStarter start) {
  return WorkerPool(std::max<std::size_t>(max_threads, 1), false, idle_timeout, std::move(start));
}

WorkerPool::WorkerPool(std::size_t max_threads, bool keep_threads,
                       std::chrono::milliseconds idle_timeout, ThreadStarter start)
    : max_threads_(max_threads),
      keep_threads_(keep_threads),
      idle_timeout_(idle_timeout),
      start_(std::move(start)) {
  if (keep_threads_) {
    std::lock_guard lock(mutex_);
    // The first refusal ends the starting: a second try at once would fail alike.
    for (std::size_t i = 0; i < max_threads_ && start_thread(); ++i) {
    }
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

std::function<void()> WorkerPool::submit(std::function<void()> work) {
  std::unique_lock lock(mutex_);
  if (refusing_) {
    lock.unlock();
    work = nullptr;  // its captured state is released outside the lock
    return {};
  }
  reap_finished();
  try {
    queue_.push_back(std::move(work));
  } catch (...) {
    return work;  // a failed push_back leaves it as it was
  }
  if (idle_ > 0) {
    lock.unlock();
    work_ready_.notify_one();
    return {};
  }
  if (live_ < max_threads_ && start_thread()) return {};
  // A running thread takes it once it is free.
  if (live_ > 0) return {};
  std::function<void()> unrun = std::move(queue_.back());
  queue_.pop_back();
  return unrun;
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

std::size_t WorkerPool::thread_count() {
  std::lock_guard lock(mutex_);
  return live_;
}

bool WorkerPool::start_thread() {
  try {
    // Room first: once the thread runs, keeping its handle must not fail.
    threads_.reserve(threads_.size() + 1);
    finished_.reserve(threads_.size() + 1);
    std::function<void()> body = [this] { worker(); };
    threads_.push_back(start_ ? start_(std::move(body)) : std::jthread(std::move(body)));
  } catch (...) {
    // Short of threads or of address space for a stack.
    return false;
  }
  ++live_;
  return true;
}

void WorkerPool::reap_finished() {
  for (auto id : finished_) {
    auto it = std::find_if(threads_.begin(), threads_.end(),
                           [&](const std::jthread& t) { return t.get_id() == id; });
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
  // The room was reserved when this thread started.
  if (!stopping_) finished_.push_back(std::this_thread::get_id());
}

}  // namespace kestrova
