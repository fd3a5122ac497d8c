// The main style sheet of the web console: page frame, show/hide and float classes,
// tooltips, modal box, dialog box, logo and status line, tool and paging buttons, menu
// bar, debug panel, information tables, record grid and resource tree, with the 28 icons
// as data URLs. Fixed text: every call appends the same bytes.
#include "web/pages/web_assets.h"
#include "web/pages/web_icons.h"
#include "web/web_page.h"

namespace {

// A piece of the sheet: a literal, or (text null) the icon of that number.
struct CSS_PIECE {
  const char* text;
  size_t length;
  int icon;
};

template <size_t N>
constexpr CSS_PIECE css(const char (&text)[N]) {
  return {text, N - 1, -1};
}
constexpr CSS_PIECE icon(int n) { return {nullptr, 0, n}; }

// Every data URL: the prefix below, a continued line, then the icon's lines.
#define ICON_URL "url('data:image/png;base64,\\\n            "

const CSS_PIECE kSheet[] = {
    css(R"css(    <style type="text/css">
    /* page frame */
    div#divmain {
        position: absolute;
        left: -3px;
        width: 99.5%;
        height: 100%;
        background-color: white;
        font: inherit;
        overflow: auto;
    }
    div#toppanes {
        width: 100%;
        height: 86%;
        float: left;
    }
    div#divpane1 {
        position: relative;
        width: 15%;
        height: 100%;
        background-color: #808080;
        border: 2px ridge grey;
        overflow: hidden;
        text-align: center;
        font: inherit;
    }
    div#divpane2 {
        position: absolute;
        width: -moz-available;
        width: -webkit-fill-available;
        height: inherit;
        background-color: #808080;
        border: 2px ridge grey;
        overflow: auto;
        font: inherit;
    }
    div#divpane3 {
        width: 99.9%;
        min-height: 80px;
        margin-top: 1px;
        background-color: #373746;
        border: 2px ridge grey;
        overflow: auto;
    }
    div#divctrl {
        background-color: #343443;
        padding-bottom: 10px;
        font: inherit;
    }
    /* show and hide */
    div.disp-inline {
        display: inline-block;
    }
    div.disp-none {
        display: none;
    }
    div.disp-open {
        display: inline-block;
        /* -moz-animation: mymoveopen 1s; */
    }
    div.disp-close {
        display: none;
        /* -moz-animation: mymoveclose 1s; */
    }
    @-moz-keyframes mymoveopen {
        from { width: 20%; }
        to { width: 20%; }
    }
    @-webkit-keyframes mymoveopen1 {
        from { width: 20%; }
        to { width: 20%; }
    }
    @-moz-keyframes mymoveclose {
        from { width: 20%; }
        to { width: 0%; }
    }
    @-webkit-keyframes mymoveclose1 {
        from { width: 20%; }
        to { width: 0%; }
    }
    /* floats and the debug log column */
    div.left {
        float: left;
    }
    div.right {
        float: right;
    }
    div.clear-both {
        clear: both;
    }
    #echo-log {
        position: relative;
        margin-top: 50%;
    }
    /* tooltips */
    a.tooltip {
        outline: none;
    }
    a.tooltip strong {
        line-height: 30px;
    }
    a.tooltip:hover {
        text-decoration: none;
    }
    a.tooltip span {
        z-index: 10;
        display: none;
        padding: 14px 20px;
        margin-top: -10px;
        margin-left: -500px;
        width: 240px;
        font: bold 64% Arial;
        line-height: 16px;
    }
    a.tooltip:hover span {
        display: inline;
        position: absolute;
        color: #111;
        border: 1px solid #DCA;
        background: #fffAF0;
    }
    .callout {
        z-index: 20;
        position: absolute;
        top: 30px;
        left: -12px;
        border: 0;
    }
    a.tooltip span {
        border-radius: 4px;
        -moz-border-radius: 4px;
        -webkit-border-radius: 4px;
        box-shadow: 5px 5px 8px #CCC;
        -moz-box-shadow: 5px 5px 8px #CCC;
        -webkit-box-shadow: 5px 5px 8px #CCC;
    }
    /* modal box and shade */
    .modal {
        display: block;
        position: absolute;
        top: 33%;
        left: 33%;
        width: 33%;
        height: 33%;
        min-width: 340px;
        max-width: 340px;
        min-height: 200px;
        max-height: 200px;
        padding: 20px;
        color: black;
        background: white;
        background: -moz-linear-gradient(top, #eaeaea 0%, #505050 100%, #303030 100%, #404040 100%);
        background: -webkit-linear-gradient(top, #eaeaea 0%, #505050 100%, #303030 100%, #404040 100%);
        border: 2px solid blue;
        border-top: 10px solid blue;
        border-radius: 10px;
        box-shadow: 10px 10px 5px #888888;
        overflow: hidden;
        font: bold 73% Arial;
        z-index: 9999;
    }
    caption.dlgcaption {
        position: absolute;
        top: 0;
        left: 0;
        height: 30px;
        width: 100%;
        background-color: blue;
        font: bold 100% Arial;
        color: white;
        text-align: center;
    }
    .background {
        position: absolute;
        top: 0;
        left: 0;
        width: 100%;
        min-height: 100%;
        overflow: hidden;
        background-color: rgba(0, 0, 0, 0.60);
        opacity: 0.6;
        filter: alpha(opacity=60);
        z-index: 9999;
    }
    /* dialog box */
    #dlgbox {
        display: none;
        position: fixed;
        width: 480px;
        z-index: 9999;
        border-radius: 10px;
        background-color: #7c7d7e;
    }
    #dlg-header {
        background-color: #373746;
        color: white;
        font-size: 20px;
        text-align: left;
        padding: 10px;
        margin: 6px 6px 0px 6px;
    }
    #dlg-body {
        background-color: white;
        color: black;
        font-size: 14px;
        text-align: left;
        padding: 10px;
        margin: 0px 6px 0px 6px;
    }
    #dlg-footer {
        background-color: #f2f2f2;
        text-align: right;
        padding: 10px;
        margin: 0px 6px 6px 6px;
    }
    #dlg-footer button {
        background-color: #373746;
        color: white;
        padding: 5px;
        border: 0px;
    }
    /* logo line, status line and progress */
    .kmlogoSmall {
        width: 380px;
        height: 27px;
        background: Transparent )css" ICON_URL),
    icon(0),
    css(R"css(') no-repeat left center;
        padding: 0px 30px;
        margin: 2px;
        color: black;
        font-weight: 800;
        text-decoration: none;
        white-space: nowrap;
    }
    .kmlogoConnected {
        display: block;
        width: 16px;
        height: 16px;
        padding: 0px;
        background: Transparent )css" ICON_URL),
    icon(1),
    css(R"css(') no-repeat right center;
    }
    .kmlogobackupmode {
        display: block;
        width: 16px;
        height: 16px;
        padding: 0px;
        background: Transparent )css" ICON_URL),
    icon(2),
    css(R"css(') no-repeat right center;
    }
    .kmstatusbar {
        background-color: grey;
        width: 100%;
    }
    div#loginuser {
        font-size: 50%;
    }
    #kmprogress1 {
        font-size: 64%;
        width: 200px;
        text-align: left;
        white-space: nowrap;
        color: red;
        float: left;
    }
    .kmprogressbar {
        background: -moz-linear-gradient(top, #eaeaea 0%, #505050 100%, #303030 100%, #404040 100%);
        background: -webkit-linear-gradient(top, #eaeaea 0%, #404040 100%);
        background: -o-linear-gradient(top, #eaeaea 0%, #404040 100%);
        background: -ms-linear-gradient(top, #eaeaea 0%, #404040 100%);
        background: linear-gradient(to bottom, #eaeaea 0%, #404040 100%);
        zoom: 1;
        width: 0%;
    }
    /* tool buttons and paging buttons */
    .kmsearchbutton {
        background-image: )css" ICON_URL),
    icon(3),
    css(R"css(');
        background-repeat: no-repeat;
        background-size: contain;
        background-position: center;
        margin-top: 4px;
        margin-left: 6px;
    }
    .kmreloadbutton {
        background-image: )css" ICON_URL),
    icon(4),
    css(R"css(');
        background-repeat: no-repeat;
        background-size: contain;
        background-position: center;
        margin-top: 4px;
    }
    .kmviewchecked {
        background-image: )css" ICON_URL),
    icon(5),
    css(R"css(');
        background-repeat: no-repeat;
        background-size: contain;
        background-position: left center;
        padding: 2px;
        display: inline;
        border: 2px outset grey;
        margin-right: 10px;
    }
    #kmpagenext {
        background-image: )css" ICON_URL),
    icon(6),
    css(R"css(');
        background-repeat: no-repeat;
        background-size: contain;
        background-position: center;
    }
    .kmnextpage {
        display: inline;
        opacity: 1.0;
        -webkit-filter: grayscale(100%);
        filter: gray;
        -o-filter: grayscale(100%);
        -moz-filter: grayscale(100%);
        filter: grayscale(100%);
    }
    .kmnextpage:disabled {
        opacity: 0.4;
        -webkit-filter: grayscale(0%);
        filter: grayscale(0%);
    }
    #kmpageprevious {
        background-image: )css" ICON_URL),
    icon(7),
    css(R"css(');
        background-repeat: no-repeat;
        background-size: contain;
        background-position: center;
    }
    .kmpreviouspage {
        display: inline;
        opacity: 1.0;
        -webkit-filter: grayscale(100%);
        filter: gray;
        -o-filter: grayscale(100%);
        -moz-filter: grayscale(100%);
        filter: grayscale(100%);
    }
    .kmpreviouspage:disabled {
        opacity: 0.4;
        -webkit-filter: grayscale(0%);
        filter: grayscale(0%);
    }
    #kmpagehome {
        background-image: )css" ICON_URL),
    icon(8),
    css(R"css(');
        background-repeat: no-repeat;
        background-size: contain;
        background-position: center;
    }
    .kmhomepage {
        display: inline;
        opacity: 1.0;
        -webkit-filter: grayscale(100%);
        filter: gray;
        -o-filter: grayscale(100%);
        -moz-filter: grayscale(100%);
        filter: grayscale(100%);
    }
    .kmhomepage:disabled {
        opacity: 0.4;
        -webkit-filter: grayscale(0%);
        filter: grayscale(0%);
    }
    #kmpageend {
        background-image: )css" ICON_URL),
    icon(9),
    css(R"css(');
        background-repeat: no-repeat;
        background-size: contain;
        background-position: center;
    }
    .kmendpage {
        display: inline;
        opacity: 1.0;
        -webkit-filter: grayscale(100%);
        filter: gray;
        -o-filter: grayscale(100%);
        -moz-filter: grayscale(100%);
        filter: grayscale(100%);
    }
    .kmendpage:disabled {
        opacity: 0.4;
        -webkit-filter: grayscale(0%);
        filter: grayscale(0%);
    }
)css"),
    // The plain tool buttons, icons 10 to 24 (the live pair and the cross-clear button
    // differ, below).
    css(R"css(    .kmuploadbutton {
        background-image: )css" ICON_URL),
    icon(10),
    css(R"css(');
        background-repeat: no-repeat; background-size: contain; background-position: center; margin-top: 4px;
    }
    .kmzoominbutton {
        background-image: )css" ICON_URL),
    icon(11),
    css(R"css(');
        background-repeat: no-repeat; background-size: contain; background-position: center; margin-top: 4px;
    }
    .kmzoomoutbutton {
        background-image: )css" ICON_URL),
    icon(12),
    css(R"css(');
        background-repeat: no-repeat; background-size: contain; background-position: center; margin-top: 4px;
    }
    .kmupdatechangesbutton {
        background-image: )css" ICON_URL),
    icon(13),
    css(R"css(');
        background-repeat: no-repeat; background-size: contain; background-position: center; margin-top: 4px;
    }
    .kmupdateallbutton {
        background-image: )css" ICON_URL),
    icon(14),
    css(R"css(');
        background-repeat: no-repeat; background-size: contain; background-position: center; margin-top: 4px;
    }
    .kmreverseaxisbutton {
        background-image: )css" ICON_URL),
    icon(15),
    css(R"css(');
        background-repeat: no-repeat; background-size: contain; background-position: center; margin-top: 4px;
    }
    .kmlivebutton {
        background-image: )css" ICON_URL),
    icon(16),
    css(R"css(');
        background-repeat: no-repeat; background-size: contain; background-position: left center; margin-top: 4px;
        padding: 2px;
        display: inline;
        border: 2px outset grey;
    }
    .kmnonlivebutton {
        background-image: )css" ICON_URL),
    icon(17),
    css(R"css(');
        background-repeat: no-repeat; background-size: contain; background-position: left center; margin-top: 4px;
        padding: 2px;
        display: inline;
        border: 2px outset grey;
    }
    .kmdiagonalbutton {
        background-image: )css" ICON_URL),
    icon(18),
    css(R"css(');
        background-repeat: no-repeat; background-size: contain; background-position: center; margin-top: 4px;
    }
    .kmcrossclearbutton {
        background-image: )css" ICON_URL),
    icon(19),
    css(R"css(');
        background-repeat: no-repeat; background-size: contain; background-position: center; margin-top: 4px;
        opacity: 1.0;
    }
    .kmsavetallymapbutton {
        background-image: )css" ICON_URL),
    icon(20),
    css(R"css(');
        background-repeat: no-repeat; background-size: contain; background-position: center; margin-top: 4px;
    }
    .kmloadtallymapbutton {
        background-image: )css" ICON_URL),
    icon(21),
    css(R"css(');
        background-repeat: no-repeat; background-size: contain; background-position: center; margin-top: 4px;
    }
    .kmnewtallymapbutton {
        background-image: )css" ICON_URL),
    icon(22),
    css(R"css(');
        background-repeat: no-repeat; background-size: contain; background-position: center; margin-top: 4px;
    }
    .kmtallymapbutton {
        background-image: )css" ICON_URL),
    icon(23),
    css(R"css(');
        background-repeat: no-repeat; background-size: contain; background-position: center; margin-top: 4px;
    }
    .kmshowresourcetree {
        background-image: )css" ICON_URL),
    icon(24),
    css(R"css(');
        background-repeat: no-repeat; background-size: contain; background-position: center; margin-top: 4px;
    }
    /* menu bar */
    #menubar {
        margin: 0;
        padding: 0;
        vertical-align: middle;
        z-index: 30;
        clear: both;
    }
    #menubar li {
        margin: 0;
        padding: 0;
        list-style: none;
        float: left;
        font: 73% Arial;
        white-space: nowrap;
        z-index: 30;
    }
    #menubar li a {
        display: block;
        width: 120px;
        margin: 0 1px 0 0;
        padding: 4px 10px;
        background: #373746;
        color: white;
        text-align: center;
        text-decoration: none;
        z-index: 30;
    }
    #menubar li a:hover {
        background: #B8BFD3;
    }
    #menubar div {
        position: absolute;
        visibility: hidden;
        margin: 0;
        padding: 0;
        background: #EAEBD8;
        border: 1px outset darkgrey;
        z-index: 30;
    }
    #menubar div a {
        position: relative;
        display: block;
        margin: 0;
        padding: 5px 10px 5px 18px;
        width: auto;
        min-width: 120px;
        white-space: nowrap;
        text-align: left;
        text-decoration: none;
        background: #F9F8F7;
        color: black;
        font: 90% Arial;
    }
    #menubar div a:hover {
        background: #B8BFD3;
        color: black;
    }
    #menubar li a.menuselected {
        background: )css" ICON_URL),
    icon(25),
    css(R"css(') no-repeat left center;
        background-color: #EAEAEE;
    }
    #menubar li a.menudisabled {
        color: grey;
        font-style: italic;
    }
    #menubar li a.menuselecteddisabled {
        background: )css" ICON_URL),
    icon(26),
    css(R"css(') no-repeat left center;
        color: grey;
        font-style: italic;
    }
    /* debug panel and browser notice */
    #debug-div {
        display: none;
        float: left;
        margin-top: -30%;
    }
    #consoleLog {
        border: 1px solid black;
        border-right-color: blue;
        border-bottom-color: blue;
        padding: 5px;
        width: 200%;
        height: 172px;
        overflow-y: scroll;
    }
    #consoleLog p {
        font-size: 14px;
        line-height: 150%;
    }
    #webSocketSupp {
        display: none;
        border: 2px solid #060;
        background: #F0FFF0;
        margin: 5px 20px 20px 20px;
        padding: 10px;
        font-size: 16px;
        color: #0d8900;
    }
    #webSocketSupp:after {
        content: "This browser doesn't supports WebSocket!";
        font-size: 16px;
        color: #0d8900;
    }
    .updatelogbutton {
        position: relative;
        top: 20px;
    }
    .outter {
        float: left;
        font-size: 16px;
    }
    .inner {
        margin-left: auto;
        margin-right: auto;
        width: 3000px;
    }
    .t1 {
        border: 1px solid black;
        border-collapse: collapse;
        float: left;
    }
    .tb1 {
        height: 6em;
        width: 20em;
        overflow: auto;
    }
    .t2 {
        border: 1px solid black;
        border-collapse: collapse;
        float: left;
    }
    .tb2 {
        height: 6em;
        width: 50em;
        overflow: auto;
    }
    .outter tbody {
        display: block;
    }
    .outter thead {
        display: block;
    }
    /* information tables */
    .qmxt1 {
        width: 70%;
        background-color: grey;
        color: white;
        text-shadow: 3px 3px 3px black;
        border-collapse: separate;
        border: 1px outset white;
        text-align: center;
        font: normal 73% Arial;
    }
    .qmxb1 {
        background-color: #D4D0C8;
    }
    .qmxc1 {
        background-color: #EAEAEE;
        color: darkblue;
        text-align: center;
        padding: 10px 2em;
        font: bold 73% Arial;
    }
    .qmxc1l {
        background-color: #EAEAEE;
        color: darkblue;
        text-align: left;
        padding: 10px 2em;
        font: bold 73% Arial;
    }
    .qmxc2 {
        background-color: white;
        color: black;
        text-align: center;
        padding: 4px 4em;
        font: bold 90% Arial;
    }
    .qmxc2c {
        background-color: #D4D0C8;
        color: black;
        text-align: left;
        padding: 4px 4em;
        font: bold 73% Arial;
    }
    .qmxt2 {
        background-color: #EAEAEE;
        color: white;
        text-shadow: 3px 3px 3px black;
        border: 2px outset darkgrey;
        padding: 4px 4em;
        font: bold 70% Arial;
    }
    .qmxtr2 {
        width: 70%;
        color: black;
        text-align: left;
        padding: 10px 2em;
        font: bold 73% Arial;
    }
    /* record grid */
    #t1 {
        margin-top: 20px;
    }
    #t1 td {
        line-height: 10px;
    }
    #t1 td input:hover {
        cursor: default;
    }
    #t1 td input:focus {
        cursor: text;
    }
    tbody td[selected=true] {
        background-color: deepskyblue;
    }
    tbody td[selected=true] input:last-child {
        text-shadow: 1px 0 0 royalblue;
    }
    tbody td[selected=true] select:first-child {
        text-shadow: 1px 0 0 royalblue;
    }
    tbody tr:nth-child(even) td input:last-child {
        background-color: #f7f7f7;
    }
    tbody tr:nth-child(even) td[onlyread=true] input:last-child {
        background-color: #dedede;
    }
    tbody tr:nth-child(odd) td[onlyread=true] input:last-child {
        background-color: #f3f3f3;
    }
    tbody tr:nth-child(even) td select:first-child {
        background-color: #f7f7f7;
    }
    tbody tr:nth-child(even) td[onlyread=true] select:first-child {
        background-color: #dedede;
    }
    tbody tr:nth-child(odd) td[onlyread=true] select:first-child {
        background-color: #f3f3f3;
    }
    /* resource tree */
    .css-treeview ul,
    .css-treeview li {
        padding: 0;
        margin: 0;
        list-style: none;
        position: relative;
    }
    .css-treeview input {
        position: absolute;
        opacity: 0;
    }
    .css-treeview {
        user-select: none;
        -o-user-select: none;
        -moz-user-select: none;
        -khtml-user-select: none;
        -webkit-user-select: none;
        -ms-user-select: none;
    }
    .css-treeview a {
        color: #00f;
        text-decoration: none;
    }
    .css-treeview a:hover {
        text-decoration: underline;
    }
    .css-treeview input + label + ul {
        margin: 0 0 0 22px;
        width: inherit;
        background: inherit;
        color: khaki;
    }
    .css-treeview input ~ ul {
        display: none;
    }
    .css-treeview label,
    .css-treeview label::before {
        cursor: pointer;
    }
    .css-treeview input:disabled + label {
        cursor: default;
        opacity: .6;
    }
    .css-treeview input:checked:not(:disabled) ~ ul {
        display: block;
    }
    .css-treeview label,
    .css-treeview label::before {
        background: )css" ICON_URL),
    icon(27),
    css(R"css(') no-repeat;
    }
    .css-treeview label,
    .css-treeview a,
    .css-treeview label::before {
        display: inline-block;
        height: 9px;
        line-height: 10px;
        vertical-align: middle;
    }
    .css-treeview label {
        background-position: -18px 0;
    }
    .css-treeview label::before {
        content: "";
        width: 9px;
        margin: 0 8px 0 0;
        vertical-align: middle;
        background-position: 0 -16px;
    }
    .css-treeview input:checked + label::before {
        background-position: 0 0;
        background-color: pink;
    }
    .css-treeview-item div {
        user-select: all;
        -o-user-select: all;
        -moz-user-select: all;
        -khtml-user-select: all;
        -webkit-user-select: all;
        -ms-user-select: all;
        cursor: pointer;
    }
    .css-treeview-item div:before {
        content: "";
        margin-left: 22px;
    }
    </style>
)css"),
};

#undef ICON_URL

}  // namespace

void type_css(REQ_OUTPUTS* pOutp) {
  for (const CSS_PIECE& piece : kSheet) {
    const char* text = piece.text ? piece.text : web_icons[piece.icon].text;
    const size_t length = piece.text ? piece.length : web_icons[piece.icon].length;
    hpg_MemHtmlFile(pOutp, text, text + length);
  }
}
