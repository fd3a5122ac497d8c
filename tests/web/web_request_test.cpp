// The page body, a request's name/value list and its readers, file inclusion, the
// configuration-item lists and the served-file name resolution.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "memory/object.h"
#include "platform/paths.h"
#include "support/child_process.h"
#include "support/unit_root.h"
#include "web/web_file.h"
#include "web/web_options.h"
#include "web/web_page.h"
#include "web/web_server.h"

namespace QMX_UNITY_ID {

namespace {

std::string body_of(const REQ_OUTPUTS& out) {
  if (!out.pEntityBody || out.ContentLength <= 0) return "";
  return std::string(reinterpret_cast<const char*>(out.pEntityBody), static_cast<size_t>(out.ContentLength));
}

// A page body of its own, released at the end of the test.
struct Page {
  REQ_INPUTS in{};
  REQ_OUTPUTS out{};
  Page() { hpg_SetDefOutput(&in, &out); }
  ~Page() { free(out.pEntityBody); }
  std::string body() const { return body_of(out); }
};

const BYTE* B(const char* s) { return reinterpret_cast<const BYTE*>(s); }

// A parsed list with its text kept alive.
struct Parsed {
  std::vector<char> text;
  FORM_VARIABLE* list = nullptr;
  short error = 99;
  explicit Parsed(const std::string& query) : text(query.begin(), query.end()) {
    text.push_back('\0');
    list = GetFormVariableList(text.data(), &error);
  }
  ~Parsed() { DeleteFormVariableList(list); }
  std::vector<std::pair<std::string, std::string>> pairs() const {
    std::vector<std::pair<std::string, std::string>> r;
    for (FORM_VARIABLE* n = list; n; n = n->pNext) r.emplace_back(n->pVar, n->pVal ? n->pVal : "<none>");
    return r;
  }
};

const std::string kOpening = "<!DOCTYPE html>\r\n<html>\r\n<head>\r\n";
const std::string kClosing = "</body>\r\n</html>\r\n";

}  // namespace

TEST(WebRequest, ParsesQueriesInPlace) {
  struct Case {
    const char* query;
    short error;
    std::vector<std::pair<std::string, std::string>> pairs;
  };
  const Case cases[] = {
      {"a=1&b=&c", 0, {{"a", "1"}, {"b", ""}, {"c", "<none>"}}},
      {"", 0, {{"", "<none>"}}},
      {"abc", -1, {}},
      {"abc&def", -1, {}},
      {"x=1&y=2\r\n", 0, {{"x", "1"}, {"y", "2"}}},
      {"a=b=c&%41+=+", 0, {{"a", "b=c"}, {"%41+", "+"}}},
      {"&a=1&", 0, {{"", "<none>"}, {"a", "1"}, {"", "<none>"}}},
  };
  for (const Case& c : cases) {
    Parsed p(c.query);
    EXPECT_EQ(p.error, c.error) << c.query;
    EXPECT_EQ(p.list == nullptr, c.error != 0) << c.query;
    EXPECT_EQ(p.pairs(), c.pairs) << c.query;
  }
}

TEST(WebRequest, ReadersTrimValuesButNotPasswords) {
  Parsed p("au= Admin \r&ap= Admin &AP1=\n pw \n&c&n=1&N= 2 &n=" + std::string(300, 'v'));
  ASSERT_NE(p.list, nullptr);
  struct Case {
    const char* name;
    int vlen;
    std::string value;
  };
  const Case cases[] = {
      {"au", 32, "Admin"},
      {"AU", 4, "Adm"},
      {"ap", 32, " Admin "},
      {"ap1", 32, "\n pw \n"},
      {"c", 32, ""},
      {"missing", 32, ""},
      {"n", 32, "1"},
  };
  for (const Case& c : cases) {
    BYTE value[64];
    memset(value, 'x', sizeof value);
    web_get_request_param_one(p.list, B(c.name), value, c.vlen);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(value)), c.value) << c.name;
  }
  WEB_PARAM_VALUE values[WEB_PARAM_VALUES_MAX];
  ASSERT_EQ(web_get_request_param(p.list, B("n"), values), 3);
  EXPECT_STREQ(reinterpret_cast<char*>(values[0]), "1");
  EXPECT_STREQ(reinterpret_cast<char*>(values[1]), "2");
  // A value past the 202 characters the trim expects is cut to 201.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(values[2])), std::string(201, 'v'));
  BYTE one[8] = "x";
  web_get_request_param_one(nullptr, B("n"), one, sizeof one);
  EXPECT_STREQ(reinterpret_cast<char*>(one), "");
}

// Form values as a browser encodes them: "+" and "%20" a space, "%26" "&", "%25" "%",
// hex digits in either case; a "%" without two hex digits after it, and "%00", stay as
// they are; the cut is made after the decoding.
TEST(WebRequest, FormValuesAreDecoded) {
  struct Case {
    const char* raw;
    size_t size;
    std::string decoded;
  };
  const Case cases[] = {
      {"a+b", 32, "a b"},
      {"a%20b", 32, "a b"},
      {"p%26q", 32, "p&q"},
      {"50%25", 32, "50%"},
      {"%2b%2B", 32, "++"},
      {"%41%7a%5A", 32, "AzZ"},
      {"100%", 32, "100%"},
      {"%zz", 32, "%zz"},
      {"%2", 32, "%2"},
      {"%2g", 32, "%2g"},
      {"%%41", 32, "%A"},
      {"%00x", 32, "%00x"},
      {"%c3%a9", 32, "\xc3\xa9"},
      {"", 32, ""},
      {"%41%42%43%44", 3, "AB"},
      {"a+b", 1, ""},
  };
  for (const Case& c : cases) {
    char out[32];
    memset(out, 'x', sizeof out);
    const size_t n = web_form_decode(out, c.size, c.raw);
    EXPECT_EQ(std::string(out), c.decoded) << c.raw;
    EXPECT_EQ(n, c.decoded.size()) << c.raw;
  }
}

// The decoding reader: decoded, then trimmed (passwords keep their blanks), then cut,
// so a value of 20 characters that a browser sends as 60 still fits a field of 21.
TEST(WebRequest, DecodingReaderDecodesBeforeTrimAndCut) {
  std::string twenty;  // 20 characters as 60
  for (int i = 0; i < 20; ++i) twenty += "%41";
  Parsed p("au=op+1&ap=a+b%26c%25d&pg=%20page%20&_se=0123456789abcdef&exit=Log%6fut&ap1=+pw+&bad=5%zz&long=" + twenty +
           "&more=" + std::string(30, 'm'));
  ASSERT_NE(p.list, nullptr);
  struct Case {
    const char* name;
    int vlen;
    std::string value;
  };
  const Case cases[] = {
      {"au", 21, "op 1"},
      {"ap", 21, "a b&c%d"},
      {"pg", 21, "page"},
      {"_se", 256, "0123456789abcdef"},
      {"exit", 256, "Logout"},
      {"ap1", 21, " pw "},
      {"bad", 21, "5%zz"},
      {"long", 21, std::string(20, 'A')},
      {"long", 5, "AAAA"},
      {"more", 21, std::string(20, 'm')},
      {"missing", 21, ""},
  };
  for (const Case& c : cases) {
    BYTE value[300];
    memset(value, 'x', sizeof value);
    web_get_request_param_decoded(p.list, B(c.name), value, c.vlen);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(value)), c.value) << c.name;
  }
  // The plain reader is as it was: no decoding.
  BYTE plain[32];
  web_get_request_param_one(p.list, B("ap"), plain, sizeof plain);
  EXPECT_STREQ(reinterpret_cast<char*>(plain), "a+b%26c%25d");
}

TEST(WebRequest, MultiValueReaderStopsAt31) {
  std::string query;
  for (int i = 0; i < 40; ++i) query += (i ? "&v=" : "v=") + std::to_string(i);
  Parsed p(query);
  WEB_PARAM_VALUE values[WEB_PARAM_VALUES_MAX];
  ASSERT_EQ(web_get_request_param(p.list, B("v"), values), 31);
  EXPECT_STREQ(reinterpret_cast<char*>(values[30]), "30");
}

TEST(WebRequest, CheckBoxRows) {
  Parsed p("box=on1&row=a&row=b&box=on3&row=c&row=d");
  WEB_PARAM_VALUE values[WEB_PARAM_VALUES_MAX];
  ASSERT_EQ(web_get_request_param_check_box(p.list, B("row"), B("box"), "off", values), 4);
  const char* expected[] = {"on1", "off", "on3", "off"};
  for (int i = 0; i < 4; ++i) EXPECT_STREQ(reinterpret_cast<char*>(values[i]), expected[i]) << i;
}

TEST(WebRequest, TrimTable) {
  struct Case {
    std::string in;
    int length;
    std::string out;
  };
  const Case cases[] = {
      {" \r\n Admin \r\n", 202, "Admin"}, {"   ", 202, ""},          {"", 202, ""},
      {"a b", 202, "a b"},               {"abcdef ", 4, "abc"},      {"\nx", 202, "x"},
  };
  for (const Case& c : cases) {
    std::vector<char> buf(c.in.begin(), c.in.end());
    buf.push_back('\0');
    web_cut_head_tail_space(buf.data(), c.length);
    EXPECT_EQ(std::string(buf.data()), c.out) << "[" << c.in << "]";
  }
}

TEST(WebRequest, RequestListAndErrorPage) {
  struct Case {
    const char* query;  // null: no request text
    int result;
    const char* emsg;
  };
  const Case cases[] = {{"a=1", 0, ""}, {nullptr, 0, ""}, {"abc", 1, "Could not process form."}};
  for (const Case& c : cases) {
    std::string text = c.query ? c.query : "";
    FORM_VARIABLE* list = reinterpret_cast<FORM_VARIABLE*>(1);
    char emsg[101] = "stale";
    EXPECT_EQ(web_create_request_param_list(c.query ? text.data() : nullptr, &list, emsg, 100), c.result);
    EXPECT_STREQ(emsg, c.emsg);
    EXPECT_EQ(list != nullptr, c.query && c.result == 0);
    web_free_request_param_list(list);
  }
  Page page;
  html_text_ex(&page.out, "stale");
  web_parse_request_param_error(&page.out, "Could not process form.");
  EXPECT_EQ(page.body(), kOpening + "Error parsing request string: Could not process form.\n" + kClosing);
}

TEST(WebRequest, FormErrorTexts) {
  struct Case {
    short code;
    int mlen;
    const char* text;
  };
  const Case cases[] = {{0, 100, "The form received was empty."},
                        {-1, 100, "Could not process form."},
                        {-2, 100, "Server error: Allocating memory."},
                        {-3, 100, "Forms with multiple files not supported."},
                        {7, 100, "Unexpected error."},
                        {-1, 6, "Could"}};
  for (const Case& c : cases) {
    char text[101];
    MyFormError(c.code, text, c.mlen);
    EXPECT_STREQ(text, c.text) << c.code;
  }
  MyFormError(-1, nullptr, 10);  // a null text does nothing
}

TEST(WebRequest, PageBody) {
  Page page;
  EXPECT_STREQ(page.out.StatusCode, "200 OK");
  EXPECT_STREQ(page.out.ContentType, "text/html");
  EXPECT_EQ(page.out.ContentLength, 0);
  const std::string long_text(600, 'q');
  html_text_ex(&page.out, "%s", long_text.c_str());
  EXPECT_EQ(page.out.ContentLength, 510);
  EXPECT_EQ(page.body(), std::string(510, 'q'));
  html_tagwopt_ex(&page.out, "b", 1);
  html_endtag_ex(&page.out, "b");
  EXPECT_EQ(page.out.ContentLength, 510);
  ASSERT_TRUE(hpg_CreatePage(&page.out));
  EXPECT_EQ(page.out.ContentLength, 33);
  const char bytes[] = "x\0y";
  EXPECT_FALSE(hpg_MemHtmlFile(&page.out, bytes, bytes));
  EXPECT_TRUE(hpg_MemHtmlFile(&page.out, bytes, bytes + 3));
  ASSERT_TRUE(hpg_DonePage(&page.out));
  EXPECT_EQ(page.body(), kOpening + std::string("x\0y", 3) + kClosing);
  EXPECT_EQ(page.out.ContentLength, 33 + 3 + 18);
}

TEST(WebRequest, StringHelpers) {
  char name[16] = "ab";
  append_space(name, 5);
  EXPECT_STREQ(name, "ab   ");
  char longer[16] = "abcdefg";
  append_space(longer, 3);
  EXPECT_STREQ(longer, "abcdefg");
  char text[64] = "a%b&c+d=e f";
  web_convert_speical_char(text, sizeof text);
  EXPECT_STREQ(text, "a%25b%26c%2Bd%3De f");
}

class WebFiles : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(qmxtest::start_core_on_root(dir_.path())); }
  void TearDown() override { qmx_root_set("/"); }
  void write(const std::string& unit_path, const std::string& content) {
    std::ofstream(dir_.path() + unit_path, std::ios::binary) << content;
  }
  qmxtest::TempDir dir_;
};

TEST_F(WebFiles, IncludeFiles) {
  write("/root/QMXSYS/page.txt", std::string("line1\nab\0cd", 11));
  Page page;
  EXPECT_EQ(web_incfile(&page.out, "/page.txt"), 0);
  EXPECT_EQ(page.body(), "line1\nab");  // the block stops at its first NUL byte
  EXPECT_EQ(web_incfile(&page.out, "/missing.txt"), 1);
  EXPECT_EQ(page.body(), "line1\nab");

  write("/root/QMXSYS/data.txt", "0123456789");
  const std::string name = dir_.path() + "/root/QMXSYS/data.txt";
  char buffer[16];
  memset(buffer, '#', sizeof buffer);
  int len = 2;
  // Room for 6 bytes from offset 2: the rest of a file grown since it was sized is left out.
  EXPECT_EQ(web_incfile_ex(name.c_str(), buffer, 8, &len, 2, FALSE, FALSE), 0);
  EXPECT_EQ(len, 8);
  EXPECT_EQ(std::string(buffer, 16), "##012345########");
  len = 0;
  EXPECT_EQ(web_incfile_ex("data.txt", buffer, 16, &len, 0, TRUE, TRUE), 0);  // translated name
  EXPECT_EQ(std::string(buffer, 10), "0123456789");
  len = 5;
  EXPECT_EQ(web_incfile_ex((name + ".none").c_str(), buffer, 16, &len, 0, FALSE, FALSE), 0);
  EXPECT_EQ(len, 5);

  write("/root/QMXSYS/lines.txt", "ab\ncd\r\nef");
  char joined[16] = {};
  len = 0;
  EXPECT_EQ(web_incfile_ex_old("lines.txt", joined, 5, &len, 0, TRUE), 0);
  EXPECT_EQ(std::string(joined, static_cast<size_t>(len)), "abcd\r");
}

TEST_F(WebFiles, ConfigurationItemKeys) {
  web_object_types_create();
  struct Case {
    WORD type;
    const char* resource;
    const char* name;
    WORD display;
    const char* key;  // null: nothing added
  };
  const Case cases[] = {
      {1, "RTR", "CAM1", 7, "007CAM1"},
      {7, "RTR", "VTR", 12, "012VTR"},
      {0, "RTR", "CAM1", 7, "007CAM1::RTR"},
      {10, "SW", "PGM", 300, "300PGM::SW"},
      {3, "", "CAM1", 1, nullptr},
      {3, "RTR", "", 1, nullptr},
  };
  WORD count = 0;
  WORD expected = 0;
  for (const Case& c : cases) {
    put_one_item_pool(c.type, c.resource, c.name, c.display, &count);
    if (!c.key) continue;
    ++expected;
    EXPECT_NE(object_find(web_config_item_object_type[c.type], c.key), 0xFFFF) << c.key;
  }
  EXPECT_EQ(count, expected);
  EXPECT_EQ(object_find(web_config_item_object_type[3], "001CAM1::"), 0xFFFF);
  // A key longer than 48 characters is cut there.
  const std::string long_name(60, 'n');
  put_one_item_pool(2, "R", long_name.c_str(), 1, &count);
  EXPECT_NE(object_find(web_config_item_object_type[2], ("001" + std::string(45, 'n')).c_str()), 0xFFFF);
}

TEST_F(WebFiles, ResolvesOnlyTheTwoFolders) {
  const std::string root = dir_.path();
  struct Case {
    std::string path;
    std::string file;  // empty: refused
  };
  const std::vector<Case> cases = {
      {"/notes.TXT", root + "/root/QMXSYS/notes.TXT"},
      {"/root/QMXSYS/cfg/types.xml", root + "/root/QMXSYS/cfg/types.xml"},
      {"/home/QMXLOG/x.log", root + "/home/QMXLOG/x.log"},
      {"/home/QMXLOG/", ""},
      {"/root/QMXSYS", ""},
      {"/root/QMXSYSX/a.js", ""},
      {"/var/log/x.log", ""},
      {"/etc/passwd.txt", ""},
      {"/root/QMXSYS/../x.txt", ""},
      {"/home/QMXLOG/../../etc/passwd.txt", ""},
      {"/..", ""},
      {"/a\\b.txt", ""},
      {"/root/QMXSYS/a\\..\\..\\x.txt", ""},
      {"notes.txt", ""},
      {"/" + std::string(300, 'p') + ".txt", ""},
      {"/root/QMXSYS/" + std::string(300, 'p') + ".txt", ""},
      {"/root/QMXSYS/..x.txt", root + "/root/QMXSYS/..x.txt"},
  };
  for (const Case& c : cases) {
    char name[WEB_FILE_NAME_MAX + 1] = "stale";
    EXPECT_EQ(web_file_name_resolve(c.path.c_str(), name, sizeof name), c.file.empty() ? FALSE : TRUE) << c.path;
    EXPECT_EQ(std::string(name), c.file) << c.path;
  }
}

TEST_F(WebFiles, WebSettingsAndTheirOptions) {
  struct Case {
    bool (*apply)(const char*, const char*);
    const char* text;
    bool taken;  // false: refused, the settings as they were
    BOOL enable;
    int priority;
  };
  webserver_enable = TRUE;
  websocket_task_priority = 0;
  const Case cases[] = {
      {opt_webserver, "off", true, FALSE, 0}, {opt_webserver, "later", false, FALSE, 0},
      {opt_webserver, "on", true, TRUE, 0},   {opt_webprio, "2", true, TRUE, 2},
      {opt_webprio, "2", true, TRUE, 2},      {opt_webprio, "7", false, TRUE, 2},
      {opt_webprio, "x", false, TRUE, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.apply("", c.text), c.taken) << c.text;
    EXPECT_EQ(web_webserver_enable(), c.enable) << c.text;
    EXPECT_EQ(websocket_task_priority, c.priority) << c.text;
  }
  web_webserver_enable_set(FALSE);
  EXPECT_EQ(webserver_enable, FALSE);
  web_webserver_enable_set(TRUE);
  EXPECT_EQ(web_webserver_enable(), TRUE);
}

}  // namespace QMX_UNITY_ID
