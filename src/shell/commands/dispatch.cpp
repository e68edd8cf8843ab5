/*
 * Routes a command request from the page to its handler and sees that each accepted request gets a
 * reply. dispatch_command first refuses callers that are not the application's own page, then
 * looks the name up in kCommands. Synchronous commands run at once on the calling thread, and task
 * commands go to the task pool with the Call held in a shared_ptr. Each handler reads its
 * arguments with ArgReader and fetches the shared state when it needs it. It then either returns a
 * reply or hands the reply function on to blocking work, in which case run_and_reply sends nothing
 * itself.
 */
#include "shell/commands/dispatch.h"

#include <array>
#include <exception>
#include <functional>
#include <memory>

#include "core/engine/inspect.h"
#include "core/engine/preview.h"
#include "core/json_text.h"
#include "core/models.h"
#include "shell/app/color_scheme.h"
#include "shell/bridge/origin.h"
#include "shell/commands/args.h"
#include "shell/dialogs/dialogs.h"
#include "shell/jobs/jobs.h"
#include "shell/paths/open_paths.h"
#include "shell/service/finder_service.h"
#include "shell/shell_app.h"
#include "shell/state/settings.h"
#include "shell/system/clipboard.h"
#include "shell/system/open_external.h"
#include "shell/system/system_commands.h"
#include "shell/update/update.h"

namespace kestrova {
namespace {

// Used when files_preview gets no maxSize, or a null one.
constexpr std::uint32_t kDefaultPreviewSize = 1400;

// compact_json gives the JSON text a value reply carries; bool_reply writes the JSON literals
// directly.
CommandReply json_reply(const nlohmann::json& value) {
  return CommandReply::value(compact_json(value));
}
CommandReply bool_reply(bool value) {
  return CommandReply::value(value ? "true" : "false");
}

// Name, args and reply are moved out of the request; a handler that answers later moves reply out
// again into its work.
struct Call {
  ShellApp& app;
  std::string name;
  nlohmann::json args;
  ReplyFn reply;
};

// A reply now, or nothing when the command handed its reply on to other work.
using Outcome = std::optional<CommandReply>;
using Handler = Outcome (*)(Call&);

// The shared state, or the rejection that answers a command needing it before start-up
// registered it.
std::shared_ptr<AppState> state_of(Call& call, Outcome& rejection) {
  // The pointer is empty until start-up registers the state; callers test it and return the
  // rejection filled here.
  auto state = call.app.state();
  if (!state) {
    rejection = CommandReply::rejection("command " + call.name +
                                        ": the application state is not ready yet");
  }
  return state;
}

// Long blocking work, on the blocking pool; on the calling task thread when that pool has no
// thread to run it.
void run_blocking(ShellApp& app, std::function<void()> work) {
  // submit hands back work that no pool thread took, and running it here still gives the request
  // its one reply.
  if (auto unrun = app.blocking_pool().submit(std::move(work))) unrun();
}

Outcome run_app_info(Call& call) {
  return CommandReply::value(app_info_to_json(app_info(call.app.platform())));
}

Outcome run_job_start(Call& call) {
  // Each stateful handler checks the state first, so a call made before start-up is refused before
  // any argument is read.
  Outcome rejection;
  auto state = state_of(call, rejection);
  if (!state) return rejection;
  ArgReader in(call.name, call.args);
  // All three are read before the reader is tested; the first that fails decides the rejection,
  // and the later reads do nothing.
  auto files = in.job_files("files");
  auto options = in.any("options");
  auto job_id = in.optional_string("jobId");
  if (!in) return in.rejection();
  return json_reply(job_start(call.app, state, std::move(files), std::move(options), job_id));
}

Outcome run_job_cancel(Call& call) {
  Outcome rejection;
  auto state = state_of(call, rejection);
  if (!state) return rejection;
  return bool_reply(job_cancel(*state));
}

Outcome run_file_exists(Call& call) {
  ArgReader in(call.name, call.args);
  auto path = in.string("path");
  if (!in) return in.rejection();
  return bool_reply(file_exists(path));
}

Outcome run_open_update(Call& call) {
  Platform& platform = call.app.platform();
  return bool_reply(open_update([&](const std::string& url) { return platform.open_url(url); }));
}

Outcome run_settings_get(Call& call) {
  Outcome rejection;
  auto state = state_of(call, rejection);
  if (!state) return rejection;
  return json_reply(settings_get(*state));
}

Outcome run_settings_set(Call& call) {
  Outcome rejection;
  auto state = state_of(call, rejection);
  if (!state) return rejection;
  ArgReader in(call.name, call.args);
  auto patch = in.any("patch");
  if (!in) return in.rejection();
  const bool stored = settings_set(*state, patch);
  // follow_page_theme runs only for a patch that settings_set stored.
  if (stored) follow_page_theme(call.app.platform(), patch);
  return bool_reply(stored);
}

Outcome run_check_update(Call& call) {
  auto result = check_update(call.app.platform().app_version(), call.app.update_endpoint(),
                             call.app.quit_token());
  // Without an HTTP client there is no answer to give; the page is told through a rejection
  // rather than left waiting.
  if (!result) return CommandReply::rejection("command " + call.name + ": " + result.error());
  return CommandReply::value(serialize_update_check_result(*result));
}

Outcome run_files_inspect(Call& call) {
  ArgReader in(call.name, call.args);
  auto paths = in.string_list("paths");
  // recursive is true when the key is absent or null.
  const bool recursive = in.optional_boolean("recursive").value_or(true);
  if (!in) return in.rejection();
  // The reply moves into the blocking work, which becomes its only sender; returning nullopt tells
  // run_and_reply not to answer.
  run_blocking(call.app, [reply = std::move(call.reply), paths = std::move(paths), recursive,
                          stop = call.app.quit_token()] {
    std::string body = "[]";  // an inspection that stopped abnormally answers no files
    try {
      // Any exception leaves the body at "[]", so the page gets a value reply and never a
      // rejection here.
      body = serialize_inspected_files(inspect_paths(paths, recursive, stop));
    } catch (...) {
    }
    reply(CommandReply::value(std::move(body)));
  });
  return std::nullopt;
}

Outcome run_files_preview(Call& call) {
  ArgReader in(call.name, call.args);
  auto path = in.string("path");
  // A maxSize that is negative, above u32 or not an integer rejects the call instead of falling
  // back to 1400.
  const auto max_size = in.optional_u32("maxSize").value_or(kDefaultPreviewSize);
  if (!in) return in.rejection();
  run_blocking(call.app, [reply = std::move(call.reply), path = std::move(path), max_size] {
    std::string url;  // failures answer "", their text is not passed on
    try {
      auto preview = build_preview(path, max_size);
      // A failed preview leaves url empty, and json_reply then sends the JSON string "".
      if (preview) url = std::move(preview).value();
    } catch (...) {
    }
    reply(json_reply(url));
  });
  return std::nullopt;
}

Outcome run_dialog_confirm(Call& call) {
  ArgReader in(call.name, call.args);
  ConfirmPayload payload;
  // payload is optional: absent or null keeps the default ConfirmPayload, while a present value
  // that read_confirm_payload refuses is recorded through fail.
  if (const nlohmann::json* value = in.optional_value("payload")) {
    auto read = read_confirm_payload(*value);
    if (!read) {
      in.fail("payload", read.error().message);
    } else {
      payload = std::move(read).value();
    }
  }
  if (!in) return in.rejection();
  return json_reply(dialog_confirm(call.app.platform(), payload));
}

Outcome run_shell_show_item(Call& call) {
  ArgReader in(call.name, call.args);
  auto path = in.string("path");
  if (!in) return in.rejection();
  return bool_reply(shell_show_item(call.app.platform(), path));
}

Outcome run_shell_open_path(Call& call) {
  ArgReader in(call.name, call.args);
  auto path = in.string("path");
  if (!in) return in.rejection();
  return bool_reply(shell_open_path(call.app.platform(), path));
}

Outcome run_context_menu_set(Call& call) {
  Outcome rejection;
  auto state = state_of(call, rejection);
  if (!state) return rejection;
  ArgReader in(call.name, call.args);
  const bool enabled = in.boolean("enabled");
  if (!in) return in.rejection();
  // The callback receives the installed flag from context_menu_set and stores it; it captures the
  // local state by reference, so it is valid only during this call.
  auto status = context_menu_set(call.app.platform(), enabled, [&](bool installed) {
    store_context_menu_preference(*state, installed);
  });
  return CommandReply::value(serialize_context_menu_status(status));
}

Outcome run_context_menu_status(Call& call) {
  return CommandReply::value(
      serialize_context_menu_status(context_menu_status(call.app.platform())));
}

Outcome run_dialog_pick_images(Call& call) {
  return json_reply(dialog_pick_images(call.app.platform()));
}

Outcome run_dialog_pick_folder(Call& call) {
  return json_reply(dialog_pick_folder(call.app.platform()));
}

Outcome run_dialog_pick_output(Call& call) {
  return json_reply(dialog_pick_output(call.app.platform()));
}

Outcome run_take_pending_paths(Call& call) {
  Outcome rejection;
  auto state = state_of(call, rejection);
  if (!state) return rejection;
  return json_reply(take_pending_paths(*state));
}

Outcome run_shell_open_external(Call& call) {
  ArgReader in(call.name, call.args);
  auto url = in.string("url");
  if (!in) return in.rejection();
  return bool_reply(shell_open_external(call.app.platform(), url));
}

Outcome run_clipboard_copy_image(Call& call) {
  ArgReader in(call.name, call.args);
  auto path = in.string("path");
  if (!in) return in.rejection();
  return bool_reply(clipboard_copy_image(call.app.platform(), path));
}

// task sends the command to the task pool instead of running it on the caller's thread.
struct Command {
  std::string_view name;
  bool task;
  Handler run;
};

// The count 21 is written here and in kNames, and both must match the number of entries.
constexpr std::array<Command, 21> kCommands{{
    {"app_info", false, run_app_info},
    {"job_start", false, run_job_start},
    {"job_cancel", false, run_job_cancel},
    {"file_exists", false, run_file_exists},
    {"open_update", false, run_open_update},
    {"settings_get", false, run_settings_get},
    {"settings_set", false, run_settings_set},
    {"check_update", true, run_check_update},
    {"files_inspect", true, run_files_inspect},
    {"files_preview", true, run_files_preview},
    {"dialog_confirm", true, run_dialog_confirm},
    {"shell_show_item", false, run_shell_show_item},
    {"shell_open_path", false, run_shell_open_path},
    {"context_menu_set", false, run_context_menu_set},
    {"context_menu_status", false, run_context_menu_status},
    {"dialog_pick_images", true, run_dialog_pick_images},
    {"dialog_pick_folder", true, run_dialog_pick_folder},
    {"dialog_pick_output", true, run_dialog_pick_output},
    {"take_pending_paths", false, run_take_pending_paths},
    {"shell_open_external", false, run_shell_open_external},
    {"clipboard_copy_image", false, run_clipboard_copy_image},
}};

// Built at compile time from kCommands, so command_names lists exactly the names dispatch accepts,
// in table order.
constexpr std::array<std::string_view, 21> kNames = [] {
  std::array<std::string_view, 21> names{};
  for (std::size_t i = 0; i < kCommands.size(); ++i) names[i] = kCommands[i].name;
  return names;
}();

// Names are compared exactly, so "App_Info" is not found.
const Command* find_command(std::string_view name) {
  for (const auto& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

// Runs a command and answers, whatever happens inside: a failure that escapes a command (a named
// lock found abandoned, memory exhausted) rejects the call instead of ending the process.
void run_and_reply(const Command& command, Call& call) {
  Outcome outcome;
  try {
    // Only a synchronous result is sent here; a handler that passed its reply on returns nullopt
    // and answers by itself.
    outcome = command.run(call);
  } catch (const std::exception& error) {
    outcome = CommandReply::rejection("command " + call.name + " failed: " + error.what());
  } catch (...) {
    outcome = CommandReply::rejection("command " + call.name + " failed");
  }
  // Also sends nothing when the request came with an empty reply function.
  if (outcome && call.reply) call.reply(std::move(*outcome));
}

}  // namespace

// The span views the static kNames, so it stays valid for the whole run.
std::span<const std::string_view> command_names() {
  return kNames;
}

bool is_task_command(std::string_view name) {
  const Command* command = find_command(name);
  return command != nullptr && command->task;
}

bool dispatch_command(ShellApp& app, CommandRequest request, ReplyFn reply) {
  // The origin is checked before the lookup, so a foreign page gets the same refusal for every
  // name and cannot tell which commands exist.
  if (!is_own_page(request.origin)) {
    reply(CommandReply::rejection("command " + request.command +
                                  " refused: the caller is not the application's page"));
    return false;
  }
  const Command* command = find_command(request.command);
  if (command == nullptr) {
    // Rejected requests return false even though a reply was sent.
    reply(CommandReply::rejection("command " + request.command + " not found"));
    return false;
  }
  // The shared_ptr keeps the Call alive for the pool's closure after this function returns.
  auto call = std::make_shared<Call>(
      Call{app, std::move(request.command), std::move(request.args), std::move(reply)});
  if (!command->task) {
    // Synchronous commands have replied before dispatch_command returns.
    run_and_reply(*command, *call);
  } else if (app.task_pool().submit([command, call] { run_and_reply(*command, *call); })) {
    // No task thread to run it. Not run here instead: a dialog command would wait on this, the
    // main thread, for a dialog that only this thread can show.
    call->reply(
        CommandReply::rejection("command " + call->name + " failed: no thread is left to run it"));
  }
  // True means the request came from the own page and named a known command, whether or not it has
  // replied yet.
  return true;
}

}  // namespace kestrova
