// The web server of the real program: a unit set up with a notes file in its system
// folder and a log file in its log folder answers a browser on port 80 with its login
// page and, to a stranger, a refusal for those files and for any file outside the two
// folders; started again with the web server off, nothing listens on port 80.
#include <gtest/gtest.h>

#include <string>

#include "e2e/e2e_unit.h"
#include "support/http_client.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Unit;
using qmxtest::http_get;

constexpr uint16_t kHttpPort = 80;

}  // namespace

TEST(Web, ServesPagesAndFilesOnPort80AndNothingWhenOff) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Unit unit("webserver=on\n");
    const std::string notes = "Studio A notes\nline two\n";
    const std::string log = "core dump log\n";
    std::ofstream(unit.root() + "/root/QMXSYS/notes.txt") << notes;
    std::ofstream(unit.root() + "/home/QMXLOG/x.log") << log;
    mkdir((unit.root() + "/etc").c_str(), 0755);
    std::ofstream(unit.root() + "/etc/passwd.txt") << "root:x:0:0";
    ASSERT_TRUE(unit.start());
    ASSERT_TRUE(unit.loaded()) << unit.log_tail();

    // The server starts once the stored configuration has been loaded.
    const std::string login = http_get(kHttpPort, "/", "127.0.0.2", "127.0.0.1", 60000);
    EXPECT_EQ(login.rfind("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n", 0), 0u) << unit.log_tail();
    EXPECT_NE(login.find("<title>QMX 127.0.0.2: web console login</title>"), std::string::npos) << login;
    // Without a session: the system folder's files are an Admin's, the log folder's and
    // the rest are never served.
    for (const char* target : {"/notes.txt", "/home/QMXLOG/x.log", "/etc/passwd.txt"}) {
      const std::string answer = http_get(kHttpPort, target, "127.0.0.2");
      EXPECT_EQ(answer.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u) << target << "\n" << answer;
      for (const char* content : {"Studio A", "core dump", "root:x"})
        EXPECT_EQ(answer.find(content), std::string::npos) << target;
    }
    EXPECT_TRUE(unit.running()) << unit.log_tail();
    EXPECT_EQ(e2e::count_of(unit.log(), "Starting QMX HTTPServer !"), 1u) << unit.log_tail();
    EXPECT_EQ(e2e::count_of(unit.log(), "Starting QMX WEBSocketServer !"), 1u) << unit.log_tail();
    unit.kill_hard();

    unit.options("webserver=off\n");
    const size_t created_before = e2e::count_of(unit.log(), "Web Server Task Created");
    const size_t settled_before = e2e::count_of(unit.log(), "Switchover/config done");
    ASSERT_TRUE(unit.start());
    ASSERT_TRUE(unit.loaded()) << unit.log_tail();
    // Past the point where the first start had its server up: the tasks that wait for
    // the stored configuration have gone on (and a moment more).
    ASSERT_TRUE(e2e::wait_for([&] { return e2e::count_of(unit.log(), "Switchover/config done") > settled_before; },
                              30000))
        << unit.log_tail();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_NE(unit.log().find("QMXARG: Webserver disabled"), std::string::npos) << unit.log_tail();
    EXPECT_EQ(http_get(kHttpPort, "/", "127.0.0.2"), "<no connection>");
    EXPECT_EQ(e2e::count_of(unit.log(), "Web Server Task Created"), created_before) << unit.log_tail();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace QMX_UNITY_ID
