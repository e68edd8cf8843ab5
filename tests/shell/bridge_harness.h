// A running shell for tests: the fake platform, a registered state on a temporary settings file,
// and calls through the real dispatcher that wait for their reply.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "fake_platform.h"
#include "shell/bridge/origin.h"
#include "shell/commands/dispatch.h"
#include "shell/shell_app.h"
#include "shell/state/settings.h"
#include "temp_dir.h"

namespace kestrova::testing {

struct CallResult {
  bool handled = false;
  bool answered_inline = false;  // the reply came before dispatch_command returned
  std::thread::id reply_thread;
  CommandReply reply;

  nlohmann::json value() const { return nlohmann::json::parse(reply.body); }
};

inline CallerOrigin own_page() {
  return {"kestrova://localhost/index.html", true};
}

class Harness {
 public:
  // The shell's pools start their threads through `start` (std::jthread when empty).
  explicit Harness(bool register_state = true, ThreadStarter start = {})
      : app(platform, std::move(start)) {
    state = load_app_state(dir / "settings.json");
    if (register_state) app.register_state(state);
  }

  CallResult call(const std::string& command, nlohmann::json args = nlohmann::json::object(),
                  CallerOrigin origin = own_page()) {
    auto promise = std::make_shared<std::promise<std::pair<CommandReply, std::thread::id>>>();
    auto future = promise->get_future();
    CallResult result;
    result.handled = dispatch_command(
        app, {command, std::move(args), std::move(origin)}, [promise](CommandReply r) {
          promise->set_value({std::move(r), std::this_thread::get_id()});
        });
    result.answered_inline = future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      result.reply = CommandReply::rejection("no reply within 30 s");
      return result;
    }
    auto [reply, thread] = future.get();
    result.reply = std::move(reply);
    result.reply_thread = thread;
    return result;
  }

  std::shared_ptr<FakePlatform> platform = std::make_shared<FakePlatform>();
  TempDir dir;
  ShellApp app;
  std::shared_ptr<AppState> state;
};

}  // namespace kestrova::testing
