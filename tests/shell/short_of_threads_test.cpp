// The application when the system gives it few threads or none beyond its own (a limit on
// threads, as systemd and containers set, or on address space for their stacks): it starts with
// what it gets, every request is answered, and a start-up that cannot go on says so and ends
// with a failure status instead of a crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>

#include "bridge_harness.h"
#include "fake_platform.h"
#include "shell/app/run.h"
#include "shell/context/asset_table.h"
#include "threads_refused.h"

namespace kestrova {
namespace {

using testing::FakePlatform;
using testing::Harness;

StartupThreads no_thread_beyond_the_callers() {
  StartupThreads threads;
  threads.context = [](pthread_t&, const pthread_attr_t&, void* (*)(void*), void*) {
    return EAGAIN;
  };
  threads.pools = testing::threads_refused_after(0);
  return threads;
}

TEST(ShortOfThreads, TheApplicationStartsOnTheCallingThreadAlone) {
  auto platform = std::make_shared<FakePlatform>();
  testing::TempDir dir;
  platform->data_dir = dir / "data";
  const AssetTable assets{};
  std::string identifier;
  const int status = run(
      assets,
      [&](const AppContext& context) -> Result<std::shared_ptr<Platform>> {
        identifier = context.identifier;
        return std::shared_ptr<Platform>(platform);
      },
      no_thread_beyond_the_callers());
  EXPECT_EQ(status, 0);
  EXPECT_EQ(identifier, "cn.velmaro.kestrova");
  const auto calls = platform->calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "show"), calls.end())
      << "start-up did not run to the end";
}

TEST(ShortOfThreads, AnApplicationThatCannotBeBuiltEndsWithItsMessage) {
  const AssetTable assets{};
  EXPECT_EXIT(run(
                  assets,
                  [](const AppContext&) -> Result<std::shared_ptr<Platform>> {
                    return fail(std::string("no display"));
                  },
                  no_thread_beyond_the_callers()),
              ::testing::ExitedWithCode(1), "启动 Kestrova 失败: no display");
}

// A task command with no task thread is refused at once; with a task thread but no thread for
// the blocking work, the task thread does that work. Either way the page has its answer.
TEST(ShortOfThreads, EveryTaskCommandIsAnswered) {
  struct Case {
    std::size_t threads;
    bool answered_with_the_file;
  };
  for (const Case c : {Case{0, false}, Case{1, true}}) {
    SCOPED_TRACE("threads " + std::to_string(c.threads));
    Harness shell(true, testing::threads_refused_after(c.threads));
    const auto image = shell.dir.write("in/a.png", "not a picture");
    const auto inspected = shell.call("files_inspect", {{"paths", {image.string()}}});
    ASSERT_EQ(inspected.reply.ok, c.answered_with_the_file) << inspected.reply.body;
    if (c.answered_with_the_file) {
      ASSERT_EQ(inspected.value().size(), 1u) << inspected.reply.body;
      EXPECT_EQ(inspected.value()[0]["path"], image.string());
    } else {
      EXPECT_TRUE(inspected.answered_inline);
      EXPECT_NE(inspected.reply.body.find("files_inspect"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace kestrova
