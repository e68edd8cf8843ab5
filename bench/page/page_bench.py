"""Page-scale benchmark: the real application, under a display, driven through its automation
mode. It adds folders of 5,000 and 2,000 photos (hard links to a few real-size pictures), scrolls
the list, runs a 2,000-file job, and reads what a user would feel:

- the longest stall of the page's main thread: a timer that this script puts into the page
  (nothing of it ships) asks to run every 10 ms and records how late it comes;
- how long after the inspection's answer every row is listed (the count in the list's toolbar);
- the frame time of a scroll step and of a jump to the end: from the scroll event to the end of
  the frame that draws it;
- how far the page's done count trails the job's events, in events, one frame after they came;
- the web process's memory (proportional set size): empty, with 5,000 rows listed, after
  scrolling them all from the top to the end with their thumbnails, and 30 s after clearing the
  list (the confirmation answered by the probe, without the native dialog); and its private
  pages at the same moments, which other processes mapping the same libraries do not change.

Usage: page_bench.py KESTROVA_EXECUTABLE CORPUS_DIR OUT_JSON
PAGE_BENCH_PARTS=list leaves out the job (the longest part by far); PAGE_BENCH_PARTS=job runs the job alone.
"""

import json
import os
import shutil
import signal
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
from webdriver import Driver, WebDriverError  # noqa: E402

# The timer, the inspection watch, the event counter and the frame watch, put into the page once.
PROBE = r"""
if (window.__bench) return true;
const host = window.__KESTROVA_HOST__;
const b = window.__bench = {
  late: 0, lateAt: 0, events: 0, shownMax: 0, lagMax: 0, lagFrames: 0, frames: 0,
  inspectAnswered: 0, listedAt: 0, expect: -1, finished: 0, jobEnd: 0,
  reset() { this.late = 0; this.lagMax = 0; this.lagFrames = 0; this.frames = 0; this.resetAt = performance.now(); },
};
let due = performance.now() + 10;
(function tick() {
  const now = performance.now();
  if (now - due > b.late) { b.late = now - due; b.lateAt = now; b.lateEvents = b.events; }
  due = now + 10;
  setTimeout(tick, 10);
})();
// The page's promise for an inspection resolves right after this one: the answer is in.
const channel = window.webkit.messageHandlers.kestrova;
const post = channel.postMessage.bind(channel);
channel.postMessage = (message) => {
  // 清空 asks through a native dialog that the driver cannot answer: the probe answers 0 (clear).
  if (message && message.cmd === 'dialog_confirm' && b.confirm !== undefined) return Promise.resolve(JSON.stringify(b.confirm));
  const reply = post(message);
  if (message && message.cmd === 'files_inspect') Promise.resolve(reply).then(() => { b.inspectAnswered = performance.now(); });
  return reply;
};
host.listen('job:file-done', () => { b.events += 1; });
host.listen('job:finished', () => { b.finished = b.events; b.jobEnd = performance.now(); });
// At each frame: has the count drawn by the last frame caught up with the events that had
// come before that frame began?
let before = 0;
(function frame() {
  const count = document.querySelector('.list-count strong');
  if (b.expect >= 0 && !b.listedAt && count && Number(count.textContent) === b.expect) b.listedAt = performance.now();
  const text = (document.querySelector('.progress-text') || {}).textContent || '';
  const match = /处理中 (\d+)\//.exec(text);
  if (match && b.events > 0 && !b.finished) {
    const lag = before - Number(match[1]);
    b.frames += 1;
    if (lag > 0) b.lagFrames += 1;
    if (lag > b.lagMax) b.lagMax = lag;
  }
  before = b.events;
  requestAnimationFrame(frame);
})();
return true;
"""

# One scroll of the list's body; answers the time from the scroll event to the end of its frame.
SCROLL = r"""
const top = arguments[0], done = arguments[arguments.length - 1];
const body = document.querySelector('.table-body');
const target = top < 0 ? body.scrollHeight : top;
if (Math.abs(body.scrollTop - Math.min(target, body.scrollHeight - body.clientHeight)) < 1) { done(null); return; }
let start = 0;
window.addEventListener('scroll', function first() {
  window.removeEventListener('scroll', first, true);
  start = performance.now();
  // A task posted now runs once the frame of this scroll has been drawn.
  const channel = new MessageChannel();
  channel.port1.onmessage = () => done(performance.now() - start);
  channel.port2.postMessage(0);
}, true);
body.scrollTop = target;
"""

# The list scrolled from the top to the end a screenful at a time, each screenful staying until
# its thumbnails have come (or 3 s): what a user looking through a whole shoot makes the page keep.
# Answers the number of screenfuls and of thumbnails shown on the way.
SCROLL_THROUGH = r"""
const done = arguments[arguments.length - 1];
const body = document.querySelector('.table-body');
const frame = () => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));
(async () => {
  let steps = 0, pictures = 0;
  for (let top = 0; ; top += body.clientHeight) {
    body.scrollTop = top;
    steps += 1;
    await frame();
    const box = body.getBoundingClientRect();
    const inView = () => [...body.querySelectorAll('.row')].filter((row) => {
      const r = row.getBoundingClientRect();
      return r.bottom > box.top && r.top < box.bottom;
    });
    const started = performance.now();
    while (performance.now() - started < 3000 && inView().some((row) => !row.querySelector('.thumb img, .thumb-fallback'))) await sleep(25);
    pictures += inView().filter((row) => row.querySelector('.thumb img')).length;
    if (top + body.clientHeight >= body.scrollHeight) break;
  }
  done({steps, pictures});
})();
"""

ADD = r"""
window.__bench.expect = arguments[0];
window.__bench.listedAt = 0;
window.__bench.inspectAnswered = 0;
window.__bench.reset();
window.__KESTROVA_DRAG__({type: 'drop', paths: [arguments[1]], position: {x: 300, y: 300}});
return performance.now();
"""


def children(parent):
    """(pid, command name, executable) of each process whose parent is `parent`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[1]) != parent:
                continue
            with open(f"/proc/{entry}/comm") as f:
                comm = f.read().strip()
            found.append((int(entry), comm, os.readlink(f"/proc/{entry}/exe")))
        except (OSError, ValueError, IndexError):
            continue
    return found


def memory_of(pid):
    """A process's proportional set size and its private pages (unique set size), in KB."""
    pss = private = 0
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            field, value = (line.split() + ["", ""])[:2]
            if field == "Pss:":
                pss = int(value)
            elif field in ("Private_Clean:", "Private_Dirty:"):
                private += int(value)
    return pss, private


def log(text):
    print(f"page-bench: {text}", file=sys.stderr, flush=True)


class App:
    """One launch of the application with a home of its own."""

    def __init__(self, binary, work, name):
        self.binary = binary
        self.home = os.path.join(work, name)
        out = os.path.join(self.home, "out")
        data = os.path.join(self.home, "data", "cn.velmaro.kestrova")
        os.makedirs(data)
        os.makedirs(out)
        with open(os.path.join(data, "settings.json"), "w") as f:
            json.dump({"window": {"x": 0.0, "y": 0.0, "width": 1320.0, "height": 860.0},
                       "options": {"output": {"mode": "custom", "dir": out, "conflict": "overwrite"}},
                       "preferences": {"checkUpdateOnLaunch": False, "includeSubfolders": True}}, f)
        os.environ.update(HOME=self.home, XDG_DATA_HOME=os.path.join(self.home, "data"),
                          XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                          XDG_CACHE_HOME=os.path.join(self.home, "cache"), LANG="zh_CN.UTF-8")
        self.log = open(os.path.join(work, f"{name}-driver.log"), "w")
        self.driver = Driver(self.log)
        self.driver.start(binary, ["--automation"])
        self.driver.wait_for("the page", lambda: self.driver.run(
            "return typeof window.__KESTROVA_HOST__ === 'object' && document.readyState === 'complete'"
            " && !!document.querySelector('.app');"))
        # WebKitWebDriver starts the application, which starts its web process.
        self.pid = next((pid for pid, _, exe in children(self.driver.process.pid) if exe == binary), None)
        self.driver.run(PROBE)

    def bench(self, key):
        return self.driver.run(f"return window.__bench.{key};")

    def memory_kb(self):
        """The web process's (PSS, private) in KB."""
        web = [pid for pid, comm, _ in children(self.pid) if comm.startswith("WebKitWebProces")] if self.pid else []
        return memory_of(web[0]) if web else (None, None)

    def add_folder(self, folder, count, timeout):
        start = self.driver.run(ADD, count, folder)
        self.driver.wait_for(f"{count} rows listed", lambda: self.bench("listedAt"), timeout=timeout,
                             interval=0.1)
        time.sleep(1.0)  # stalls right after the list is shown count too
        answered, listed, late = (self.bench(k) for k in ("inspectAnswered", "listedAt", "late"))
        return {"inspection_s": (answered - start) / 1000 if answered else None,
                "listed_after_answer_ms": listed - answered if answered else None,
                "listed_after_drop_ms": listed - start, "longest_stall_ms": late}

    def close(self):
        self.driver.close()
        self.log.close()
        if self.pid:
            try:
                os.kill(self.pid, signal.SIGKILL)
            except OSError:
                pass


def scroll_figures(app, rows):
    app.driver.run("window.__bench.reset();")
    run = lambda top: app.driver.run_async(SCROLL, top, timeout=60)  # noqa: E731
    run(0)
    time.sleep(0.5)
    steps = []
    height = app.driver.run("return document.querySelector('.table-body').clientHeight;")
    top = 64 * (rows // 2)
    run(top)
    time.sleep(0.5)
    for _ in range(20):
        top += height
        figure = run(top)
        if figure is not None:
            steps.append(figure)
        time.sleep(0.15)
    time.sleep(0.5)
    # The floor: scrolls of a few pixels that bring no new row, so the page has nothing to do.
    nudges = []
    for _ in range(10):
        top += 3
        figure = run(top)
        if figure is not None:
            nudges.append(figure)
        time.sleep(0.15)
    jumps = []
    for _ in range(3):
        run(0)
        time.sleep(0.5)
        jumps.append(run(-1))
        time.sleep(0.5)
    return {"page_step_ms_median": statistics.median(steps), "page_step_ms_max": max(steps),
            "jump_to_end_ms_median": statistics.median(jumps), "jump_to_end_ms_max": max(jumps),
            "nudge_ms_median": statistics.median(nudges),
            "longest_stall_ms": app.bench("late")}


GOALS = [
    ("5,000 files listed after the inspection's answer", ("list_5000", "listed_after_answer_ms"), 1000, "ms"),
    ("longest stall while 5,000 files are added", ("list_5000", "longest_stall_ms"), 200, "ms"),
    ("longest stall during the 2,000-file job", ("job_2000", "longest_stall_ms"), 100, "ms"),
    ("done count behind the events one frame later (most)", ("job_2000", "most_events_behind"), 0, "events"),
    ("page step, 5,000 rows (slowest of 20)", ("scroll_5000", "page_step_ms_max"), 50, "ms"),
    ("jump to the end, 5,000 rows (slowest of 3)", ("scroll_5000", "jump_to_end_ms_max"), 50, "ms"),
    ("web process memory per listed row", ("memory", "per_row_kb"), 30, "KB"),
    ("web process 30 s after clearing, over the empty window", ("memory", "cleared_over_empty_mb"), 30, "MB"),
]


def report(results):
    """The goals as a Markdown table."""
    lines = ["| measure | goal | measured | |", "|---|---|---|---|"]
    for label, (part, key), goal, unit in GOALS:
        value = (results.get(part) or {}).get(key)
        if value is None:
            lines.append(f"| {label} | {goal} {unit} | — | not measured |")
            continue
        shown = f"{value:.0f}" if unit not in ("KB", "MB") else f"{value:.1f}"
        lines.append(f"| {label} | ≤ {goal} {unit} | {shown} {unit} | {'met' if value <= goal else 'MISSED'} |")
    memory = results.get("memory") or {}
    stages = [("empty", "web_process_empty_mb"), ("5,000 listed", "web_process_5000_mb"),
              ("scrolled through", "web_process_scrolled_mb"), ("30 s after clearing", "web_process_cleared_mb")]
    if all(key in memory for _, key in stages):
        lines.append("")
        lines.append("Web process (PSS): " + ", ".join(f"{name} {memory[key]:.0f} MB" for name, key in stages))
    private = [("empty", "private_empty_mb"), ("5,000 listed", "private_5000_mb"),
               ("scrolled through", "private_scrolled_mb"), ("30 s after clearing", "private_cleared_mb")]
    if all(key in memory for _, key in private):
        lines.append("Web process (private pages): " + ", ".join(f"{name} {memory[key]:.0f} MB" for name, key in private))
    return "\n".join(lines)


def bench_list(binary, corpus, work, results):
    """5,000 photos: how they are listed, what they cost in memory, how the list scrolls."""
    log("5,000 photos: list, memory, scrolling")
    app = App(binary, work, "list")
    try:
        time.sleep(2)
        # The floor: how late the timer comes while the page has nothing to do.
        app.driver.run("window.__bench.reset();")
        time.sleep(5)
        results["idle_longest_stall_ms"] = app.bench("late")
        empty_kb, empty_private_kb = app.memory_kb()
        results["list_5000"] = app.add_folder(os.path.join(corpus, "shoot-5000"), 5000, timeout=120)
        time.sleep(3)
        listed_kb, listed_private_kb = app.memory_kb()
        results["memory"] = {"web_process_empty_mb": empty_kb / 1024, "web_process_5000_mb": listed_kb / 1024,
                             "per_row_kb": (listed_kb - empty_kb) / 5000,
                             "private_empty_mb": empty_private_kb / 1024, "private_5000_mb": listed_private_kb / 1024}
        results["scroll_5000"] = scroll_figures(app, 5000)
        log("5,000 photos: scrolled through with their thumbnails, then cleared")
        started = time.monotonic()
        through = app.driver.run_async(SCROLL_THROUGH, timeout=1800)
        time.sleep(3)
        scrolled_kb, scrolled_private_kb = app.memory_kb()
        app.driver.run("window.__bench.confirm = 0;"
                       " [...document.querySelectorAll('.list-toolbar button')].find((b) => b.textContent.includes('清空')).click();")
        app.driver.wait_for("the list to be cleared", lambda: app.driver.run("return !!document.querySelector('.dropzone');"))
        time.sleep(30)
        cleared_kb, cleared_private_kb = app.memory_kb()
        results["memory"].update({
            "scroll_through_s": time.monotonic() - started, "screenfuls": through["steps"], "thumbnails_shown": through["pictures"],
            "web_process_scrolled_mb": scrolled_kb / 1024, "web_process_cleared_mb": cleared_kb / 1024,
            "cleared_over_empty_mb": (cleared_kb - empty_kb) / 1024,
            "private_scrolled_mb": scrolled_private_kb / 1024, "private_cleared_mb": cleared_private_kb / 1024,
            "private_cleared_over_empty_mb": (cleared_private_kb - empty_private_kb) / 1024})
    finally:
        app.close()


def bench_job(binary, corpus, work, results):
    """2,000 photos listed, then compressed in one job while the page is watched."""
    files = len(os.listdir(os.path.join(corpus, "shoot-2000")))
    log(f"2,000 photos: list, then a job of {files} files")
    app = App(binary, work, "job")
    try:
        results["list_2000"] = app.add_folder(os.path.join(corpus, "shoot-2000"), files, timeout=120)
        app.driver.run("window.__bench.reset(); document.querySelector('.btn-start').click();")
        started = time.monotonic()
        app.driver.wait_for("the job to finish", lambda: app.bench("jobEnd"), timeout=3600, interval=1)
        time.sleep(1)
        shown = app.driver.run("return (document.querySelector('.stat-count .stat-value') || {}).textContent;")
        results["job_2000"] = {"seconds": time.monotonic() - started, "events": app.bench("finished"),
                               "longest_stall_ms": app.bench("late"),
                               "longest_stall_after_click_ms": round(app.bench("lateAt - window.__bench.resetAt")),
                               "longest_stall_after_events": app.bench("lateEvents"), "frames_watched": app.bench("frames"),
                               "frames_behind": app.bench("lagFrames"), "most_events_behind": app.bench("lagMax"),
                               "count_shown_after": shown}
    finally:
        app.close()


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    binary, corpus, out_json = os.path.abspath(sys.argv[1]), sys.argv[2], sys.argv[3]
    work = tempfile.mkdtemp(prefix="kestrova-page-bench-")
    results = {"measured": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()), "cpus": os.cpu_count(),
               "load_before": os.getloadavg()[0]}
    try:
        parts = os.environ.get("PAGE_BENCH_PARTS", "all")
        if parts != "job":
            bench_list(binary, corpus, work, results)
        if parts != "list":
            bench_job(binary, corpus, work, results)
    except WebDriverError as error:
        log(f"FAILED: {error}")
        results["error"] = str(error)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    results["load_after"] = os.getloadavg()[0]
    with open(out_json, "w") as f:
        json.dump(results, f, indent=2, ensure_ascii=False)
    print(json.dumps(results, indent=2, ensure_ascii=False))
    print()
    print(report(results))
    sys.exit(1 if "error" in results else 0)


if __name__ == "__main__":
    main()
