// The memory budget's accounting, with made-up sizes: who waits, who runs alone, what is given
// back, and that a cancelled job never stays waiting.
#include "core/engine/memory_budget.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

// Spins (without any timing) until the condition holds.
template <class Condition>
void spin_until(Condition done) {
  while (!done()) std::this_thread::yield();
}

// Sets the flag when the test's scope ends, before the threads declared earlier are joined: a
// thread still waiting in the budget (because the test found a fault) then stops waiting, and the
// test fails instead of hanging.
struct StopOnExit {
  std::atomic<bool>& stop;
  ~StopOnExit() { stop = true; }
};

// Gives a share back when the test's scope ends, before the threads declared earlier are joined.
struct ReleaseOnExit {
  std::optional<MemoryReservation>& share;
  ~ReleaseOnExit() { share.reset(); }
};

TEST(MemoryBudget, GrantsWhatFitsAndMakesTheRestWaitForARelease) {
  MemoryBudget budget(100);
  auto first = budget.reserve(60);
  auto second = budget.reserve(40);  // exactly full
  ASSERT_TRUE(first && second);
  EXPECT_EQ(budget.held(), 100u);

  std::atomic<bool> stop{false}, granted{false};
  std::jthread third([&] {
    auto share = budget.reserve(30, &stop);
    granted = share.has_value();
  });
  StopOnExit guard{stop};
  spin_until([&] { return budget.waiting() == 1 || granted; });
  ASSERT_FALSE(granted);
  second.reset();  // 60 held: 30 fits now
  ASSERT_LT(budget.held(), 100u);
  third.join();
  EXPECT_TRUE(granted);
  EXPECT_EQ(budget.held(), 60u);  // the third gave its share back when it ended
  first.reset();
  EXPECT_EQ(budget.held(), 0u);
}

// A request larger than the whole budget, and one asked alone however small, wait while anything
// at all is held, are never refused, and then run with nothing else granted beside them.
TEST(MemoryBudget, ALargeOrLoneRequestRunsWithNothingElseHeld) {
  using Ask = std::function<std::optional<MemoryReservation>(MemoryBudget&, std::atomic<bool>*)>;
  struct Case {
    const char* name;
    Ask ask;
    std::uint64_t holds;
    // An interactive request runs beside it when the room holds it: the room was read for the
    // large one; the lone one is tried again because memory ran out where the room said it would
    // not, so nothing runs beside it.
    bool interactive_beside;
  };
  const Case cases[] = {
      {"larger than the budget", [](MemoryBudget& b, auto* stop) { return b.reserve(250, stop); },
       250, true},
      {"alone", [](MemoryBudget& b, auto* stop) { return b.reserve_alone(20, stop); }, 100, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryBudget budget(100);
    auto small = budget.reserve(10);
    ASSERT_TRUE(small);

    std::atomic<bool> stop{false};
    std::atomic<int> stage{0};  // 1: the large one holds its share; 2: it may end
    std::jthread large([&] {
      auto share = c.ask(budget, &stop);
      if (!share) return;
      stage = 1;
      spin_until([&] { return stage == 2 || stop; });
    });
    std::atomic<bool> tiny_granted{false}, interactive_granted{false};
    std::jthread tiny, interactive;
    StopOnExit guard{stop};
    spin_until([&] { return budget.waiting() == 1 || stage != 0; });
    ASSERT_EQ(stage, 0);  // waits while anything at all is held (20 would fit beside 10)
    small.reset();
    ASSERT_NE(budget.held(), 10u);
    spin_until([&] { return stage == 1; });
    EXPECT_EQ(budget.held(), c.holds);

    // Nothing else runs beside it, however small.
    tiny = std::jthread([&] { tiny_granted = budget.reserve(1, &stop).has_value(); });
    spin_until([&] { return budget.waiting() == 1 || tiny_granted; });
    ASSERT_FALSE(tiny_granted);
    interactive =
        std::jthread([&] { interactive_granted = budget.reserve_interactive(1).has_value(); });
    spin_until([&] { return budget.waiting() == 2 || interactive_granted; });
    EXPECT_EQ(interactive_granted, c.interactive_beside);
    stage = 2;
    large.join();
    tiny.join();
    interactive.join();
    EXPECT_TRUE(tiny_granted);
    EXPECT_TRUE(interactive_granted);
    EXPECT_EQ(budget.held(), 0u);
  }
}

TEST(MemoryBudget, WaitersAreServedInTurnSoALargeOneIsNotPassedOver) {
  MemoryBudget budget(100);
  auto running = budget.reserve(50);
  std::atomic<bool> stop{false};
  std::vector<int> order;
  std::mutex order_lock;
  const auto served = [&](int bytes) {
    return [&, bytes] {
      // Held until served is recorded: the next waiter cannot be served before that.
      const auto held = budget.reserve(static_cast<std::uint64_t>(bytes), &stop);
      if (!held) return;
      std::lock_guard lock(order_lock);
      order.push_back(bytes);
    };
  };
  const auto served_count = [&] {
    std::lock_guard lock(order_lock);
    return order.size();
  };
  std::jthread large(served(80));  // needs the running one gone
  std::jthread small;
  StopOnExit guard{stop};
  spin_until([&] { return budget.waiting() == 1; });
  small = std::jthread(served(30));  // would fit now, but the large one came first
  spin_until([&] { return budget.waiting() == 2 || served_count() > 0; });
  ASSERT_EQ(served_count(), 0u);
  running.reset();
  large.join();
  small.join();
  EXPECT_EQ(order, (std::vector<int>{80, 30}));
}

// A preview does not queue behind the batch: it is granted at once beside a spent budget, ahead
// of the batch file waiting there, and counts while held; the batch file is granted once there is
// budget for it again.
TEST(MemoryBudget, AnInteractiveRequestGoesAheadOfWaitingBatchFilesAndTheyFollow) {
  MemoryBudget budget(100);
  auto running = budget.reserve(100);
  std::atomic<bool> stop{false}, batch_granted{false};
  std::jthread batch([&] { batch_granted = budget.reserve(80, &stop).has_value(); });
  std::optional<MemoryReservation> preview;
  std::atomic<bool> preview_done{false};
  std::jthread interactive;
  StopOnExit guard{stop};
  ReleaseOnExit release{running};  // a preview found waiting then ends too
  spin_until([&] { return budget.waiting() == 1; });
  interactive = std::jthread([&] {
    preview = budget.reserve_interactive(30);
    preview_done = true;
  });
  spin_until([&] { return budget.waiting() == 2 || preview_done; });
  ASSERT_TRUE(preview_done);  // not queued behind the batch file
  interactive.join();
  ASSERT_TRUE(preview);
  EXPECT_EQ(budget.held(), 130u);

  running.reset();  // 80 fits the budget, but not beside the preview
  EXPECT_EQ(budget.waiting(), 1u);
  preview.reset();
  batch.join();
  EXPECT_TRUE(batch_granted);
  EXPECT_EQ(budget.held(), 0u);
}

// An interactive request short of room waits for it ahead of the batch files that waited before
// it came, and they are served in turn afterwards. Sizes are of a made-up machine of 100 bytes.
TEST(MemoryBudget, AnInteractiveRequestShortOfRoomWaitsAheadOfTheBatch) {
  MemoryBudget budget(
      100, [] { return std::optional<std::uint64_t>(100); },
      [] { return std::optional<std::uint64_t>(0); });  // nothing taken yet: all held is pending
  auto running = budget.reserve(50);
  std::atomic<bool> stop{false};
  std::vector<std::string> order;
  std::mutex order_lock;
  const auto served = [&](const char* name, auto ask) {
    return [&, name, ask] {
      // Held until served is recorded: the next one cannot be served before that.
      const auto held = ask();
      if (!held) return;
      std::lock_guard lock(order_lock);
      order.push_back(name);
    };
  };
  std::jthread batch(served("batch", [&] { return budget.reserve(60, &stop); }));
  std::jthread interactive;
  StopOnExit guard{stop};
  spin_until([&] { return budget.waiting() == 1; });
  // 50 of the room is promised to the running share: 60 waits.
  interactive = std::jthread(served("preview", [&] { return budget.reserve_interactive(60); }));
  const auto served_count = [&] {
    std::lock_guard lock(order_lock);
    return order.size();
  };
  spin_until([&] { return budget.waiting() == 2 || served_count() > 0; });
  ASSERT_EQ(served_count(), 0u);
  running.reset();
  interactive.join();
  batch.join();
  EXPECT_EQ(order, (std::vector<std::string>{"preview", "batch"}));
  EXPECT_EQ(budget.held(), 0u);
}

TEST(MemoryBudget, AShareIsGivenBackWhenItsHolderFailsOrMovesIt) {
  MemoryBudget budget(100);
  try {
    auto share = budget.reserve(70);
    ASSERT_EQ(budget.held(), 70u);
    throw std::runtime_error("decoding failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(budget.held(), 0u);

  auto share = budget.reserve(30);
  MemoryReservation moved = std::move(*share);
  share.reset();  // the moved-from one gives nothing back twice
  EXPECT_EQ(budget.held(), 30u);
  moved.release();
  moved.release();
  EXPECT_EQ(budget.held(), 0u);
}

// Reading the room or the resident memory allocates, and may fail where memory is short: the
// request that read it fails with it and leaves the line, so the requests after it are served.
TEST(MemoryBudget, AReadingThatFailsLeavesNoRequestWaitingBehindIt) {
  enum class Reader { kRoom, kResident };
  struct Case {
    const char* name;
    Reader failing;
    std::function<std::optional<MemoryReservation>(MemoryBudget&)> request;
  };
  const std::atomic<bool> never{false};
  const Case cases[] = {
      {"batch, room", Reader::kRoom, [&](MemoryBudget& b) { return b.reserve(10, &never); }},
      {"batch, resident", Reader::kResident,
       [&](MemoryBudget& b) { return b.reserve(10, &never); }},
      {"alone, room", Reader::kRoom, [&](MemoryBudget& b) { return b.reserve_alone(10, &never); }},
      {"interactive, room", Reader::kRoom,
       [](MemoryBudget& b) { return b.reserve_interactive(10); }},
      {"interactive, resident", Reader::kResident,
       [](MemoryBudget& b) { return b.reserve_interactive(10); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool failing = false;
    const auto reader = [&](Reader which, std::uint64_t value) {
      return [&failing, &c, which, value]() -> std::optional<std::uint64_t> {
        if (failing && c.failing == which) throw std::bad_alloc();
        return value;
      };
    };
    MemoryBudget budget(100, reader(Reader::kRoom, 1000), reader(Reader::kResident, 0));
    // The resident memory is read once a share is held, to tell what it has yet to take.
    std::optional<MemoryReservation> held;
    if (c.failing == Reader::kResident) held = budget.take_now(5);
    failing = true;
    EXPECT_THROW((void)c.request(budget), std::bad_alloc);
    failing = false;
    ASSERT_EQ(budget.waiting(), 0u) << "the failed request is still in the line";
    held.reset();
    EXPECT_TRUE(budget.reserve(10, &never).has_value());
    EXPECT_TRUE(budget.reserve_interactive(10).has_value());
  }
}

// The main thread's share is granted beside a full budget without waiting, and it counts: a
// worker's request that would fit without it waits until it is given back.
TEST(MemoryBudget, AShareTakenAtOnceNeverWaitsButKeepsOthersWaiting) {
  MemoryBudget budget(100);
  auto batch = budget.reserve(100);
  ASSERT_TRUE(batch);
  MemoryReservation now = *budget.take_now(50);  // returns although the budget is spent
  EXPECT_EQ(budget.held(), 150u);
  batch.reset();

  std::atomic<bool> stop{false}, granted{false};
  std::jthread worker([&] { granted = budget.reserve(60, &stop).has_value(); });
  StopOnExit guard{stop};
  spin_until([&] { return budget.waiting() == 1 || granted; });
  ASSERT_FALSE(granted);  // 60 fits an empty budget, not one beside the main thread's 50
  now.release();
  worker.join();
  EXPECT_TRUE(granted);
  EXPECT_EQ(budget.held(), 0u);
}

// The room is read for each request, and what the shares held have reserved but not yet taken
// counts as used: two requests reading the same room do not both start on it. A request that
// does not fit waits while other shares are held, and is refused only when nothing else is held.
// Sizes are of a made-up machine of 100 bytes where the process holds `resident` and another
// process `neighbour`.
TEST(MemoryBudget, ARequestStartsOnlyWithinTheRoomLeftLessWhatSharesHaveYetToTake) {
  std::atomic<std::uint64_t> resident{0}, neighbour{0};
  MemoryBudget budget(
      1000, [&]() -> std::optional<std::uint64_t> { return 100 - resident - neighbour; },
      [&]() -> std::optional<std::uint64_t> { return resident.load(); });

  neighbour = 20;
  auto first = budget.reserve(60);
  ASSERT_TRUE(first);
  std::atomic<bool> stop{false};
  std::atomic<int> second{0};  // 1 granted, 2 refused
  std::jthread waiting([&] { second = budget.reserve(30, &stop) ? 1 : 2; });
  StopOnExit guard{stop};
  spin_until([&] { return budget.waiting() == 1 || second != 0; });
  ASSERT_EQ(second, 0);  // 80 free, but 60 of it promised to the first
  resident = 40;         // the first has taken 40 of its 60: 40 free, 20 of it promised
  neighbour = 0;         // the other process gives 20 back: 60 free, 20 promised
  spin_until([&] { return second != 0; });
  EXPECT_EQ(second, 1);
  waiting.join();
}

TEST(MemoryBudget, ARequestTooLargeForTheRoomWaitsForTheOthersThenIsRefused) {
  std::atomic<std::uint64_t> resident{0}, neighbour{0};
  MemoryBudget budget(
      1000, [&]() -> std::optional<std::uint64_t> { return 100 - resident - neighbour; },
      [&]() -> std::optional<std::uint64_t> { return resident.load(); });
  EXPECT_FALSE(budget.reserve(101));  // nothing else held: refused at once
  EXPECT_FALSE(budget.reserve_alone(101));
  EXPECT_FALSE(budget.take_now(101));

  auto first = budget.reserve(30);
  ASSERT_TRUE(first);
  resident = 30;
  neighbour = 10;  // 60 free
  std::atomic<bool> stop{false};
  std::atomic<int> outcome{0};  // 1 granted, 2 refused
  std::jthread waiting([&] { outcome = budget.reserve(95, &stop) ? 1 : 2; });
  StopOnExit guard{stop};
  spin_until([&] { return budget.waiting() == 1 || outcome != 0; });
  ASSERT_EQ(outcome, 0);              // may fit once the first gives its memory back
  EXPECT_FALSE(budget.take_now(95));  // the main thread never waits
  resident = 0;
  first.reset();
  waiting.join();
  EXPECT_EQ(outcome, 2);  // 90 free, nothing else held: too large
  neighbour = 0;
  EXPECT_TRUE(budget.reserve(95));
  EXPECT_EQ(budget.held(), 0u);
}

// A share knows whether another was held at any moment beside it: one before it that is given
// back during its time counts, and so does one granted after it; moving it keeps what it knows.
TEST(MemoryBudget, AShareTellsWhetherOthersHeldMemoryBesideIt) {
  MemoryBudget budget(100);
  {
    std::optional<MemoryReservation> only = budget.reserve(10);
    MemoryReservation moved = std::move(*only);
    EXPECT_FALSE(moved.shared());
  }
  {
    auto earlier = budget.reserve(10);
    auto mine = budget.reserve(10);
    earlier.reset();
    EXPECT_TRUE(mine->shared());
  }
  {
    auto mine = budget.reserve(10);
    EXPECT_FALSE(mine->shared());
    budget.take_now(5)->release();  // a share of the main thread, come and gone
    MemoryReservation moved = std::move(*mine);
    EXPECT_TRUE(moved.shared());
  }
  EXPECT_EQ(budget.held(), 0u);
}

// A fault here (the flag not looked at) shows as a test that never ends; ctest's time limit then
// fails it, as nothing but time tells "not yet" from "never".
TEST(MemoryBudget, CancellingAWaitingRequestEndsTheWaitAndLetsTheNextOneIn) {
  MemoryBudget budget(100);
  auto running = budget.reserve(90);
  std::atomic<bool> cancel{false}, stop{false};
  std::atomic<int> outcome{0};  // 1 granted, 2 cancelled
  std::jthread waiting([&] { outcome = budget.reserve(50, &cancel) ? 1 : 2; });
  spin_until([&] { return budget.waiting() == 1; });
  std::atomic<bool> behind_granted{false};
  std::jthread behind([&] { behind_granted = budget.reserve(5, &stop).has_value(); });
  StopOnExit guard{stop};
  spin_until([&] { return budget.waiting() == 2 || behind_granted; });
  ASSERT_FALSE(behind_granted);  // 5 would fit, but waits behind the first in line

  cancel = true;
  waiting.join();
  behind.join();
  EXPECT_EQ(outcome, 2);
  EXPECT_TRUE(behind_granted);
  EXPECT_EQ(budget.held(), 90u);
  EXPECT_EQ(budget.waiting(), 0u);
}

TEST(MemoryBudget, SizeFromTheEnvironmentVariable) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> bytes;
  };
  const Case cases[] = {
      {"1048576", 1048576},
      {"512M", 512ull << 20},
      {"512m", 512ull << 20},
      {"3G", 3ull << 30},
      {"64k", 64ull << 10},
      {"0", std::nullopt},
      {"", std::nullopt},
      {"G", std::nullopt},
      {"-5M", std::nullopt},
      {"1.5G", std::nullopt},
      {"2GB", std::nullopt},
      {" 2G", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"17179869184G", std::nullopt},  // past 64 bits
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_memory_budget(c.text), c.bytes) << '"' << c.text << '"';
  }
}

// Half of the least room left: MemAvailable as it stands, the cgroup's limit less what the
// process holds, the address-space limit less what it maps and what its workers will map.
TEST(MemoryBudget, DefaultIsHalfTheLeastRoomLeft) {
  constexpr std::uint64_t M = 1ull << 20, G = 1ull << 30;
  const std::uint64_t threads = address_space_for_threads(8 * M);
  EXPECT_EQ(threads, 2 * 64 * M + 16 * 8 * M);  // two arenas, the stacks of sixteen workers
  struct Case {
    MemoryLimits limits;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {{8 * G, std::nullopt, std::nullopt, G, 2 * G, 8 * M}, 4 * G},
      {{8 * G, 2 * G, std::nullopt, 512 * M, 2 * G, 8 * M}, 768 * M},
      {{8 * G, 16 * G, 6 * G, 512 * M, G, 8 * M}, (5 * G - threads) / 2},
      // `ulimit -v 1000000` with 175 MB mapped at the first job.
      {{8 * G, std::nullopt, 1024000000, 60 * M, 175 * M, 8 * M},
       (1024000000 - 175 * M - threads) / 2},
      {{8 * G, std::nullopt, G, 60 * M, 2 * G, 8 * M}, 1},  // no room left: one file at a time
      {{std::nullopt, std::nullopt, std::nullopt, G, G, 8 * M}, 2 * G},  // nothing known
  };
  for (const Case& c : cases) EXPECT_EQ(default_memory_budget(c.limits), c.expected);
  // On this machine at least MemAvailable and the process's own sizes can be read.
  const MemoryLimits here = read_memory_limits();
  EXPECT_TRUE(here.available.has_value());
  EXPECT_GT(here.resident, 0u);
  EXPECT_GT(here.mapped, here.resident);
  EXPECT_GT(here.thread_stack, 0u);
}

}  // namespace
}  // namespace kestrova
