#!/usr/bin/python3
"""The web console in a real browser against the running unit (HTTP on 127.0.0.1:80,
websocket on 127.0.0.1:3000), run inside the unit's network namespace by
webpages_test.cpp. The unit's system folder holds the console fixture page, which
lists the start call's arguments in #args and opens the websocket the call describes.

    webpages_browser.py <temporary folder> <folder for screenshots>

Exit status 0 passed, 1 failed, 77 skipped.
"""
import os
import re
import sys
import time

sys.dont_write_bytecode = True  # nothing is written beside the sources
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import cdp  # noqa: E402

UNIT = "http://127.0.0.1"


def socket_attempt(page, proto):
    """Opens a websocket to the unit with that subprotocol: 'open' or 'refused'."""
    return page.eval("""new Promise(function(done) {
        var s = new WebSocket("ws://127.0.0.1:3000", %r);
        s.onopen = function() { done('open'); s.close(); };
        s.onerror = function() { done('refused'); };
        setTimeout(function() { done('timeout'); }, 10000);
    })""" % proto, await_promise=True)


def handshake_statuses(page):
    """Status codes of the websocket handshake answers seen so far, by request id."""
    statuses = {}
    for e in page.events:
        if e["method"] == "Network.webSocketHandshakeResponseReceived":
            statuses[e["params"]["requestId"]] = e["params"]["response"]["status"]
    return statuses


def created_ids(page):
    return [e["params"]["requestId"] for e in page.events if e["method"] == "Network.webSocketCreated"]


def no_dialog(page, checks, what):
    dialog = page.wait_event("Page.javascriptDialogOpening", timeout=2)
    if dialog:
        page.call("Page.handleJavaScriptDialog", accept=True)
    checks.equal(what + ": no dialog", dialog and dialog["params"].get("message"), None)


def check_console(page, checks, shots):
    page.call("Network.enable")
    page.call("Page.enable")
    page.window(1280, 900)
    # The login page, as a person first sees it.
    checks.true("login page loads", page.navigate(UNIT + "/wlogin.html"))
    checks.equal("form visible", page.eval(
        "getComputedStyle(document.querySelector('#loginfrm table')).visibility"), "visible")
    page.screenshot(os.path.join(shots, "webpages_login.png"))

    # The login form as a person fills it in, posted to the main page.
    page.eval("document.querySelector(\"input[name='au']\").value = 'admin';"
              "document.querySelector(\"input[name='ap']\").value = 'pw';"
              "document.getElementById('loginfrm').submit(); true")
    arrived = page.wait_for("location.pathname == '/windex.html' && "
                            "document.querySelectorAll('#args li').length == 21")
    checks.true("auto-submitted to the main page", arrived)
    args = page.eval("Array.from(document.querySelectorAll('#args li')).map(function(l){return l.textContent;})")
    checks.equal("21 arguments", len(args or []), 21)
    if args and len(args) == 21:
        checks.equal("argument 1", args[0], "127.0.0.1:3000")
        checks.equal("argument 3", args[2], "admin")
        checks.equal("argument 4", args[3], "Admin")
        checks.equal("argument 10", args[9], "DEV7")
        checks.true("argument 6 is a session id", re.fullmatch("[0-9a-f]{16}", args[5]))
    session = args[5] if args and len(args) == 21 else "none"
    opened = page.wait_for("window.console_socket && window.console_socket.readyState == 1")
    checks.true("the console's websocket is open", opened)
    time.sleep(0.5)
    statuses = handshake_statuses(page)
    checks.equal("its handshake", sorted(statuses.values()), [101])
    checks.equal("its subprotocol", page.eval("window.console_socket.protocol"), "km.qmx.admin." + session)
    checks.equal("debug panel hidden", page.eval(
        "getComputedStyle(document.getElementById('debug-div')).display"), "none")
    page.screenshot(os.path.join(shots, "webpages_main.png"))

    # An unknown session is refused.
    before = set(created_ids(page))
    checks.equal("unknown session", socket_attempt(page, "km.qmx.admin.0123456789abcdef"), "refused")
    fresh = [i for i in created_ids(page) if i not in before]
    checks.equal("no 101 for it", [handshake_statuses(page).get(i) for i in fresh if
                                   handshake_statuses(page).get(i) == 101], [])
    checks.true("its frame error", page.wait_event("Network.webSocketFrameError", timeout=5,
                                                   match=lambda e: e["params"]["requestId"] in fresh))
    # Closed, the session opens again; after the logout request it is refused.
    page.eval("window.console_socket.close()")
    time.sleep(1)
    checks.equal("own session again", socket_attempt(page, "km.qmx.admin." + session), "open")
    time.sleep(1)
    page.eval("fetch('/wlogin.html', {method: 'POST', body: '_se=%s&exit=Logout'}).then(function(r){"
              "return r.text();})" % session, await_promise=True)
    checks.equal("logged-out session", socket_attempt(page, "km.qmx.admin." + session), "refused")

    # Crafted values, sent raw (a text/plain form sends its value unencoded, as any
    # page elsewhere could make a browser do): they stay in their place.
    def post_raw(path, fields):
        page.eval("""(function() {
            var f = document.createElement('form'); f.method = 'POST'; f.action = %r;
            f.enctype = 'text/plain';
            var i = document.createElement('input'); i.name = 'x'; i.value = %r; f.appendChild(i);
            document.body.appendChild(f); f.submit(); })()""" % (path, "1&" + fields))
        time.sleep(0.5)

    evil_au, evil_pg = '"><script>', "';alert(1);//"
    post_raw("/wlogin.html", "au=%s&ap=x&pg=%s" % (evil_au, evil_pg))
    checks.true("login form again", page.wait_for("document.querySelector('input[name=pg]') != null"))
    no_dialog(page, checks, "crafted login values")
    checks.equal("user value kept whole", page.eval("document.querySelector('input[name=au]').value"), evil_au)
    checks.equal("start page value kept whole", page.eval("document.querySelector('input[name=pg]').value"),
                 evil_pg)
    checks.equal("no script injected", page.eval("document.scripts.length"), 0)
    checks.equal("inputs", page.eval("document.querySelectorAll('input').length"), 6)
    post_raw("/windex.html", "au=admin&ap=pw&pg=%s" % evil_pg)
    checks.true("main page again", page.wait_for("document.querySelectorAll('#args li').length == 21"))
    no_dialog(page, checks, "crafted start page")
    checks.equal("start page as a string", page.eval("start_page"), evil_pg)
    checks.equal("scripts on the main page", page.eval("document.scripts.length"), 3)


def main():
    tmp, shots = sys.argv[1], sys.argv[2]
    return cdp.run(tmp, lambda page, checks: check_console(page, checks, shots))


if __name__ == "__main__":
    sys.exit(main())
