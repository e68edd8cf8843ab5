#include "release_schedule.h"

namespace kestrova {

ReleaseStep next_release_step(ReleaseSchedule& schedule, const PollReading& reading) {
  const bool resting = reading.page_thread_us < kRestingUsPerPoll && !reading.request_waiting;
  schedule.resting_polls = resting ? schedule.resting_polls + 1 : 0;
  if (schedule.resting_polls < kRestingPolls || reading.trimming) return ReleaseStep::kNone;
  if (schedule.asked) {
    schedule.asked = false;
    schedule.trims_left = kTrimsPerRelease;
    schedule.whole_release_owed = true;
    return ReleaseStep::kCollection;
  }
  if (schedule.trims_left > 0) {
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
  if (reading.anonymous_kb <= schedule.floor_kb + kStepKb) return ReleaseStep::kNone;
  schedule.trims_left = kTrimsPerRelease;
  return ReleaseStep::kCollection;
}

}  // namespace kestrova
