"""A headless Chromium driven over the DevTools protocol, for browser tests.

Run under Debian's /usr/bin/python3, which sees python3-websocket. Chromium keeps its
profile, cache and home-folder files in the test's temporary folder. Its stderr (D-Bus
noise, the launcher's shell warnings) is not read: only the protocol's answers count.

    def body(page, checks):
        page.navigate("file:///...")
        checks.equal("title", page.eval("document.title"), "...")
    sys.exit(run(tmp, body))        # SKIP (77) without chromium or python3-websocket
"""
import json
import os
import shutil
import signal
import subprocess
import time
import urllib.request

SKIP = 77  # the CTest skip code of the browser tests


class Unavailable(Exception):
    pass


def chromium_path():
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    return None


class Page:
    def __init__(self, url):
        import websocket
        self.ws = websocket.create_connection(url, timeout=30)
        self.next_id = 0
        self.events = []

    def call(self, method, **params):
        self.next_id += 1
        mine = self.next_id
        self.ws.send(json.dumps({"id": mine, "method": method, "params": params}))
        while True:
            message = json.loads(self.ws.recv())
            if message.get("id") == mine:
                if "error" in message:
                    raise RuntimeError("%s: %s" % (method, message["error"]))
                return message.get("result", {})
            if "method" in message:
                self.events.append(message)

    def eval(self, expression, await_promise=False):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True,
                           awaitPromise=await_promise)
        if "exceptionDetails" in result:
            raise RuntimeError("script failed: %s\n%s" % (expression[:200], result["exceptionDetails"]))
        return result["result"].get("value")

    def wait_event(self, method, timeout=20, match=lambda e: True):
        """The first recorded or arriving event of that method that matches."""
        end = time.time() + timeout
        while True:
            for e in self.events:
                if e["method"] == method and match(e):
                    return e
            if time.time() > end:
                return None
            self.ws.settimeout(max(0.1, end - time.time()))
            try:
                message = json.loads(self.ws.recv())
            except Exception:
                continue
            if "method" in message:
                self.events.append(message)

    def wait_for(self, expression, timeout=20):
        end = time.time() + timeout
        while time.time() < end:
            value = self.eval(expression)
            if value:
                return value
            time.sleep(0.1)
        return None

    def navigate(self, url):
        self.call("Page.enable")
        self.events = [e for e in self.events if e["method"] != "Page.loadEventFired"]
        self.call("Page.navigate", url=url)
        return self.wait_event("Page.loadEventFired") is not None

    def screenshot(self, path):
        import base64
        data = self.call("Page.captureScreenshot", format="png")["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))

    def window(self, width, height):
        self.call("Emulation.setDeviceMetricsOverride", width=width, height=height, deviceScaleFactor=1,
                  mobile=False)

    def hover(self, x, y):
        self.call("Input.dispatchMouseEvent", type="mouseMoved", x=x, y=y)


class Browser:
    def __init__(self, tmp):
        try:
            import websocket  # noqa: F401
        except ImportError:
            raise Unavailable("python3-websocket is not installed")
        path = chromium_path()
        if not path:
            raise Unavailable("chromium is not installed")
        self.tmp = tmp
        env = dict(os.environ, HOME=tmp)
        profile = os.path.join(tmp, "profile")
        self.process = subprocess.Popen(
            [path, "--headless", "--no-sandbox", "--remote-debugging-port=0", "--user-data-dir=" + profile,
             "--disk-cache-dir=" + os.path.join(tmp, "cache"), "about:blank"],
            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        active = os.path.join(profile, "DevToolsActivePort")
        end = time.time() + 60
        while not (os.path.exists(active) and open(active).read().strip()):
            if time.time() > end or self.process.poll() is not None:
                self.close()
                raise RuntimeError("chromium did not open its DevTools port")
            time.sleep(0.1)
        self.port = int(open(active).read().split()[0])

    def page(self):
        targets = json.load(urllib.request.urlopen("http://127.0.0.1:%d/json/list" % self.port))
        for t in targets:
            if t.get("type") == "page":
                return Page(t["webSocketDebuggerUrl"])
        raise RuntimeError("no page target")

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        # Chromium's helper processes (its own session) can outlive the browser for a moment
        # and go on writing the profile and cache: they are stopped too, and the files they
        # leave are removed here, before the caller's temporary folder is tidied away.
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass
        for name in ("profile", "cache"):
            path = os.path.join(self.tmp, name)
            for attempt in range(50):
                try:
                    shutil.rmtree(path)
                    break
                except FileNotFoundError:
                    break
                except OSError:
                    time.sleep(0.1)


def run(tmp, body):
    """Starts Chromium with its files in tmp, runs body(page, checks) and closes it. The
    script's exit status: SKIP without Chromium, 1 when a check failed, else 0."""
    try:
        browser = Browser(tmp)
    except Unavailable as why:
        print("SKIPPED: %s" % why)
        return SKIP
    checks = Checks()
    try:
        body(browser.page(), checks)
    finally:
        browser.close()
    return checks.status()


class Checks:
    """Collects failed checks; the script's exit status is 1 when any failed."""

    def __init__(self):
        self.failed = 0
        self.passed = 0

    def equal(self, what, got, expected):
        if got == expected:
            self.passed += 1
        else:
            self.failed += 1
            print("FAIL %s: got %r, expected %r" % (what, got, expected))

    def true(self, what, value):
        self.equal(what, bool(value), True)

    def status(self):
        print("%d checks passed, %d failed" % (self.passed, self.failed))
        return 1 if self.failed else 0
