/*
 * Picks one step per poll. Every step waits until the thread has rested kRestingPolls polls and no
 * trim runs. Then, in order: the page's hint starts a collection and owes a whole release; owed
 * trims come one per poll; the owed whole release follows; otherwise growth above the floor by
 * more than kStepKb starts a collection and its trims.
 */
#include "release_schedule.h"

namespace kestrova {
namespace {

// Whether the page's thread waited to be scheduled over the last polls, this one included.
bool thread_waits(ReleaseSchedule& schedule, const PollReading& reading) {
  // Polls 0, 1, 2, 3 land in slots 0, 1, 2, 0; an unknown wait stores zeros, adding nothing.
  const int slot = static_cast<int>(schedule.polls++ % kWaitPolls);
  const bool known = reading.page_thread_waited_us >= 0;
  schedule.ran_us[slot] = known ? reading.page_thread_us : 0;
  schedule.waited_us[slot] = known ? reading.page_thread_waited_us : 0;
  long ran = 0;
  long waited = 0;
  for (int i = 0; i < kWaitPolls; ++i) {
    ran += schedule.ran_us[i];
    waited += schedule.waited_us[i];
  }
  // Example: 10000 us run and 4000 us waited gives 16000 > 10000, so it waits.
  return waited > kWaitFloorUs && waited * kWaitPerRun > ran;
}

}  // namespace

ReleaseStep next_release_step(ReleaseSchedule& schedule, const PollReading& reading) {
  const bool waits = thread_waits(schedule, reading);
  const bool resting = reading.page_thread_us < kRestingUsPerPoll && !reading.request_waiting &&
                       (reading.window_hidden || !waits);
  schedule.resting_polls = resting ? schedule.resting_polls + 1 : 0;
  if (schedule.resting_polls < kRestingPolls || reading.trimming) return ReleaseStep::kNone;
  if (schedule.asked) {
    schedule.asked = false;
    schedule.trims_left = kTrimsPerRelease;
    schedule.whole_release_owed = true;
    return ReleaseStep::kCollection;
  }
  if (schedule.trims_left > 0) {
    // With no whole release owed, the last trim ends the release and the floor is taken afresh.
    if (--schedule.trims_left == 0 && !schedule.whole_release_owed) schedule.floor_kb = -1;
    return ReleaseStep::kTrim;
  }
  if (schedule.whole_release_owed) {
    schedule.whole_release_owed = false;
    schedule.floor_kb = -1;
    return ReleaseStep::kWholeRelease;
  }
  if (reading.anonymous_kb < 0) return ReleaseStep::kNone;
  if (schedule.floor_kb < 0 || reading.anonymous_kb < schedule.floor_kb) {
    schedule.floor_kb = reading.anonymous_kb;
  }
  // Example: with a floor of 200000 kB, 265536 kB brings nothing and 265537 kB starts a release.
  if (reading.anonymous_kb <= schedule.floor_kb + kStepKb) return ReleaseStep::kNone;
  schedule.trims_left = kTrimsPerRelease;
  return ReleaseStep::kCollection;
}

}  // namespace kestrova
