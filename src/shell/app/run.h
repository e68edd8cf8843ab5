// The process frame: the application context built on a thread of its own, the platform built
// from it, and the loop run with the shell's hooks until the application quits.
#pragma once

#include <functional>
#include <memory>

#include "shell/context/app_context.h"
#include "shell/platform.h"
#include "shell/shell_app.h"

namespace kestrova {

inline constexpr int kContextFailureExitCode = 101;
inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// Builds the desktop platform for the context; an error when the application cannot be built.
using PlatformFactory = std::function<Result<std::shared_ptr<Platform>>(const AppContext& context)>;

// Builds the context from `assets` on a thread with an 8 MiB stack and waits for it. Stops the
// process when the thread cannot be created, and exits with code 101 when building fails.
AppContext build_context_on_thread(const AssetTable& assets);

// What the platform calls while it runs: start-up, run events, second launches and commands.
PlatformHooks make_platform_hooks(ShellApp& app);

// The whole run; answers the process's exit status when the loop ends.
int run(const AssetTable& assets, const PlatformFactory& make_platform);

}  // namespace kestrova
