// Running out of memory in one picture's work is that picture's failure, not the process's, and
// the user reads it as a picture too large to handle, whichever library ran out.
#pragma once

#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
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

// Whether a decoder's or encoder's error text says that it ran out of memory, in the words the
// libraries use for it ("Insufficient memory (case 4)", "Out of memory", "No space for LZW code
// table", "Failed to allocate memory for ...", ...).
bool is_out_of_memory_text(std::string_view text);

// A decoder's or encoder's error text as the user reads it: an out-of-memory is the message for
// pictures too large to handle, anything else goes through friendly_error.
std::string library_error_text(std::string_view text);

}  // namespace kestrova
