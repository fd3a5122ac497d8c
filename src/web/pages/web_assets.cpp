// The login style sheet, the device-type table and the debug section.
#include "web/pages/web_assets.h"

#include "web/pages/web_icons.h"
#include "web/web_page.h"

namespace {

template <size_t N>
void append(REQ_OUTPUTS* out, const char (&text)[N]) {
  hpg_MemHtmlFile(out, text, text + N - 1);
}

// The login page's face is the console's (Arial, else the browser's sans-serif), at its
// normal weight: a font shorthand with a weight after its families is no CSS, and the
// browser would drop the whole declaration and draw the page in its serif default.
constexpr char kLoginHead[] = R"css(<style type="text/css">
    div#divmain {
        position:absolute;
        top:0;
        left:0;
        background-color: white;
        width:100%;
        height:100%;
        font: 100% arial,sans-serif;
        white-space:nowrap;
    }
    .kmlogoSmall
    {
        border: 0px solid black;
        /*
        width: 380px;
        height: 27px;
        */
        background: Transparent url('data:image/png;base64,)css";

constexpr char kLoginTail[] = R"css(') no-repeat left center;
        color: black;
        margin: 0px 4px;
        padding: 4px 30px;
        vertical-align:middle;
        text-align: left;
        text-indent: 0px;
        text-decoration: none;
        text-shadow: 0px 0px 0px maroon;
        font: 130% arial,sans-serif;
        font-weight:500;
        white-space:nowrap;
    }
    #loginfrm td > b { display:inline-block; min-width:9em; }
</style>
)css";

constexpr char kDeviceTypes[] = R"js(    var dvObj = {};
    dvObj["dvclass"] = [];
    dvObj.dvclass[0x01] = "Production Switcher";
    dvObj.dvclass[0x02] = "Router";
    dvObj.dvclass[0x03] = "Virtual router";
    dvObj.dvclass[0x04] = "UMD";
    dvObj.dvclass[0x05] = "Time code reader";
    dvObj.dvclass[0x08] = "GPI controller";
    dvObj.dvclass[0x09] = "Virtual GPI device";
    dvObj.dvclass[0x0A] = "Control panel";
    dvObj.dvclass[0x0D] = "Remote QMX, network mode 1 (local)";
    dvObj.dvclass[0x0E] = "Remote QMX, network mode 2 (global)";
    dvObj.dvclass[0x0F] = "Remote QMX, network mode 1 & 2";
    dvObj["dvcomm"] = [];
    dvObj.dvcomm[0x00] = "Virtual device";
    dvObj.dvcomm[0x01] = "Serial RS-232"
    dvObj.dvcomm[0x02] = "Serial RS-422";
    dvObj.dvcomm[0x03] = "Serial RS-485";
    dvObj.dvcomm[0x04] = "Timer code reader";
    dvObj.dvcomm[0x08] = "TCP/IP (Client)";
    dvObj.dvcomm[0x09] = "TCP/IP (Server)";
    dvObj.dvcomm[0x0A] = "UDP/IP";
    dvObj["dvseridx"] = [];
    dvObj.dvseridx[0x00] = "COM2";
    dvObj.dvseridx[0x01] = "COM1";
    dvObj.dvseridx[0x02] = "COM3";
    dvObj.dvseridx[0x03] = "COM4";
    dvObj.dvseridx[0x04] = "COM5";
    dvObj.dvseridx[0x05] = "COM6";
    dvObj.dvseridx[0x06] = "COM7";
    dvObj.dvseridx[0x07] = "COM8";
    dvObj.dvseridx[0x08] = "COM9";
    dvObj.dvseridx[0x09] = "COM10";
    dvObj.dvseridx[0x0A] = "COM11";
    dvObj.dvseridx[0x0B] = "COM12";
    dvObj.dvseridx[0x0C] = "COM13";
    dvObj.dvseridx[0x0D] = "Time Code reader";
    dvObj["dvtlymdevtype"] = [];
    dvObj.dvtlymdevtype[0x00] = "Virtual Output Control";
    dvObj.dvtlymdevtype[0x01] = "Real Output Control";
    dvObj.dvtlymdevtype[0x02] = "UMD";
    dvObj.dvtlymdevtype[0x03] = "GPI Output";
    dvObj.dvtlymdevtype[0x04] = "Interconnect Control";
    dvObj.dvtlymdevtype[0x05] = "Variable";
)js";

static_assert(sizeof kDeviceTypes - 1 == 1807, "the device-type table is 1,807 bytes");

constexpr char kDebugHead[] = R"html(<!-- DEBUG SECTION-->
<div id="debug-div">
<div><br><br><br><br></div>
<div id="echo-log" style="float: none; margin-left: 20px; padding-left: 1px; border: solid 0px black;width:20%;">
<strong>Debug Log:</strong>
<div id="consoleLog"></div>
<button id="clearLogBut" style="position: relative; top: 3px;">Clear log</button>
<input type="checkbox" id="checkLogFlag" name="" value="false" onclick="fnupdate_logflag(this)"/><small>Active</small>
<div><br><br><br></div><br>
<button type="button" onclick="fnshow_update_all(true)">[F2] UPDATE ALL</button>
)html";

// One record block per code: key table, record table, update button.
#define DEBUG_BLOCK(lower, upper)                                                           \
  "<div class=\"outter\"><div class=\"inner\">\n"                                         \
  "<table id=\"t_" lower "_idx\" class=\"t1\"><caption>" upper "_KEY</caption>"           \
  "<tbody class=\"tb1\"></tbody></table>\n"                                               \
  "<table id=\"t_" lower "\" class=\"t2\"><caption>" upper "</caption>"                   \
  "<tbody class=\"tb2\"></tbody></table>\n"                                               \
  "</div>\n<button class=\"updatelogbutton\" onclick=\"fnshow_update('" upper "',true)\">" \
  "UPDATE</button></div>\n"

constexpr char kDebugBlocks[] =
    DEBUG_BLOCK("ds", "DS") DEBUG_BLOCK("oc", "OC") DEBUG_BLOCK("sc", "SC") DEBUG_BLOCK("sd", "SD")
    DEBUG_BLOCK("sr", "SR") DEBUG_BLOCK("gr", "GR") DEBUG_BLOCK("gn", "GN") DEBUG_BLOCK("vs", "VS")
    DEBUG_BLOCK("dt", "DT") DEBUG_BLOCK("dg", "DG") DEBUG_BLOCK("sn", "SN") DEBUG_BLOCK("dn", "DN")
    DEBUG_BLOCK("lsn", "LSN") DEBUG_BLOCK("ldn", "LDN") DEBUG_BLOCK("dr", "DR") DEBUG_BLOCK("ta", "TA")
    DEBUG_BLOCK("tm", "TM") "<!--\n" DEBUG_BLOCK("nta", "NTA") "-->\n" DEBUG_BLOCK("pi", "PI")
    DEBUG_BLOCK("pr", "PR") DEBUG_BLOCK("mcf", "MCF") DEBUG_BLOCK("es", "ES") DEBUG_BLOCK("wo", "WO")
    DEBUG_BLOCK("cd", "CD") DEBUG_BLOCK("cx", "CX") DEBUG_BLOCK("ft", "FT") DEBUG_BLOCK("sync", "SYNC")
    DEBUG_BLOCK("err", "ERR");

#undef DEBUG_BLOCK

constexpr char kDebugTail[] = R"html(<div><br>***<br>***End of Debug Page</div>
</div>
<script type="text/javascript">
    function debug_print(message) {
        if (!debugFlag) return;
        if (consoleFlag) console.log(message);
        var line = document.createElement("p");
        line.style.wordWrap = "break-word";
        line.innerHTML = message;
        var pane = document.getElementById("consoleLog");
        pane.appendChild(line);
        pane.scrollTop = pane.scrollHeight;
    }
    function clearLog() {
        var pane = document.getElementById("consoleLog");
        while (pane.hasChildNodes()) pane.removeChild(pane.lastChild);
    }
</script>
</div>
)html";

constexpr char kNoDebug[] = R"html(<!-- DEBUG SECTION-->
<div id="debug-div"></div>
<script type="text/javascript">
    function debug_print(message) {
    }
</script>
)html";

}  // namespace

void logintype_css(REQ_OUTPUTS* pOutp) {
  append(pOutp, kLoginHead);
  hpg_MemHtmlFile(pOutp, web_logo_base64, web_logo_base64 + web_logo_base64_length);
  append(pOutp, kLoginTail);
}

void icon_link(REQ_OUTPUTS* pOutp) {
  append(pOutp, "    <link rel=\"icon\" type=\"image/png\" href=\"data:image/png;base64,");
  hpg_MemHtmlFile(pOutp, web_logo_base64, web_logo_base64 + web_logo_base64_length);
  append(pOutp, "\">\n");
}

void device_types(REQ_OUTPUTS* pOutp) { append(pOutp, kDeviceTypes); }

void debug_htm(REQ_OUTPUTS* pOutp) {
  append(pOutp, kDebugHead);
  append(pOutp, kDebugBlocks);
  append(pOutp, kDebugTail);
}

void nodebug_htm(REQ_OUTPUTS* pOutp) { append(pOutp, kNoDebug); }
