// Start-up and the application-level events: the start-up hook, reopen, files opened with the
// application, and the quit request.
#pragma once

#include <string>
#include <vector>

#include "shell/shell_app.h"

namespace kestrova {

// Runs once on the main thread when the loop is ready and the window "main" exists (hidden).
// An error stops the application.
Status<> setup_app(ShellApp& app);

struct RunEvent {
  enum class Kind { Ready, Reopen, Opened, ExitRequested, Exit, Other };
  Kind kind = Kind::Other;
  std::vector<std::string> urls;  // Opened only
};

// Acts on Reopen, Opened and ExitRequested; every other event is handled elsewhere.
// ExitRequested: cancels the job, saves the window geometry, hides the window and stops the
// background work (ShellApp::stop_background_work); the loop then ends without waiting for any
// of it.
void handle_run_event(ShellApp& app, const RunEvent& event);

// Sets the cancel flag of the registered job, if any.
void cancel_job_on_exit(ShellApp& app);

}  // namespace kestrova
