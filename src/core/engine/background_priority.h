#pragma once

namespace kestrova {

// How many nice steps below the thread that starts a batch its workers run. A batch fills every
// core; at the page's own priority its workers keep the window's threads waiting for a processor
// and the page stalls while it draws progress. Ten steps below, other work at the normal priority
// took nine tenths of the machine from a batch the user waits for; a few steps keep the page
// ahead of the workers and the batch a fair share beside other programs (bench/README.md,
// "The workers' priority").
inline constexpr int kBackgroundNiceStep = 3;

// The lowest priority a nice value names on Linux.
inline constexpr int kLowestNice = 19;

// The nice value of a worker started from a thread at `caller`: kBackgroundNiceStep lower, never
// past kLowestNice.
int background_nice_for(int caller);

// The calling thread's nice value (on Linux each thread has its own); 0 where there is none.
int nice_of_this_thread();

// Moves the calling thread (and the threads it starts later) down to `nice`; a thread already
// that low stays where it is. Where the system refuses, the thread runs on as it was.
void lower_this_thread_to(int nice);

}  // namespace kestrova
