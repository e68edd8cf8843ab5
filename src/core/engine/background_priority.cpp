#include "core/engine/background_priority.h"

#include <algorithm>
#include <cerrno>

#if defined(__linux__)
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace kestrova {

int background_nice_for(int caller) {
  return std::min(caller + kBackgroundNiceStep, kLowestNice);
}

int nice_of_this_thread() {
#if defined(__linux__)
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
  return errno == 0 ? nice : 0;
#else
  return 0;
#endif
}

void move_this_thread_to_background(int nice) {
#if defined(__linux__)
  // On Linux the nice value and the policy belong to the thread, and threads started from it
  // inherit both.
  if (nice_of_this_thread() < nice) {
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), nice);
  }
  // Only threads at the normal policy move: one the user put lower (idle) stays there.
  if (sched_getscheduler(0) == SCHED_OTHER) {
    const sched_param normal{};
    sched_setscheduler(0, SCHED_BATCH, &normal);
  }
#else
  (void)nice;
#endif
}

}  // namespace kestrova
