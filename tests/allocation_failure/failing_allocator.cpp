#include "failing_allocator.h"

#include <cstdlib>
#include <new>

namespace kestrova::testing {
namespace {

// Plain values: usable from operator new on any thread, at any time.
thread_local bool armed = false;
thread_local std::size_t allowed_left = 0;
thread_local bool failed = false;

bool refuse_this_allocation() {
  if (!armed) return false;
  if (allowed_left > 0) {
    --allowed_left;
    return false;
  }
  failed = true;
  return true;
}

void* allocate(std::size_t size) {
  if (refuse_this_allocation()) throw std::bad_alloc();
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

void* allocate_or_null(std::size_t size) noexcept {
  if (refuse_this_allocation()) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

void fail_allocations_after(std::size_t allowed) {
  allowed_left = allowed;
  failed = false;
  armed = true;
}

void memory_is_back() {
  armed = false;
}

bool an_allocation_failed() {
  return failed;
}

}  // namespace kestrova::testing

// Every ordinary form of new and delete, so that each pair meets the same allocator (a sanitizer
// that replaces some of them checks that they match).
void* operator new(std::size_t size) {
  return kestrova::testing::allocate(size);
}
void* operator new[](std::size_t size) {
  return kestrova::testing::allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return kestrova::testing::allocate_or_null(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return kestrova::testing::allocate_or_null(size);
}
void operator delete(void* block) noexcept {
  std::free(block);
}
void operator delete[](void* block) noexcept {
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
  std::free(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
  std::free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
  std::free(block);
}
