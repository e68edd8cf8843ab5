#include "core/sync/scoped_threads.h"

namespace kestrova {

std::vector<std::jthread> start_threads(std::size_t count, const std::function<void()>& body,
                                        const ThreadStarter& start) {
  std::vector<std::jthread> threads;
  try {
    threads.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      threads.push_back(start ? start(body) : std::jthread(body));
    }
  } catch (...) {
    // Short of threads or of address space for a stack: a later try would fail alike.
  }
  return threads;
}

}  // namespace kestrova
