// Running out of memory in one picture's work is that picture's failure, not the process's.
#pragma once

#include <new>
#include <stdexcept>
#include <utility>

namespace kestrova {

// Runs `work`; an allocation that fails in it (std::bad_alloc, or std::length_error for a size no
// container can hold) gives what `instead` gives.
template <class Work, class Instead>
auto unless_out_of_memory(Work&& work, Instead&& instead) -> decltype(work()) {
  try {
    return std::forward<Work>(work)();
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return std::forward<Instead>(instead)();
}

}  // namespace kestrova
