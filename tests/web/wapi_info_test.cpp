// Information and firmware pages: byte counts as text, the fourteen sections of the
// information panel (the doors trusted_hosts leaves and when record requests are
// answered among them) and the two of the firmware form.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "comm/hostlist.h"
#include "config/cfgbuf.h"
#include "web/wapi_console.h"
#include "web/wapi_info.h"
#include "web_store_util.h"

namespace QMX_UNITY_ID {

TEST(WebInfoPages, ByteCountsAsOneTable) {
  struct Case {
    uint64_t value;
    const char* text;
  };
  const Case cases[] = {
      {999, "999 (Bytes)"},
      {1000, "1000 (Bytes)"},
      {1001, "001,001 Bytes (1 KB)"},
      {12345, "012,345 Bytes (12 KB)"},
      {1000000, "1,000,000 Bytes (1000 KB)"},
      {1500000, "1,500,000 Bytes (2 MB)"},
      {5ULL << 30, "5,368,709,120 Bytes (5369 MB)"},
  };
  for (const Case& c : cases) {
    char text[64];
    const WORD n = wapi_data_resource_print(text, sizeof text, c.value);
    EXPECT_EQ(std::string(text, n), c.text) << c.value;
  }
}

TEST(WebInfoPages, SectionsInOrder) {
  webtest::in_child([](const std::string& root) {
    ASSERT_TRUE(webtest::start_web_store(root));
    EXPECT_FALSE(wapi_qmxinfo_return(0, "HT", "op1", "QMXINFO", TRUE));  // no transmit function yet
    wapi_install(webtest::recording_send);
    webtest::sent_to_clients().clear();
    ASSERT_TRUE(wapi_qmxinfo_return(0, "HT", "op1", "QMXINFO", TRUE));
    const std::string head = std::string("WE\0" "00\0" "HTop1\0QMXINFO\0", 20);
    const std::vector<webtest::Sent> info = webtest::sent_to_clients();
    ASSERT_EQ(info.size(), 14u);
    const char letters[] = "TSCCCCCCCCCCCL";
    for (size_t i = 0; i < info.size(); ++i) {
      const std::string& m = info[i].message;
      ASSERT_EQ(m.compare(0, head.size(), head), 0) << i;
      EXPECT_EQ(m[head.size()], letters[i]) << i;
      EXPECT_LE(m.size(), 1026u);
      EXPECT_EQ(m.substr(m.size() - 2), std::string("\0\x03", 2));
    }
    EXPECT_EQ(info[0].message, head + "T " + std::string("\0\x03", 2));
    EXPECT_NE(info[2].message.find("id=\"qmxftpver\" class=\"qmxc2\">OLD<"), std::string::npos);
    EXPECT_NE(info[4].message.find("QMX Network Settings"), std::string::npos);
    EXPECT_NE(info[5].message.find("id=\"vidiru1ip\""), std::string::npos);
    EXPECT_NE(info[11].message.find("QMX Access"), std::string::npos) << info[11].message;
    EXPECT_NE(info[13].message.find("/home/QMXLOG/debug.txt\""), std::string::npos) << info[13].message;
    EXPECT_NE(info[13].message.find("/home/QMXLOG/qmxcoredump.log\""), std::string::npos);

    // A backup FTP server of 700,000 bytes in the working directory (the child's, moved
    // to its temporary root) is "Recent".
    ASSERT_EQ(chdir(root.c_str()), 0);
    { std::ofstream(root + "/_FTP.EXE", std::ios::binary) << std::string(700000, 'x'); }
    webtest::sent_to_clients().clear();
    ASSERT_TRUE(wapi_qmxinfo_return(0, "HT", "op1", "QMXINFO", TRUE));
    ASSERT_EQ(webtest::sent_to_clients().size(), 14u);
    EXPECT_NE(webtest::sent_to_clients()[2].message.find("id=\"qmxftpver\" class=\"qmxc2\">Recent<"),
              std::string::npos);

    webtest::sent_to_clients().clear();
    ASSERT_TRUE(wapi_qmxfirm_return(0, "HT", "op1", "QMXFRM", TRUE));
    const std::string frm = std::string("WE\0" "00\0" "HTop1\0QMXFRM\0", 19);
    ASSERT_EQ(webtest::sent_to_clients().size(), 2u);
    EXPECT_EQ(webtest::sent_to_clients()[0].message.substr(0, frm.size() + 1), frm + "S");
    EXPECT_EQ(webtest::sent_to_clients()[1].message.substr(0, frm.size() + 1), frm + "L");
  });
}

namespace {

// The information panel's access table (its twelfth section) as the unit sends it now.
std::string access_section() {
  webtest::sent_to_clients().clear();
  if (!wapi_qmxinfo_return(0, "HT", "op1", "QMXINFO", TRUE) || webtest::sent_to_clients().size() != 14u) return "";
  return webtest::sent_to_clients()[11].message;
}

}  // namespace

// The doors without a login as trusted_hosts leaves them, one state a case: the cell's
// state and hosts for the console, and words that say which doors serve whom; the web
// console's own ports keep their login in every state.
TEST(WebInfoPages, AccessTableSaysWhomTheDoorsServe) {
  webtest::in_child([](const std::string& root) {
    ASSERT_TRUE(webtest::start_web_store(root));
    wapi_install(webtest::recording_send);
    struct Case {
      const char* what;
      const char* option;  // trusted_hosts values given in turn; null: none
      const char* second;
      const char* cell;    // the cell's start
      const char* words;
    };
    const Case cases[] = {
        {"never given", nullptr, nullptr, "data-state=\"unset\" data-hosts=\"\"",
         "trusted_hosts not set: every door without a login serves every host"},
        {"refused", "10.0.0.300", nullptr, "data-state=\"refused\" data-hosts=\"\"",
         "trusted_hosts refused at start-up (its value was ignored): every door without a login serves every host"},
        {"set", "127.0.0.1, 10.1.2.3/8", nullptr, "data-state=\"set\" data-hosts=\"127.0.0.1,10.0.0.0/8\"",
         "trusted_hosts set: the doors without a login serve only 127.0.0.1,10.0.0.0/8"},
        {"set, then a value refused: the list stays in force", "127.0.0.1", "bad",
         "data-state=\"set\" data-hosts=\"127.0.0.1\"", "the doors without a login serve only 127.0.0.1"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      hostlist_clear();
      qmxtest::captured_stdout([&] {
        if (c.option) hostlist_option("trusted_hosts", c.option);
        if (c.second) hostlist_option("trusted_hosts", c.second);
      });
      const std::string s = access_section();
      EXPECT_NE(s.find("<td id=\"qmxtrusted\" class=\"qmxc2\" " + std::string(c.cell) +
                       " data-logins=\"HTTP 80, websocket 3000\">"),
                std::string::npos)
          << s;
      EXPECT_NE(s.find(c.words), std::string::npos) << s;
      EXPECT_NE(s.find("; the web console (HTTP 80, websocket 3000) keeps its own login</td>"), std::string::npos) << s;
    }
    hostlist_clear();
  });
}

// When record requests are answered: at once while the configuration is quiet; during a
// change's activity period within its rest and two of the buffer task's passes; while the
// configuration loads at start-up, once it is loaded.
TEST(WebInfoPages, AccessTableSaysWhenRecordRequestsAreAnswered) {
  webtest::in_child([](const std::string& root) {
    ASSERT_TRUE(webtest::start_web_store(root));
    wapi_install(webtest::recording_send);
    static LONG clock_ms = 0;
    cfgbuf_clock.elapsed = [](LONG* stamp) {
      const LONG d = clock_ms - *stamp;
      *stamp = clock_ms;
      return d;
    };
    cfgbuf_task_time = 3000;
    struct Case {
      const char* what;
      BOOL startup;
      LONG activity;  // the period's rest at its last stamp
      LONG since;     // ms since that stamp
      const char* cell;
      const char* words;
    };
    const Case cases[] = {
        {"quiet", FALSE, 0, 0, "data-state=\"quiet\" data-wait-ms=\"0\"",
         "answered at once: the configuration is quiet"},
        {"a change just made", FALSE, 5000, 0, "data-state=\"busy\" data-wait-ms=\"11000\"", "within about 11 s"},
        {"a change 3.5 s ago, counted at 3 s", FALSE, 2000, 500, "data-state=\"busy\" data-wait-ms=\"7500\"",
         "within about 8 s"},
        {"the period over, not yet ended by a pass", FALSE, 1000, 2500, "data-state=\"busy\" data-wait-ms=\"6000\"",
         "within about 6 s"},
        {"loading at start-up", TRUE, 5000, 0, "data-state=\"starting\" data-wait-ms=\"0\"",
         "record requests are answered once it is loaded and quiet"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      cfgbuf_startup = c.startup;
      cfgbuf_activity_elapsed = c.activity;
      clock_ms = 100000;
      cfgbuf_acvitity_gtick = clock_ms - c.since;
      const std::string s = access_section();
      EXPECT_NE(s.find("<td id=\"qmxcfgact\" class=\"qmxc2\" " + std::string(c.cell) + ">"), std::string::npos) << s;
      EXPECT_NE(s.find(c.words), std::string::npos) << s;
    }
    // The section byte for byte as docs/web-console-protocol.md shows it: trusted_hosts
    // 127.0.0.1, 2 s after a change.
    cfgbuf_startup = FALSE;
    cfgbuf_activity_elapsed = 5000;
    cfgbuf_acvitity_gtick = clock_ms - 2000;
    qmxtest::captured_stdout([] { hostlist_option("trusted_hosts", "127.0.0.1"); });
    webtest::sent_to_clients().clear();
    ASSERT_TRUE(wapi_qmxinfo_return(0, "HT", "vobre", "QMXINFO", TRUE));
    ASSERT_EQ(webtest::sent_to_clients().size(), 14u);
    EXPECT_EQ(webtest::sent_to_clients()[11].message,
              std::string("WE\0" "00\0" "HTvobre\0" "QMXINFO\0" "C", 23) +
                  "<br /><table id=\"qmxaccess\" class=\"qmxt1\"><caption>QMX Access</caption>"
                  "<tbody class=\"qmxb1\"><tr class=\"qmxc1l\"><td>Doors without a login</td>"
                  "<td id=\"qmxtrusted\" class=\"qmxc2\" data-state=\"set\" data-hosts=\"127.0.0.1\""
                  " data-logins=\"HTTP 80, websocket 3000\">trusted_hosts set: the doors without a login"
                  " serve only 127.0.0.1; the web console (HTTP 80, websocket 3000) keeps its own login</td></tr>"
                  "<tr class=\"qmxc1l\"><td>Record requests</td>"
                  "<td id=\"qmxcfgact\" class=\"qmxc2\" data-state=\"busy\" data-wait-ms=\"9000\">"
                  "waiting: a configuration change is being taken; record requests are answered once"
                  " the configuration has been quiet for a while, within about 9 s</td></tr>" +
                  std::string("\0\x03", 2));
    hostlist_clear();
    cfgbuf_startup = FALSE;
    cfgbuf_activity_elapsed = 0;
    cfgbuf_clock = cfgbuf_clock_default;
  });
}

}  // namespace QMX_UNITY_ID
