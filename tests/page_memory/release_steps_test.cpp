#include "release_steps.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace kestrova {
namespace {

struct Ran {
  std::string what;
  std::thread::id on;
};

// Each step's action, and the thread it ran on: the collection and WebKit's release on the
// caller's (the page's), the trim never there, `trimming` standing while it runs.
TEST(ReleaseStepsTest, EachStepRunsOnItsThread) {
  const auto page_thread = std::this_thread::get_id();
  for (const auto& [step, expected] :
       {std::pair{ReleaseStep::kCollection, "collect"},
        std::pair{ReleaseStep::kWholeRelease, "whole"}, std::pair{ReleaseStep::kTrim, "trim"}}) {
    std::promise<Ran> ran;
    std::promise<void> let_trim_end;
    std::shared_future<void> trim_may_end = let_trim_end.get_future().share();
    std::atomic<bool> trimming{false};
    const ReleaseActions actions{
        [&] {
          ran.set_value({"collect", std::this_thread::get_id()});
        },
        [&] {
          ran.set_value({"whole", std::this_thread::get_id()});
        },
        [&, trim_may_end] {
          ran.set_value({"trim", std::this_thread::get_id()});
          // Bounded: a trim run on this very thread must come back for the test to fail.
          trim_may_end.wait_for(std::chrono::seconds(10));
        },
    };
    if (step != ReleaseStep::kTrim) let_trim_end.set_value();
    run_release_step(step, actions, trimming);
    auto result = ran.get_future();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready) << expected;
    const Ran got = result.get();
    EXPECT_EQ(got.what, expected);
    if (step != ReleaseStep::kTrim) {
      EXPECT_EQ(got.on, page_thread) << expected;
      continue;
    }
    EXPECT_NE(got.on, page_thread) << "the trim ran on the page's thread";
    EXPECT_TRUE(trimming) << "a running trim is not seen";
    let_trim_end.set_value();
    // Bounded, so that a trim that never ends fails here instead of hanging.
    for (int i = 0; i < 30000 && trimming; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(trimming) << "an ended trim is still seen";
  }
}

}  // namespace
}  // namespace kestrova
