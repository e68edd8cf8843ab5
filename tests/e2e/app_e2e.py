"""End-to-end road of the desktop application, under a display and a session bus:

launch with two images -> the page lists them (taken with take_pending_paths) -> the page's
process gives back memory the page let go of, not while a command waits for its reply -> a click on
开始压缩 runs the job and writes its outputs -> real Tab, Shift+Tab and Return stay inside the
设置 dialog -> the menu bar turns dark and light with the page -> a second launch hands a third
image and a path that names nothing to the
running instance as "app:open-paths" and exits -> screenshots -> the window is moved and resized,
quitting saves that geometry, and a restart restores it -> closing the window while a job runs
hides it, the job goes on and the application quits at its end; a launch meanwhile shows the
window again and keeps it; closing with no job quits -> on a screen smaller than the window's
default size the first window fits the screen -> a stored geometry that filled the screen is
fitted to the smaller work area a window manager publishes.

Usage: app_e2e.py KESTROVA_EXECUTABLE ARTIFACTS_DIR
"""

import base64
import contextlib
import ctypes
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import Driver, WebDriverError  # noqa: E402

# Records the end of every job as the page hears it; the job itself is started by the page.
JOB_LISTEN_SCRIPT = r"""
const done = arguments[arguments.length - 1];
const host = window.__KESTROVA_HOST__;
window.__e2eJobs = [];
Promise.all(['job:finished', 'job:cancelled', 'job:error'].map((name) => host.listen(name, (payload) => {
  window.__e2eJobs.push([name, payload]);
}))).then(() => done(true), (error) => done(String(error)));
"""

# The options of the job, stored as a user's earlier choice: WebP at quality 70, the longest side
# at most 160, beside each source with the suffix "-e2e".
JOB_OPTIONS = {
    "outputFormat": "webp", "quality": 70, "onlyIfSmaller": False,
    "resize": {"enabled": True, "mode": "longest", "longest": 160, "noUpscale": True},
    "output": {"mode": "same", "suffix": "-e2e", "template": "{name}{suffix}", "conflict": "rename"},
}


def webp_size(data):
    """(width, height) from a WebP file's own bytes, or None when they are not a WebP file."""
    if len(data) < 30 or data[:4] != b"RIFF" or data[8:12] != b"WEBP" or \
            int.from_bytes(data[4:8], "little") != len(data) - 8:
        return None
    kind = data[12:16]
    if kind == b"VP8X":
        return 1 + int.from_bytes(data[24:27], "little"), 1 + int.from_bytes(data[27:30], "little")
    if kind == b"VP8 " and data[23:26] == b"\x9d\x01\x2a":
        return (int.from_bytes(data[26:28], "little") & 0x3FFF,
                int.from_bytes(data[28:30], "little") & 0x3FFF)
    if kind == b"VP8L" and data[20] == 0x2F:
        bits = int.from_bytes(data[21:25], "little")
        return (bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1
    return None


LISTEN_SCRIPT = r"""
const done = arguments[arguments.length - 1];
window.__KESTROVA_HOST__.listen('app:open-paths', (paths) => {
  (window.__e2eOpened = window.__e2eOpened || []).push(paths);
}).then(() => done(true), (error) => done(String(error)));
"""

# Frames of other origins never load, and the page itself never leaves our scheme: otherwise a
# frame from elsewhere could reach the bridge.
NAVIGATION_SCRIPT = r"""
const done = arguments[arguments.length - 1];
const frames = ['data:text/html,<p>x</p>', 'https://example.invalid/'].map((src) => {
  const frame = document.createElement('iframe');
  frame.src = src;
  document.body.appendChild(frame);
  return frame;
});
try { location.href = 'https://example.invalid/away'; } catch (e) { /* refused */ }
setTimeout(() => {
  const where = frames.map((frame) => {
    try { return frame.contentWindow.location.href; } catch (e) { return 'loaded elsewhere: ' + e; }
  });
  frames.forEach((frame) => frame.remove());
  done({frames: where, page: location.href});
}, 1500);
"""

REJECT_SCRIPT = r"""
const done = arguments[arguments.length - 1];
window.__KESTROVA_HOST__.invoke('no_such_command', {}).then(
  (value) => done(['resolved', value]), (error) => done(['rejected', String(error)]));
"""


def step(text):
    print(f"e2e: {text}", flush=True)


def make_images(folder):
    os.makedirs(folder)
    paths = {
        "a.jpg": ["-size", "320x200", "gradient:#d0457a-#fdf5f8"],
        "b.png": ["-size", "240x240", "xc:none", "-fill", "#3a7bd5", "-draw", "circle 120 120 120 20"],
        "c.png": ["-size", "200x120", "plasma:fractal", "-seed", "7"],
        "d e.png": ["-size", "90x90", "xc:#ffcc00"],
        "e.png": ["-size", "60x90", "xc:#22aa66"],
    }
    for name, convert_args in paths.items():
        subprocess.run(["convert", *convert_args, os.path.join(folder, name)], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return {name: os.path.join(folder, name) for name in paths}


def running_instances(binary, marker):
    """Processes of the executable under test started by this run: their environment names the
    run's own folder `marker` (the home of its own that every launch of the run is given)."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink(f"/proc/{entry}/exe") != binary:
                    continue
                with open(f"/proc/{entry}/environ", "rb") as f:
                    if marker.encode() in f.read():
                        found.append(int(entry))
            except OSError:
                pass
    return found


def fake_browser(work, home):
    """The default https handler of the test's own home: it writes the address it was given and
    then its environment to browser-opened.txt in `work`."""
    script = os.path.join(work, "browser.sh")
    with open(script, "w") as f:
        f.write(f'#!/bin/sh\n{{ printf "%s\\n" "$1"; env; }} > "{work}/browser-opened.tmp"\n'
                f'mv "{work}/browser-opened.tmp" "{work}/browser-opened.txt"\n')
    os.chmod(script, 0o755)
    applications = os.path.join(home, "data", "applications")
    os.makedirs(applications, exist_ok=True)
    with open(os.path.join(applications, "e2e-browser.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=e2e browser\nNoDisplay=true\n"
                f"Exec={script} %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\n")
    with open(os.path.join(home, "config", "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/https=e2e-browser.desktop\n"
                "x-scheme-handler/http=e2e-browser.desktop\n")


def draws_with_gpu():
    """Whether the application will find a render node and let WebKit draw with the GPU."""
    try:
        return any(name.startswith("renderD") for name in os.listdir("/dev/dri"))
    except OSError:
        return False


def web_process(app_pid):
    """The web process the application started, or None."""
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/stat") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
            with open(f"/proc/{entry}/comm") as f:
                web = f.read().startswith("WebKitWebProces")
            if parent == app_pid and web:
                return int(entry)
        except (OSError, ValueError, IndexError):
            pass
    return None


def web_process_environment(app_pid):
    """The environment of the web process the application started (empty when there is none)."""
    pid = web_process(app_pid)
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            pairs = [item.split(b"=", 1) for item in f.read().split(b"\0") if b"=" in item]
        return {key.decode(errors="replace"): value.decode(errors="replace") for key, value in pairs}
    except (OSError, TypeError):
        return {}


def anonymous_mb(pid):
    """The process's anonymous memory in use (heap and private mappings, no libraries), in MB."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("RssAnon:"):
                return int(line.split()[1]) / 1024
    raise WebDriverError(f"no RssAnon for process {pid}")


# Leaves garbage in the page: short strings, one in fifty kept, so that the freed ones lie between
# live blocks, where the allocator keeps them until told to give them back.
GARBAGE_SCRIPT = r"""
const kept = window.__e2eKept || (window.__e2eKept = []);
const filler = 'x'.repeat(290);
let garbage = [];
for (let i = 0; i < arguments[0]; i += 1) {
  const text = (filler + i).toUpperCase();
  if (i % 50 === 0) kept.push(text); else garbage.push(text);
}
garbage = null;
return true;
"""


def settled_mb(driver, pid):
    """The process's anonymous memory once it has stopped moving: two readings 3 s apart within
    2 MB of each other."""
    readings = [anonymous_mb(pid)]

    def still():
        time.sleep(3)
        readings.append(anonymous_mb(pid))
        return abs(readings[-1] - readings[-2]) < 2

    driver.wait_for("the page's process to settle", still, timeout=60, interval=0)
    return readings[-1]


# A question to the user through the bridge, left open: a command of the page waiting for its reply.
QUESTION_TITLE = "e2e 问题"
ASK_SCRIPT = f"""
window.__KESTROVA_HOST__.invoke('dialog_confirm', {{payload: {{title: '{QUESTION_TITLE}', message: '?',
  type: 'question', buttons: ['好', '取消']}}}});
return true;
"""


def window_titled(title):
    """The X window id of the top-level window with that title, or None."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          env=dict(os.environ, LC_ALL="C.UTF-8"), check=False)
    for line in tree.stdout.decode("utf-8", errors="replace").splitlines():
        words = line.split(maxsplit=1)
        if len(words) == 2 and words[1].startswith(f'"{title}"'):
            return int(words[0], 16)
    return None


def check_memory_given_back(driver, binary, work):
    """The page's process gives back what the page let go of: by itself once it has grown by far,
    and on the page's word (after its list is cleared) for less; not while a command of the page
    waits for its reply (the page then does not rest), and once it has come."""
    pid = web_process(running_instances(binary, work)[0])
    # With its window shown, the page's process gives nothing back while the machine's processors
    # are all taken (a step would then freeze the page for seconds); hidden, it does whatever the
    # load, so that this road does not depend on what else the machine runs.
    window = main_window()[0]
    subprocess.run(["xdotool", "windowunmap", "--sync", str(window)], check=True, timeout=10,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        driver.wait_for("the page to be hidden", lambda: driver.run("return document.hidden;"), timeout=10)
        given_back_while_hidden(driver, pid)
    finally:
        subprocess.run(["xdotool", "windowmap", "--sync", str(window)], check=True, timeout=10,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    driver.wait_for("the page to be shown again", lambda: not driver.run("return document.hidden;"), timeout=10)


def given_back_while_hidden(driver, pid):
    cases = [("grown by far", 300_000, False, False), ("less, on the page's word", 80_000, True, False),
             ("on the page's word, once its question is answered", 80_000, True, True)]
    for what, strings, told, asking in cases:
        step(f"the page's process gives back what the page let go of: {what}")
        # From memory at rest: a trim still owed from the case before would otherwise leave freed
        # blocks that the new garbage fills without growing the process.
        before = settled_mb(driver, pid)
        if asking:
            driver.run(ASK_SCRIPT)
            question = driver.wait_for("the question's window", lambda: window_titled(QUESTION_TITLE), timeout=10)
        driver.run(GARBAGE_SCRIPT, strings)
        grown = anonymous_mb(pid)
        if grown - before < 20:
            raise WebDriverError(f"the page's garbage did not show: {before:.0f} -> {grown:.0f} MB")
        if told:
            driver.run("window.__KESTROVA_RELEASE_MEMORY__();")
        # Three quarters of the growth back within a few of the monitor's 5 s polls.
        goal = grown - 0.75 * (grown - before)
        if asking:
            # Long enough for the whole release at rest; nothing of it while the question is open.
            time.sleep(10)
            held = anonymous_mb(pid)
            if held <= goal or driver.run("return window.__KESTROVA_WAITING__();") != 1:
                raise WebDriverError(f"{what}: {before:.0f} -> {grown:.0f} MB, {held:.0f} MB 10 s later with the "
                                     "question still open: the page was taken for resting")
            x_keys(question, "Escape")
            driver.wait_for("the question's reply", lambda: driver.run("return window.__KESTROVA_WAITING__();") == 0,
                            timeout=10)
        try:
            driver.wait_for("the memory to come back", lambda: anonymous_mb(pid) <= goal, timeout=60, interval=1)
        except WebDriverError:
            raise WebDriverError(f"{what}: {before:.0f} -> {grown:.0f} MB, still {anonymous_mb(pid):.0f} MB "
                                 f"after 60 s (goal {goal:.0f})") from None


def page_text(driver):
    return driver.run("return document.body ? document.body.innerText : '';") or ""


ENTRY_LISTEN_SCRIPT = r"""
const done = arguments[arguments.length - 1];
window.__KESTROVA_HOST__.listen('app:open-paths', (paths) => {
  (window.__e2eEntryOpened = window.__e2eEntryOpened || []).push(...paths);
}).then(() => done(true), (error) => done(String(error)));
"""


def check_file_manager_entries(driver, work, artifacts):
    """The switch in Preferences writes the entries of GNOME Files, Nemo and Dolphin into the
    user's data folder; the Nautilus script, run as GNOME Files runs it (in the shown folder,
    with the selected names), hands its images to the running window; switching off removes the
    three files."""
    step("file-manager entries from the Preferences switch")
    data = os.environ["XDG_DATA_HOME"]
    entries = {
        "script": os.path.join(data, "nautilus", "scripts", "用云舟压缩图片"),
        "nemo": os.path.join(data, "nemo", "actions", "cn.velmaro.kestrova.nemo_action"),
        "dolphin": os.path.join(data, "kio", "servicemenus", "cn.velmaro.kestrova.desktop"),
    }
    folder = os.path.join(work, "entry images")
    os.makedirs(folder)
    for name, colour in (("f g.jpg", "#884422"), ("-h.png", "#224488")):
        subprocess.run(["convert", "-size", "64x48", f"xc:{colour}", os.path.join(".", name)],
                       cwd=folder, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    row = ("[...document.querySelectorAll('.prefs-dialog .toggle-row')]"
           ".find((r) => r.textContent.includes('右键菜单'))")

    def switch(wanted, hint):
        driver.run(f"const input = {row}.querySelector('input');"
                   "if (input.checked !== arguments[0]) input.click();", wanted)
        driver.wait_for(f"the switch to read {hint}", lambda: driver.run(
            f"return {row}.querySelector('em').textContent;") == hint, timeout=15)

    driver.run("[...document.querySelectorAll('.settings-foot .link-btn')]"
               ".find((b) => b.textContent.trim() === '设置').click();")
    driver.wait_for("the Preferences dialog naming the file manager", lambda: (driver.run(
        "const note = document.querySelector('.prefs-dialog .prefs-note');"
        "return note ? note.textContent : null;") or "").startswith("在文件管理器"))
    switch(True, "已添加到系统")
    with open(os.path.join(artifacts, "e2e-preferences.png"), "wb") as out:
        out.write(base64.b64decode(driver.screenshot()))
    for name, path in entries.items():
        if not os.path.isfile(path):
            raise WebDriverError(f"the {name} entry was not written at {path}")
    for name in ("script", "dolphin"):
        if not os.access(entries[name], os.X_OK):
            raise WebDriverError(f"the {name} entry is not executable")

    if driver.run_async(ENTRY_LISTEN_SCRIPT) is not True:
        raise WebDriverError("could not listen to app:open-paths")
    ran = subprocess.run([entries["script"], "f g.jpg", "-h.png"], cwd=folder,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=30)
    if ran.returncode != 0:
        raise WebDriverError(f"the Nautilus script ended with {ran.returncode}: "
                             f"{ran.stdout.decode(errors='replace')[-2000:]}")
    opened = driver.wait_for("the script's images as app:open-paths", lambda: driver.run(
        "return (window.__e2eEntryOpened || []).length >= 2 ? window.__e2eEntryOpened : null;"))
    if sorted(os.path.normpath(p) for p in opened) != \
            sorted(os.path.join(folder, n) for n in ("f g.jpg", "-h.png")):
        raise WebDriverError(f"the script handed over {opened!r}")
    driver.wait_for("the script's images in the page's list",
                    lambda: all(n in page_text(driver) for n in ("f g.jpg", "-h.png")))

    switch(False, "未添加")
    left = [path for path in entries.values() if os.path.lexists(path)]
    if left:
        raise WebDriverError(f"switching off left {left!r}")
    driver.run("[...document.querySelectorAll('.prefs-actions .btn')]"
               ".find((b) => b.textContent.trim() === '完成').click();")


# Where the focus is: inside which dialog (its label), on what, and how many modal dialogs are open.
FOCUS_SCRIPT = r"""
const element = document.activeElement;
return {dialog: element && element.closest('[role="dialog"]') ? element.closest('[role="dialog"]').getAttribute('aria-label') : null,
        label: element === document.body ? 'the page body' : (element.getAttribute('aria-label') || element.textContent.trim()).slice(0, 30),
        open: document.querySelectorAll('[role="dialog"][aria-modal="true"]').length};
"""

OPEN_SETTINGS_SCRIPT = r"""
[...document.querySelectorAll('.settings-foot .link-btn')].find((b) => b.textContent.trim() === '设置').click();
"""


def x_keys(window, *keys):
    """Presses `keys` on the X server's own keyboard (XTEST) with the window holding the input
    focus: the events a real keyboard makes, translated by the keymap as for a user (Shift+Tab
    reaches GTK as ISO_Left_Tab)."""
    subprocess.run(["xdotool", "windowfocus", str(window)], check=True, timeout=10,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["xdotool", "key", "--delay", "60", *keys], check=True, timeout=30,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def check_dialog_keys(driver, window):
    """In the open 设置 dialog, real Tab, Shift+Tab and Return never reach a control behind it:
    the focus goes round the dialog both ways, and Return acts inside it (its 完成 button), not
    on 重新压缩 behind it."""
    step("in the 设置 dialog, real Tab, Shift+Tab and Return stay inside it")
    driver.run(OPEN_SETTINGS_SCRIPT)
    first = driver.wait_for("the 设置 dialog with the focus", lambda: driver.run(FOCUS_SCRIPT)
                            if driver.run(FOCUS_SCRIPT)["dialog"] == "设置" else None)
    count = driver.run("return document.querySelector('.prefs-dialog').querySelectorAll("
                       "'button:not([disabled]), input:not([disabled]), select:not([disabled])').length;")
    # Round the dialog once forwards, then once backwards and one step further, to its last
    # control; each key on its own so that every stop is seen: a focus that left the dialog
    # would stop on a control of the page behind it.
    for keys, end in ((["Tab"] * count, first["label"]), (["shift+Tab"] * (count + 1), "完成")):
        for key in keys:
            x_keys(window, key)
            at = driver.run(FOCUS_SCRIPT)
            if at["dialog"] != "设置":
                raise WebDriverError(f"{key} took the focus out of the dialog, to {at['label']!r}")
        if at["label"] != end:
            raise WebDriverError(f"{len(keys)} × {keys[0]} from {first['label']!r} ended on {at['label']!r}, not {end!r}")
    jobs = driver.run("return window.__e2eJobs.length;")
    x_keys(window, "Return")
    driver.wait_for("Return to close the dialog with its 完成 button",
                    lambda: driver.run(FOCUS_SCRIPT)["open"] == 0, timeout=10)
    time.sleep(1)
    started = driver.run("return [window.__e2eJobs.length, document.querySelector('.btn-start') ?"
                         " document.querySelector('.btn-start').textContent.trim() : 'no start button'];")
    if started != [jobs, "重新压缩"]:
        raise WebDriverError(f"Return reached the page behind the dialog: {started!r}")


def menu_bar_lightness(window, driver, artifacts, name):
    """The mean lightness (0 black, 1 white) of the window's menu bar strip: the rows above the
    page, as the X server holds them."""
    shot = os.path.join(artifacts, f"e2e-menu-bar-{name}.png")
    subprocess.run(["import", "-window", hex(window), shot], check=True, timeout=30,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    width, height = driver.run("return [window.innerWidth, window.innerHeight];")
    strip = driver.window_rect()["height"] - height
    if strip < 12:
        raise WebDriverError(f"no menu bar above the page: {strip} px")
    mean = subprocess.run(["convert", shot, "-crop", f"{width}x{strip - 4}+0+2", "+repage",
                           "-colorspace", "Gray", "-format", "%[fx:mean]", "info:"],
                          stdout=subprocess.PIPE, check=True, timeout=30).stdout.decode()
    return float(mean)


def check_menu_bar_follows_mode(driver, window, artifacts):
    """The GTK menu bar follows the page's mode: dark after 深色, light again after 浅色."""
    step("the menu bar follows the page's 深色 and 浅色")
    driver.run(OPEN_SETTINGS_SCRIPT)
    driver.wait_for("the 设置 dialog", lambda: driver.run(FOCUS_SCRIPT)["dialog"] == "设置")
    for mode, dark in (("深色", True), ("浅色", False)):
        driver.run("[...document.querySelectorAll('[aria-label=\"显示模式\"] button')]"
                   ".find((b) => b.textContent.trim() === arguments[0]).click();", mode)
        name = "dark" if dark else "light"

        def turned():
            light = menu_bar_lightness(window, driver, artifacts, name)
            return light < 0.35 if dark else light > 0.65
        try:
            driver.wait_for(f"a {name} menu bar after {mode}", turned, timeout=15, interval=0.5)
        except WebDriverError:
            light = menu_bar_lightness(window, driver, artifacts, name)
            raise WebDriverError(f"after {mode} the menu bar's lightness is {light:.2f}") from None
    driver.run("[...document.querySelectorAll('.prefs-actions .btn')]"
               ".find((b) => b.textContent.trim() === '完成').click();")


WINDOW_ID = "cn.velmaro.kestrova"


def main_window(display=None):
    """(X window id, geometry) of the application's window as the window system lists it: the
    top-level whose class is the application identifier and that has a title; None when there
    is none."""
    command = ["xwininfo", "-root", "-tree"] + (["-display", display] if display else [])
    tree = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          env=dict(os.environ, LC_ALL="C.UTF-8"), check=False)
    for line in tree.stdout.decode("utf-8", errors="replace").splitlines():
        words = line.split()
        # GTK's hidden leader window carries the class too, with the identifier as its name.
        if len(words) > 2 and f'("{WINDOW_ID}" "{WINDOW_ID}")' in line and '"' in words[1] \
                and not words[1].startswith(f'"{WINDOW_ID}"'):
            size = next((w for w in words if "x" in w and "+" in w), "")
            return int(words[0], 16), size.split("+")[0]
    return None


def window_mapped(window, display=None):
    command = ["xwininfo", "-id", hex(window)] + (["-display", display] if display else [])
    info = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          check=False).stdout.decode(errors="replace")
    return "IsViewable" in info


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("message", _ClientMessage), ("pad", ctypes.c_long * 24)]


def close_window(window):
    """Asks the window to close as a window manager does when its close button is clicked: the
    WM_DELETE_WINDOW message of the WM_PROTOCOLS protocol."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(_Event)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        raise WebDriverError("cannot open the display to close the window")
    event = _Event()
    event.message.type = 33  # ClientMessage
    event.message.window = window
    event.message.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.message.format = 32
    event.message.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    event.message.data[1] = 0  # CurrentTime
    x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    x11.XFlush(display)
    x11.XCloseDisplay(display)


# Starts a job through the bridge: each file as the page would send it, one worker so that the
# job lasts a few seconds, AVIF beside each source.
JOB_START_SCRIPT = r"""
const done = arguments[arguments.length - 1];
const [paths, jobId] = [arguments[0], arguments[1]];
const files = paths.map((path, i) => ({id: `close-${i}`, path, rootDir: path.replace(/\/[^/]*$/, ''),
  size: 1, width: 0, height: 0}));
window.__KESTROVA_HOST__.invoke('job_start', {files, jobId, options: {outputFormat: 'avif',
  quality: 60, concurrency: 1, output: {mode: 'same', suffix: '-' + jobId, template: '{name}{suffix}',
  conflict: 'rename'}}}).then(done, (e) => done(String(e)));
"""


def check_closing(driver, binary, work, settings):
    """Closing the window: with a job running the window hides, the job goes on to its end and
    the application then quits; a launch meanwhile shows the window again and keeps it; with no
    job, closing quits at once and saves the geometry."""
    folder = os.path.join(work, "large")
    os.makedirs(folder)
    COUNT = 4
    large = []
    # Noise is slow to encode: four of these last some seconds on one worker.
    for i in range(COUNT):
        path = os.path.join(folder, f"noise-{i}.png")
        subprocess.run(["convert", "-size", "800x600", "xc:gray", "-seed", str(i),
                        "+noise", "Random", path], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        large.append(path)

    def outputs(job):
        return [p for p in (os.path.join(folder, f"noise-{i}-{job}.avif") for i in range(COUNT))
                if os.path.exists(p)]

    for shown_again in (False, True):
        job = "shown" if shown_again else "hidden"
        step(f"closing the window while a job runs ({'a launch shows it again' if shown_again else 'it stays hidden'})")
        driver.start(binary, ["--automation"])
        driver.wait_for("the bridge object", lambda: driver.run(
            "return typeof window.__KESTROVA_HOST__ === 'object' && document.readyState === 'complete';"))
        window = driver.wait_for("the window with the application's class", main_window)[0]
        reply = driver.run_async(JOB_START_SCRIPT, large, job)
        if not isinstance(reply, dict) or reply.get("ok") is not True:
            raise WebDriverError(f"job_start answered {reply!r}")
        close_window(window)
        driver.wait_for("the window to hide", lambda: not window_mapped(window), timeout=10)
        if not running_instances(binary, work):
            raise WebDriverError("closing the window during a job ended the application")
        if len(outputs(job)) == COUNT:
            raise WebDriverError("the job ended before the window was closed: it is too short")
        if shown_again:
            second = subprocess.run([binary, "--automation"], stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, timeout=30)
            if second.returncode != 0:
                raise WebDriverError(f"the launch ended with {second.returncode}")
            driver.wait_for("the window to show again", lambda: window_mapped(window), timeout=10)
        driver.wait_for("the job's outputs", lambda: len(outputs(job)) == COUNT, timeout=60)
        if not shown_again:
            driver.wait_for("the application to quit at the job's end",
                            lambda: not running_instances(binary, work), timeout=15)
            driver.end_session()
            continue
        time.sleep(2)
        if not running_instances(binary, work) or not window_mapped(window):
            raise WebDriverError("the application quit although a launch had shown its window")
        step("closing the window with no job running quits")
        wanted = {"x": 60, "y": 50, "width": 1100, "height": 700}
        driver.set_window_rect(**wanted)
        driver.wait_for("the window at its new place and size", lambda: {
            k: driver.window_rect().get(k) for k in wanted} == wanted)
        close_window(window)
        driver.wait_for("the application to quit after the close",
                        lambda: not running_instances(binary, work), timeout=15)
        driver.end_session()
        with open(settings) as f:
            stored = json.load(f).get("window")
        if stored != {k: float(v) for k, v in wanted.items()}:
            raise WebDriverError(f"closing stored the geometry {stored!r}, the window had {wanted!r}")


@contextlib.contextmanager
def screen_of_its_own(size):
    """The X display name of an Xvfb server of its own with one screen of `size` (WxH), and no
    window manager."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{size}x24",
                               "-nolisten", "tcp"], pass_fds=(write_end,),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    try:
        with os.fdopen(read_end) as f:
            yield ":" + f.readline().strip()
    finally:
        server.terminate()
        server.wait(timeout=10)


@contextlib.contextmanager
def shown_on(binary, work, display, home):
    """The application started on `display` with a home of its own: its (X window id, geometry)
    once the window is shown."""
    env = dict(os.environ, DISPLAY=display, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_CACHE_HOME=os.path.join(home, "cache"))
    app = subprocess.Popen([binary], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        # The window is sized when it is shown, not when it is first made (hidden).
        deadline = time.monotonic() + 30
        found = None
        while time.monotonic() < deadline and not (found and window_mapped(found[0], display)):
            time.sleep(0.2)
            found = main_window(display)
        if not found:
            raise WebDriverError(f"the window did not appear on the screen {display}")
        time.sleep(0.5)
        yield main_window(display)
    finally:
        app.terminate()
        try:
            app.wait(timeout=15)
        except subprocess.TimeoutExpired:
            app.kill()


def check_small_screen(binary, work):
    """On a 1280×800 screen with no window manager to shrink it, the first window (1320×860 by
    default) fits the screen, so its every part stays in reach."""
    step("the first window fits a 1280×800 screen")
    with screen_of_its_own("1280x800") as display, \
            shown_on(binary, work, display, os.path.join(work, "small-home")) as found:
        width, height = (int(n) for n in found[1].split("x"))
        if width > 1280 or height > 800 or (width, height) != (1280, 800):
            raise WebDriverError(f"the first window is {found[1]} on a 1280x800 screen")


@contextlib.contextmanager
def work_area_published(display_name, area):
    """Tells the display's clients, as a window manager with panels does, that their work area is
    `area` (x, y, width, height): _NET_WORKAREA on the root window, named in _NET_SUPPORTED, and
    _NET_SUPPORTING_WM_CHECK leading to a window of the manager's that leads to itself. The
    connection, and with it that window, stays open until the block ends."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XCreateSimpleWindow.restype = ctypes.c_ulong
    x11.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 2 + \
        [ctypes.c_uint] * 2 + [ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong,
                                    ctypes.c_int, ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(display_name.encode())
    if not display:
        raise WebDriverError(f"cannot open the display {display_name}")
    root = x11.XDefaultRootWindow(display)
    manager = x11.XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0)
    atom_type, cardinal_type, window_type = 4, 6, 33  # XA_ATOM, XA_CARDINAL, XA_WINDOW

    def put(window, name, kind, values):
        data = (ctypes.c_long * len(values))(*values)
        x11.XChangeProperty(display, window, x11.XInternAtom(display, name, 0), kind, 32,
                            0, data, len(values))  # PropModeReplace
    put(root, b"_NET_WORKAREA", cardinal_type, list(area))
    put(root, b"_NET_SUPPORTED", atom_type, [x11.XInternAtom(display, b"_NET_WORKAREA", 0)])
    put(manager, b"_NET_SUPPORTING_WM_CHECK", window_type, [manager])
    put(root, b"_NET_SUPPORTING_WM_CHECK", window_type, [manager])
    x11.XFlush(display)
    try:
        yield
    finally:
        x11.XCloseDisplay(display)


def window_rect(window, display):
    """(x, y, width, height) of a window on the screen, as xwininfo reads it."""
    info = subprocess.run(["xwininfo", "-id", hex(window), "-display", display],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True,
                          env=dict(os.environ, LC_ALL="C")).stdout.decode(errors="replace")
    fields = dict(line.strip().split(":", 1) for line in info.splitlines() if ":" in line)
    return tuple(int(fields[key]) for key in
                 ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))


def check_work_area(binary, work):
    """A stored geometry that filled the whole screen is fitted to the work area the window
    manager publishes (the screen less its panels), not to the screen: the window lies within it."""
    step("a stored full-screen geometry is fitted to the work area")
    area = (120, 80, 1300, 820)
    home = os.path.join(work, "panel-home")
    os.makedirs(os.path.join(home, "data", "cn.velmaro.kestrova"))
    with open(os.path.join(home, "data", "cn.velmaro.kestrova", "settings.json"), "w") as f:
        json.dump({"window": {"x": 0.0, "y": 0.0, "width": 1600.0, "height": 1000.0},
                   "preferences": {"checkUpdateOnLaunch": False}}, f)
    with screen_of_its_own("1600x1000") as display, work_area_published(display, area), \
            shown_on(binary, work, display, home) as found:
        x, y, width, height = window_rect(found[0], display)
        if x < area[0] or y < area[1] or x + width > area[0] + area[2] or \
                y + height > area[1] + area[3]:
            raise WebDriverError(f"the window lies at {width}x{height}+{x}+{y}, outside the "
                                 f"work area {area[2]}x{area[3]}+{area[0]}+{area[1]}")


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    binary, artifacts = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    if not os.access(binary, os.X_OK):
        sys.exit(f"e2e: {binary} is not built")
    os.makedirs(artifacts, exist_ok=True)

    work = tempfile.mkdtemp(prefix="kestrova-e2e-")
    # A home of its own: the test never reads or writes the user's settings.
    home = os.path.join(work, "home")
    for sub in ("data", "config", "cache"):
        os.makedirs(os.path.join(home, sub))
    os.environ.update(HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                      XDG_CONFIG_HOME=os.path.join(home, "config"),
                      XDG_CACHE_HOME=os.path.join(home, "cache"), LANG="zh_CN.UTF-8")
    os.environ.pop("LANGUAGE", None)
    os.environ.pop("LC_ALL", None)
    settings = os.path.join(home, "data", "cn.velmaro.kestrova", "settings.json")

    images = make_images(os.path.join(work, "in"))
    fake_browser(work, home)
    # A geometry stored by an earlier run is restored before the window is shown. The job's
    # options are stored too; the check for updates at launch is off, so no answer from the
    # network can open a dialog over the page.
    os.makedirs(os.path.dirname(settings))
    with open(settings, "w") as f:
        json.dump({"window": {"x": 40.0, "y": 30.0, "width": 1200.0, "height": 760.0},
                   "options": JOB_OPTIONS, "preferences": {"checkUpdateOnLaunch": False}}, f)
    # Stopped by the run's time limit: the cleanup below still ends the instances this run started.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(124))
    log = open(os.path.join(artifacts, "e2e-driver.log"), "w")
    driver = Driver(log)
    failed = True
    try:
        step("launching with two images")
        started = time.monotonic()
        driver.start(binary, ["--automation", images["a.jpg"], images["b.png"]])
        driver.wait_for("the bridge object", lambda: driver.run(
            "return typeof window.__KESTROVA_HOST__ === 'object' && document.readyState === 'complete';"))
        step(f"page ready after {time.monotonic() - started:.1f} s")
        if not draws_with_gpu():
            allocators = [web_process_environment(pid).get("Malloc") for pid in running_instances(binary, work)]
            if allocators != ["1"]:
                raise WebDriverError(f"the page drawn in software runs on WebKit's own allocator: {allocators!r}")
        rect = driver.window_rect()
        if [rect.get(k) for k in ("x", "y", "width", "height")] != [40, 30, 1200, 760]:
            raise WebDriverError(f"stored geometry not restored: {rect!r}")

        # The launch paths were queued before the page was ready: it lists them only by taking
        # the queue with take_pending_paths.
        # The first instance hands its own launch over once: each image is listed once, the toast
        # tells of two added (not of any already listed), and no later "app:open-paths" brings
        # them again (the listener set up here hears every batch until the second launch). The
        # toast is read as the rows appear, well inside the time it stays.
        listed, toast = driver.wait_for("the launch images in the page's list", lambda: driver.run(
            "const names = [...document.querySelectorAll('.row .file-name')].map((name) => name.textContent);"
            "const toast = document.querySelector('[role=status]');"
            "return ['a.jpg', 'b.png'].every((name) => names.includes(name)) &&"
            " [names, toast ? toast.textContent : null];"))
        if driver.run_async(LISTEN_SCRIPT) is not True:
            raise WebDriverError("could not listen to app:open-paths")
        if listed != ["a.jpg", "b.png"] or toast != "已加入 2 张图片":
            raise WebDriverError(f"the launch images were listed as {listed!r} with the toast {toast!r}")
        pending = driver.run_async(
            "const done = arguments[arguments.length - 1];"
            "window.__KESTROVA_HOST__.invoke('take_pending_paths').then(done, (e) => done(String(e)));")
        if pending != []:
            raise WebDriverError(f"the queue was not emptied by the page: {pending!r}")

        # A reply reaches the page as the record it stands for: its JSON text is parsed there
        # exactly once (not left a string, not parsed again into nothing).
        inspected = driver.run_async(
            "const done = arguments[arguments.length - 1];"
            "window.__KESTROVA_HOST__.invoke('files_inspect', {paths: [arguments[0]]})"
            ".then((files) => done(files.map((file) => [typeof file, file.name, file.width, file.supported])),"
            " (e) => done(String(e)));", images["d e.png"])
        if inspected != [["object", "d e.png", 90, True]]:
            raise WebDriverError(f"an inspection's reply did not arrive as its records: {inspected!r}")

        rejected = driver.run_async(REJECT_SCRIPT)
        if not rejected or rejected[0] != "rejected":
            raise WebDriverError(f"an unknown command was not rejected: {rejected!r}")

        step("a link opened from the page reaches the default browser, without the page's allocator")
        opened = os.path.join(work, "browser-opened.txt")
        driver.run_async(
            "const done = arguments[arguments.length - 1];"
            "window.__KESTROVA_HOST__.invoke('shell_open_external', {url: 'https://velmaro.cn/e2e'})"
            ".then(done, (e) => done(String(e)));")
        driver.wait_for("the browser to be started", lambda: os.path.exists(opened), timeout=15)
        with open(opened) as f:
            browser = f.read().splitlines()
        if not browser or browser[0] != "https://velmaro.cn/e2e":
            raise WebDriverError(f"the browser was given {browser[:1]!r}")
        if any(line.startswith("Malloc=") for line in browser[1:]):
            raise WebDriverError("the browser inherited the allocator chosen for the page")

        check_memory_given_back(driver, binary, work)

        step("navigation away from the page is refused")
        navigation = driver.run_async(NAVIGATION_SCRIPT)
        if navigation["frames"] != ["about:blank", "about:blank"] or \
                not navigation["page"].startswith("kestrova://localhost/"):
            raise WebDriverError(f"navigation was not refused: {navigation!r}")

        step("starting the job with the 开始压缩 button")
        # The button works once the page holds the stored options and has inspected the files.
        driver.wait_for("the stored options and the inspected images", lambda: driver.run(
            "return [...document.querySelectorAll('input')].some((i) => i.value === '-e2e') &&"
            " ['320×200', '240×240'].every((d) => document.body.innerText.includes(d));"))
        if driver.run_async(JOB_LISTEN_SCRIPT) is not True:
            raise WebDriverError("could not listen to the job's events")
        button = driver.find("button.btn-start")
        if driver.text(button).strip() != "开始压缩":
            raise WebDriverError(f"the start button reads {driver.text(button)!r}")
        driver.click(button)
        kind, payload = driver.wait_for("the job's end", lambda: driver.run(
            "return window.__e2eJobs.length ? window.__e2eJobs[0] : null;"), timeout=30)
        if kind != "job:finished":
            raise WebDriverError(f"the job ended with {kind}: {json.dumps(payload, ensure_ascii=False)}")
        if not isinstance(payload, dict):  # an event's payload reaches the page as a record
            raise WebDriverError(f"job:finished carried {type(payload).__name__}, not a record")
        expected = {images["a.jpg"]: ("a-e2e.webp", (160, 100)),
                    images["b.png"]: ("b-e2e.webp", (160, 160))}
        results = {result.get("path"): result for result in payload.get("results") or []}
        if sorted(results) != sorted(expected):
            raise WebDriverError(f"the job's files: {sorted(results)!r}")
        for source, (name, size) in expected.items():
            result = results[source]
            output = result.get("outputPath") or ""
            if result.get("status") != "done" or output != os.path.join(os.path.dirname(source), name):
                raise WebDriverError(f"result {json.dumps(result, ensure_ascii=False)}")
            with open(output, "rb") as f:
                data = f.read()
            if webp_size(data) != size or [result.get("width"), result.get("height")] != list(size) \
                    or len(data) != result.get("outputSize"):
                raise WebDriverError(f"{name}: {len(data)} bytes, WebP size {webp_size(data)}, "
                                     f"result {json.dumps(result, ensure_ascii=False)}")
            step(f"  {os.path.basename(source)} -> {name} ({len(data)} bytes, {size[0]}×{size[1]})")
        # The page took the results in: the button now offers to compress again.
        driver.wait_for("the page's results", lambda: driver.text(driver.find("button.btn-start"))
                        .strip() == "重新压缩")

        window = driver.wait_for("the window with the application's class", main_window)[0]
        check_dialog_keys(driver, window)
        check_menu_bar_follows_mode(driver, window, artifacts)

        step("second launches: a relative path and one that names nothing, an unknown option")
        # From a folder beside the image: the page gets the paths in their plain absolute form,
        # and names the one that names nothing (a typo) instead of dropping it unseen.
        beside = os.path.join(os.path.dirname(images["c.png"]), "sub")
        os.makedirs(beside)
        # A launch with an unknown option is refused by itself: the window gets none of its paths.
        refused = subprocess.run([binary, "--automation", "--frobnicate", "../c.png"], cwd=beside,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=30)
        if refused.returncode != 2 or b"unknown option '--frobnicate'" not in refused.stdout:
            raise WebDriverError(f"a launch with an unknown option ended with {refused.returncode}: "
                                 f"{refused.stdout.decode(errors='replace')[-2000:]}")
        second = subprocess.run([binary, "--automation", "../c.png", "../phot0.jpg"], cwd=beside,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=30)
        if second.returncode != 0:
            raise WebDriverError(f"second launch ended with {second.returncode}: "
                                 f"{second.stdout.decode(errors='replace')[-2000:]}")
        opened = driver.wait_for("app:open-paths with the third image",
                                 lambda: driver.run("return window.__e2eOpened || null;"))
        typo = os.path.join(os.path.dirname(images["c.png"]), "phot0.jpg")
        if opened != [[images["c.png"], typo]]:
            raise WebDriverError(f"app:open-paths carried {opened!r}")
        driver.wait_for("the third image in the page's list", lambda: "c.png" in page_text(driver))
        toast = driver.run("const toast = document.querySelector('[role=status]');"
                           "return toast ? toast.textContent : null;")
        if toast != "已加入 1 张图片；未加入：phot0.jpg":
            raise WebDriverError(f"the second launch was told as {toast!r}")

        step("files opened with the application")
        # Only addresses of this machine name local files: another host's is dropped even where
        # a file of that path exists here.
        uris = ["file://otherhost" + urllib.parse.quote(images["a.jpg"]),
                "file://localhost" + urllib.parse.quote(images["d e.png"]),
                "file://" + urllib.parse.quote(images["b.png"])]
        subprocess.run(["gdbus", "call", "--session", "--dest", "cn.velmaro.kestrova.automation",
                        "--object-path", "/cn/velmaro/kestrova/automation",
                        "--method", "org.freedesktop.Application.Open",
                        "[" + ", ".join(f"'{uri}'" for uri in uris) + "]", "{}"],
                       check=True, stdout=subprocess.DEVNULL, timeout=15)
        opened = driver.wait_for("app:open-paths with the opened files", lambda: driver.run(
            "return (window.__e2eOpened || []).length > 1 ? window.__e2eOpened : null;"))
        if opened[1:] != [[images["d e.png"], images["b.png"]]]:
            raise WebDriverError(f"app:open-paths carried {opened!r}")

        # The reports that the window's drag signals produce, in the form the page listens to.
        step("drag-and-drop reports reach the page")
        driver.run("const drag = window.__KESTROVA_DRAG__, paths = arguments[0];"
                   "drag({type: 'enter', paths, position: {x: 200, y: 200}});"
                   "drag({type: 'over', position: {x: 210, y: 205}});"
                   "drag({type: 'drop', paths, position: {x: 210, y: 205}});", [images["e.png"]])
        driver.wait_for("the dropped image in the page's list", lambda: "e.png" in page_text(driver))

        check_file_manager_entries(driver, work, artifacts)

        step("screenshots")
        time.sleep(0.5)
        with open(os.path.join(artifacts, "e2e-page.png"), "wb") as out:
            out.write(base64.b64decode(driver.screenshot()))
        subprocess.run(["import", "-window", "root", os.path.join(artifacts, "e2e-window.png")],
                       check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        step("native dialogs")
        driver.run("const host = window.__KESTROVA_HOST__;"
                   "host.invoke('dialog_confirm', {payload: {title: '清空列表', message: '确定清空吗？',"
                   " type: 'question', buttons: ['清空列表', '取消']}});"
                   "host.invoke('dialog_pick_images'); return true;")
        def window_titles():
            tree = subprocess.run(["xwininfo", "-root", "-tree"], stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, env=dict(os.environ, LC_ALL="C.UTF-8"),
                                  check=False).stdout.decode("utf-8", errors="replace")
            return all(f'"{title}"' in tree for title in ("清空列表", "选择图片")) and tree
        driver.wait_for("the message box and the image picker", window_titles, timeout=10)
        time.sleep(0.5)
        subprocess.run(["import", "-window", "root", os.path.join(artifacts, "e2e-dialogs.png")],
                       check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        step("quitting saves the geometry the window was given")
        wanted = {"x": 90, "y": 70, "width": 1150, "height": 720}
        driver.set_window_rect(**wanted)
        driver.wait_for("the window at its new place and size", lambda: {
            k: driver.window_rect().get(k) for k in wanted} == wanted)
        driver.end_session()
        def geometry():
            try:
                with open(settings) as f:
                    return json.load(f).get("window")
            except (OSError, ValueError):
                return None
        # Even with dialogs still open the process ends: nothing waits for an answer that cannot come.
        driver.wait_for("the application to end after quitting",
                        lambda: not running_instances(binary, work), timeout=15)
        stored = geometry()
        if stored != {k: float(v) for k, v in wanted.items()}:
            raise WebDriverError(f"stored geometry {stored!r}, the window had {wanted!r}")

        step("a restart restores it")
        driver.start(binary, ["--automation"])
        driver.wait_for("the bridge object after the restart", lambda: driver.run(
            "return typeof window.__KESTROVA_HOST__ === 'object' && document.readyState === 'complete';"))
        restored = {k: driver.window_rect().get(k) for k in wanted}
        if restored != wanted:
            raise WebDriverError(f"restored geometry {restored!r}, stored {stored!r}")
        driver.end_session()
        driver.wait_for("the application to end after the second quit",
                        lambda: not running_instances(binary, work), timeout=15)

        check_closing(driver, binary, work, settings)
        check_small_screen(binary, work)
        check_work_area(binary, work)
        failed = False
        step(f"passed in {time.monotonic() - started:.1f} s")
    except (WebDriverError, OSError, subprocess.SubprocessError, KeyError, TypeError) as error:
        print(f"e2e: FAILED: {error}", file=sys.stderr, flush=True)
        try:
            with open(os.path.join(artifacts, "e2e-failure.png"), "wb") as out:
                out.write(base64.b64decode(driver.screenshot()))
        except Exception:  # the session may be gone; the failure above is what matters
            pass
    finally:
        driver.close()
        log.close()
        # An instance of this run that outlived its session would hold the bus name of the next.
        for pid in running_instances(binary, work):
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        shutil.rmtree(work, ignore_errors=True)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
