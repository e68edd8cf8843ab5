#include "core/engine/memory_budget.h"

#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <utility>

namespace kestrova {

namespace {

// How often a waiting request looks at its cancel flag; the flag's owners do not know the budget,
// so they cannot wake it.
constexpr auto kCancelPoll = std::chrono::milliseconds(50);

constexpr std::uint64_t kFallbackBudget = std::uint64_t{2} << 30;

// cgroup v1 writes "no limit" as a huge number rather than "max".
constexpr std::uint64_t kUnlimitedFrom = std::uint64_t{1} << 60;

std::optional<std::uint64_t> read_number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::uint64_t> read_mem_available() {
  std::ifstream in("/proc/meminfo");
  std::string key, unit;
  std::uint64_t value = 0;
  while (in >> key >> value) {
    std::getline(in, unit);
    if (key == "MemAvailable:") {
      if (value > std::numeric_limits<std::uint64_t>::max() / 1024) return std::nullopt;
      return value * 1024;
    }
  }
  return std::nullopt;
}

std::optional<std::uint64_t> read_limit_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string text;
  if (!(in >> text)) return std::nullopt;
  const auto value = read_number(text);  // "max" reads as nothing
  if (!value || *value >= kUnlimitedFrom) return std::nullopt;
  return value;
}

// The smallest limit of the cgroup and its parents, v2 (memory.max) or v1 (the memory
// controller's memory.limit_in_bytes).
std::optional<std::uint64_t> read_cgroup_max() {
  std::ifstream in("/proc/self/cgroup");
  std::string line;
  std::filesystem::path root, group;
  std::string file;
  while (std::getline(in, line)) {
    const auto first = line.find(':');
    const auto second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    if (controllers.empty()) {
      root = "/sys/fs/cgroup", group = path, file = "memory.max";
    } else if (controllers == "memory" || controllers.find("memory,") != std::string::npos ||
               controllers.ends_with(",memory")) {
      root = "/sys/fs/cgroup/memory", group = path, file = "memory.limit_in_bytes";
      break;
    }
  }
  if (root.empty()) return std::nullopt;
  std::optional<std::uint64_t> smallest;
  for (std::filesystem::path dir = root / group.relative_path();; dir = dir.parent_path()) {
    if (const auto limit = read_limit_file(dir / file)) {
      smallest = smallest ? std::min(*smallest, *limit) : *limit;
    }
    if (dir == root || !dir.has_relative_path() || dir.parent_path() == dir) break;
  }
  return smallest;
}

std::optional<std::uint64_t> read_address_space_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace

MemoryReservation::MemoryReservation(MemoryReservation&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)),
      bytes_(std::exchange(other.bytes_, 0)),
      shared_at_grant_(other.shared_at_grant_),
      grant_(other.grant_) {}

MemoryReservation& MemoryReservation::operator=(MemoryReservation&& other) noexcept {
  if (this != &other) {
    release();
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
    shared_at_grant_ = other.shared_at_grant_;
    grant_ = other.grant_;
  }
  return *this;
}

void MemoryReservation::release() noexcept {
  if (budget_ != nullptr) budget_->give_back(bytes_);
  budget_ = nullptr;
  bytes_ = 0;
}

bool MemoryReservation::shared() const {
  return shared_at_grant_ || (budget_ != nullptr && budget_->grants() > grant_);
}

bool MemoryBudget::fits(std::uint64_t bytes) const {
  if (held_ == 0) return true;
  return held_ <= capacity_ && bytes <= capacity_ - held_;
}

std::optional<MemoryReservation> MemoryBudget::reserve(std::uint64_t bytes,
                                                       const std::atomic<bool>* cancel) {
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  queue_.push_back(ticket);
  const auto my_turn = [&] { return queue_.front() == ticket && fits(bytes); };
  while (!my_turn()) {
    if (cancel != nullptr && cancel->load(std::memory_order_acquire)) {
      queue_.erase(std::find(queue_.begin(), queue_.end(), ticket));
      changed_.notify_all();  // the one behind may be first now
      return std::nullopt;
    }
    if (cancel != nullptr) {
      changed_.wait_for(lock, kCancelPoll);
    } else {
      changed_.wait(lock);
    }
  }
  queue_.pop_front();
  changed_.notify_all();  // the next in line may fit beside this one
  return grant(bytes);
}

std::optional<MemoryReservation> MemoryBudget::reserve_alone(std::uint64_t bytes,
                                                             const std::atomic<bool>* cancel) {
  // A share of the whole budget fits only when nothing at all is held, and leaves no room beside
  // it.
  return reserve(std::max(bytes, capacity_), cancel);
}

MemoryReservation MemoryBudget::take_now(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  return grant(bytes);
}

MemoryReservation MemoryBudget::grant(std::uint64_t bytes) {
  const bool shared = held_ != 0;
  held_ += bytes;
  return MemoryReservation(this, bytes, shared, ++grants_);
}

std::uint64_t MemoryBudget::grants() const {
  std::lock_guard lock(mutex_);
  return grants_;
}

void MemoryBudget::give_back(std::uint64_t bytes) noexcept {
  {
    std::lock_guard lock(mutex_);
    held_ -= std::min(held_, bytes);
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

MemoryLimits read_memory_limits() {
  return {read_mem_available(), read_cgroup_max(), read_address_space_limit()};
}

std::uint64_t default_memory_budget(const MemoryLimits& limits) {
  std::optional<std::uint64_t> smallest;
  for (const auto& limit : {limits.available, limits.cgroup_max, limits.address_space}) {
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
  const auto value = read_number(text);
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
