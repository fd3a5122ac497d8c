// The setup console's message reading: the address bitmap, the TCP stream framed by
// the header, and messages too short for their own lengths dropped before any handler.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/setupqmx.h"
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <map>
#include "comm/cpuled.h"
#include "comm/tcpip/comtcpip.h"
#include "comm/tcpip/comtcpip_linux.h"
#include "comm/tcpip/comtcpip_netcfg.h"
#include "comm/tcpip/netns_util.h"
#include "exec/etslink.h"
#include "exec/exec.h"
#include "memory/memmap.h"
#include "net/vidiru.h"
#include "net/vidiru_var.h"
#include "support/child_process.h"

namespace QMX_UNITY_ID {

namespace {

std::string message(uint8_t fc, uint8_t mc, const std::string& data) {
  std::string d = "KMUDP001";
  d += '\x41';
  d.append(8, '\0');
  d += static_cast<char>((data.size() + 5) & 255);
  d += static_cast<char>((data.size() + 5) >> 8);
  d += static_cast<char>(fc);
  d += static_cast<char>(mc);
  d += '\x01';
  d += static_cast<char>(data.size() & 255);
  d += static_cast<char>(data.size() >> 8);
  return d + data;
}

TEST(SetupQmx, AddressBitmap) {
  const struct {
    std::string data;
    bool ok;
    WORD bitmap;
  } cases[] = {
      {std::string("001\0" "04" "1000" "4000" "0d:x\0", 19), true, 0x1000},
      {std::string("001\0" "04" "00aF" "0000", 14), true, 0x00AF},
      {std::string("001\0" "02" "20" "00" "x", 9), true, 0x20},
      {std::string("001\0" "05" "00001" "00000", 16), false, 0},  // L above 4
      {std::string("001\0" "04" "10g0" "0000", 14), false, 0},    // not a digit
      {std::string("001\0" "04" "1000", 10), false, 0},           // nothing after it
      {std::string("001\0" "04" "10", 8), false, 0},              // ends inside it
      {std::string("001", 3), false, 0},                          // no version end
      {std::string("15:0301OLD\0", 11), false, 0},                // a folder request
  };
  for (const auto& c : cases) {
    WORD bitmap = 0xFFFF;
    EXPECT_EQ(GetAddressFieldBitmap(reinterpret_cast<const BYTE*>(c.data.data()), static_cast<WORD>(c.data.size()),
                                    &bitmap) != FALSE,
              c.ok)
        << c.data;
    if (c.ok) {
      EXPECT_EQ(bitmap, c.bitmap) << c.data;
    }
  }
}

TEST(SetupQmx, TcpStreamIsFramedByTheHeader) {
  const std::string a = message(0x13, 1, std::string("001\0" "04" "1000" "4000" "0f:08\0", 20));
  const std::string b = message(0x10, 4, "");
  const std::string stream = a + b + a;
  // Every way of cutting the stream into two writes gives the same three messages.
  for (size_t cut = 0; cut <= stream.size(); cut++) {
    SETUPQMX_FRAMER f{};
    std::vector<std::string> got;
    const auto take = [&](const BYTE* m, unsigned n) { got.emplace_back(reinterpret_cast<const char*>(m), n); };
    EXPECT_TRUE(setupqmx_framer_push(&f, reinterpret_cast<const BYTE*>(stream.data()), static_cast<unsigned>(cut), take));
    EXPECT_TRUE(setupqmx_framer_push(&f, reinterpret_cast<const BYTE*>(stream.data()) + cut,
                                     static_cast<unsigned>(stream.size() - cut), take));
    ASSERT_EQ(got.size(), 3u) << cut;
    EXPECT_EQ(got[0], a);
    EXPECT_EQ(got[1], b);
    EXPECT_EQ(got[2], a);
  }
  // A header announcing more than a message may hold ends the stream.
  std::string big = message(0x10, 4, "");
  big[22] = '\xFF';
  big[23] = '\x01';
  SETUPQMX_FRAMER f{};
  int taken = 0;
  EXPECT_FALSE(setupqmx_framer_push(&f, reinterpret_cast<const BYTE*>(big.data()), static_cast<unsigned>(big.size()),
                                    [&](const BYTE*, unsigned) { taken++; }));
  EXPECT_EQ(taken, 0);
}

std::vector<std::string> sent;
void record_send(BOOL, WORD, DWORD, WORD, const BYTE* bytes, unsigned length) {
  sent.emplace_back(reinterpret_cast<const char*>(bytes), length);
}

TEST(SetupQmx, ShortAndOverrunningMessagesAreDropped) {
  const auto saved = SetupQMX_send;
  SetupQMX_send = record_send;
  sent.clear();
  const std::string who = message(0x10, 4, "abc");
  const std::string cut[] = {who.substr(0, 23), who.substr(0, 26), std::string()};
  for (const std::string& m : cut)
    SetupQMX_rx_process(TRUE, 0, 0x0A000007, 10021, reinterpret_cast<const BYTE*>(m.data()),
                        static_cast<unsigned>(m.size()));
  SetupQMX_rx_process(TRUE, 0, 0x0A000007, 10021, nullptr, 40);
  EXPECT_TRUE(sent.empty());
  SetupQMX_send = saved;
}

}  // namespace

namespace {

// A reply's data as a device sends it: version, bitmaps, fields.
std::string reply_data(const std::string& application, const std::string& serial, const std::string& address,
                       const std::string& mac, const std::string& id = "08") {
  std::string d("001\0" "04" "0000" "0000", 14);
  for (const std::string& f : {"02:" + application, "05:" + serial, "07:" + address, std::string("08:255.255.255.0"),
                               std::string("09:10.0.0.1"), "0d:" + mac, "0f:" + id})
    d += f + '\0';
  return d;
}

void take_reply(const std::string& d) {
  SetupQMX_receive_whoisonline_reply_message(reinterpret_cast<const BYTE*>(d.data()), static_cast<WORD>(d.size()));
}

class DeviceSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = SetupQMX_send;
    SetupQMX_send = record_send;
    sent.clear();
    SetupQMX_transmit_whoisonline_message(TRUE, 0);
    memset(deviceonline_list_sorted, 0, sizeof deviceonline_list_sorted);
  }
  void TearDown() override { SetupQMX_send = saved_; }
  void (*saved_)(BOOL, WORD, DWORD, WORD, const BYTE*, unsigned) = nullptr;
};

TEST_F(DeviceSearch, TheSearchRequestIsTheBareHeader) {
  ASSERT_EQ(sent.size(), 1u);
  // The UDP layer writes the packet id over the first eight bytes.
  const std::string want = std::string("\x41", 1) + std::string(8, '\0') + std::string("\x05\x00\x10\x04\x01\x00\x00", 7);
  ASSERT_EQ(sent[0].size(), 24u);
  EXPECT_EQ(sent[0].substr(8), want);
}

TEST_F(DeviceSearch, RepliesFillTheListInOrder) {
  take_reply(reply_data("QMX-4000", "30", "10.0.0.9", "0-26-1-2-3-4"));
  take_reply(reply_data("QMX 4000 X", "20", "10.0.0.8", "0-26-1-2-3-5", "00"));
  take_reply(reply_data("QMX-4000", "30", "10.0.0.3", "0-26-1-2-3-6", "39"));
  ASSERT_EQ(deviceonline_list[0].serial, 20);
  EXPECT_STREQ(deviceonline_list[0].product, "QMX4000X");  // blanks left out
  EXPECT_EQ(deviceonline_list[0].id, 56);
  EXPECT_EQ(deviceonline_list[1].ip, 0x0A000003u);  // same serial: by address
  EXPECT_EQ(deviceonline_list[1].id, 56);
  EXPECT_EQ(deviceonline_list[2].ip, 0x0A000009u);
  EXPECT_EQ(deviceonline_list[2].id, 7);
  EXPECT_EQ(deviceonline_list[2].subnet, 0xFFFFFF00u);
  EXPECT_EQ(deviceonline_list[2].gateway, 0x0A000001u);
  const BYTE mac[6] = {0, 26, 1, 2, 3, 4};
  EXPECT_EQ(memcmp(deviceonline_list[2].mac, mac, 6), 0);
  EXPECT_EQ(deviceonline_list[3].mac[5], 0);  // empty after the used ones
  for (int i = 0; i < 3; i++) {
    EXPECT_TRUE(deviceonline_list_sorted[i].rep) << i;
    EXPECT_EQ(deviceonline_list_sorted[i].ip, deviceonline_list[i].ip);
  }
  EXPECT_FALSE(deviceonline_list_sorted[3].rep);
  // The same MAC again: one entry with the later values.
  take_reply(reply_data("QMX-4000", "40", "10.0.0.10", "0-26-1-2-3-4"));
  EXPECT_EQ(deviceonline_list[2].serial, 40);
  EXPECT_EQ(deviceonline_list[2].ip, 0x0A00000Au);
  EXPECT_EQ(deviceonline_list[3].mac[5], 0);
}

TEST_F(DeviceSearch, AnIoBoxWritesItsMacInHexadecimal) {
  take_reply(reply_data("RX-5312", "1", "10.0.0.20", "00-1a-2b-3c-4d-5e"));
  const BYTE mac[6] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
  EXPECT_EQ(memcmp(deviceonline_list[0].mac, mac, 6), 0);
  take_reply(reply_data("QMX-4000", "2", "10.0.0.21", "00-1a-2b-3c-4d-5f"));  // not decimal: dropped
  EXPECT_EQ(deviceonline_list[1].mac[5], 0);
  std::string cut = reply_data("QMX-4000", "3", "10.0.0.22", "1-2-3-4-5-6");
  cut.pop_back();  // the last value runs past the data
  take_reply(cut);
  EXPECT_EQ(deviceonline_list[1].mac[5], 0);
}

TEST_F(DeviceSearch, SelectAndSetupMessages) {
  sent.clear();
  const unsigned long long mac = 0x001A2B3C4D5EULL;
  SetupQMX_transmit_select_message(TRUE, FALSE, mac, 0);
  SetupQMX_transmit_setup_message(TRUE, TRUE, mac, 0x0A000005, 0xFFFFFF00, 0x0A000001, 0);
  ASSERT_EQ(sent.size(), 2u);
  const std::string select_data = std::string("001\0" "04" "1000" "0000", 14) + "0D:0-26-43-60-77-94" + '\0';
  EXPECT_EQ(sent[0].substr(24), select_data);
  EXPECT_EQ(static_cast<uint8_t>(sent[0][19]), 0x11);
  EXPECT_EQ(static_cast<uint8_t>(sent[0][20]), 6);
  EXPECT_EQ(static_cast<uint8_t>(sent[0][22]), select_data.size());
  EXPECT_EQ(static_cast<uint8_t>(sent[0][17]), select_data.size() + 5);
  const std::string setup_data = std::string("001\0" "04" "1000" "01C0", 14) + "0D:00-1a-2b-3c-4d-5e" + '\0' +
                                 "07:10.0.0.5" + '\0' + "08:255.255.255.0" + '\0' + "09:10.0.0.1" + '\0';
  EXPECT_EQ(sent[1].substr(24), setup_data);
  EXPECT_EQ(static_cast<uint8_t>(sent[1][8]), 0x41);
  EXPECT_EQ(static_cast<uint8_t>(sent[1][19]), 0x13);
  EXPECT_EQ(static_cast<uint8_t>(sent[1][20]), 1);
}

}  // namespace

// ---- The unit side on two interfaces ----
// The setup console as a unit with two interfaces meets it, in a network namespace of
// the test's own (eth0 10.0.0.5/24 with the default route via 10.0.0.1, eth1
// 10.9.1.5/24): who-is-online answered per interface, a select naming the MAC in
// decimal (and not in hexadecimal), a device set changing the address (06 and 07),
// unit ids out of range, a peer delete, and the peer report's size limit. Messages go
// in through SetupQMX_rx_process as the UDP and TCP tasks hand them over; replies are
// taken from the send seam.

namespace {

// Version "001", bitmaps of four digits, then the fields.
std::string setup_data(const char* address_bitmap, const char* field_bitmap, const std::vector<std::string>& fields) {
  std::string d = std::string("001\0" "04", 6) + address_bitmap + field_bitmap;
  for (const std::string& f : fields) d += f + '\0';
  return d;
}

std::vector<std::string> records;

void rx(const std::string& d) {
  SetupQMX_rx_process(TRUE, 0, 0x0A000007, 10021, reinterpret_cast<const BYTE*>(d.data()),
                      static_cast<unsigned>(d.size()));
}

// Fields of a reply: number -> values joined by "|" (the peer fields repeat).
std::map<std::string, std::string> fields_of(const std::string& m) {
  std::map<std::string, std::string> f;
  size_t at = 24 + 14;
  while (at < m.size()) {
    const size_t nul = m.find('\0', at);
    if (nul == std::string::npos) break;
    const std::string field = m.substr(at, nul - at);
    const std::string key = field.substr(0, 2);
    f[key] += (f.count(key) ? "|" : "") + (field.size() > 3 ? field.substr(3) : "");
    at = nul + 1;
  }
  return f;
}

std::string mac_of(const char* interface, bool hex) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq rq{};
  snprintf(rq.ifr_name, sizeof rq.ifr_name, "%s", interface);
  const bool ok = fd >= 0 && ioctl(fd, SIOCGIFHWADDR, &rq) == 0;
  if (fd >= 0) close(fd);
  if (!ok) return "";
  const auto* b = reinterpret_cast<const unsigned char*>(rq.ifr_hwaddr.sa_data);
  char text[32];
  snprintf(text, sizeof text, hex ? "%02x-%02x-%02x-%02x-%02x-%02x" : "%u-%u-%u-%u-%u-%u", b[0], b[1], b[2], b[3], b[4],
           b[5]);
  return text;
}

// The unit's start in the child: memory, the interface layer over the namespace's
// interfaces, the unit network's node table, and the send and record seams.
bool start_unit(nstest::ChildChecks& c) {
  if (!pgm_memory_init()) return false;
  etslink_net = comtcpip_etslink_ops;
  comtcpip_netcfg_reset();
  comm_tcpip_init();
  NS_CHECK(c, comm_tcpip_setup() == TRUE);
  TCPIP_installed = TRUE;
  exec_hooks._vidiru_get_local_IPDW = [](int) -> DWORD { return 0x0A000005; };
  vidiru_node_write_apply = [](char* record, WORD* length, WORD, WORD, WORD) -> BOOL {
    records.emplace_back(record, *length);
    return TRUE;
  };
  vidiru_init();
  vidiru_node_write_init();
  SetupQMX_send = record_send;
  sent.clear();
  records.clear();
  return comtcpip_number_network_devices == 2;
}

TEST(SetupQmxUnit, WhoIsOnlineSelectAndDeviceSetOnTwoInterfaces) {
  const qmxtest::ChildResult r = nstest::in_namespace(
      [&](nstest::ChildChecks& c) {
        if (!start_unit(c)) {
          NS_CHECK(c, false);
          return;
        }
        const std::string mac1 = mac_of("eth1", false), mac2 = mac_of("eth0", false);
        NS_CHECK(c, !mac1.empty() && !mac2.empty());
        // A peer unit 2 at 10.0.0.7.
        vidiru_node_id_assign(2, 0x0A000007);

        // Who is online: one reply per interface, NET1 (eth1) first, each with its own
        // settings and MAC, the disk field and the peer fields.
        rx(message(0x10, 4, ""));
        NS_CHECK(c, sent.size() == 2);
        std::string id;
        if (sent.size() == 2) {
          id = fields_of(sent[0])["0f"];
          std::map<std::string, std::string> a = fields_of(sent[0]), b = fields_of(sent[1]);
          NS_CHECK(c, a["07"] == "10.9.1.5" && a["08"] == "255.255.255.0" && a["0d"] == mac1);
          NS_CHECK(c, b["07"] == "10.0.0.5" && b["08"] == "255.255.255.0" && b["09"] == "10.0.0.1" && b["0d"] == mac2);
          NS_CHECK(c, a["11"].size() == 16 && b["11"].size() == 16);
          NS_CHECK(c, b["10"].find("01:1,2,10.0.0.7") != std::string::npos);
          NS_CHECK(c, a["10"] == b["10"]);
        }

        // Select naming eth0's MAC in hexadecimal: not this unit. In decimal: selected.
        SetupQMX_unit_selected_in_ROQ_Setup_Console = FALSE;
        rx(message(0x11, 6, setup_data("1000", "0000", {"0d:" + mac_of("eth0", true)})));
        NS_CHECK(c, SetupQMX_unit_selected_in_ROQ_Setup_Console == FALSE);
        rx(message(0x11, 6, setup_data("1000", "0000", {"0d:" + mac2})));
        NS_CHECK(c, SetupQMX_unit_selected_in_ROQ_Setup_Console == TRUE);
        NS_CHECK(c, comtcpip_network_devices_selected == 1);
        rx(message(0x12, 6, setup_data("1000", "0000", {"0d:" + mac2})));
        NS_CHECK(c, SetupQMX_unit_selected_in_ROQ_Setup_Console == FALSE);

        // Unit ids "00" and "39" (0x39 = 57) are out of range: nothing changes, nothing
        // is queued, and the reply still shows the old id.
        for (const char* bad : {"00", "39"}) {
          sent.clear();
          rx(message(0x13, 1, setup_data("1000", "4000", {"0d:" + mac2, std::string("0f:") + bad})));
          NS_CHECK(c, sent.size() == 1);
          if (sent.size() == 1) NS_CHECK(c, fields_of(sent[0])["0f"] == id);
          NS_CHECK(c, qmx_network_info_write == FALSE && qmx_network_restart == FALSE);
        }
        // Field 07 without its bit: nothing changes.
        sent.clear();
        rx(message(0x13, 1, setup_data("1000", "0000", {"0d:" + mac2, "07:10.0.0.9"})));
        NS_CHECK(c, sent.size() == 1 && fields_of(sent[0])["07"] == "10.0.0.5");
        NS_CHECK(c, qmx_network_info_write == FALSE);

        // A device set addressed by the old address (06) setting a new one (07): the
        // reply has the old address in 06 and the new in 07; the settings are queued
        // for eth0's row.
        sent.clear();
        rx(message(0x13, 1, setup_data("0020", "0040", {"06:10.0.0.5", "07:10.0.0.8"})));
        NS_CHECK(c, sent.size() == 1);
        if (sent.size() == 1) {
          std::map<std::string, std::string> f = fields_of(sent[0]);
          NS_CHECK(c, f["06"] == "10.0.0.5" && f["07"] == "10.0.0.8" && f["0d"] == mac2);
        }
        NS_CHECK(c, qmx_network_info_write == TRUE && qmx_network_info_write_device_no == 1);
        NS_CHECK(c, qmx_netinfo.ipaddress == 0x0A000008 && qmx_netinfo.subnetmask == 0xFFFFFF00);

        // A peer delete: unit 2 (id 3, 1-based) at 10.0.0.9, written as its address record.
        records.clear();
        rx(message(0x13, 1, setup_data("1000", "8000", {"0d:" + mac2, "10:01:1,3,-10.0.0.9"})));
        NS_CHECK(c, records.size() == 1);
        if (records.size() == 1) NS_CHECK(c, records[0] == "2000000000a000009");
      },
      "10.0.0.5/24", "10.0.0.1");
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

// More peers than fit the report's 256 bytes: the report ends after the last whole entry.
TEST(SetupQmxUnit, PeerReportEndsAfterTheLastWholeEntry) {
  const qmxtest::ChildResult r = qmxtest::run_in_child([] {
    int failures = 0;
    if (!pgm_memory_init()) _exit(90);
    TCPIP_installed = TRUE;
    exec_hooks._vidiru_get_local_IPDW = [](int) -> DWORD { return 0x0A000005; };
    vidiru_init();
    for (WORD id = 1; id <= 20; id++) vidiru_node_id_assign(id, 0x0A000164 + id);
    char full[2048];
    const WORD all = SetupQMX_network_report(full, sizeof full);
    char cut[SETUPQMX_NETWORK_REPORT_MAX];
    const WORD n = SetupQMX_network_report(cut, sizeof cut);
    // The longest run of whole entries of the full report within 256 bytes.
    WORD want = 0;
    for (WORD at = 0; at < all;) {
      const WORD end = static_cast<WORD>(at + strlen(full + at) + 1);
      if (end > sizeof cut) break;
      want = end;
      at = end;
    }
    if (all <= sizeof cut) failures++;  // the case needs more than fits
    if (n != want || memcmp(cut, full, n) != 0) failures++;
    if (n == 0 || cut[n - 1] != '\0') failures++;
    printf("\nreport %u of %u bytes, expected %u\n", n, all, want);
    fflush(stdout);
    _exit(failures);
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
