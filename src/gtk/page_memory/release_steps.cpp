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
      try {
        std::thread([trim = actions.trim, &trimming] {
          trim();
          trimming = false;
        }).detach();
      } catch (...) {
        // No thread to be had (or no memory to hand it the trim): this trim is left out, and
        // the page's thread is never the one frozen by it.
        trimming = false;
      }
      return;
  }
}

}  // namespace kestrova
