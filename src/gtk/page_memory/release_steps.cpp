#include "release_steps.h"

#include <thread>

namespace kestrova {

void run_release_step(ReleaseStep step, const ReleaseActions& actions,
                      std::atomic<bool>& trimming) {
  switch (step) {
    case ReleaseStep::kNone:
      return;
    case ReleaseStep::kCollection:
      actions.collect();
      return;
    case ReleaseStep::kWholeRelease:
      actions.whole_release();
      return;
    case ReleaseStep::kTrim:
      trimming = true;
      std::thread([trim = actions.trim, &trimming] {
        trim();
        trimming = false;
      }).detach();
      return;
  }
}

}  // namespace kestrova
