#include "shell/tasks/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace kestrova {
namespace {

using namespace std::chrono_literals;

// Each kind of pool, with `threads` threads at most, started through `start`.
struct PoolCase {
  const char* name;
  std::unique_ptr<WorkerPool> (*make)(std::size_t threads, ThreadStarter start);
};

const PoolCase kPools[] = {
    {"fixed",
     [](std::size_t threads, ThreadStarter start) {
       return std::unique_ptr<WorkerPool>(new WorkerPool(WorkerPool::fixed(threads, start)));
     }},
    {"on demand",
     [](std::size_t threads, ThreadStarter start) {
       return std::unique_ptr<WorkerPool>(
           new WorkerPool(WorkerPool::on_demand(threads, 10s, start)));
     }},
};

// One thread, busy with `held` until the test releases it; two more pieces of work queued behind.
struct BusyPool {
  explicit BusyPool(std::unique_ptr<WorkerPool> made) : pool(std::move(made)) {
    if (pool->submit([this, release = release.get_future().share()] {
          started.set_value();
          release.wait();
          ran.push_back("held");
        })) {
      ADD_FAILURE() << "the pool has no thread to run the work";
      return;
    }
    started.get_future().wait();
    for (const char* name : {"queued 1", "queued 2"}) {
      EXPECT_FALSE(pool->submit([this, name] { ran.push_back(name); }));
    }
  }
  std::promise<void> release;
  std::promise<void> started;
  std::vector<std::string> ran;  // written by the pool's one thread only
  std::unique_ptr<WorkerPool> pool;
};

TEST(WorkerPool, TheEndRunsWhatIsQueued) {
  for (const PoolCase& c : kPools) {
    BusyPool busy(c.make(1, {}));
    busy.release.set_value();
    busy.pool.reset();
    EXPECT_EQ(busy.ran, (std::vector<std::string>{"held", "queued 1", "queued 2"})) << c.name;
  }
}

// Quitting: what waits in the queue is dropped (and its captures released at once), later work
// is refused, and what runs already finishes.
TEST(WorkerPool, StopDropsQueuedWorkAndRefusesMore) {
  for (const PoolCase& c : kPools) {
    BusyPool busy(c.make(1, {}));
    auto captured = std::make_shared<int>(0);
    EXPECT_FALSE(busy.pool->submit([captured] {}));
    busy.pool->stop();
    EXPECT_EQ(captured.use_count(), 1) << c.name << ": dropped work keeps what it captured";
    EXPECT_FALSE(busy.pool->submit([&busy] { busy.ran.push_back("after stop"); }));
    busy.release.set_value();
    busy.pool.reset();
    EXPECT_EQ(busy.ran, std::vector<std::string>{"held"}) << c.name;
  }
}

// Starts threads while `allowed` lasts, then fails as the system does when it has no thread left
// (a limit on threads, no address space for a stack).
ThreadStarter starter_allowing(std::shared_ptr<std::atomic<int>> allowed) {
  return [allowed](std::function<void()> body) {
    if (allowed->fetch_sub(1) <= 0) {
      allowed->fetch_add(1);
      throw std::system_error(EAGAIN, std::generic_category());
    }
    return std::jthread(std::move(body));
  };
}

// A pool that can start no thread gives every piece of work back to its caller, which runs it:
// nothing is left queued where no thread will take it.
TEST(WorkerPoolShortOfThreads, WithoutAnyThreadTheCallerGetsTheWorkBack) {
  for (const PoolCase& c : kPools) {
    auto pool = c.make(4, starter_allowing(std::make_shared<std::atomic<int>>(0)));
    int ran = 0;
    for (int i = 0; i < 3; ++i) {
      auto unrun = pool->submit([&ran] { ++ran; });
      ASSERT_TRUE(unrun) << c.name << ": work queued with no thread to run it";
      unrun();
    }
    EXPECT_EQ(ran, 3) << c.name;
    EXPECT_EQ(pool->thread_count(), 0u) << c.name;
  }
}

// One thread of four, whether the system gives it at once or only when work comes: the pool counts
// the one it has, and the work queued behind it while it is busy runs on it.
TEST(WorkerPoolShortOfThreads, TheThreadItHasRunsEverything) {
  struct Allowance {
    int at_start;
    int later;
  };
  for (const PoolCase& c : kPools) {
    for (const Allowance a : {Allowance{1, 0}, Allowance{0, 1}}) {
      SCOPED_TRACE(std::string(c.name) + ", threads at start " + std::to_string(a.at_start));
      auto allowed = std::make_shared<std::atomic<int>>(a.at_start);
      auto pool = c.make(4, starter_allowing(allowed));
      allowed->fetch_add(a.later);
      BusyPool busy(std::move(pool));
      EXPECT_EQ(busy.pool->thread_count(), 1u);
      busy.release.set_value();
      busy.pool.reset();
      EXPECT_EQ(busy.ran, (std::vector<std::string>{"held", "queued 1", "queued 2"}));
    }
  }
}

}  // namespace
}  // namespace kestrova
