#pragma once

namespace kestrova {

// How many nice steps below the thread that starts a batch its workers run. A batch fills every
// core, and the window's threads then share a processor with a worker while the page draws
// progress: the lower the workers, the larger the page's part. But other programs at the normal
// priority take the same larger part from a batch the user waits for: ten steps below, the batch
// got about a tenth of a busy machine. Beside eight busy loops only one step kept the batch
// within 1.3 x the time of a tool at the normal priority; the batch policy then keeps the page's
// stalls short without taking from the batch's share (bench/README.md, "The workers' priority").
inline constexpr int kBackgroundNiceStep = 1;

// The lowest priority a nice value names on Linux.
inline constexpr int kLowestNice = 19;

// The nice value of a worker started from a thread at `caller`: kBackgroundNiceStep lower, never
// past kLowestNice.
int background_nice_for(int caller);

// The calling thread's nice value (on Linux each thread has its own); 0 where there is none.
int nice_of_this_thread();

// Moves the calling thread (and the threads it starts later) down to `nice`, and from the normal
// policy to the batch policy: the scheduler then takes it for the processor-bound work it is and
// lets a waking interactive thread (the window's, the page's) run first instead of queueing it
// behind a worker's slice. A batch thread keeps its full share of the processor, so other work
// at the normal priority does not take more of it. A thread already that low stays where it is;
// where the system refuses, the thread runs on as it was.
void move_this_thread_to_background(int nice);

}  // namespace kestrova
