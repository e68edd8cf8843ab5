#include "shell/tasks/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace kestrova {
namespace {

using namespace std::chrono_literals;

struct PoolCase {
  const char* name;
  std::unique_ptr<WorkerPool> (*make)();
};

const PoolCase kPools[] = {
    {"fixed", [] { return std::unique_ptr<WorkerPool>(new WorkerPool(WorkerPool::fixed(1))); }},
    {"on demand",
     [] { return std::unique_ptr<WorkerPool>(new WorkerPool(WorkerPool::on_demand(1, 10s))); }},
};

// One thread, busy with `held` until the test releases it; two more pieces of work queued behind.
struct BusyPool {
  explicit BusyPool(const PoolCase& c) : pool(c.make()) {
    pool->submit([this, release = release.get_future().share()] {
      started.set_value();
      release.wait();
      ran.push_back("held");
    });
    started.get_future().wait();
    for (const char* name : {"queued 1", "queued 2"}) {
      pool->submit([this, name] { ran.push_back(name); });
    }
  }
  std::promise<void> release;
  std::promise<void> started;
  std::vector<std::string> ran;  // written by the pool's one thread only
  std::unique_ptr<WorkerPool> pool;
};

TEST(WorkerPool, TheEndRunsWhatIsQueued) {
  for (const PoolCase& c : kPools) {
    BusyPool busy(c);
    busy.release.set_value();
    busy.pool.reset();
    EXPECT_EQ(busy.ran, (std::vector<std::string>{"held", "queued 1", "queued 2"})) << c.name;
  }
}

// Quitting: what waits in the queue is dropped (and its captures released at once), later work
// is refused, and what runs already finishes.
TEST(WorkerPool, StopDropsQueuedWorkAndRefusesMore) {
  for (const PoolCase& c : kPools) {
    BusyPool busy(c);
    auto captured = std::make_shared<int>(0);
    busy.pool->submit([captured] {});
    busy.pool->stop();
    EXPECT_EQ(captured.use_count(), 1) << c.name << ": dropped work keeps what it captured";
    busy.pool->submit([&busy] { busy.ran.push_back("after stop"); });
    busy.release.set_value();
    busy.pool.reset();
    EXPECT_EQ(busy.ran, std::vector<std::string>{"held"}) << c.name;
  }
}

}  // namespace
}  // namespace kestrova
