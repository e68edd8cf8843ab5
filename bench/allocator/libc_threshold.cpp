// Preloaded into the engine, this passes over the engine's own settings of the C library's
// thresholds (src/core/engine/memory_budget.cpp fixes the mapping threshold and the arenas' trim
// threshold before main), and forwards every other setting. The process then keeps the library's
// default: a mapping threshold that starts at 128 KiB and rises to the size of each mapped block
// freed, up to 32 MiB, and a trim threshold of twice that.
//
// No environment variable gives that default back: MALLOC_MMAP_THRESHOLD_ and
// MALLOC_TRIM_THRESHOLD_ (and their tunables) fix the thresholds as the engine does, and the
// engine leaves thresholds the user chose alone. So the bench compares the engine as built against
// the same binary with this library preloaded.
#include <dlfcn.h>
#include <malloc.h>

extern "C" int mallopt(int param, int value) noexcept {
  // As if set: the engine goes on as it would.
  if (param == M_MMAP_THRESHOLD || param == M_TRIM_THRESHOLD) return 1;
  using Mallopt = int (*)(int, int);
  static const auto next = reinterpret_cast<Mallopt>(dlsym(RTLD_NEXT, "mallopt"));
  return next != nullptr ? next(param, value) : 0;
}
