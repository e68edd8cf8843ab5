#pragma once

// When the page process's memory module gives memory back, decided at each of its polls from what
// it read there: no clock and no WebKit, so that the order of its steps can be tested alone.

namespace kestrova {

// The page rests when its thread used less than this in each of the last kRestingPolls polls (a
// second apart) and, at each of them, nothing it asked for was still on its way: scrolling,
// listing files and a job's events all take more within a second; a page that only ticks a light
// timer stays under it. Two quiet seconds in a row, so that the short pauses between scroll steps
// do not count. A page that waits for an answer (a dropped folder's inspection, previews, any
// command) does not rest however quiet its thread is: the answer brings its work, and a step
// taken meanwhile would hold up what the user waits for.
//
// Nor does a page whose thread waits to be scheduled, while its window is shown: on a machine
// whose processors are all taken, a step of a few hundred milliseconds of the page's thread
// stretches to seconds, and a user who scrolls or drops files then meets a frozen window. The
// thread's waits for a processor over the last kWaitPolls polls tell: when they exceed a
// kWaitPerRun-th of what it ran (a step would take more than a quarter longer than its own time)
// and kWaitFloorUs in all (below it, a handful of wakeups), the steps wait until the load falls.
// A hidden window is waited on by nobody, and a drop cannot reach it: there they come whatever
// the load.
constexpr long kRestingUsPerPoll = 50 * 1000;
constexpr int kRestingPolls = 2;
constexpr int kWaitPolls = 3;
constexpr long kWaitPerRun = 4;
constexpr long kWaitFloorUs = 3000;
// Growth that brings a release: more than a screenful of new rows or a job's events add, well
// below what scrolling through a few thousand thumbnails leaves behind.
constexpr long kStepKb = 64 * 1024;
// Trims after each release, a poll apart, while the collection's sweep frees the page's elements.
constexpr int kTrimsPerRelease = 2;

struct PollReading {
  long page_thread_us = 0;  // the page's thread's time since the last poll, the module's own less
  long anonymous_kb = -1;   // the process's anonymous memory; -1 when it could not be read
  bool trimming = false;    // a trim started earlier still runs
  bool request_waiting = false;  // a command of the page still waits for its reply
  // The page's thread's time runnable but not run since the last poll, the module's own less;
  // -1 when it could not be read (then no wait is known of, and only the above counts).
  long page_thread_waited_us = -1;
  bool window_hidden = false;  // the page's window is not shown
};

enum class ReleaseStep {
  kNone,
  kCollection,    // a full script collection, on the page's thread
  kTrim,          // the allocator's free pages back to the system, on a thread of its own
  kWholeRelease,  // WebKit's whole release, on the page's thread
};

struct ReleaseSchedule {
  long floor_kb = -1;  // the least memory since the last release; taken again after its last step
  bool asked = false;  // the page said it let go of much
  int trims_left = 0;
  bool whole_release_owed = false;
  int resting_polls = 0;  // polls in a row in which the page's thread rested
  // What the page's thread ran and waited for a processor at each of the last kWaitPolls polls,
  // the latest at [polls % kWaitPolls].
  long ran_us[kWaitPolls] = {};
  long waited_us[kWaitPolls] = {};
  long polls = 0;
};

// A release is a collection, then trims; after the page's word (its list cleared, all it showed is
// garbage) WebKit's whole release follows, for its caches and compiled code. Done at once it takes
// the page's thread for seconds on a busy machine, most of it trimming on that thread what the
// collection has just freed; after the collection and the trims it has far less left to do.
// Every step waits until the page rests and no trim runs: the collection and WebKit's release take
// the page's thread, and a trim holds the allocator's lock, which a working page would wait for.
// The page's word is not queued behind trims still owed to an earlier release: its own collection
// comes first and its trims replace those owed.
ReleaseStep next_release_step(ReleaseSchedule& schedule, const PollReading& reading);

}  // namespace kestrova
