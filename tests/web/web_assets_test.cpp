// The fixed page text: main style sheet (rules, sections, icons), login sheet,
// device-type table, debug section, and the page append when the body cannot grow.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/page_text.h"
#include "web/pages/web_assets.h"
#include "web/web_page.h"

namespace QMX_UNITY_ID {

namespace {

using page_text::body_of;
using page_text::lines_of;

// The text one emitter adds to a fresh body.
std::string emitted(void (*emitter)(REQ_OUTPUTS*)) {
  // The page starts from the default output state, so the emitter's own bytes are all the body
  // holds. The body is copied into a string before the buffer is freed, because the caller keeps
  // the text after this function has released the C allocation.
  REQ_INPUTS in{};
  REQ_OUTPUTS out{};
  hpg_SetDefOutput(&in, &out);
  emitter(&out);
  std::string text = body_of(out);
  free(out.pEntityBody);
  return text;
}

// What is expected of one embedded picture. The values are compared with the PNG header of the
// decoded bytes, where colour type 2 is RGB and 6 is RGB with alpha.
struct IconSize {
  int width, height, colour_type;
};
// The icon table: 0 logo and 1 connected are RGB, the rest RGBA.
std::vector<IconSize> icon_table() {
  // Position in this list is the icon's position in the sheet. Three entries stand here, the loop
  // adds 22 for indexes 3 to 24, and three more follow, so the table has 28 entries, 0 to 27. An
  // icon added to the sheet needs its entry at the same place.
  std::vector<IconSize> t = {{26, 27, 2}, {16, 16, 2}, {16, 16, 6}};
  for (int i = 3; i <= 24; ++i) t.push_back({32, 32, 6});
  t.push_back({16, 16, 6});
  t.push_back({16, 16, 6});
  t.push_back({16, 32, 6});
  return t;
}

}  // namespace

TEST(WebAssets, DeviceTypeTableIsItsFixedLines) {
  const std::string text = emitted(device_types);
  // The exact byte count catches a changed character in rows that no later check names. A
  // deliberate edit of the table has to update it together with the line count.
  EXPECT_EQ(text.size(), 1807u);
  const std::vector<std::string> lines = lines_of(text);
  ASSERT_EQ(lines.size(), 44u);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(lines[0], "    var dvObj = {};");
  for (const std::string& line : lines) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // With the next check it fixes the indent at exactly four spaces.
    EXPECT_EQ(line.rfind("    ", 0), 0u) << line;
    EXPECT_NE(line[4], ' ') << line;
    // One row ends without a semicolon, which JavaScript accepts because the line break ends the
    // statement. Another row that lost its semicolon would fail the comparison below.
    const bool unterminated = line == "    dvObj.dvcomm[0x01] = \"Serial RS-232\"";
    EXPECT_EQ(line.back() == ';', !unterminated) << line;
  }
  // Members and rows in order, the serial indexes COM2 first.
  for (const char* expected : {"    dvObj[\"dvclass\"] = [];", "    dvObj.dvclass[0x0F] = \"Remote QMX, network mode 1 & 2\";",
                               "    dvObj[\"dvcomm\"] = [];", "    dvObj[\"dvseridx\"] = [];",
                               "    dvObj.dvseridx[0x00] = \"COM2\";", "    dvObj.dvseridx[0x01] = \"COM1\";",
                               "    dvObj.dvseridx[0x0C] = \"COM13\";", "    dvObj.dvseridx[0x0D] = \"Time Code reader\";",
                               "    dvObj[\"dvtlymdevtype\"] = [];", "    dvObj.dvtlymdevtype[0x05] = \"Variable\";"})
    EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
  EXPECT_EQ(lines[13], "    dvObj[\"dvcomm\"] = [];");
  EXPECT_EQ(lines[22], "    dvObj[\"dvseridx\"] = [];");
  EXPECT_EQ(lines[37], "    dvObj[\"dvtlymdevtype\"] = [];");
}

TEST(WebAssets, LoginSheetCarriesTheLogoInOneRun) {
  const std::string text = emitted(logintype_css);
  const std::vector<std::string> lines = lines_of(text);
  // This has to stop the test on a mismatch, since the checks below index lines up to 32 directly.
  ASSERT_EQ(lines.size(), 33u);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(lines[0], "<style type=\"text/css\">");
  EXPECT_EQ(lines[32], "</style>");
  EXPECT_EQ(lines[1], "    div#divmain {");
  // The page's block covers the window from its corner: no scroll bar on an empty page.
  EXPECT_EQ(lines[3], "        top:0;");
  EXPECT_EQ(lines[4], "        left:0;");
  EXPECT_EQ(lines[11], "    .kmlogoSmall");
  // Width and height stand inside the comment.
  EXPECT_EQ(lines[14], "        /*");
  EXPECT_EQ(lines[15], "        width: 380px;");
  EXPECT_EQ(lines[16], "        height: 27px;");
  EXPECT_EQ(lines[17], "        */");
  // The page's face and the caption's: Arial, else sans-serif, in shorthands a browser
  // takes (a weight after the families would void them).
  EXPECT_EQ(lines[8], "        font: 100% arial,sans-serif;");
  EXPECT_EQ(lines[27], "        font: 130% arial,sans-serif;");
  EXPECT_EQ(lines[28], "        font-weight:500;");
  // The labels one width, so the two boxes line up.
  EXPECT_EQ(lines[31], "    #loginfrm td > b { display:inline-block; min-width:9em; }");
  // The logo's line is taken apart as a fixed head, the base64 run and a fixed tail. The run is
  // what is left when both lengths are subtracted.
  const std::string& logo = lines[18];
  const std::string head = "        background: Transparent url('data:image/png;base64,";
  const std::string tail = "') no-repeat left center;";
  ASSERT_EQ(logo.rfind(head, 0), 0u) << logo;
  // The sizes are unsigned, so on a shorter line the subtractions below would wrap to a huge
  // number. The strict comparison also demands at least one character of picture data.
  ASSERT_GT(logo.size(), head.size() + tail.size());
  ASSERT_EQ(logo.substr(logo.size() - tail.size()), tail);
  const std::string run = logo.substr(head.size(), logo.size() - head.size() - tail.size());
  // Only the base64 alphabet and its padding sign may occur, so a space, a quote or a line break
  // inside the data fails here, before the decoding.
  EXPECT_EQ(run.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            std::string::npos);
  const std::string png = page_text::base64_decode(run);
  const page_text::PngHeader header = page_text::png_header(png);
  EXPECT_TRUE(header.valid);
  EXPECT_EQ(header.width, 26);
  EXPECT_EQ(header.height, 27);
  EXPECT_EQ(header.colour_type, 2);
  // The same picture as the main sheet's icon 0.
  const std::vector<std::string> urls = page_text::data_urls(emitted(type_css));
  // The first URL is read only once the list is known to have one. Decoded bytes are compared, so
  // the whole picture must agree and not just its size.
  ASSERT_FALSE(urls.empty());
  EXPECT_EQ(page_text::base64_decode(urls[0]), png);
}

TEST(WebAssets, MainSheetHasItsSectionsRulesAndKeyframes) {
  const std::string text = emitted(type_css);
  EXPECT_EQ(text.rfind("    <style type=\"text/css\">\n", 0), 0u);
  // The closing line is 13 characters long: four spaces, eight for the tag and the newline. The
  // length is checked first because the subtraction on the next line would wrap on a shorter text.
  ASSERT_GT(text.size(), 13u);
  EXPECT_EQ(text.substr(text.size() - 13), "    </style>\n");
  EXPECT_EQ(text.find('\r'), std::string::npos);
  // The limit holds for each line without its newline. A failure prints just the first 60
  // characters, enough to find the line.
  for (const std::string& line : lines_of(text)) EXPECT_LE(line.size(), 254u) << line.substr(0, 60);

  const page_text::Sheet sheet = page_text::parse_sheet(text);
  // The section walk below indexes rules up to 127, so a different count has to end the test here.
  ASSERT_EQ(sheet.rules.size(), 128u);
  const std::vector<std::string> keyframes = {"@-moz-keyframes mymoveopen", "@-webkit-keyframes mymoveopen1",
                                              "@-moz-keyframes mymoveclose", "@-webkit-keyframes mymoveclose1"};
  // The whole list is compared, so a missing, extra or reordered keyframes block fails.
  EXPECT_EQ(sheet.at_rules, keyframes);
  // Each section's first and last selector, by the sections' rule counts.
  struct Section {
    // Number of consecutive rules in the section. The counts add up to 128, so a rule added to the
    // sheet must be added to its section here and to both totals.
    int rules;
    const char* first;
    const char* last;
  };
  const Section sections[] = {
      {6, "div#divmain", "div#divctrl"},
      {4, "div.disp-inline", "div.disp-close"},
      {4, "div.left", "#echo-log"},
      {7, "a.tooltip", "a.tooltip span"},
      {3, ".modal", ".background"},
      {5, "#dlgbox", "#dlg-footer button"},
      {7, ".kmlogoSmall", ".kmprogressbar"},
      {30, ".kmsearchbutton", ".kmshowresourcetree"},
      {10, "#menubar", "#menubar li a.menuselecteddisabled"},
      {14, "#debug-div", ".outter thead"},
      {8, ".qmxt1", ".qmxtr2"},
      {13, "#t1", "tbody tr:nth-child(odd) td[onlyread=true] select:first-child"},
      {17, ".css-treeview ul, .css-treeview li", ".css-treeview-item div:before"},
  };
  // Index of the current section's first rule. It starts at 0, and the first section's 6 rules
  // take it to 6, where the second begins.
  size_t at = 0;
  for (const Section& s : sections) {
    EXPECT_EQ(sheet.rules[at].selector, s.first) << at;
    // After the step, the index is the next section's first rule, so the one before it is this
    // section's last. For the second section, 6 plus 4 gives 10, and rule 9 must be
    // div.disp-close. Rules between the two ends are not looked at here.
    at += static_cast<size_t>(s.rules);
    EXPECT_EQ(sheet.rules[at - 1].selector, s.last) << at - 1;
  }
  EXPECT_EQ(at, 128u);

  // Spot rules with every property they carry.
  struct Spot {
    const char* selector;
    std::vector<std::string> properties;
  };
  const Spot spots[] = {
      {"#debug-div", {"display: none", "float: left", "margin-top: -30%"}},
      {".kmnextpage:disabled", {"opacity: 0.4", "-webkit-filter: grayscale(0%)", "filter: grayscale(0%)"}},
      {"#webSocketSupp:after",
       {"content: \"This browser doesn't supports WebSocket!\"", "font-size: 16px", "color: #0d8900"}},
      {".css-treeview input:checked + label::before", {"background-position: 0 0", "background-color: pink"}},
      {"#dlg-footer button", {"background-color: #373746", "color: white", "padding: 5px", "border: 0px"}},
      {".qmxc2c",
       {"background-color: #D4D0C8", "color: black", "text-align: left", "padding: 4px 4em", "font: bold 73% Arial"}},
  };
  for (const Spot& s : spots) {
    // A selector that is not found gives a null pointer, so the assertion must come before the
    // properties are read. The lists are then compared whole: an extra property or another order
    // fails as well.
    const page_text::Rule* rule = sheet.find(s.selector);
    ASSERT_NE(rule, nullptr) << s.selector;
    EXPECT_EQ(rule->properties, s.properties) << s.selector;
  }
  // For this rule the listed properties must be present, but others may stand beside them and the
  // order is free.
  const page_text::Rule* modal = sheet.find(".modal");
  ASSERT_NE(modal, nullptr);
  for (const char* p : {"min-width: 340px", "max-width: 340px", "min-height: 200px", "max-height: 200px",
                        "padding: 20px", "z-index: 9999", "border-radius: 10px", "box-shadow: 10px 10px 5px #888888"})
    EXPECT_NE(std::find(modal->properties.begin(), modal->properties.end(), p), modal->properties.end()) << p;
}

TEST(WebAssets, MainSheetIconsDecodeToTheTableSizes) {
  const std::string text = emitted(type_css);
  const std::vector<std::string> urls = page_text::data_urls(text);
  const std::vector<IconSize> table = icon_table();
  // Equal sizes let one index serve both lists in the loop below.
  ASSERT_EQ(urls.size(), table.size());
  for (size_t i = 0; i < urls.size(); ++i) {
    const page_text::PngHeader header = page_text::png_header(page_text::base64_decode(urls[i]));
    EXPECT_TRUE(header.valid) << i;
    EXPECT_EQ(header.width, table[i].width) << i;
    EXPECT_EQ(header.height, table[i].height) << i;
    EXPECT_EQ(header.colour_type, table[i].colour_type) << i;
  }
}

TEST(WebAssets, DebugSectionHasItsBlocksInOrder) {
  const std::string text = emitted(debug_htm);
  EXPECT_EQ(text.rfind("<!-- DEBUG SECTION-->\n<div id=\"debug-div\">", 0), 0u);
  // Markup inside HTML comments is taken out first, so a block that is commented out does not
  // count as present.
  const std::string live = page_text::without_html_comments(text);
  const char* codes[] = {"DS", "OC", "SC", "SD", "SR", "GR", "GN", "VS", "DT", "DG", "SN", "DN", "LSN", "LDN",
                         "DR", "TA", "TM", "PI", "PR", "MCF", "ES", "WO", "CD", "CX", "FT", "SYNC", "ERR"};
  size_t at = 0;
  for (const char* code : codes) {
    // The element ids use the code in lower case, while the captions and the button's argument
    // keep it as written: DS gives t_ds_idx and t_ds, but DS_KEY and fnshow_update('DS',true).
    std::string lower(code);
    for (char& c : lower) c = static_cast<char>(tolower(c));
    const std::string key = "<table id=\"t_" + lower + "_idx\" class=\"t1\"><caption>" + code +
                            "_KEY</caption><tbody class=\"tb1\"></tbody></table>";
    const std::string record = "<table id=\"t_" + lower + "\" class=\"t2\"><caption>" + code +
                               "</caption><tbody class=\"tb2\"></tbody></table>";
    const std::string button = "<button class=\"updatelogbutton\" onclick=\"fnshow_update('" + std::string(code) +
                               "',true)\">UPDATE</button>";
    // Each search starts at the previous code's button, so a block that stands too early is not
    // found and the order of the codes is enforced. Within a block the key table comes first, then
    // the record table, then the button.
    const size_t k = live.find(key, at), r = live.find(record, at), b = live.find(button, at);
    ASSERT_NE(k, std::string::npos) << code;
    ASSERT_NE(r, std::string::npos) << code;
    ASSERT_NE(b, std::string::npos) << code;
    EXPECT_TRUE(k < r && r < b) << code;
    at = b;
  }
  // The loop proves that the 27 listed codes are there; the counts prove there is no further
  // block. The UPDATE ALL button is not counted, as its label does not follow the tag's closing
  // bracket directly.
  EXPECT_EQ(page_text::count(live, "class=\"outter\""), 27u);
  EXPECT_EQ(page_text::count(live, ">UPDATE</button>"), 27u);
  EXPECT_EQ(live.find("t_nta"), std::string::npos);
  for (const char* piece : {"id=\"consoleLog\"", "id=\"clearLogBut\"", "onclick=\"fnupdate_logflag(this)\"",
                            "onclick=\"fnshow_update_all(true)\">[F2] UPDATE ALL</button>", "function debug_print(message)",
                            "function clearLog()", "***End of Debug Page"})
    EXPECT_NE(live.find(piece), std::string::npos) << piece;
  // Every element it opens it closes.
  for (const char* tag : {"div", "table", "tbody", "caption", "button", "script"})
    EXPECT_EQ(page_text::count(live, std::string("<") + tag),
              page_text::count(live, std::string("</") + tag + ">"))
        << tag;
  // The short form shares debug_print with the full section but has no clearLog, and its div
  // elements must balance too.
  const std::string short_form = emitted(nodebug_htm);
  EXPECT_NE(short_form.find("function debug_print(message)"), std::string::npos);
  EXPECT_EQ(short_form.find("clearLog"), std::string::npos);
  EXPECT_EQ(page_text::count(short_form, "<div"), page_text::count(short_form, "</div>"));
}

TEST(WebAssets, EveryEmitterAddsTheSameBytesEachCall) {
  for (void (*emitter)(REQ_OUTPUTS*) : {type_css, logintype_css, device_types, debug_htm, nodebug_htm}) {
    const std::string once = emitted(emitter);
    // An emitter that added nothing would pass the doubling check below, so empty text is ruled
    // out first.
    ASSERT_FALSE(once.empty());
    REQ_INPUTS in{};
    REQ_OUTPUTS out{};
    hpg_SetDefOutput(&in, &out);
    // Two calls on one body must give the text twice. That shows the emitter appends after what is
    // already there and carries no state from one call to the next.
    emitter(&out);
    emitter(&out);
    EXPECT_EQ(body_of(out), once + once);
    free(out.pEntityBody);
  }
}

// The append when the body cannot grow: the page fails at that piece, its body is
// released, no later piece is appended, and closing the page reports the failure.
namespace {
// Calls since the last reset, counted from 1. Each run sets it back to 0 before it emits.
int grow_calls = 0;
// Number of the call that fails. With 0 none does, because the count is already at least 1 when it
// is compared.
int fail_at = 0;
// Stands in for realloc through the web_page_realloc hook. A failure leaves the old block
// untouched, as realloc itself does, so the code that called it still owns that block and has to
// release it.
void* failing_realloc(void* block, size_t size) {
  ++grow_calls;
  if (grow_calls == fail_at) return nullptr;
  return realloc(block, size);
}
}  // namespace

TEST(WebAssets, AFailedAppendFailsThePage) {
  // Pieces of the sheet on a started page.
  REQ_OUTPUTS out{};
  // The page is created before the hook goes in, so its opening text is not among the counted
  // calls.
  ASSERT_TRUE(hpg_CreatePage(&out));
  web_page_realloc = failing_realloc;
  grow_calls = 0;
  fail_at = 0;
  type_css(&out);
  // A first run without failures measures how many times the sheet grows the body. The runs below
  // derive their failure points from it, so they need no change when the sheet gains or loses
  // pieces.
  const int pieces = grow_calls;
  // The hook is global. It is put back before the assertion that can leave the test, so that later
  // tests do not inherit it.
  web_page_realloc = realloc;
  free(out.pEntityBody);
  ASSERT_GT(pieces, 20);
  // Failure at the first, a middle and the last piece. More than 20 pieces are required above, so
  // these are three different points.
  for (int k : {1, pieces / 2, pieces}) {
    REQ_OUTPUTS page{};
    ASSERT_TRUE(hpg_CreatePage(&page));
    grow_calls = 0;
    fail_at = k;
    web_page_realloc = failing_realloc;
    type_css(&page);
    // The count is taken before and after the page is closed, so a growth attempt made while
    // closing would show up separately from one made by the emitter.
    const int calls = grow_calls;
    const BOOL done = hpg_DonePage(&page);
    const int calls_after = grow_calls;
    web_page_realloc = realloc;
    EXPECT_EQ(calls, k) << "pieces appended after the failed one, k=" << k;
    EXPECT_EQ(calls_after, k) << k;
    EXPECT_EQ(page.ContentLength, 0) << k;
    // The body must already be released and its pointer cleared, which is why this loop frees
    // nothing for the failed page.
    EXPECT_EQ(page.pEntityBody, nullptr) << k;
    EXPECT_FALSE(done) << k;
    // The real realloc is back by now, so this refusal comes from the remembered failure and not
    // from memory running out.
    EXPECT_FALSE(hpg_MemHtmlFile(&page, "x", &"x"[1])) << k;
    EXPECT_EQ(page.ContentLength, 0) << k;
    // A new page starts a new body.
    ASSERT_TRUE(hpg_CreatePage(&page)) << k;
    // Just the opening text of a started page, 33 bytes: nothing of the failed page remains, and
    // appending works again.
    EXPECT_EQ(page.ContentLength, 33) << k;
    free(page.pEntityBody);
  }
}

}  // namespace QMX_UNITY_ID
