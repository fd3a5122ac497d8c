// The comm-debug page of a running unit from the remote terminal: the network rows
// against the namespace's own addresses and MAC addresses, an address edited with
// Tab, digits and Enter, and F3 writing the interface file under the root.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dbgcon_screen.h"
#include "e2e_unit.h"
#include "support/tcp_text_client.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Unit;
using qmxtest::TcpTextClient;

using e2e::image_shows;
using e2e::image_text;
using e2e::kVt100Start;
using e2e::last_image;
constexpr int kCtrlPgDn = 1118;
constexpr int kF3 = 1061;

// The interface's MAC address as the page writes it ("%02x." six times), asked of
// this namespace.
std::string mac_of(const char* dev) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq req{};
  snprintf(req.ifr_name, sizeof req.ifr_name, "%s", dev);
  const bool ok = fd >= 0 && ioctl(fd, SIOCGIFHWADDR, &req) == 0;
  if (fd >= 0) close(fd);
  if (!ok) return "?";
  const auto* m = reinterpret_cast<const unsigned char*>(req.ifr_hwaddr.sa_data);
  char text[24];
  snprintf(text, sizeof text, "%02x.%02x.%02x.%02x.%02x.%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
  return text;
}

TEST(DebugConsole, CommDebugNetworkRowsEditAndSave) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    ASSERT_EQ(system("ip addr add 10.20.30.40/24 dev eth0 >/dev/null 2>&1"), 0);
    Unit unit;
    mkdir((unit.root() + "/etc").c_str(), 0755);
    mkdir((unit.root() + "/etc/network").c_str(), 0755);
    ASSERT_TRUE(unit.start());
    ASSERT_TRUE(unit.loaded()) << unit.log_tail();

    TcpTextClient term(10001);
    ASSERT_TRUE(term.connected());
    ASSERT_NE(term.read_until(kVt100Start, 10000).find(kVt100Start), std::string::npos);
    size_t from = term.text().size();
    ASSERT_TRUE(term.send_text(e2e::terminal_key(kCtrlPgDn) + e2e::terminal_key(kCtrlPgDn) + e2e::terminal_key(kCtrlPgDn)));
    ASSERT_TRUE(image_shows(term, from, 0, "Comm debug", 15000)) << term.text().substr(from, 3000);
    ASSERT_TRUE(image_shows(term, from, 0, "page 1   of 96 ", 5000)) << image_text(term, from);

    // Lines 9 and 10: the two interfaces in the order the unit found them, each with
    // address, mask and MAC address.
    std::vector<std::string> rows = last_image(term.text(), from);
    ASSERT_GE(rows.size(), 24u);
    const std::string net = rows[8] + "\n" + rows[9];
    EXPECT_NE(net.find(" 010.020.030.040 "), std::string::npos) << image_text(term, from);
    EXPECT_NE(net.find(" 255.255.255.000 "), std::string::npos) << image_text(term, from);
    EXPECT_NE(net.find(" 127.000.000.002 "), std::string::npos) << image_text(term, from);
    EXPECT_NE(net.find(mac_of("eth0")), std::string::npos) << mac_of("eth0") << "\n" << image_text(term, from);
    EXPECT_NE(net.find(mac_of("eth1")), std::string::npos) << mac_of("eth1") << "\n" << image_text(term, from);
    EXPECT_NE(rows[18].find("TAB,type,ENTER,F3 to save and reboot>"), std::string::npos) << image_text(term, from);

    // Tab brackets the first address row; the digits stand in the edit field.
    from = term.text().size();
    ASSERT_TRUE(term.send_text("\t"));
    EXPECT_TRUE(image_shows(term, from, 8, "[", 15000)) << image_text(term, from);
    ASSERT_TRUE(term.send_text("10.20.30.41"));
    EXPECT_TRUE(image_shows(term, from, 18, "10.20.30.41_", 15000)) << image_text(term, from);
    rows = last_image(term.text(), from);
    ASSERT_GE(rows.size(), 24u);
    EXPECT_EQ(rows[18].substr(37, 12), "10.20.30.41_") << image_text(term, from);

    // Enter stores it in the first row; F3 has the settings written.
    ASSERT_TRUE(term.send_text("\r"));
    EXPECT_TRUE(image_shows(term, from, 8, "[010.020.030.041]", 15000)) << image_text(term, from);
    ASSERT_TRUE(term.send_text(e2e::terminal_key(kF3)));
    const std::string file = unit.root() + "/etc/network/interfaces.new";
    EXPECT_TRUE(e2e::wait_for([&] { return e2e::read_file(file).find("address 10.20.30.41") != std::string::npos; },
                              20000))
        << e2e::read_file(file) << unit.log_tail(3000);
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
