/*
 * Starts the process. It builds the application context on a dedicated thread with a fixed stack,
 * creates the platform from that context, wires the platform's hooks to the shell's handlers and
 * runs the loop. ContextThread carries the assets in, and either the built context or an error
 * text back; the caller joins the thread before reading it. A failure before the loop ends the
 * process with one line on standard error.
 */
#include "shell/app/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "shell/app/startup.h"
#include "shell/commands/dispatch.h"
#include "shell/paths/open_paths.h"

namespace kestrova {
namespace {

struct ContextThread {
  const AssetTable* assets = nullptr;
  std::optional<AppContext> context;
  std::string error;
};

void* build_app_context_thread(void* data) {
  auto& job = *static_cast<ContextThread*>(data);
  // Every exception is caught here, because one escaping a thread's entry function would terminate
  // the process without the error line.
  try {
    Result<AppContext> context = build_app_context(*job.assets);
    if (context) {
      job.context = std::move(context.value());
    } else {
      job.error = context.error();
    }
  } catch (const std::exception& error) {
    job.error = error.what();
  } catch (...) {
    job.error = "unknown failure";
  }
  return nullptr;
}

// A start-up that cannot go on: one line, and a failure status rather than a crash.
[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::exit(EXIT_FAILURE);
}

}  // namespace

AppContext build_context_on_thread(const AssetTable& assets, const ContextThreadStarter& start) {
  ContextThread job;
  job.assets = &assets;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // If the stack size is refused, no thread is tried and the build runs on the calling thread
  // below.
  int error = pthread_attr_setstacksize(&attributes, kContextThreadStack);
  pthread_t thread;
  if (error == 0) {
    error = start ? start(thread, attributes, build_app_context_thread, &job)
                  : pthread_create(&thread, &attributes, build_app_context_thread, &job);
  }
  // The attributes are only needed to create the thread, so they can be destroyed before the join.
  pthread_attr_destroy(&attributes);
  if (error == 0) {
    // The join makes the thread's writes to job visible here before job.context is read.
    pthread_join(thread, nullptr);
  } else {
    // No thread to be had (a limit on threads or on address space): the calling thread's own
    // stack serves, building the context needs little of it.
    build_app_context_thread(&job);
  }
  // An empty context covers both a returned error and a caught exception, and error holds the text
  // of either.
  if (!job.context) {
    std::fprintf(stderr, "kestrova: the application context failed during its creation: %s\n",
                 job.error.c_str());
    std::fflush(stderr);
    std::exit(kContextFailureExitCode);
  }
  return std::move(*job.context);
}

PlatformHooks make_platform_hooks(ShellApp& app) {
  PlatformHooks hooks;
  // Each hook captures app by reference; app lives in run until platform().run returns.
  hooks.on_ready = [&app] { return setup_app(app); };
  hooks.on_reopen = [&app] { handle_run_event(app, {RunEvent::Kind::Reopen, {}}); };
  hooks.on_opened = [&app](const std::vector<std::string>& urls) {
    handle_run_event(app, {RunEvent::Kind::Opened, urls});
  };
  hooks.on_exit_requested = [&app] { handle_run_event(app, {RunEvent::Kind::ExitRequested, {}}); };
  hooks.on_second_instance = [&app](const std::vector<std::string>& args,
                                    const std::filesystem::path& cwd) {
    handle_second_instance(app, args, cwd);
  };
  hooks.on_command = [&app](CommandRequest request, ReplyFn reply) {
    dispatch_command(app, std::move(request), std::move(reply));
  };
  return hooks;
}

int run(const AssetTable& assets, const PlatformFactory& make_platform,
        const StartupThreads& threads) {
  const AppContext context = build_context_on_thread(assets, threads.context);
  Result<std::shared_ptr<Platform>> platform = make_platform(context);
  if (!platform) fatal("启动 Kestrova 失败: " + platform.error());
  ShellApp app(platform.value(), threads.pools);
  const PlatformHooks hooks = make_platform_hooks(app);
  return app.platform().run(hooks);
}

}  // namespace kestrova
