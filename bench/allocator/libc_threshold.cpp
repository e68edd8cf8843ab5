// Preloaded into the engine, this passes over the engine's own settings of the C library's
// thresholds (src/core/engine/memory_budget.cpp fixes the mapping threshold and the arenas' trim
// threshold before main), and forwards every other setting. The process then keeps the library's
// default: a mapping threshold that starts at 128 KiB and rises to the size of each mapped block
// freed, up to 32 MiB, and a trim threshold of twice that. The quantiser's blocks, which the
// engine keeps for a batch's next files (src/core/image/kept_blocks.h), come straight from the
// library too, as they would with no setting of the engine's.
//
// No environment variable gives that default back: MALLOC_MMAP_THRESHOLD_ and
// MALLOC_TRIM_THRESHOLD_ (and their tunables) fix the thresholds as the engine does, and the
// engine leaves thresholds the user chose alone. So the bench compares the engine as built against
// the same binary with this library preloaded.
#include <dlfcn.h>
#include <malloc.h>

#include <cstdlib>

extern "C" int mallopt(int param, int value) noexcept {
  // As if set: the engine goes on as it would.
  if (param == M_MMAP_THRESHOLD || param == M_TRIM_THRESHOLD) return 1;
  using Mallopt = int (*)(int, int);
  static const auto next = reinterpret_cast<Mallopt>(dlsym(RTLD_NEXT, "mallopt"));
  return next != nullptr ? next(param, value) : 0;
}

// The quantiser's attributes with the C library's malloc and free, whatever the engine hands it
// (the library's own liq_attr_create calls this function too).
struct liq_attr;
extern "C" liq_attr* liq_attr_create_with_allocator(void* (*)(size_t), void (*)(void*)) {
  using Create = liq_attr* (*)(void* (*)(size_t), void (*)(void*));
  static const auto next =
      reinterpret_cast<Create>(dlsym(RTLD_NEXT, "liq_attr_create_with_allocator"));
  return next != nullptr ? next(malloc, free) : nullptr;
}
