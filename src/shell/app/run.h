// The process frame: the application context built on a thread of its own, the platform built
// from it, and the loop run with the shell's hooks until the application quits.
#pragma once

#include <pthread.h>

#include <functional>
#include <memory>

#include "core/sync/scoped_threads.h"
#include "shell/context/app_context.h"
#include "shell/platform.h"
#include "shell/shell_app.h"

namespace kestrova {

inline constexpr int kContextFailureExitCode = 101;
inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// Builds the desktop platform for the context; an error when the application cannot be built.
using PlatformFactory = std::function<Result<std::shared_ptr<Platform>>(const AppContext& context)>;

// Creates a thread as pthread_create does, with the attributes given (an 8 MiB stack), and
// answers 0 or the system's error number. Tests give one that fails.
using ContextThreadStarter = std::function<int(pthread_t& thread, const pthread_attr_t& attributes,
                                               void* (*entry)(void*), void* data)>;

// How start-up gets its threads: the system's unless a test stands in for it.
struct StartupThreads {
  ContextThreadStarter context;  // pthread_create when empty
  ThreadStarter pools;           // std::jthread when empty
};

// Builds the context from `assets` on a thread with an 8 MiB stack and waits for it; when no
// thread can be created, on the calling thread. Exits with code 101 when building fails.
AppContext build_context_on_thread(const AssetTable& assets,
                                   const ContextThreadStarter& start = {});

// What the platform calls while it runs: start-up, run events, second launches and commands.
PlatformHooks make_platform_hooks(ShellApp& app);

// The whole run; answers the process's exit status when the loop ends. It starts with the
// threads it gets, the calling one alone if need be; when the application cannot be built it
// says so in one line on standard error and exits with status 1.
int run(const AssetTable& assets, const PlatformFactory& make_platform,
        const StartupThreads& threads = {});

}  // namespace kestrova
