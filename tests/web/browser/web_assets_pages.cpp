// Writes the pages the browser check of the fixed page text opens: the main sheet,
// device-type table and debug section with fixture markup of the shapes the sheet
// styles; the short debug section; the login sheet with its caption. Besides, each
// emitter's text alone (<emitter>.txt), which the black-box cases compare the served
// pages with.
//   web_assets_pages <folder>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "web/pages/web_assets.h"
#include "web/web_page.h"

namespace {

// What the emitters add, in the order given, between the fixture texts.
struct Writer {
  REQ_INPUTS in{};
  REQ_OUTPUTS out{};
  // Both structures are zeroed by their initialisers before the defaults are set, so the body
  // starts out empty and grows with each text or emitter call.
  Writer() { hpg_SetDefOutput(&in, &out); }
  // The Writer owns the body buffer. text and emit return references, so a chain of calls works on
  // one object and the buffer is freed once.
  ~Writer() { free(out.pEntityBody); }
  Writer& text(const std::string& t) {
    // Takes a begin and an end pointer, so the string's terminator doesn't get into the page.
    hpg_MemHtmlFile(&out, t.data(), t.data() + t.size());
    return *this;
  }
  Writer& emit(void (*emitter)(REQ_OUTPUTS*)) {
    emitter(&out);
    return *this;
  }
  bool save(const std::string& path) const {
    // Binary mode keeps line ends as the emitters wrote them; a text mode that turned \n into \r\n
    // would spoil a byte comparison.
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    const size_t n = static_cast<size_t>(out.ContentLength);
    const bool ok = fwrite(out.pEntityBody, 1, n, f) == n;
    // fclose stands first in the condition so the file is closed even after a short write, and its
    // result counts because buffered data may fail only then.
    return fclose(f) == 0 && ok;
  }
};

// Elements that show the icons, in icon order (icon 27 is the tree's sprite).
const char* const kIconElements[] = {
    "<div class=\"kmlogoSmall\" id=\"icon0\">KELMORA</div>",
    "<div class=\"kmlogoConnected\" id=\"icon1\"></div>",
    "<div class=\"kmlogobackupmode\" id=\"icon2\"></div>",
    "<button class=\"kmsearchbutton\" id=\"icon3\"></button>",
    "<button class=\"kmreloadbutton\" id=\"icon4\"></button>",
    "<button class=\"kmviewchecked\" id=\"icon5\"></button>",
    "<button id=\"kmpagenext\" class=\"kmnextpage\" disabled></button>",
    "<button id=\"kmpageprevious\" class=\"kmpreviouspage\"></button>",
    "<button id=\"kmpagehome\" class=\"kmhomepage\"></button>",
    "<button id=\"kmpageend\" class=\"kmendpage\" disabled></button>",
    "<button class=\"kmuploadbutton\" id=\"icon10\"></button>",
    "<button class=\"kmzoominbutton\" id=\"icon11\"></button>",
    "<button class=\"kmzoomoutbutton\" id=\"icon12\"></button>",
    "<button class=\"kmupdatechangesbutton\" id=\"icon13\"></button>",
    "<button class=\"kmupdateallbutton\" id=\"icon14\"></button>",
    "<button class=\"kmreverseaxisbutton\" id=\"icon15\"></button>",
    "<button class=\"kmlivebutton\" id=\"icon16\"></button>",
    "<button class=\"kmnonlivebutton\" id=\"icon17\"></button>",
    "<button class=\"kmdiagonalbutton\" id=\"icon18\"></button>",
    "<button class=\"kmcrossclearbutton\" id=\"icon19\"></button>",
    "<button class=\"kmsavetallymapbutton\" id=\"icon20\"></button>",
    "<button class=\"kmloadtallymapbutton\" id=\"icon21\"></button>",
    "<button class=\"kmnewtallymapbutton\" id=\"icon22\"></button>",
    "<button class=\"kmtallymapbutton\" id=\"icon23\"></button>",
    "<button class=\"kmshowresourcetree\" id=\"icon24\"></button>",
};

// The divmain element is left open on purpose: the icon elements are added inside it and main
// writes the closing tag. The ids icon25 to icon27 carry on from the 25 entries of kIconElements,
// 0 to 24. The tree has an open, a disabled and a closed branch, and the grid an odd and an even
// row, each with a read-only and a plain cell.
const char kFixture[] = R"html(<div id="divmain">
<ul id="menubar"><li><a href="#" class="menuselected" id="icon25">Selected</a>
<div><a href="#">Entry</a></div></li>
<li><a href="#" class="menuselecteddisabled" id="icon26">Disabled</a></li></ul>
<div class="clear-both"></div>
<p><a class="tooltip" id="tip" href="#"><strong>Hover me</strong><span id="tipspan">The tip<b class="callout"></b></span></a></p>
<div class="modal" id="modal"><table><caption class="dlgcaption">Dialog</caption></table>Modal text</div>
<div class="css-treeview" id="tree"><ul>
<li><input type="checkbox" id="b_open" checked><label for="b_open" id="l_open">Open branch</label>
<ul id="u_open"><li><a href="#">leaf 1</a></li></ul></li>
<li><input type="checkbox" id="b_off" checked disabled><label for="b_off" id="icon27">Disabled branch</label>
<ul id="u_off"><li><a href="#">leaf 2</a></li></ul></li>
<li><input type="checkbox" id="b_shut"><label for="b_shut" id="l_shut">Closed branch</label>
<ul id="u_shut"><li><a href="#">leaf 3</a></li></ul></li>
</ul></div>
<table id="grid"><tbody>
<tr><td onlyread="true"><input id="odd_ro"></td><td><input id="odd_plain"></td></tr>
<tr><td onlyread="true"><input id="even_ro"></td><td><input id="even_plain"></td></tr>
</tbody></table>
<div id="webSocketSupp"></div>
)html";

}  // namespace

// Exit code 2 means wrong usage, 1 that a file could not be written, 0 that all were. The folder
// has to exist, as opening a file for writing doesn't create it.
int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: web_assets_pages <folder>\n");
    return 2;
  }
  const std::string folder = argv[1];
  Writer styled;
  styled.text("<!DOCTYPE html>\n<html>\n<head>\n<title>assets</title>\n").emit(type_css).text("</head>\n<body>\n");
  styled.text(kFixture);
  for (const char* element : kIconElements) styled.text(element).text("\n");
  // Closes divmain, then opens the script element that device_types continues; the two flags are
  // declared ahead of its text and of the debug section that follows.
  styled.text("</div>\n<script type=\"text/javascript\">\n    var debugFlag = false;\n    var consoleFlag = false;\n");
  styled.emit(device_types).text("</script>\n").emit(debug_htm).text("</body>\n</html>\n");

  Writer short_form;
  short_form.text("<!DOCTYPE html>\n<html>\n<head>\n").emit(type_css).text("</head>\n<body>\n");
  // Here both flags are true, the opposite of the main page, and they are set in a script of their
  // own before the short section.
  short_form.text("<script>var debugFlag = true; var consoleFlag = true;</script>\n").emit(nodebug_htm);
  short_form.text("</body>\n</html>\n");

  Writer login;
  login.text("<!DOCTYPE html>\n<html>\n<head>\n").emit(logintype_css).text("</head>\n<body>\n");
  login.text("<div id=\"divmain\"><center><br><br><table style=\"background:#d0d0d0;border:outset 2px darkgray;"
             "padding:10px;\"><caption class=\"kmlogoSmall\" id=\"caption\">KELMORA Web Console Login</caption>"
             "<tr><td><b>User Name:</b> <input type='text' name='au'/></td></tr></table></center></div>\n");
  login.text("</body>\n</html>\n");

  bool ok = true;
  const struct {
    const char* name;
    void (*emitter)(REQ_OUTPUTS*);
  } alone[] = {{"type_css", type_css},
               {"logintype_css", logintype_css},
               {"device_types", device_types},
               {"debug_htm", debug_htm},
               {"icon_link", icon_link}};
  // save comes before ok in the condition, so one failed file doesn't keep the others from being
  // written. The temporary Writer lives to the end of the full expression, so its body is still
  // there when save reads it.
  for (const auto& a : alone) ok = Writer().emit(a.emitter).save(folder + "/" + a.name + ".txt") && ok;
  // Here ok comes first: after any failure the remaining pages are not written, and the exit code
  // tells the caller not to use the folder.
  ok = ok && styled.save(folder + "/styled.html") && short_form.save(folder + "/nodebug.html") &&
                  login.save(folder + "/login.html");
  return ok ? 0 : 1;
}
