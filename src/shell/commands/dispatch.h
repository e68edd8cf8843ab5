// The command bridge: the one handler of the page's 21 commands.
//
// Synchronous commands run inside dispatch_command, on the thread that delivers the request (the
// main thread). Task commands (dialogs, the update check, inspection, previews) are started on the
// task pool and dispatch_command returns at once; inspection and previews hand their work on to
// the blocking pool so that task threads are not held while files are read and decoded.
#pragma once

#include <span>
#include <string_view>

#include "shell/bridge/request.h"

namespace kestrova {

class ShellApp;

// Handles one request. `reply` is called exactly once in every case: with the command's compact
// JSON result, or with a rejection when the caller is not the application's own page, the name
// is not a command (compared exactly), an argument cannot be read, or the shared state is not
// registered yet. Answers true when the name is one of the commands, false otherwise.
bool dispatch_command(ShellApp& app, CommandRequest request, ReplyFn reply);

// The 21 command names, in the order of the command table.
std::span<const std::string_view> command_names();
// True for the commands that run as tasks on the task pool.
bool is_task_command(std::string_view name);

}  // namespace kestrova
