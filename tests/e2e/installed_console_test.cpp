// Black-box suite: the web console installed as every install lays it out
// (Unit::install_web_console, webconsole/install.list) is what the unit serves: its main
// page body inside the main page, its modules from qmxweb/ of the system folder, the
// status-device types the build wrote from the program's tables. A served path with a
// folder in it is taken from the unit's root folder, so the modules' address is
// /root/QMXSYS/qmxweb/<module>; /qmxweb/<module> is outside the folders the unit serves.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "e2e/e2e_unit.h"
#include "e2e/web_messages.h"
#include "support/http_client.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Unit;
using qmxtest::http_get;

constexpr uint16_t kHttpPort = 80;
constexpr const char* kModules = "/root/QMXSYS/qmxweb";

// A web console folder of its own: this tree's install list, and small stand-ins for the
// files it names (the application's own files are not what this suite checks).
struct ConsoleSource {
  qmxtest::TempDir dir;
  std::string page = "<main id=\"console\">installed console</main>\n";
  std::string main_js = "export const started = true;\n";
  std::string view_js = "export function rowsView() { return []; }\n";

  ConsoleSource() {
    const std::string root = dir.path();
    mkdir((root + "/app").c_str(), 0755);
    mkdir((root + "/app/views").c_str(), 0755);
    std::ofstream(root + "/install.list") << e2e::read_file(QMX_E2E_REPO_DIR "/webconsole/install.list");
    std::ofstream(root + "/windex.html") << page;
    std::ofstream(root + "/app/main.js") << main_js;
    std::ofstream(root + "/app/views/rows.js") << view_js;
  }
};

}  // namespace

TEST(InstalledConsole, TheUnitServesTheInstalledPageBodyModulesAndStatusDeviceTypes) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    ConsoleSource source;
    Unit unit("webserver=on\n");
    ASSERT_TRUE(unit.install_web_console(source.dir.path())) << unit.install_complaint();
    ASSERT_TRUE(unit.start());
    ASSERT_TRUE(unit.loaded()) << unit.log_tail();
    ASSERT_NE(http_get(kHttpPort, "/", "127.0.0.2", "127.0.0.1", 60000).find("200 OK"), std::string::npos)
        << unit.log_tail();

    const std::string modules = kModules;
    // Modules, which the browser keeps and asks again with their tags.
    EXPECT_EQ(qmxtest::http_module_body(http_get(kHttpPort, modules + "/main.js", "127.0.0.2")), source.main_js);
    EXPECT_EQ(qmxtest::http_module_body(http_get(kHttpPort, modules + "/views/rows.js", "127.0.0.2")), source.view_js);
    const std::string types = e2e::read_file(QMX_E2E_BUILD_DIR "/webconsole/statdev_types.js");
    ASSERT_NE(types.find("export const statdevTypes = {"), std::string::npos) << types;
    EXPECT_EQ(qmxtest::http_module_body(http_get(kHttpPort, modules + "/statdev_types.js", "127.0.0.2")), types);
    // No relay named: a page uses the port the unit's main page hands it.
    const std::string site = http_get(kHttpPort, modules + "/site.js", "127.0.0.2");
    EXPECT_NE(site.find("export const websocketPorts = {};"), std::string::npos) << site;

    // The main page after a login: the installed body, then the start call handing the
    // page the websocket's address (the address it was loaded from, port 3000).
    const std::string main_page = e2e::web_post("/windex.html", "au=vobre&ap=vobre");
    const size_t body = main_page.find(source.page);
    ASSERT_NE(body, std::string::npos) << main_page.substr(0, 3000);
    const size_t start_call = main_page.find("new pageControl(\"127.0.0.2:3000\"");
    EXPECT_NE(start_call, std::string::npos) << main_page.substr(0, 3000);
    EXPECT_GT(start_call, body);
    // The root-relative address alone: /qmxweb/ names a folder of the root, not served.
    EXPECT_EQ(http_get(kHttpPort, "/qmxweb/main.js", "127.0.0.2"),
              "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nContent-Length: 46\r\n" + std::string(qmxtest::kHttpAnswerHeaders) + "\r\n" +
              "Forbidden: the unit does not serve this file.\n");
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace QMX_UNITY_ID
