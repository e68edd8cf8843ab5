"""A small WebDriver client over plain HTTP (standard library only), for driving the application
through WebKitWebDriver on the loopback interface."""

import json
import socket
import subprocess
import time
import urllib.error
import urllib.request


class WebDriverError(Exception):
    pass


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Driver:
    def __init__(self, log):
        self.port = free_port()
        self.process = subprocess.Popen(
            ["WebKitWebDriver", f"--port={self.port}", "--host=local"],
            stdout=log, stderr=log)
        self.session = None
        deadline = time.monotonic() + 10
        while True:
            try:
                self._request("GET", "/status", timeout=2)
                return
            except (OSError, WebDriverError):
                if time.monotonic() > deadline or self.process.poll() is not None:
                    raise WebDriverError("WebKitWebDriver did not start")
                time.sleep(0.1)

    def _request(self, method, path, body=None, timeout=30):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(
            f"http://127.0.0.1:{self.port}{path}", data=data, method=method,
            headers={"Content-Type": "application/json; charset=utf-8"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as response:
                answer = json.loads(response.read() or b"null")
        except urllib.error.HTTPError as error:
            answer = json.loads(error.read() or b"null")
            value = (answer or {}).get("value") or {}
            raise WebDriverError(f"{method} {path}: {value.get('error')}: {value.get('message')}")
        return (answer or {}).get("value")

    def start(self, binary, args):
        capabilities = {"capabilities": {"alwaysMatch": {
            "browserName": "kestrova",
            "webkitgtk:browserOptions": {"binary": binary, "args": args},
        }}}
        value = self._request("POST", "/session", capabilities, timeout=60)
        self.session = value["sessionId"]
        return value

    def run(self, script, *args):
        """Runs a function body in the page and answers its return value."""
        return self._request("POST", f"/session/{self.session}/execute/sync",
                             {"script": script, "args": list(args)})

    def run_async(self, script, *args, timeout=30):
        """Runs a function body whose last argument is the callback that answers."""
        self._request("POST", f"/session/{self.session}/timeouts", {"script": timeout * 1000})
        return self._request("POST", f"/session/{self.session}/execute/async",
                             {"script": script, "args": list(args)}, timeout=timeout + 10)

    def window_rect(self):
        return self._request("GET", f"/session/{self.session}/window/rect")

    def set_window_rect(self, x, y, width, height):
        """Moves and resizes the window as the window system allows; answers the new rect."""
        return self._request("POST", f"/session/{self.session}/window/rect",
                             {"x": x, "y": y, "width": width, "height": height})

    def find(self, css):
        """The one element that `css` selects (the first of several)."""
        value = self._request("POST", f"/session/{self.session}/element",
                              {"using": "css selector", "value": css})
        return next(iter(value.values()))

    def text(self, element):
        return self._request("GET", f"/session/{self.session}/element/{element}/text")

    def click(self, element):
        """A real click: the driver scrolls the element into view and clicks its centre."""
        self._request("POST", f"/session/{self.session}/element/{element}/click", {})

    def screenshot(self):
        return self._request("GET", f"/session/{self.session}/screenshot")

    def wait_for(self, what, probe, timeout=20, interval=0.2):
        """Calls probe() until it answers something true; fails with `what` after `timeout`."""
        deadline = time.monotonic() + timeout
        last = None
        while time.monotonic() < deadline:
            try:
                last = probe()
            except WebDriverError as error:
                # The page may still be loading or reloading: a script can be cut off by its unload.
                last = str(error)
            else:
                if last:
                    return last
            time.sleep(interval)
        raise WebDriverError(f"timed out after {timeout} s waiting for {what} (last: {last!r})")

    def end_session(self):
        """Ends the session, which closes the application's window; the driver stays."""
        if self.session:
            try:
                self._request("DELETE", f"/session/{self.session}", timeout=10)
            except (OSError, WebDriverError):
                pass
            self.session = None

    def close(self):
        self.end_session()
        self.process.terminate()
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.process.kill()
