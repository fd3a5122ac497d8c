#!/usr/bin/python3
"""The fixed page text in a real browser: the main sheet's look on fixture markup, the
icons, the device-type table and the debug section's script.

    assets_check.py <web_assets_pages program> <folder for screenshots>

Exit status 0 passed, 1 failed, 77 skipped (no chromium or python3-websocket).
"""
import os
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing is written beside the sources
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import cdp  # noqa: E402

ICON_SIZES = [(26, 27), (16, 16), (16, 16)] + [(32, 32)] * 22 + [(16, 16), (16, 16), (16, 32)]


def icon_size(element):
    """A script promise: the natural size of the image the element's computed background
    names, as [width, height]."""
    return """(function(el) {
        var m = el && /url\\("(.*)"\\)/s.exec(getComputedStyle(el).backgroundImage);
        if (!m) return Promise.resolve(null);
        return new Promise(function(done) {
            var img = new Image();
            img.onload = function() { done([img.naturalWidth, img.naturalHeight]); };
            img.onerror = function() { done('error'); };
            img.src = m[1];
        });
    })(%s)""" % element


def style(page, element_id, prop, pseudo=None):
    pseudo_arg = "'%s'" % pseudo if pseudo else "null"
    return page.eval("getComputedStyle(document.getElementById('%s'), %s).getPropertyValue('%s')"
                     % (element_id, pseudo_arg, prop))


def check_styled(page, checks, shots):
    url = "file://" + os.path.join(shots["pages"], "styled.html")
    checks.true("styled page loads", page.navigate(url))
    checks.equal("#debug-div display", style(page, "debug-div", "display"), "none")
    for width, height in ((320, 240), (1920, 1080)):
        page.window(width, height)
        box = page.eval("(function(){var s=getComputedStyle(document.getElementById('modal'));"
                        "return [s.width, s.height];})()")
        checks.equal(".modal content box at %dx%d" % (width, height), box, ["340px", "200px"])
    page.window(1280, 900)
    # Tooltip: hidden until its link is hovered.
    checks.equal("tip hidden", style(page, "tipspan", "display"), "none")
    rect = page.eval("(function(){var r=document.getElementById('tip').getBoundingClientRect();"
                     "return [r.left + 5, r.top + r.height / 2];})()")
    page.hover(rect[0], rect[1])
    checks.equal("tip shown on hover", style(page, "tipspan", "display"), "block")
    checks.equal("tip position on hover", style(page, "tipspan", "position"), "absolute")
    page.hover(1, 1)
    checks.equal("tip hidden again", style(page, "tipspan", "display"), "none")
    # Tree branches.
    checks.equal("checked branch open", style(page, "u_open", "display"), "block")
    checks.equal("checked disabled branch shut", style(page, "u_off", "display"), "none")
    checks.equal("unchecked branch shut", style(page, "u_shut", "display"), "none")
    checks.equal("disabled label opacity", style(page, "icon27", "opacity"), "0.6")
    checks.equal("disabled expander on pink", style(page, "icon27", "background-color", "::before"),
                 "rgb(255, 192, 203)")
    checks.equal("closed expander shows the lower half", style(page, "l_shut", "background-position", "::before"),
                 "0px -16px")
    # Record grid.
    checks.equal("read-only even", style(page, "even_ro", "background-color"), "rgb(222, 222, 222)")
    checks.equal("read-only odd", style(page, "odd_ro", "background-color"), "rgb(243, 243, 243)")
    checks.equal("ordinary even", style(page, "even_plain", "background-color"), "rgb(247, 247, 247)")
    # Paging buttons.
    checks.equal("disabled paging button", style(page, "kmpagenext", "opacity"), "0.4")
    checks.equal("enabled paging button", style(page, "kmpageprevious", "opacity"), "1")
    checks.equal("enabled paging button grey", style(page, "kmpageprevious", "filter"), "grayscale(1)")
    # Browser notice, read while hidden.
    checks.equal("notice hidden", style(page, "webSocketSupp", "display"), "none")
    checks.equal("notice text", style(page, "webSocketSupp", "content", "::after"),
                 '"This browser doesn\'t supports WebSocket!"')
    checks.equal("notice colour", style(page, "webSocketSupp", "color", "::after"), "rgb(13, 137, 0)")
    # Icons: each loaded from its computed background image.
    paging = ["kmpagenext", "kmpageprevious", "kmpagehome", "kmpageend"]
    sizes = page.eval("Promise.all([%s])" % ", ".join(
        icon_size("document.getElementById('%s')" % (paging[i - 6] if 6 <= i <= 9 else "icon%d" % i))
        for i in range(28)), await_promise=True)
    for i, expected in enumerate(ICON_SIZES):
        checks.equal("icon %d natural size" % i, sizes[i], list(expected))
    # Device-type table.
    checks.equal("dvseridx 0, 1", page.eval("[dvObj.dvseridx[0], dvObj.dvseridx[1]]"), ["COM2", "COM1"])
    checks.equal("dvclass gaps", page.eval("[6,7,11,12].map(function(i){return typeof dvObj.dvclass[i];})"),
                 ["undefined"] * 4)
    checks.equal("dvcomm gaps", page.eval("[5,6,7].map(function(i){return typeof dvObj.dvcomm[i];})"),
                 ["undefined"] * 3)
    checks.equal("dvcomm after the line without semicolon", page.eval("dvObj.dvcomm[2]"), "Serial RS-422")
    # Debug section.
    checks.equal("tables", page.eval("document.querySelectorAll('#debug-div table').length"), 54)
    checks.equal("empty bodies", page.eval(
        "Array.from(document.querySelectorAll('#debug-div table tbody')).filter(function(b){"
        "return b.children.length == 0;}).length"), 54)
    checks.equal("update buttons", page.eval(
        "Array.from(document.querySelectorAll('button')).filter(function(b){"
        "return b.textContent == 'UPDATE';}).length"), 27)
    checks.equal("no NTA block", page.eval("document.getElementById('t_nta') || document.getElementById('t_nta_idx')"),
                 None)
    page.call("Runtime.enable")
    pane = "document.getElementById('consoleLog')"
    page.eval("debug_print('off')")
    checks.equal("debugFlag false adds nothing", page.eval(pane + ".children.length"), 0)
    page.eval("document.getElementById('debug-div').style.display = 'block'")
    page.eval("debugFlag = true; consoleFlag = false;"
              "for (var i = 0; i < 30; i++) debug_print('line <b id=\"m' + i + '\">' + i + '</b>');")
    checks.equal("a paragraph per call", page.eval(pane + ".querySelectorAll('p').length"), 30)
    checks.equal("markup rendered", page.eval("document.getElementById('m29').tagName"), "B")
    checks.true("scrolled to the bottom", page.eval(
        "(function(p){return p.scrollTop > 0 && p.scrollTop + p.clientHeight >= p.scrollHeight - 1;})(" + pane + ")"))
    logged = [e for e in page.events if e["method"] == "Runtime.consoleAPICalled"]
    checks.equal("no console lines with consoleFlag false", len(logged), 0)
    page.eval("consoleFlag = true; debug_print('to the console');")
    event = page.wait_event("Runtime.consoleAPICalled", timeout=5)
    checks.equal("console line", event and event["params"]["args"][0].get("value"), "to the console")
    checks.equal("pane after console line", page.eval(pane + ".querySelectorAll('p').length"), 31)
    page.eval("clearLog()")
    checks.equal("clearLog empties the pane", page.eval(pane + ".childNodes.length"), 0)
    page.eval("clearLog()")
    page.eval("debug_print('only')")
    checks.equal("after clearLog one line", page.eval(pane + ".textContent"), "only")
    page.eval("document.getElementById('debug-div').style.display = ''")
    page.screenshot(os.path.join(shots["out"], "web_assets_styled.png"))


def check_short_form(page, checks, shots):
    checks.true("short page loads", page.navigate("file://" + os.path.join(shots["pages"], "nodebug.html")))
    checks.equal("debug_print exists", page.eval("typeof debug_print"), "function")
    page.eval("debug_print('nothing')")
    checks.equal("no pane", page.eval("document.getElementById('consoleLog')"), None)
    checks.equal("nothing printed", page.eval("document.body.innerText.indexOf('nothing')"), -1)


def check_login(page, checks, shots):
    checks.true("login page loads", page.navigate("file://" + os.path.join(shots["pages"], "login.html")))
    size = page.eval(icon_size("document.getElementById('caption')"), await_promise=True)
    checks.equal("login logo size", size, [26, 27])
    checks.equal("logo at the left, centred", page.eval(
        "getComputedStyle(document.getElementById('caption')).backgroundPosition"), "0% 50%")
    checks.equal("text beside the logo", page.eval(
        "getComputedStyle(document.getElementById('caption')).paddingLeft"), "30px")
    page.screenshot(os.path.join(shots["out"], "web_assets_login.png"))


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    writer, out = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory(prefix="qmx-assets-") as tmp:
        pages = os.path.join(tmp, "pages")
        os.mkdir(pages)
        subprocess.run([writer, pages], check=True)
        shots = {"pages": pages, "out": out}

        def body(page, checks):
            check_styled(page, checks, shots)
            check_short_form(page, checks, shots)
            check_login(page, checks, shots)

        return cdp.run(tmp, body)


if __name__ == "__main__":
    sys.exit(main())
