#!/usr/bin/env bash
# End-to-end test of the desktop application: the real executable, driven through WebKitWebDriver.
# Usage: tests/e2e/run.sh BUILD_DIR. Needs a display and a session bus; without a display it
# provides both itself (Xvfb and a private bus). Screenshots and the driver's log go to
# test-artifacts/.
set -euo pipefail

build=${1:-build}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
case "$build" in /*) ;; *) build="$root/$build" ;; esac

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$0" "$build"
fi

# Every wait of the road has its own limit; this one stops a run that hangs anywhere else. The
# road takes about a minute on a machine busy with builds.
limit=400
status=0
timeout -k 10 "$limit" /usr/bin/python3 "$root/tests/e2e/app_e2e.py" "$build/src/gtk/kestrova" \
  "$root/test-artifacts" || status=$?
if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
  echo "e2e: FAILED: the road did not end within $limit s; it was stopped in the step shown last" >&2
fi
exit "$status"
