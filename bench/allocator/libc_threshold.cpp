// Preloaded into the engine, this passes over the engine's own setting of the C library's mapping
// threshold (src/core/engine/memory_budget.cpp fixes it at 1 MiB before main), and forwards every
// other setting. The process then keeps the library's default: a threshold that starts at 128 KiB
// and rises to the size of each mapped block freed, up to 32 MiB.
//
// No environment variable gives that default back: MALLOC_MMAP_THRESHOLD_ (and its tunable) fix
// the threshold as the engine does, and the engine leaves a threshold the user chose alone. So the
// bench compares the engine as built against the same binary with this library preloaded.
#include <dlfcn.h>
#include <malloc.h>

extern "C" int mallopt(int param, int value) noexcept {
  if (param == M_MMAP_THRESHOLD) return 1;  // as if set: the engine goes on as it would
  using Mallopt = int (*)(int, int);
  static const auto next = reinterpret_cast<Mallopt>(dlsym(RTLD_NEXT, "mallopt"));
  return next != nullptr ? next(param, value) : 0;
}
