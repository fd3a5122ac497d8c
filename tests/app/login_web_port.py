#!/usr/bin/python3
"""The web console's login in a real browser on the web port the run command was given,
from the machine the unit's relay listens on (readme_commands.sh run-web-port).

    login_web_port.py <temporary folder> <console address, e.g. http://127.0.0.1:8080>
                      <the unit's installed main page body (<system folder>/windex.html)>

A person opens the login page, types the built-in administrator's name and password and
presses Submit: the answer must come from the same address and port, not a refused
connection: the unit's main page, which carries the installed main page body and the
unit's start call handing the page the websocket's address (the host the page came from,
port 3000), or answers "Page Not Found!" when no body is installed (a checkout without
the web console's files). Exit status 0 passed, 1 failed, 77 skipped (no Chromium).
"""
import os
import sys

sys.dont_write_bytecode = True  # nothing is written beside the sources
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import cdp  # noqa: E402


def check_login(page, checks, console, body_file):
    # The unit's web server has one worker, so requests are served strictly one after
    # another; a connection the browser opens ahead of need and leaves idle holds that
    # worker until the HTTP library's request time-out (30 s) ends it. A page may thus
    # take that long to come on a loaded machine: the browser is given longer than that.
    page.ws.settimeout(90)
    page.call("Page.enable")
    page.events = [e for e in page.events if e["method"] != "Page.loadEventFired"]
    page.call("Page.navigate", url=console + "/")
    checks.true("the login page loads", page.wait_event("Page.loadEventFired", timeout=90) is not None)
    page.ws.settimeout(90)
    checks.equal("the form is shown", page.eval(
        "getComputedStyle(document.querySelector('#loginfrm table')).visibility"), "visible")
    checks.equal("the form posts to the console's own address", page.eval(
        "document.getElementById('loginfrm').action"), console + "/windex.html")
    page.eval("document.querySelector(\"input[name='au']\").value = 'vobre'")
    page.eval("document.querySelector(\"input[name='ap']\").value = 'vobre'")
    page.events = [e for e in page.events if e["method"] != "Page.loadEventFired"]
    page.eval("document.querySelector(\"#loginfrm input[type='submit']\").click()")
    checks.true("the answer to Submit loads", page.wait_event("Page.loadEventFired", timeout=90))
    page.ws.settimeout(90)
    # The address the answer came from (the page names its view after '#' once its
    # modules run, which may be before or after this look).
    checks.equal("the answer's address", page.eval("location.origin + location.pathname"), console + "/windex.html")
    body = page.eval("document.body ? document.body.innerText : ''") or ""
    if not os.path.isfile(body_file):
        checks.true("the unit's main page answered (got %r)" % body[:200], "Page Not Found!" in body)
        return
    html = page.eval("document.documentElement.outerHTML") or ""
    checks.true("the unit's main page carries the installed body (got %r)" % body[:200],
                "Page Not Found!" not in body)
    host = console.split("//", 1)[1].rsplit(":", 1)[0]
    checks.true("the start call hands the page %s:3000" % host, 'pageControl("%s:3000"' % host in html)


def main():
    tmp, console, body_file = sys.argv[1], sys.argv[2], sys.argv[3]
    return cdp.run(tmp, lambda page, checks: check_login(page, checks, console, body_file))


if __name__ == "__main__":
    sys.exit(main())
