// Information and firmware pages: byte counts as text, the twelve sections of the
// information panel and the two of the firmware form.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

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
    ASSERT_EQ(info.size(), 12u);
    const char letters[] = "TSCCCCCCCCCL";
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
    EXPECT_NE(info[11].message.find("/home/QMXLOG/debug.txt\""), std::string::npos) << info[11].message;
    EXPECT_NE(info[11].message.find("/home/QMXLOG/qmxcoredump.log\""), std::string::npos);

    // A backup FTP server of 700,000 bytes in the working directory (the child's, moved
    // to its temporary root) is "Recent".
    ASSERT_EQ(chdir(root.c_str()), 0);
    { std::ofstream(root + "/_FTP.EXE", std::ios::binary) << std::string(700000, 'x'); }
    webtest::sent_to_clients().clear();
    ASSERT_TRUE(wapi_qmxinfo_return(0, "HT", "op1", "QMXINFO", TRUE));
    ASSERT_EQ(webtest::sent_to_clients().size(), 12u);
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

}  // namespace QMX_UNITY_ID
