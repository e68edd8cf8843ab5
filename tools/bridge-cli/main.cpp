// bridge-cli: the command bridge without a window, for tests, benchmarks and scripts.
//
//   bridge-cli [--data-dir DIR] < requests.jsonl
//
// Each input line is one request, {"cmd": "files_inspect", "args": {"paths": ["/p"]}}. Each reply
// is written as one line, {"reply": ...} or {"error": "..."}, and each event as
// {"event": "job:file-done", "payload": ...}, in the order they happen. The program ends when the
// input has ended, every request has been answered and every started job has sent its closing
// event. Settings live in DIR/settings.json (a temporary folder, removed at the end, when no
// folder is given). The exit status is 0 when every request was taken, and 3 when any was refused
// as malformed (not a request, an unknown command, arguments that cannot be read), so that a
// script driving it cannot mistake a run that did nothing for a success.
#include <stdlib.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "headless_platform.h"
#include "shell/bridge/origin.h"
#include "shell/commands/dispatch.h"
#include "shell/shell_app.h"
#include "shell/state/settings.h"

namespace kestrova {
namespace {

// Lines to standard output, whole and in order, from any thread; and the bookkeeping that tells
// when everything that was started has been answered.
class Output {
 public:
  void line(const std::string& text) {
    std::lock_guard lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

  void reply(const std::string& command, const CommandReply& reply) {
    std::string text;
    if (reply.ok) {
      text = "{\"reply\":" + reply.body + "}";
    } else {
      text = "{\"error\":" + quote(reply.body) + "}";
    }
    bool started_job = false;
    if (reply.ok && command == "job_start") {
      auto value = nlohmann::json::parse(reply.body, nullptr, false);
      started_job = value.is_object() && value.value("ok", false);
    }
    {
      std::lock_guard lock(mutex_);
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fputc('\n', stdout);
      std::fflush(stdout);
      --outstanding_;
      if (started_job) ++open_jobs_;
      if (!reply.ok) ++refused_;
    }
    changed_.notify_all();
  }

  void event(std::string_view name, const std::string& payload) {
    const bool closing = name == "job:finished" || name == "job:cancelled" || name == "job:error";
    {
      std::lock_guard lock(mutex_);
      const std::string text =
          "{\"event\":" + quote(std::string(name)) + ",\"payload\":" + payload + "}";
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fputc('\n', stdout);
      std::fflush(stdout);
      if (closing) --open_jobs_;
    }
    changed_.notify_all();
  }

  void request_sent() {
    std::lock_guard lock(mutex_);
    ++outstanding_;
  }

  void not_a_request() {
    line("{\"error\":" + quote("a request is {\"cmd\": NAME, \"args\": {...}}") + "}");
    std::lock_guard lock(mutex_);
    ++refused_;
  }

  long refused() {
    std::lock_guard lock(mutex_);
    return refused_;
  }

  // Every request answered and every started job closed. A job's closing event can come before
  // the reply that started it is written, so the count may dip below zero on the way.
  void wait_until_quiet() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return outstanding_ == 0 && open_jobs_ <= 0; });
  }

  static std::string quote(const std::string& text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  long outstanding_ = 0;
  long open_jobs_ = 0;
  long refused_ = 0;
};

constexpr int kRefusedStatus = 3;

int usage() {
  std::fputs("usage: bridge-cli [--data-dir DIR] < requests.jsonl\n", stderr);
  return 2;
}

}  // namespace
}  // namespace kestrova

int main(int argc, char** argv) {
  using namespace kestrova;
  std::filesystem::path data_dir;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--data-dir" && i + 1 < argc) {
      data_dir = argv[++i];
    } else {
      return usage();
    }
  }
  bool temporary = false;
  if (data_dir.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "bridge-cli-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("bridge-cli: temporary folder");
      return 1;
    }
    data_dir = pattern;
    temporary = true;
  }
  std::error_code error;
  std::filesystem::create_directories(data_dir, error);
  if (error) {
    std::fprintf(stderr, "bridge-cli: %s: %s\n", data_dir.c_str(), error.message().c_str());
    return 1;
  }

  Output output;
  // Events can arrive until the last job has ended, so the sink must outlive every job thread:
  // the output object lives to the end of main, after the wait below.
  auto platform = std::make_shared<HeadlessPlatform>(
      data_dir, std::vector<std::string>(argv, argv + argc),
      [&output](std::string_view name, const std::string& payload) {
        output.event(name, payload);
      });
  {
    ShellApp app(platform);
    app.register_state(load_app_state(data_dir / "settings.json"));

    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      auto request = nlohmann::json::parse(line, nullptr, false);
      if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
        output.not_a_request();
        continue;
      }
      std::string command = request["cmd"].get<std::string>();
      nlohmann::json args = request.contains("args") ? request["args"] : nlohmann::json::object();
      output.request_sent();
      dispatch_command(
          app, {command, std::move(args), {std::string(kOwnPageOrigin) + "/index.html", true}},
          [&output, command](CommandReply reply) { output.reply(command, reply); });
      platform->drain_main_thread();
    }
    output.wait_until_quiet();
    platform->drain_main_thread();
  }
  if (temporary) std::filesystem::remove_all(data_dir, error);
  if (const long refused = output.refused(); refused > 0) {
    std::fprintf(stderr, "bridge-cli: %ld request(s) refused\n", refused);
    return kRefusedStatus;
  }
  return 0;
}
