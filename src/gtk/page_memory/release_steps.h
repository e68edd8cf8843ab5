#pragma once

// Where each step of a release runs. The collection and WebKit's release touch the page's objects
// and run on the calling thread, the page's, at a poll. A trim needs no thread in particular and
// holds the allocator's lock while it walks the heap: on the page's thread it would freeze the
// page for as long, so it always runs on a thread of its own.

#include <atomic>
#include <functional>

#include "release_schedule.h"

namespace kestrova {

struct ReleaseActions {
  std::function<void()> collect;        // a full script collection
  std::function<void()> whole_release;  // WebKit's whole release
  std::function<void()> trim;           // the allocator's free pages back to the system
};

// Runs `step` where it belongs. `trimming` is true from the start of a trim until it has ended;
// it must outlive the trim.
void run_release_step(ReleaseStep step, const ReleaseActions& actions, std::atomic<bool>& trimming);

}  // namespace kestrova
