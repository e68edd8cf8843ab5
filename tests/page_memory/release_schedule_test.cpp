#include "release_schedule.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace kestrova {
namespace {

constexpr long kBusy = kRestingUsPerPoll;  // the least a working page's thread takes in a poll
constexpr long kQuiet = kRestingUsPerPoll - 1;
constexpr long kEmptyKb = 100 * 1024;
constexpr long kGrownKb = kEmptyKb + kStepKb + 1;

using Step = ReleaseStep;

struct Poll {
  long used_us;
  long anonymous_kb;
  Step expected;
  bool asked_before = false;  // the page gives its word just before this poll
  bool trimming = false;
  bool request_waiting = false;  // a command of the page waits for its reply at this poll
  long waited_us = 0;            // the page's thread's wait for a processor since the last poll
  bool hidden = false;           // the window is not shown at this poll
};

struct Case {
  std::string name;
  std::vector<Poll> polls;
};

void PrintTo(const Case& value, std::ostream* out) {
  *out << value.name;
}

// Polls that rest long enough for a step to be taken at the last one.
std::vector<Poll> rest_then(Poll last) {
  return {{kQuiet, last.anonymous_kb, Step::kNone}, last};
}

std::vector<Poll> concat(std::vector<std::vector<Poll>> parts) {
  std::vector<Poll> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

class ReleaseScheduleTest : public testing::TestWithParam<Case> {};

TEST_P(ReleaseScheduleTest, TakesEachStepOnlyWhenItsTurnComes) {
  ReleaseSchedule schedule;
  schedule.floor_kb = kEmptyKb;
  const auto& polls = GetParam().polls;
  for (size_t i = 0; i < polls.size(); ++i) {
    if (polls[i].asked_before) schedule.asked = true;
    const Step step = next_release_step(
        schedule, {polls[i].used_us, polls[i].anonymous_kb, polls[i].trimming,
                   polls[i].request_waiting, polls[i].waited_us, polls[i].hidden});
    EXPECT_EQ(static_cast<int>(step), static_cast<int>(polls[i].expected)) << "poll " << i;
  }
}

// A quiet page on a machine whose processors are all taken: its thread waits five times as long
// as it runs, as measured at load 34 on 8 processors.
Poll loaded(Step expected, bool hidden = false, bool asked_before = false) {
  return {kQuiet, kEmptyKb, expected, asked_before, false, false, 5 * kQuiet, hidden};
}

// A page whose thread runs `used_us` and waits `waited_us` at each poll, the word given once the
// waits of kWaitPolls polls are known: the whole release when nothing holds it, none when it is
// held.
std::vector<Poll> waits(long used_us, long waited_us, bool held) {
  const auto at = [&](Step step, bool asked = false) {
    return Poll{used_us, kEmptyKb, held ? Step::kNone : step, asked, false, false, waited_us};
  };
  return {at(Step::kNone), at(Step::kNone), at(Step::kCollection, true),
          at(Step::kTrim), at(Step::kTrim), at(Step::kWholeRelease)};
}

const Poll kAskedAtRest{kQuiet, kEmptyKb, Step::kCollection, true};
const Poll kTrimAtRest{kQuiet, kEmptyKb, Step::kTrim};
const Poll kWholeAtRest{kQuiet, kEmptyKb, Step::kWholeRelease};

INSTANTIATE_TEST_SUITE_P(
    Polls, ReleaseScheduleTest,
    testing::Values(
        // The page's word while the page works: nothing on its thread until it has rested two
        // polls in a row; a quiet poll between busy ones is not rest. Then the collection, its
        // trims and WebKit's release, each at a poll at rest.
        Case{"WordWaitsForRest",
             {{kBusy, kEmptyKb, Step::kNone, true},
              {kBusy, kEmptyKb, Step::kNone},
              {kQuiet, kEmptyKb, Step::kNone},
              {kBusy, kEmptyKb, Step::kNone},
              {kQuiet, kEmptyKb, Step::kNone},
              {kQuiet, kEmptyKb, Step::kCollection},
              kTrimAtRest,
              kTrimAtRest,
              kWholeAtRest,
              {kQuiet, kEmptyKb, Step::kNone}}},
        Case{"WholeReleaseWaitsForRest",
             {{kQuiet, kEmptyKb, Step::kNone},
              kAskedAtRest,
              kTrimAtRest,
              kTrimAtRest,
              {kBusy, kEmptyKb, Step::kNone},
              {kQuiet, kEmptyKb, Step::kNone},
              kWholeAtRest}},
        // A quiet page that waits for an answer (a folder dropped after 清空, its inspection on
        // its way) does not rest: nothing comes until it has rested two polls after the answer.
        Case{"WaitingForAnAnswerIsNoRest",
             {{kQuiet, kEmptyKb, Step::kNone, true},
              {kQuiet, kEmptyKb, Step::kNone, false, false, true},
              {kQuiet, kGrownKb, Step::kNone, false, false, true},
              {kQuiet, kGrownKb, Step::kNone},
              {kQuiet, kGrownKb, Step::kCollection}}},
        // Growth likewise, and a trim owed stops as soon as the page works again.
        Case{"GrowthAndItsTrimsWaitForRest",
             {{kBusy, kGrownKb, Step::kNone},
              {kQuiet, kGrownKb, Step::kNone},
              {kQuiet, kGrownKb, Step::kCollection},
              {kBusy, kGrownKb, Step::kNone},
              {kQuiet, kGrownKb, Step::kNone},
              {kQuiet, kGrownKb, Step::kTrim},
              {kBusy, kGrownKb, Step::kNone},
              {kQuiet, kGrownKb, Step::kNone},
              {kQuiet, kGrownKb, Step::kTrim}}},
        Case{"GrowthOfAStepOrLessBringsNothing",
             concat({rest_then({kQuiet, kEmptyKb + kStepKb, Step::kNone}),
                     {{kQuiet, kEmptyKb + kStepKb, Step::kNone}}})},
        // The page's word is not queued behind the trims owed to a growth release: its release
        // comes at the next poll at rest, and its own trims replace those owed.
        Case{"WordComesBeforeTrimsOwed", concat({rest_then({kQuiet, kGrownKb, Step::kCollection}),
                                                 {kAskedAtRest,
                                                  kTrimAtRest,
                                                  kTrimAtRest,
                                                  kWholeAtRest,
                                                  {kQuiet, kEmptyKb, Step::kNone}}})},
        Case{"WordComesBeforeTrimsOwedWhenThePageWorkedBetween",
             concat({rest_then({kQuiet, kGrownKb, Step::kCollection}),
                     {{kBusy, kGrownKb, Step::kNone, true}},
                     rest_then({kQuiet, kGrownKb, Step::kCollection})})},
        // A trim that still runs holds everything, the page's word included.
        Case{"NothingWhileATrimRuns", concat({rest_then({kQuiet, kGrownKb, Step::kCollection}),
                                              {{kQuiet, kGrownKb, Step::kNone, true, true},
                                               {kQuiet, kGrownKb, Step::kNone, false, true},
                                               kAskedAtRest}})},
        // After a release's last step the floor is taken again where the memory then is, so the
        // next release needs a whole step of growth above it, not above the old floor.
        Case{"FloorTakenAgainAfterGrowthsLastTrim",
             concat({rest_then({kQuiet, kGrownKb, Step::kCollection}),
                     {{kQuiet, kGrownKb, Step::kTrim},
                      {kQuiet, kGrownKb, Step::kTrim},
                      {kQuiet, kGrownKb, Step::kNone},
                      {kQuiet, kGrownKb + kStepKb, Step::kNone},
                      {kQuiet, kGrownKb + kStepKb + 1, Step::kCollection}}})},
        Case{"FloorTakenAgainAfterWebKitsRelease",
             {{kQuiet, kGrownKb, Step::kNone},
              {kQuiet, kGrownKb, Step::kCollection, true},
              {kQuiet, kGrownKb, Step::kTrim},
              {kQuiet, kGrownKb, Step::kTrim},
              {kQuiet, kGrownKb, Step::kWholeRelease},
              {kQuiet, kGrownKb, Step::kNone},
              {kQuiet, kGrownKb + kStepKb, Step::kNone}}},
        // While the page's thread waits to be scheduled, however quiet the page, nothing comes:
        // the word is kept. The waits are judged over three polls, so the steps come once three
        // polls in a row showed none, and then two at rest.
        Case{"NothingWhileThePagesThreadWaitsForAProcessor",
             {loaded(Step::kNone, false, true),
              loaded(Step::kNone),
              loaded(Step::kNone),
              loaded(Step::kNone),
              loaded(Step::kNone),
              loaded(Step::kNone),
              {kQuiet, kEmptyKb, Step::kNone},
              {kQuiet, kEmptyKb, Step::kNone},
              {kQuiet, kEmptyKb, Step::kNone},
              {kQuiet, kEmptyKb, Step::kCollection},
              kTrimAtRest,
              loaded(Step::kNone),
              loaded(Step::kNone),
              {kQuiet, kEmptyKb, Step::kNone},
              {kQuiet, kEmptyKb, Step::kNone},
              {kQuiet, kEmptyKb, Step::kNone},
              kTrimAtRest,
              kWholeAtRest}},
        // A hidden window is waited on by nobody: there the steps come whatever the load, and
        // stop as soon as it is shown again.
        Case{"AHiddenWindowReleasesWhateverTheLoad",
             {loaded(Step::kNone, true, true), loaded(Step::kCollection, true),
              loaded(Step::kTrim, true), loaded(Step::kNone), loaded(Step::kNone),
              loaded(Step::kNone, true), loaded(Step::kTrim, true),
              loaded(Step::kWholeRelease, true)}},
        // Where waiting begins: more than a quarter of the thread's own time, and more than a
        // handful of wakeups' worth (3 ms over three polls).
        Case{"AWaitOfAQuarterOfTheRunHoldsNothing", waits(40000, 40000 / kWaitPerRun, false)},
        Case{"AWaitOfMoreThanAQuarterHoldsTheSteps", waits(40000, 40000 / kWaitPerRun + 1, true)},
        Case{"AFewWakeupsWaitingHoldNothing", waits(1000, kWaitFloorUs / kWaitPolls, false)},
        Case{"MoreThanAFewWakeupsWaitingHoldTheSteps",
             waits(1000, kWaitFloorUs / kWaitPolls + 1, true)},
        // A kernel that does not count the waits leaves the page's own rest to decide.
        Case{"UnknownWaitsHoldNothing", waits(kQuiet, -1, false)},
        // Memory that cannot be read brings no growth release, but the page's word still counts.
        Case{"UnreadMemory", concat({rest_then({kQuiet, -1, Step::kNone}),
                                     {{kQuiet, -1, Step::kCollection, true},
                                      {kQuiet, -1, Step::kTrim},
                                      {kQuiet, -1, Step::kTrim},
                                      {kQuiet, -1, Step::kWholeRelease}}})}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace kestrova
