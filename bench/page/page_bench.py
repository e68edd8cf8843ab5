"""Page-scale benchmark: the real application, under a display, driven through its automation
mode. It adds folders of 5,000 and 2,000 photos (hard links to a few real-size pictures), scrolls
the list, runs a 2,000-file job, and reads what a user would feel:

- the longest stall of the page's main thread: a timer that this script puts into the page
  (nothing of it ships) asks to run every 10 ms and records how late it comes;
- how long after the inspection's answer every row is listed (the count in the list's toolbar);
- the frame time of a scroll step and of a jump to the end: from the scroll event to the end of
  the frame that draws it;
- how far the page's done count trails the job's events, in events, one frame after they came;
- the web process's memory: empty, with 5,000 rows listed, after scrolling them all from the top
  to the end with their thumbnails, and 30 s after clearing the list (the confirmation answered by
  the probe, without the native dialog). Each time three figures: its anonymous memory (what the
  page's contents cost, which no other process changes; the goals are read on it), its private
  pages, and its proportional set size (PSS), which moves as other processes mapping the same
  libraries come and go;
- the page process's memory module side by side with the same program without it, one launch
  after the other, several rounds: the longest stall from 清空 through adding 5,000 files at once
  and scrolling them, how long the module's steps then took the page's thread (from its own
  messages), and the memory once the page rests after a busy spell (清空 pressed while a timer in
  the page keeps its thread busy);
- the same two programs, several rounds, for 清空, 2.5 s of rest, then a drop of 5,000 files and
  scrolling: a light timer records every stall with its time, so that each of the module's steps
  is set beside how late the page was while it ran and what the page was doing (resting,
  waiting for the inspection, listing, scrolling, or after), and the side without the module
  gives the page's own stalls in the same stretches; then 清空 once more and the memory 15 s and
  45 s later;
- the same again with 8 busy loops beside the program from the rest before 清空 to the end (the
  machine's processors all taken), the second memory reading after 45 s with the window hidden:
  how much longer the module makes the page wait on a loaded machine, and what it gives back.

Usage: page_bench.py KESTROVA_EXECUTABLE CORPUS_DIR OUT_JSON
PAGE_BENCH_PARTS picks the parts, comma-separated, of list, release, drop, loaded and job (all
five by default; the job is by far the longest). Each part runs even when another one failed.
PAGE_BENCH_ROUNDS sets the rounds of the release, drop and loaded parts (3, the loaded part 4:
each one launch with the module and one without).
"""

import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
from app_e2e import main_window  # noqa: E402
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
// The timer and the frame watch below each wake the page's thread (together 60 to 160 ms of it a
// second on a busy machine): b.rest() stops both, so that the page can rest as it does in use, and
// b.wake() starts them again.
let due = 0, ticking = false;
b.tick = (on) => {
  b.ticking = on;
  if (on && !ticking) { ticking = true; due = performance.now() + 10; setTimeout(tick, 10); }
};
function tick() {
  if (!b.ticking) { ticking = false; return; }
  const now = performance.now();
  if (now - due > b.late) { b.late = now - due; b.lateAt = now; b.lateEvents = b.events; }
  due = now + 10;
  setTimeout(tick, 10);
}
b.rest = () => { b.tick(false); b.watch(false); };
b.wake = () => { b.tick(true); b.watch(true); };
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
let before = 0, running = false;
b.watch = (on) => {
  b.watching = on;
  if (on && !running) { running = true; requestAnimationFrame(frame); }
};
function frame() {
  if (!b.watching) { running = false; return; }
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
}
b.wake();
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
# Answers the number of screenfuls and of thumbnails shown on the way. An argument stops it after
# that many screenfuls.
SCROLL_THROUGH = r"""
const done = arguments[arguments.length - 1];
const most = arguments.length > 1 ? arguments[0] : Infinity;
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
    if (top + body.clientHeight >= body.scrollHeight || steps >= most) break;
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


# The figures read of the web process at each stage, as named in the results (with _mb after).
MEASURES = ("anonymous", "private", "pss")


def memory_of(pid):
    """A process's anonymous memory, private pages (unique set size) and proportional set size,
    in KB."""
    found = dict.fromkeys(MEASURES, 0)
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            field, value = (line.split() + ["", ""])[:2]
            if field == "Anonymous:":
                found["anonymous"] = int(value)
            elif field == "Pss:":
                found["pss"] = int(value)
            elif field in ("Private_Clean:", "Private_Dirty:"):
                found["private"] += int(value)
    return found


def stage(name, kb):
    """The figures of one stage as results: {"anonymous_<name>_mb": ..., ...}."""
    return {f"{measure}_{name}_mb": kb[measure] / 1024 for measure in MEASURES}


# "kestrova-page-memory-DEBUG: 12:00:00.000: WebKit's release on the page's thread: 180 ms"
MODULE_STEP = re.compile(r"kestrova-page-memory-DEBUG: [\d:.]+: (.+?): (\d+) ms")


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
        # The page process's memory module says what it did and how long it took.
        os.environ.update(HOME=self.home, XDG_DATA_HOME=os.path.join(self.home, "data"),
                          XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                          XDG_CACHE_HOME=os.path.join(self.home, "cache"), LANG="zh_CN.UTF-8",
                          G_MESSAGES_DEBUG="kestrova-page-memory")
        self.log_path = os.path.join(work, f"{name}-driver.log")
        self.log = open(self.log_path, "w")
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
        """The web process's figures (MEASURES) in KB."""
        web = [pid for pid, comm, _ in children(self.pid) if comm.startswith("WebKitWebProces")] if self.pid else []
        if not web:
            raise WebDriverError("no web process found")
        return memory_of(web[0])

    def module_steps(self):
        """What the page process's memory module did so far: [(what, ms)], from its messages."""
        self.log.flush()
        with open(self.log_path, errors="replace") as f:
            return [(match.group(1), int(match.group(2))) for match in MODULE_STEP.finditer(f.read())]

    def clear(self):
        """Presses 清空, the probe answering its confirmation, and waits for the empty list."""
        self.driver.run("window.__bench.confirm = 0;"
                        " [...document.querySelectorAll('.list-toolbar button')].find((b) => b.textContent.includes('清空')).click();")
        self.driver.wait_for("the list to be cleared", lambda: self.driver.run("return !!document.querySelector('.dropzone');"))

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
    ("web process memory per listed row (anonymous)", ("memory", "per_row_kb"), 30, "KB"),
    ("web process 30 s after clearing, over the empty window (anonymous)", ("memory", "cleared_over_empty_mb"), 30, "MB"),
    ("清空, adding 5,000 and scrolling: longest stall with the module less without (worst round)",
     ("release", "stall_more_with_module_ms"), 50, "ms"),
    ("after a busy spell and 30 s of rest, over the empty window (anonymous, worst round)",
     ("release", "after_busy_over_empty_mb"), 30, "MB"),
    ("8 busy loops: rounds whose longest stall with the module is over 1.25 times (and 100 ms over) without",
     ("loaded", "pairs_over_goal"), 0, "rounds"),
    ("8 busy loops: after 清空 and 45 s hidden, over the empty window (anonymous, worst round)",
     ("loaded", "hidden_over_empty_mb"), 30, "MB"),
]


def rounds_table(runs, heading, cells):
    """A part's rounds as a Markdown table: round, side and load, then `cells(run)` under
    `heading`, or the error that ended the round."""
    if not runs:
        return []
    lines = ["", "| round | side | load | " + " | ".join(heading) + " |", "|---" * (3 + len(heading)) + "|"]
    for run in runs:
        shown = [f"failed: {run['error']}"] + [""] * (len(heading) - 1) if "error" in run else cells(run)
        lines.append(f"| {run['round']} | {run['side']} | {run['load']:.1f} | " + " | ".join(shown) + " |")
    return lines


def report(results):
    """The goals as a Markdown table, then the memory at each stage and the release rounds."""
    lines = ["| measure | goal | measured | |", "|---|---|---|---|"]
    for label, (part, key), goal, unit in GOALS:
        value = (results.get(part) or {}).get(key)
        if value is None:
            lines.append(f"| {label} | {goal} {unit} | — | not measured |")
            continue
        shown = f"{value:.0f}" if unit not in ("KB", "MB") else f"{value:.1f}"
        lines.append(f"| {label} | ≤ {goal} {unit} | {shown} {unit} | {'met' if value <= goal else 'MISSED'} |")
    memory = results.get("memory") or {}
    stages = [("empty", "empty"), ("5,000 listed", "5000"), ("scrolled through", "scrolled"),
              ("30 s after clearing", "cleared")]
    shown = [(title, [(name, f"{measure}_{key}_mb") for name, key in stages])
             for measure, title in (("anonymous", "anonymous"), ("private", "private pages"), ("pss", "PSS"))]
    shown = [(title, keys) for title, keys in shown if all(key in memory for _, key in keys)]
    if shown:
        lines.append("")
    for title, keys in shown:
        lines.append(f"Web process ({title}): " + ", ".join(f"{name} {memory[key]:.0f} MB" for name, key in keys))
    lines += rounds_table(
        (results.get("release") or {}).get("rounds"),
        ["longest stall, 清空 → 5,000 → scroll", "module's longest step on the page's thread, at rest",
         "anonymous: empty → after a busy spell and 30 s", "over empty"],
        lambda run: [f"{run['stall_clear_add_scroll_ms']:.0f} ms", f"{run['module_longest_on_page_thread_ms']} ms",
                     f"{run['anonymous_empty_mb']:.0f} → {run['anonymous_after_busy_mb']:.0f} MB",
                     f"{run['after_busy_over_empty_mb']:.1f} MB"])
    for part, later in (("drop", "45 s"), ("loaded", f"{HIDDEN_S} s more, the window hidden")):
        lines += rounds_table(
            (results.get(part) or {}).get("rounds"),
            ["longest stall: rest after 清空 / waiting for the inspection / listing / scrolling / after",
             "the module's steps: stretch, ms after the drop, own time, how late the page was",
             f"anonymous over empty after 清空: 15 s / {later}"],
            lambda run: [" / ".join(f"{run['longest_stall_ms'][phase]}" for phase in DROP_PHASES) + " ms",
                         "; ".join(f"{step['what'].split(' on ')[0]} ({step['phase']}, {step['after_drop_ms']:+d} ms): "
                                   f"{step['ms']} ms, page {step['page_late_ms']} ms late"
                                   for step in run["module_steps"]) or "—",
                         f"{run['cleared_15s_over_empty_mb']:.0f} / {run['cleared_later_over_empty_mb']:.0f} MB"])
    pairs = stall_pairs((results.get("loaded") or {}).get("rounds") or [])
    if pairs:
        lines += ["", f"With {LOADED_LOOPS} busy loops, the longest stall from 清空 to the window's end, module against "
                  "without (goal: within 1.25 times, or 100 ms): "
                  + "; ".join(f"round {number} {module:.0f} / {without:.0f} ms ({module / max(without, 1):.2f}×)"
                              for number, module, without in pairs)]
    for part, error in (results.get("errors") or {}).items():
        lines.append(f"{part}: FAILED: {error}")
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
        empty = app.memory_kb()
        results["list_5000"] = app.add_folder(os.path.join(corpus, "shoot-5000"), 5000, timeout=120)
        time.sleep(3)
        listed = app.memory_kb()
        results["memory"] = {**stage("empty", empty), **stage("5000", listed),
                             "per_row_kb": (listed["anonymous"] - empty["anonymous"]) / 5000}
        results["scroll_5000"] = scroll_figures(app, 5000)
        log("5,000 photos: scrolled through with their thumbnails, then cleared")
        started = time.monotonic()
        through = app.driver.run_async(SCROLL_THROUGH, timeout=1800)
        time.sleep(3)
        scrolled = app.memory_kb()
        app.clear()
        app.driver.run("window.__bench.rest();")
        time.sleep(30)
        cleared = app.memory_kb()
        results["memory"].update({
            "scroll_through_s": time.monotonic() - started, "screenfuls": through["steps"], "thumbnails_shown": through["pictures"],
            **stage("scrolled", scrolled), **stage("cleared", cleared),
            **{f"{measure}_cleared_over_empty_mb": (cleared[measure] - empty[measure]) / 1024 for measure in MEASURES},
            "cleared_over_empty_mb": (cleared["anonymous"] - empty["anonymous"]) / 1024,
            "module_steps": [f"{what}: {ms} ms" for what, ms in app.module_steps()]})
    finally:
        app.close()


# A page that works: every 10 ms a timer allocates for 3 ms (a third of the page's thread), as a
# page does while it animates or takes a job's events.
BUSY = r"""
window.__busy = setInterval(() => {
  const until = performance.now() + 3;
  const made = [];
  while (performance.now() < until) made.push({at: performance.now(), text: String(Math.random())});
}, 10);
"""

# Screenfuls scrolled through with their thumbnails before each 清空 of a release round: enough
# growth for the module to act on (about 600 rows, 100 MB).
ROUND_SCREENFULS = 60


def program_without_module(binary, work):
    """The same program in a folder of its own with everything beside it but the page process's
    module: what it would be without the module."""
    folder = os.path.join(work, "without-module")
    if os.path.isdir(folder):  # made for an earlier part
        return os.path.join(folder, os.path.basename(binary))
    os.makedirs(folder)
    beside = os.path.dirname(binary)
    for name in os.listdir(beside):
        if name == "web-extensions":
            continue
        if os.path.join(beside, name) == binary:
            shutil.copy2(binary, os.path.join(folder, name))  # a link would lead it back to the module
        else:
            os.symlink(os.path.join(beside, name), os.path.join(folder, name))
    return os.path.join(folder, os.path.basename(binary))


def release_round(binary, corpus, work, name):
    """One launch: the longest stall from 清空 through adding 5,000 files at once and scrolling
    them, the module's steps (how long each took), and the memory once the page has rested 30 s
    after a busy spell in which the list was cleared."""
    app = App(binary, work, name)
    try:
        time.sleep(2)
        app.driver.run("window.__bench.reset();")
        time.sleep(3)
        empty = app.memory_kb()
        folder = os.path.join(corpus, "shoot-5000")
        app.add_folder(folder, 5000, timeout=120)
        app.driver.run_async(SCROLL_THROUGH, ROUND_SCREENFULS, timeout=1800)
        # 清空, then the next folder at once, then scrolling. The stall is read in three pieces (each
        # of them resets the timer's record), so the window's longest is the largest of them.
        app.driver.run("window.__bench.reset();")
        before = len(app.module_steps())
        app.clear()
        pieces = [app.bench("late"), app.add_folder(folder, 5000, timeout=120)["longest_stall_ms"],
                  scroll_figures(app, 5000)["longest_stall_ms"]]
        in_window = app.module_steps()[before:]
        # Then the page rests (the probe stopped too), and the module's release of that 清空 comes.
        app.driver.run("window.__bench.rest();")
        time.sleep(15)
        app.driver.run_async(SCROLL_THROUGH, ROUND_SCREENFULS, timeout=1800)
        grown = app.memory_kb()
        app.driver.run(BUSY)
        app.clear()
        time.sleep(20)
        app.driver.run("clearInterval(window.__busy);")
        time.sleep(30)
        after = app.memory_kb()
        steps = app.module_steps()
        on_page_thread = [ms for what, ms in steps if what != "trim"]
        return {"stall_clear_add_scroll_ms": max(pieces), "module_steps_in_that_window": len(in_window),
                "module_longest_on_page_thread_ms": max(on_page_thread, default=0),
                "module_steps": [f"{what}: {ms} ms" for what, ms in steps],
                **stage("empty", empty), **stage("grown", grown), **stage("after_busy", after),
                "after_busy_over_empty_mb": (after["anonymous"] - empty["anonymous"]) / 1024}
    finally:
        app.close()


def with_and_without_module(binary, corpus, work, part, one_round, default_rounds=3):
    """PAGE_BENCH_ROUNDS (or `default_rounds`) rounds of `one_round`, each one launch of the
    program with the page process's memory module and one of the same program without it, one
    after the other, so that both sides share the machine's load as it moves. Answers the runs, each with its round, side
    and load, or the error that ended it."""
    rounds = int(os.environ.get("PAGE_BENCH_ROUNDS", str(default_rounds)))
    sides = {"module": binary, "without": program_without_module(binary, work)}
    runs = []
    for number in range(1, rounds + 1):
        for side, program in sides.items():
            log(f"{part} round {number} of {rounds}: {side}")
            run = {"round": number, "side": side, "load": os.getloadavg()[0]}
            try:
                run.update(one_round(program, corpus, work, f"{part}-{number}-{side}"))
            except Exception as error:  # noqa: BLE001 - a failed round leaves the others standing
                log(f"{part} round {number}, {side}: FAILED: {error}")
                run["error"] = str(error) or type(error).__name__
            runs.append(run)
    return runs


def fail_on_failed_rounds(runs):
    if any("error" in run for run in runs):
        raise WebDriverError("; ".join(f"round {run['round']}, {run['side']}: {run['error']}"
                                       for run in runs if "error" in run))


def bench_release(binary, corpus, work, results):
    """The page process's memory module against the same program without it."""
    runs = results["release"] = {"rounds": with_and_without_module(binary, corpus, work, "release", release_round)}
    by_round = {}
    for run in runs["rounds"]:
        if "error" not in run:
            by_round.setdefault(run["round"], {})[run["side"]] = run
    pairs = [pair for pair in by_round.values() if len(pair) == 2]
    if pairs:
        runs["stall_more_with_module_ms"] = max(
            pair["module"]["stall_clear_add_scroll_ms"] - pair["without"]["stall_clear_add_scroll_ms"] for pair in pairs)
    with_module = [run for run in runs["rounds"] if run["side"] == "module" and "error" not in run]
    if with_module:
        runs["after_busy_over_empty_mb"] = max(run["after_busy_over_empty_mb"] for run in with_module)
    fail_on_failed_rounds(runs["rounds"])


# A light timer for the drop part: every 25 ms, so that it leaves the page resting in the
# module's eyes (the probe's 10 ms timer and frame watch do not); each tick that comes more than
# 20 ms late is kept as [the time it was due, since the epoch in ms, how late]. It also notes
# when the list's toolbar first counts what was dropped.
LIGHT_TIMER = r"""
const b = window.__bench;
b.stalls = [];
b.lightOn = true;
let due = performance.now() + 25;
function lightTick() {
  if (!b.lightOn) return;
  const now = performance.now();
  if (now - due > 20) b.stalls.push([performance.timeOrigin + due, now - due]);
  if (b.expect >= 0 && !b.listedAt) {
    const count = document.querySelector('.list-count strong');
    if (count && Number(count.textContent) === b.expect) b.listedAt = now;
  }
  due = now + 25;
  setTimeout(lightTick, 25);
}
setTimeout(lightTick, 25);
return performance.timeOrigin;
"""

DROP_PHASES = ("rest", "inspection", "listing", "scroll", "after")
# "kestrova-page-memory-DEBUG: 12:00:00.000: trim: 12 ms", with the time the step ended.
MODULE_STEP_AT = re.compile(r"kestrova-page-memory-DEBUG: (\d\d):(\d\d):(\d\d)\.(\d{3}): (.+?): (\d+) ms")


def module_steps_at(app):
    """The module's steps so far: [(what, started, ended, ms)], the times since the epoch in ms.
    Its messages carry the local time of day at which each step ended."""
    app.log.flush()
    with open(app.log_path, errors="replace") as f:
        text = f.read()
    now = time.time()
    midnight = time.mktime(time.localtime(now)[:3] + (0, 0, 0, 0, 0, -1))
    steps = []
    for match in MODULE_STEP_AT.finditer(text):
        hours, minutes, seconds, millis = (int(match.group(i)) for i in range(1, 5))
        ended = midnight + hours * 3600 + minutes * 60 + seconds + millis / 1000
        if ended > now + 60:  # before midnight, read after it
            ended -= 86400
        ms = int(match.group(6))
        steps.append((match.group(5), ended * 1000 - ms, ended * 1000, ms))
    return steps


class BusyLoops:
    """`count` processes that each keep a processor busy, as other work on the machine does;
    stopped by their own ids."""

    def __init__(self, count):
        self.processes = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(count)]

    def stop(self):
        for process in self.processes:
            process.kill()
            process.wait()
        self.processes = []


# The busy loops of the loaded part: as many as the machine has processors.
LOADED_LOOPS = 8
# How long the loaded round's window stays hidden: the whole release, with a trim that takes 15 s
# of its own thread under that load.
HIDDEN_S = 45


def drop_round(binary, corpus, work, name, loops=0):
    """One launch: 5,000 photos listed and 60 screenfuls scrolled through, a rest, then 清空, 2.5 s
    of rest, the same folder dropped again, listed and scrolled, and 8 s after; then 清空 once more
    and the memory 15 s later and 30 s after that. With `loops`, that many busy loops run from the
    rest before the window to the end, and the second reading comes after HIDDEN_S seconds with the
    window hidden instead. Answers
    the longest stall in each stretch, each of the module's steps in that window with how late the
    page was while it ran, and the memory over the empty window's."""
    app = App(binary, work, name)
    busy = None
    try:
        time.sleep(2)
        empty = app.memory_kb()
        folder = os.path.join(corpus, "shoot-5000")
        app.add_folder(folder, 5000, timeout=120)
        app.driver.run_async(SCROLL_THROUGH, ROUND_SCREENFULS, timeout=1800)
        # The releases owed to that growth come before the window begins, unless the load holds
        # them.
        app.driver.run("window.__bench.rest();")
        if loops:
            busy = BusyLoops(loops)
        time.sleep(10)
        origin = app.driver.run(LIGHT_TIMER)
        page_now = lambda: origin + app.driver.run("return performance.now();")  # noqa: E731
        marks = {"rest": page_now()}
        app.clear()
        time.sleep(2.5)
        marks["inspection"] = origin + app.driver.run(ADD, 5000, folder)
        app.driver.wait_for("5000 rows listed", lambda: app.bench("listedAt"), timeout=300, interval=0.5)
        marks["listing"] = origin + app.bench("inspectAnswered")
        marks["scroll"] = origin + app.bench("listedAt")
        scroll_figures(app, 5000)
        marks["after"] = page_now()
        time.sleep(8)
        ended = page_now()
        app.driver.run("window.__bench.lightOn = false;")
        stalls = app.bench("stalls")
        steps_at = module_steps_at(app)
        app.clear()
        time.sleep(15)
        cleared = app.memory_kb()
        if busy:
            # A hidden window is waited on by nobody: what comes back while the load goes on.
            window = str(main_window()[0])
            subprocess.run(["xdotool", "windowunmap", "--sync", window], check=True, timeout=10)
            time.sleep(HIDDEN_S)
            later = app.memory_kb()
            subprocess.run(["xdotool", "windowmap", "--sync", window], check=True, timeout=10)
        else:
            time.sleep(30)
            later = app.memory_kb()
        bounds = [marks[phase] for phase in DROP_PHASES] + [ended]

        def phase_at(at):
            for phase, start, end in zip(DROP_PHASES, bounds, bounds[1:]):
                if start <= at < end:
                    return phase
            return None

        longest = dict.fromkeys(DROP_PHASES, 0.0)
        for due, late in stalls:
            phase = phase_at(due)
            if phase:
                longest[phase] = max(longest[phase], late)
        steps = []
        for what, started, finished, ms in steps_at:
            phase = phase_at(started)
            if not phase:
                continue
            # How late the page was while the step ran: the longest stall that overlaps it (the
            # log's times are to the millisecond).
            overlapping = [late for due, late in stalls if due <= finished + 1 and due + late >= started - 1]
            steps.append({"what": what, "phase": phase, "ms": ms, "page_late_ms": round(max(overlapping, default=0)),
                          "after_drop_ms": round(started - marks["inspection"])})
        return {"longest_stall_ms": {phase: round(late) for phase, late in longest.items()},
                "stretch_s": {phase: round((end - start) / 1000, 1)
                              for phase, start, end in zip(DROP_PHASES, bounds, bounds[1:])},
                "module_steps": steps,
                "steps_between_drop_and_list": sum(step["phase"] in ("inspection", "listing") for step in steps),
                "anonymous_empty_mb": empty["anonymous"] / 1024,
                "cleared_15s_over_empty_mb": (cleared["anonymous"] - empty["anonymous"]) / 1024,
                "cleared_later_over_empty_mb": (later["anonymous"] - empty["anonymous"]) / 1024}
    finally:
        if busy:
            busy.stop()
        app.close()


def bench_drop(binary, corpus, work, results):
    """清空, a short rest, then a drop and scrolling, with and without the module, one launch after
    the other."""
    runs = results["drop"] = {"rounds": with_and_without_module(binary, corpus, work, "drop", drop_round)}
    with_module = [run for run in runs["rounds"] if run["side"] == "module" and "error" not in run]
    if with_module:
        runs["steps_between_drop_and_list"] = sum(run["steps_between_drop_and_list"] for run in with_module)
    fail_on_failed_rounds(runs["rounds"])


def stall_pairs(rounds):
    """Each round's longest stall from 清空 to the end of its window, module and without side by
    side: [(round, module ms, without ms)]."""
    by_round = {}
    for run in rounds:
        if "error" not in run:
            by_round.setdefault(run["round"], {})[run["side"]] = max(run["longest_stall_ms"].values())
    return [(number, pair["module"], pair["without"]) for number, pair in sorted(by_round.items()) if len(pair) == 2]


def bench_loaded(binary, corpus, work, results):
    """The drop part's round with LOADED_LOOPS busy loops beside the program, with and without
    the module, one launch after the other (4 rounds unless PAGE_BENCH_ROUNDS says otherwise)."""
    runs = results["loaded"] = {"loops": LOADED_LOOPS, "rounds": with_and_without_module(
        binary, corpus, work, "loaded", lambda *args: drop_round(*args, loops=LOADED_LOOPS), default_rounds=4)}
    pairs = stall_pairs(runs["rounds"])
    if pairs:
        # The goal: within 1.25 times the side without the module, or within 100 ms of it.
        runs["pairs_over_goal"] = sum(module > max(1.25 * without, without + 100) for _, module, without in pairs)
        runs["stall_ratio_worst"] = max(module / max(without, 1) for _, module, without in pairs)
    with_module = [run for run in runs["rounds"] if run["side"] == "module" and "error" not in run]
    if with_module:
        runs["hidden_over_empty_mb"] = max(run["cleared_later_over_empty_mb"] for run in with_module)
    fail_on_failed_rounds(runs["rounds"])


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


PARTS = {"list": bench_list, "release": bench_release, "drop": bench_drop, "loaded": bench_loaded, "job": bench_job}


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    binary, corpus, out_json = os.path.abspath(sys.argv[1]), sys.argv[2], sys.argv[3]
    chosen = [part.strip() for part in os.environ.get("PAGE_BENCH_PARTS", ",".join(PARTS)).split(",") if part.strip()]
    unknown = [part for part in chosen if part not in PARTS]
    if unknown:
        sys.exit(f"PAGE_BENCH_PARTS: no part named {', '.join(unknown)} (parts: {', '.join(PARTS)})")
    work = tempfile.mkdtemp(prefix="kestrova-page-bench-")
    results = {"measured": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()), "cpus": os.cpu_count(),
               "load_before": os.getloadavg()[0]}
    try:
        for part in chosen:
            # A part that fails (a timeout, a page that does not answer) is noted and the next runs.
            try:
                PARTS[part](binary, corpus, work, results)
            except Exception as error:  # noqa: BLE001
                log(f"{part}: FAILED: {error}")
                results.setdefault("errors", {})[part] = str(error) or type(error).__name__
    finally:
        shutil.rmtree(work, ignore_errors=True)
    results["load_after"] = os.getloadavg()[0]
    with open(out_json, "w") as f:
        json.dump(results, f, indent=2, ensure_ascii=False)
    print(json.dumps(results, indent=2, ensure_ascii=False))
    print()
    print(report(results))
    sys.exit(1 if "errors" in results else 0)


if __name__ == "__main__":
    main()
