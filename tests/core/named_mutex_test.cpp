// Named locks: abandonment by a holder that leaves by an exception, reported with the lock's name.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/sync/named_mutex.h"

namespace kestrova {
namespace {

// The message that taking the lock stops with, or "" when it was taken.
std::string take(NamedLocked<int>& locked) {
  try {
    auto guard = locked.lock();
    return {};
  } catch (const std::runtime_error& stop) {
    return stop.what();
  }
}

TEST(NamedMutex, GuardsItsValueAcrossThreads) {
  NamedLocked<long> counter{"batch results", 0};
  EXPECT_EQ(counter.name(), "batch results");
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 2000; ++i) ++*counter.lock();
      });
    }
  }
  EXPECT_EQ(*counter.lock(), 16000);
  EXPECT_FALSE(counter.abandoned());
}

TEST(NamedMutex, HolderLeavingByExceptionAbandonsItForGood) {
  NamedLocked<int> locked{"reserved paths", 0};
  try {
    auto guard = locked.lock();
    *guard = 1;
    throw std::logic_error("worker failed mid-update");
  } catch (const std::logic_error&) {
  }
  EXPECT_TRUE(locked.abandoned());
  EXPECT_EQ(take(locked), "reserved paths");
  EXPECT_EQ(take(locked), "reserved paths");  // the mark stays

  std::string other_thread;
  std::jthread([&] { other_thread = take(locked); }).join();
  EXPECT_EQ(other_thread, "reserved paths");
}

TEST(NamedMutex, WaiterOfAnAbandonedLockStopsWithItsName) {
  NamedMutex mutex{"settings lock"};
  std::string waiter_message = "not run";
  std::jthread waiter;
  try {
    NamedLock hold(mutex);
    waiter = std::jthread([&] {
      try {
        NamedLock late(mutex);
        waiter_message.clear();
      } catch (const std::runtime_error& stop) {
        waiter_message = stop.what();
      }
    });
    throw std::runtime_error("disk full");
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "disk full");
  }
  waiter.join();
  EXPECT_EQ(waiter_message, "settings lock");
}

// A lock taken and released normally inside a destructor that runs during unwinding is not
// abandoned: its own scope was left normally.
struct TakesLockOnDestruction {
  NamedLocked<int>* locked;
  ~TakesLockOnDestruction() { ++*locked->lock(); }
};

TEST(NamedMutex, NormalUseDuringAnotherUnwindDoesNotAbandon) {
  NamedLocked<int> locked{"job", 0};
  try {
    TakesLockOnDestruction user{&locked};
    throw std::runtime_error("unrelated");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(locked.abandoned());
  EXPECT_EQ(take(locked), "");
  EXPECT_EQ(*locked.lock(), 1);
}

TEST(NamedMutex, MovedGuardReleasesOnce) {
  NamedMutex mutex{"zoom"};
  {
    NamedLock first(mutex);
    NamedLock second(std::move(first));
    EXPECT_EQ(second.name(), "zoom");
  }
  NamedLock again(mutex);  // would deadlock if the lock were still held
  EXPECT_FALSE(mutex.abandoned());
}

}  // namespace
}  // namespace kestrova
