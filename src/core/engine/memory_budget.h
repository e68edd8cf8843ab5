// One memory budget for decoded pictures, shared by everything in the process that decodes a
// whole picture (batch workers, previews, the clipboard command). Pictures run to hundreds of
// megabytes each; without a bound, eight workers on large photos take more than a laptop has and
// the system kills the process with the whole batch. Before decoding, a caller reserves the peak
// its file will need (memory_estimate.h) and waits while the budget is spent; what it reserved is
// given back when its reservation ends, on every road out (errors and exceptions included).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace kestrova {

class MemoryBudget;

// A granted share of a budget. Move-only; gives its bytes back when destroyed or released.
class [[nodiscard]] MemoryReservation {
 public:
  MemoryReservation() = default;
  MemoryReservation(MemoryReservation&& other) noexcept;
  MemoryReservation& operator=(MemoryReservation&& other) noexcept;
  MemoryReservation(const MemoryReservation&) = delete;
  MemoryReservation& operator=(const MemoryReservation&) = delete;
  ~MemoryReservation() { release(); }

  void release() noexcept;
  std::uint64_t bytes() const { return bytes_; }

  // Whether any other share of the budget was held at some moment while this one was (until it
  // is released): a failure for want of memory may then be the others' doing as much as its own.
  bool shared() const;

 private:
  friend class MemoryBudget;
  MemoryReservation(MemoryBudget* budget, std::uint64_t bytes, bool alone, bool shared_at_grant,
                    std::uint64_t grant)
      : budget_(budget),
        bytes_(bytes),
        alone_(alone),
        shared_at_grant_(shared_at_grant),
        grant_(grant) {}

  MemoryBudget* budget_ = nullptr;
  std::uint64_t bytes_ = 0;
  bool alone_ = false;            // granted by reserve_alone
  bool shared_at_grant_ = false;  // something else was held when it was granted
  std::uint64_t grant_ = 0;       // the budget's count of grants, its own included
};

class MemoryBudget {
 public:
  // A size the system tells now, in bytes; nothing when it cannot tell.
  using SizeReader = std::function<std::optional<std::uint64_t>()>;

  // `room` reads the memory really left to the process (memory_room_left when empty), `resident`
  // what the process holds now (read_resident_bytes when empty).
  explicit MemoryBudget(std::uint64_t capacity, SizeReader room = nullptr,
                        SizeReader resident = nullptr);
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // Waits its turn (first come, first served among the batch's requests, so that a large one is
  // not passed over for ever by small ones; after every interactive request that waits) until
  // `bytes` fit beside what is held, and fit the memory really left now (read afresh for each
  // request: other processes' use moves) less what the shares held have reserved but not yet
  // taken. Under a cgroup limit, or with the machine's memory used up, an allocation past that
  // room is not refused: the kernel kills the process. While the room is short and other shares
  // are held, it waits for them to be given back, reading the room again a few times a second;
  // when nothing else is held and `bytes` still do not fit, it gives nothing: the work is too
  // large for the memory there is. A request larger than the whole budget is granted when
  // nothing at all is held, and then runs alone. Gives nothing as well when `cancel` is set while
  // waiting (it is looked at a few times a second, so a cancelled job never hangs here).
  std::optional<MemoryReservation> reserve(std::uint64_t bytes,
                                           const std::atomic<bool>* cancel = nullptr);

  // As reserve, but the share runs with nothing else held: it waits its turn until every other
  // share is given back, and holds the whole budget (or `bytes`, when larger) until released.
  // `bytes` must fit the room left then, as for reserve.
  std::optional<MemoryReservation> reserve_alone(std::uint64_t bytes,
                                                 const std::atomic<bool>* cancel = nullptr);

  // For work the user waits to see (a preview): it does not queue behind the batch. Granted as
  // soon as `bytes` fit the memory really left now, less what the shares held have reserved but
  // not yet taken, even beyond the budget and before the batch's requests that wait. While they
  // do not fit it waits for the room, still ahead of the batch's requests (interactive requests
  // are served in turn among themselves), and it gives nothing when nothing else is held, as
  // reserve does. It waits as well while a share runs alone: that work is tried again with
  // nothing beside it because memory ran out although the room read from the system held its
  // estimate, so that reading cannot vouch for room beside it. The share counts as any other:
  // the batch's requests fit beside it only once it is given back.
  std::optional<MemoryReservation> reserve_interactive(std::uint64_t bytes);

  // Grants `bytes` at once, even beyond the budget, for work that must not wait behind a batch
  // (a command on the main thread, which would freeze the window), when they fit the room left
  // now as reserve counts it; nothing when they do not. The share counts: the waiting requests
  // fit beside it only once it is given back.
  std::optional<MemoryReservation> take_now(std::uint64_t bytes);

  std::uint64_t capacity() const { return capacity_; }
  std::uint64_t held() const;
  std::size_t waiting() const;

 private:
  friend class MemoryReservation;
  enum class Turn { kBatch, kAlone, kInteractive };
  struct Waiter {
    std::uint64_t ticket;
    bool interactive;
  };

  std::optional<MemoryReservation> queue_for(std::uint64_t share, std::uint64_t needs, Turn turn,
                                             const std::atomic<bool>* cancel);
  void give_back(std::uint64_t bytes, bool alone) noexcept;
  // With the lock held:
  bool first_in_line(std::uint64_t ticket) const;
  bool fits(std::uint64_t bytes) const;
  bool room_for(std::uint64_t bytes) const;
  std::uint64_t untaken() const;
  MemoryReservation grant(std::uint64_t bytes, bool alone);
  std::uint64_t grants() const;

  const std::uint64_t capacity_;
  const SizeReader room_;
  const SizeReader resident_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t held_ = 0;
  std::uint64_t alone_held_ = 0;  // shares granted by reserve_alone and not yet given back
  // What the process held when a share was last granted with none held: its growth since then is
  // the part of the shares that their holders have taken.
  std::optional<std::uint64_t> resident_at_rest_;
  std::uint64_t grants_ = 0;  // shares granted so far
  std::uint64_t next_ticket_ = 0;
  std::deque<Waiter> queue_;  // the waiting requests, oldest first
};

// The process's resident memory now (the second figure of /proc/self/statm); nothing when it
// cannot be read.
std::optional<std::uint64_t> read_resident_bytes();

// What the process may use, as far as the system tells; each limit is absent when not set or
// unknown.
struct MemoryLimits {
  std::optional<std::uint64_t> available;      // MemAvailable of /proc/meminfo
  std::optional<std::uint64_t> cgroup_max;     // memory.max of the process's cgroup and its parents
  std::optional<std::uint64_t> address_space;  // RLIMIT_AS
  // What the process already uses of the last two: its memory (VmRSS) and its address space
  // (VmSize), and the address space that each thread it starts maps for its stack.
  std::uint64_t resident = 0;
  std::uint64_t mapped = 0;
  std::uint64_t thread_stack = 0;
};

MemoryLimits read_memory_limits();

// Address space that the worker threads of a batch and their allocator take besides the
// pictures, under an address-space limit: the C library's allocator arenas (each reserves 64 MiB,
// and their number is bounded while such a limit is set) and the stacks of as many workers as a
// job may start.
std::uint64_t address_space_for_threads(std::uint64_t thread_stack);

// Half of the least room left: MemAvailable; the cgroup's limit less what the process holds; the
// address-space limit less what the process maps and what its workers will map besides pictures.
// The other half is left to the process's other memory (libraries, the web view, encoded files)
// and to the system. 2 GiB when no limit is known.
std::uint64_t default_memory_budget(const MemoryLimits& limits);

// The budget named by KESTROVA_MEMORY_BUDGET: whole bytes, or a number with the suffix K, M or G
// (binary multiples, either case). Nothing for an empty, zero or unreadable value.
std::optional<std::uint64_t> parse_memory_budget(std::string_view text);

// The process-wide budget, sized on first use from KESTROVA_MEMORY_BUDGET when set, else from
// default_memory_budget of the limits read then.
MemoryBudget& shared_memory_budget();

}  // namespace kestrova
