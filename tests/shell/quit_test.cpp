// Quitting: the window goes at once and nothing in the background holds the process, not even an
// update check whose server never answers.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include "bridge_harness.h"
#include "https_server.h"
#include "resolver_hook.h"
#include "shell/app/startup.h"
#include "shell/commands/dispatch.h"
#include "shell/shell_app.h"
#include "temp_dir.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using testing::FakePlatform;
using testing::TempDir;

TEST(Quit, EndsAtOnceWithATransferInFlight) {
  testing::TestHttpsServer server;
  testing::CannedReply silent;
  silent.before_head = testing::kNever;
  server.reply_with(silent);

  TempDir dir;
  auto platform = std::make_shared<FakePlatform>();
  platform->data_dir = dir / "data";
  platform->position = PhysicalPosition{120, 80};
  platform->size = PhysicalSize{1280, 800};
  auto app = std::make_unique<ShellApp>(platform);
  // The service's own time limits: 15 s for the whole request.
  app->set_update_endpoint(server.endpoint(15s));
  ASSERT_TRUE(setup_app(*app).ok());

  std::promise<CommandReply> replied;
  dispatch_command(*app, {"check_update", nlohmann::json::object(), testing::own_page()},
                   [&](CommandReply reply) { replied.set_value(std::move(reply)); });
  ASSERT_TRUE(server.wait_for_requests(1)) << "the check never reached the server";
  platform->clear_calls();

  const auto quit = std::chrono::steady_clock::now();
  handle_run_event(*app, {RunEvent::Kind::ExitRequested, {}});
  // The end of the process joins the pools; the check must not keep it waiting for its server.
  app.reset();
  const auto took = std::chrono::steady_clock::now() - quit;
  EXPECT_LT(took, 5s) << "quitting waited for the transfer's time limit";

  EXPECT_EQ(platform->calls(), std::vector<std::string>{"hide"});
  auto reply = replied.get_future();
  ASSERT_EQ(reply.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(nlohmann::json::parse(reply.get().body)["message"], kUpdateNoConnection);
  // The geometry was saved before the window went.
  const auto settings = nlohmann::json::parse(testing::read_file(dir / "data" / "settings.json"));
  EXPECT_EQ(settings["window"],
            nlohmann::json({{"x", 120.0}, {"y", 80.0}, {"width", 1280.0}, {"height", 800.0}}));
}

// The update host's name is being looked up and the resolver never answers (a DNS server that
// accepts and stays silent): libcurl's resolver thread waits in getaddrinfo. Quitting must not
// wait for it, and the process ends within about a second.
TEST(Quit, EndsAtOnceWhileTheUpdateHostsNameIsLookedUp) {
  TempDir dir;
  auto platform = std::make_shared<FakePlatform>();
  platform->data_dir = dir / "data";
  auto app = std::make_unique<ShellApp>(platform);
  UpdateEndpoint endpoint;
  endpoint.base_url = "https://updates" + std::string(testing::kSilentDomain);
  app->set_update_endpoint(endpoint);  // the standard limits: 8 s to connect, 15 s in all
  ASSERT_TRUE(setup_app(*app).ok());

  const int before = testing::silent_lookups_started();
  std::promise<CommandReply> replied;
  dispatch_command(*app, {"check_update", nlohmann::json::object(), testing::own_page()},
                   [&](CommandReply reply) { replied.set_value(std::move(reply)); });
  ASSERT_TRUE(testing::wait_for_silent_lookups(before + 1, 10s)) << "no lookup began";

  const auto quit = std::chrono::steady_clock::now();
  handle_run_event(*app, {RunEvent::Kind::ExitRequested, {}});
  app.reset();  // what the end of the process waits for
  const auto took = std::chrono::steady_clock::now() - quit;
  testing::release_silent_lookups();
  EXPECT_LT(took, 1s) << "quitting waited for the name lookup";

  auto reply = replied.get_future();
  ASSERT_EQ(reply.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(nlohmann::json::parse(reply.get().body)["message"], kUpdateNoConnection);
}

}  // namespace
}  // namespace kestrova
