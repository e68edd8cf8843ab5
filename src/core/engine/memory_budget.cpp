#include "core/engine/memory_budget.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <utility>

#include "core/engine/memory_room.h"
#include "core/image/kept_blocks.h"
#include "core/options.h"

namespace kestrova {

namespace {

// How often a waiting request looks at its cancel flag (the flag's owners do not know the budget,
// so they cannot wake it), and at the room left while it waits for it.
constexpr auto kPoll = std::chrono::milliseconds(50);

constexpr std::uint64_t kFallbackBudget = std::uint64_t{2} << 30;

std::optional<std::uint64_t> read_address_space_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

// A size line of /proc/self/status ("VmRSS:", "VmSize:"), in bytes; 0 when it cannot be read.
std::uint64_t read_own_size(std::string_view key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with(key)) continue;
    std::string_view rest(line);
    rest.remove_prefix(key.size());
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    rest = rest.substr(0, rest.find(' '));
    const auto kilobytes = parse_decimal(rest);
    if (!kilobytes || *kilobytes > std::numeric_limits<std::uint64_t>::max() / 1024) return 0;
    return *kilobytes * 1024;
  }
  return 0;
}

// What each new thread maps for its stack (the C library's default for threads started without
// a size of their own, as the workers are).
std::uint64_t read_thread_stack() {
  pthread_attr_t attr;
  if (pthread_getattr_default_np(&attr) != 0) return 0;
  std::size_t size = 0;
  if (pthread_attr_getstacksize(&attr, &size) != 0) size = 0;
  pthread_attr_destroy(&attr);
  return size;
}

// Sets one of the C library allocator's parameters, unless the user chose it by its environment
// variable; whether it was set.
bool set_allocator_parameter([[maybe_unused]] int parameter, [[maybe_unused]] int value,
                             const char* user_variable) {
  if (std::getenv(user_variable) != nullptr) return false;
#if defined(__GLIBC__)
  return mallopt(parameter, value) == 1;
#else
  return false;
#endif
}

// The C library's allocator gives each thread that allocates an arena of its own, up to eight per
// processor, and each arena reserves 64 MiB of address space whatever it holds. Under an
// address-space limit (ulimit -v) eight workers would so take half of a 1 GB limit before any
// picture. The threads then share a few arenas: pictures and the libraries' large blocks are
// mappings of their own, so little waits on an arena's lock. Settled before main, before any
// thread exists; a number the user chose (MALLOC_ARENA_MAX) stays.
constexpr int kArenasUnderAddressLimit = 2;
constexpr std::uint64_t kArenaAddressSpace = std::uint64_t{64} << 20;

[[maybe_unused]] const bool arenas_bounded =
    read_address_space_limit() &&
    set_allocator_parameter(M_ARENA_MAX, kArenasUnderAddressLimit, "MALLOC_ARENA_MAX");

// Memory the engine frees must go back to the system, or it still counts against the process
// under a memory limit: the next picture is then refused, or the process killed, for memory it
// no longer uses. The C library serves a block of its mapping threshold or more by a mapping of
// its own, unmapped when freed; but it raises that threshold up to 32 MiB each time such a block
// is freed, so that after the first picture the pictures and the encoders' planes are carved
// from the threads' arenas, which keep what is freed (eight workers kept some 300 MB so). A
// fixed threshold of 1 MiB keeps every large block a mapping of its own. Settled before main; a
// threshold the user chose (MALLOC_MMAP_THRESHOLD_) stays.
constexpr int kMappedFrom = 1 << 20;

[[maybe_unused]] const bool large_blocks_mapped =
    set_allocator_parameter(M_MMAP_THRESHOLD, kMappedFrom, "MALLOC_MMAP_THRESHOLD_");

// A fixed mapping threshold also fixes the free memory at which an arena gives its top back: 128
// KiB, where the library's own rule raises it with the mapping threshold. Each file's smaller
// blocks, a few MiB in all, went back as the file ended and were faulted in again, zeroed, by the
// next one: on a batch of small pictures a third more processor time than the library's own rule.
// An arena now keeps up to 4 MiB free at its top for the next file; blocks from 1 MiB are still
// mappings that leave when freed (but for the quantiser's, which a batch keeps for its next files
// within a bound of its own: kept_blocks.h), and a budget short of room trims every arena.
// Settled before main; a threshold the user chose (MALLOC_TRIM_THRESHOLD_) stays.
constexpr int kKeptAtTop = 4 << 20;

[[maybe_unused]] const bool arena_tops_kept =
    set_allocator_parameter(M_TRIM_THRESHOLD, kKeptAtTop, "MALLOC_TRIM_THRESHOLD_");

// Gives the free memory that the allocator still keeps back to the system (the blocks kept for
// a batch have gone back already: room_for gives them back first when the room is short).
void trim_free_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace

MemoryReservation::MemoryReservation(MemoryReservation&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)),
      bytes_(std::exchange(other.bytes_, 0)),
      alone_(other.alone_),
      shared_at_grant_(other.shared_at_grant_),
      grant_(other.grant_) {}

MemoryReservation& MemoryReservation::operator=(MemoryReservation&& other) noexcept {
  if (this != &other) {
    release();
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
    alone_ = other.alone_;
    shared_at_grant_ = other.shared_at_grant_;
    grant_ = other.grant_;
  }
  return *this;
}

void MemoryReservation::release() noexcept {
  if (budget_ != nullptr) budget_->give_back(bytes_, alone_);
  budget_ = nullptr;
  bytes_ = 0;
}

bool MemoryReservation::shared() const {
  return shared_at_grant_ || (budget_ != nullptr && budget_->grants() > grant_);
}

MemoryBudget::MemoryBudget(std::uint64_t capacity, SizeReader room, SizeReader resident)
    : capacity_(capacity),
      room_(room ? std::move(room) : SizeReader([] { return memory_room_left(); })),
      resident_(resident ? std::move(resident) : SizeReader(read_resident_bytes)) {}

bool MemoryBudget::fits(std::uint64_t bytes) const {
  if (held_ == 0) return true;
  return held_ <= capacity_ && bytes <= capacity_ - held_;
}

std::uint64_t MemoryBudget::untaken() const {
  if (held_ == 0) return 0;
  const auto now = resident_();
  if (!now || !resident_at_rest_ || *now <= *resident_at_rest_) return held_;
  return held_ - std::min(held_, *now - *resident_at_rest_);
}

bool MemoryBudget::room_for(std::uint64_t bytes) const {
  const auto fits = [&] {
    const auto room = room_();
    if (!room) return true;  // nothing tells: the budget alone bounds the work
    const std::uint64_t pending = untaken();
    return pending <= *room && bytes <= *room - pending;
  };
  if (fits()) return true;
  // Blocks kept for the batch's next files are the first memory to give back.
  if (kept_block_bytes() == 0) return false;
  release_kept_blocks();
  return fits();
}

std::optional<MemoryReservation> MemoryBudget::reserve(std::uint64_t bytes,
                                                       const std::atomic<bool>* cancel) {
  return queue_for(bytes, bytes, Turn::kBatch, cancel);
}

std::optional<MemoryReservation> MemoryBudget::reserve_alone(std::uint64_t bytes,
                                                             const std::atomic<bool>* cancel) {
  // A share of the whole budget fits only when nothing at all is held, and leaves no room beside
  // it.
  return queue_for(std::max(bytes, capacity_), bytes, Turn::kAlone, cancel);
}

std::optional<MemoryReservation> MemoryBudget::reserve_interactive(std::uint64_t bytes) {
  return queue_for(bytes, bytes, Turn::kInteractive, nullptr);
}

bool MemoryBudget::first_in_line(std::uint64_t ticket) const {
  const auto interactive =
      std::find_if(queue_.begin(), queue_.end(), [](const Waiter& w) { return w.interactive; });
  return (interactive != queue_.end() ? *interactive : queue_.front()).ticket == ticket;
}

std::optional<MemoryReservation> MemoryBudget::queue_for(std::uint64_t share, std::uint64_t needs,
                                                         Turn turn,
                                                         const std::atomic<bool>* cancel) {
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  const bool interactive = turn == Turn::kInteractive;
  queue_.push_back({ticket, interactive});
  // Leaves the line on every road out, the lock still held. A reading of the room or of the
  // resident memory that throws (it allocates, and memory is what is short here) would otherwise
  // leave a ticket in the line that every later request waits behind for ever.
  struct InLine {
    MemoryBudget& budget;
    std::uint64_t ticket;
    ~InLine() {
      auto& queue = budget.queue_;
      queue.erase(std::find_if(queue.begin(), queue.end(),
                               [&](const Waiter& w) { return w.ticket == ticket; }));
      budget.changed_.notify_all();  // the one behind may be first now, or fit beside this one
    }
  } const in_line{*this, ticket};
  // The batch's shares stay within the budget; interactive work is bounded by the room alone.
  const auto may_start = [&] { return interactive ? alone_held_ == 0 : fits(share); };
  bool trimmed = false;
  for (;;) {
    if (cancel != nullptr && cancel->load(std::memory_order_acquire)) return std::nullopt;
    if (first_in_line(ticket) && may_start()) {
      if (room_for(needs)) break;
      if (held_ == 0) {
        // Nothing of the engine holds memory: what it has freed goes back to the system, and if
        // the room is still short, the answer is final.
        if (trimmed) return std::nullopt;
        trim_free_memory();
        trimmed = true;
        continue;
      }
      // The others' work gives memory back when it ends; other processes' use moves meanwhile.
      changed_.wait_for(lock, kPoll);
      continue;
    }
    if (cancel != nullptr) {
      changed_.wait_for(lock, kPoll);
    } else {
      changed_.wait(lock);
    }
  }
  return grant(share, turn == Turn::kAlone);
}

std::optional<MemoryReservation> MemoryBudget::take_now(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  if (!room_for(bytes)) return std::nullopt;
  return grant(bytes, false);
}

MemoryReservation MemoryBudget::grant(std::uint64_t bytes, bool alone) {
  const bool shared = held_ != 0;
  if (!shared) resident_at_rest_ = resident_();
  held_ += bytes;
  if (alone) ++alone_held_;
  return MemoryReservation(this, bytes, alone, shared, ++grants_);
}

std::uint64_t MemoryBudget::grants() const {
  std::lock_guard lock(mutex_);
  return grants_;
}

void MemoryBudget::give_back(std::uint64_t bytes, bool alone) noexcept {
  {
    std::lock_guard lock(mutex_);
    held_ -= std::min(held_, bytes);
    if (alone) alone_held_ -= std::min<std::uint64_t>(alone_held_, 1);
  }
  changed_.notify_all();
}

std::uint64_t MemoryBudget::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

std::size_t MemoryBudget::waiting() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

std::optional<std::uint64_t> read_resident_bytes() {
  std::ifstream in("/proc/self/statm");
  std::uint64_t size = 0, resident = 0;
  if (!(in >> size >> resident)) return std::nullopt;
  const long page = sysconf(_SC_PAGESIZE);
  if (page <= 0) return std::nullopt;
  return resident * static_cast<std::uint64_t>(page);
}

MemoryLimits read_memory_limits() {
  return {read_meminfo_bytes("MemAvailable:"),
          read_own_cgroup_memory().limit,
          read_address_space_limit(),
          read_own_size("VmRSS:"),
          read_own_size("VmSize:"),
          read_thread_stack()};
}

std::uint64_t address_space_for_threads(std::uint64_t thread_stack) {
  return kArenasUnderAddressLimit * kArenaAddressSpace + kMaxConcurrency * thread_stack;
}

std::uint64_t default_memory_budget(const MemoryLimits& limits) {
  const auto less = [](std::uint64_t limit, std::uint64_t used) {
    return limit > used ? limit - used : 0;
  };
  std::optional<std::uint64_t> room[3];
  room[0] = limits.available;
  if (limits.cgroup_max) room[1] = less(*limits.cgroup_max, limits.resident);
  if (limits.address_space) {
    room[2] =
        less(*limits.address_space, limits.mapped + address_space_for_threads(limits.thread_stack));
  }
  std::optional<std::uint64_t> smallest;
  for (const auto& limit : room) {
    if (limit) smallest = smallest ? std::min(*smallest, *limit) : *limit;
  }
  if (!smallest) return kFallbackBudget;
  return std::max<std::uint64_t>(*smallest / 2, 1);
}

std::optional<std::uint64_t> parse_memory_budget(std::string_view text) {
  if (text.empty()) return std::nullopt;
  unsigned shift = 0;
  switch (text.back()) {
    case 'k':
    case 'K':
      shift = 10;
      break;
    case 'm':
    case 'M':
      shift = 20;
      break;
    case 'g':
    case 'G':
      shift = 30;
      break;
    default:
      break;
  }
  if (shift != 0) text.remove_suffix(1);
  const auto value = parse_decimal(text);
  if (!value || *value == 0) return std::nullopt;
  if (*value > (std::numeric_limits<std::uint64_t>::max() >> shift)) return std::nullopt;
  return *value << shift;
}

MemoryBudget& shared_memory_budget() {
  static MemoryBudget budget([] {
    const char* text = std::getenv("KESTROVA_MEMORY_BUDGET");
    if (text != nullptr) {
      if (const auto bytes = parse_memory_budget(text)) return *bytes;
    }
    return default_memory_budget(read_memory_limits());
  }());
  return budget;
}

}  // namespace kestrova
