// Key formers of the child devices, section look-ups, type codes and names, and the
// rebuilt "SD" and "SC" records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "statdev/statdev_keys.h"
#include "statdev/statdev_records.h"
#include "statdev_create_util.h"

namespace QMX_UNITY_ID {

namespace {

using sdvtest::CreateTest;
using sdvtest::DeviceSpec;
using sdvtest::make_device;
using sdvtest::sd_record;

using KeyTest = CreateTest;

TEST_F(KeyTest, KmmvFrameTakesItsChassisCharacters) {
  ASSERT_NE(make_device({.name = "CH1", .key = "1305", .type = SD_RDU_KMMVCOM, .port_no = 3}), SDVIDX_NULL);
  char key[STATDEV_KEY_BUFFER];
  EXPECT_EQ(statdev_kmmvfrm_address_string1(key, sizeof key, "12", "CH1::F2"), 4);
  EXPECT_STREQ(key, "1312");
  EXPECT_EQ(statdev_kmmvfrm_address_string1(key, sizeof key, "12", "CH9::F2"), 0);  // no such chassis
  EXPECT_EQ(statdev_kmmvfrm_address_string1(key, sizeof key, "12", "F2"), 0);       // no parent part
  WORD interface_no = 0, port = 0;
  DWORD ip = 1;
  ASSERT_TRUE(statdev_kmmvfrm_port(&interface_no, &port, &ip, "CH1::F2"));
  EXPECT_EQ(interface_no, 1);
  EXPECT_EQ(port, 3);
  EXPECT_EQ(ip, 0u);
}

TEST_F(KeyTest, ChildFormersWithoutTheirParent) {
  char key[STATDEV_KEY_BUFFER] = "x";
  std::string out = sdvtest::captured([&] { EXPECT_EQ(statdev_kldk2frm_address_string1(key, sizeof key, "31", "SN1::F1"), 0); });
  EXPECT_NE(out.find("Kldk2 frame interface# not found"), std::string::npos) << out;
  static const DRIVER_DESC frames = [] {
    DRIVER_DESC d = dispatch_fake::kldk2frm;
    d.frame_interface_no = [](const char* name) -> WORD { return std::strcmp(name, "SN1") ? 0xFFFF : 12; };
    return d;
  }();
  dispatch_fake_set(SD_RDU_KLDK2FRM, &frames);
  EXPECT_EQ(statdev_kldk2frm_address_string1(key, sizeof key, "31", "SN1::F1"), 4);
  EXPECT_STREQ(key, "C031");
  // A Barco source without a wall part: this unit's interface.
  EXPECT_EQ(statdev_barcosrc_address_string1(key, sizeof key, "71", "SRC1"), 4);
  EXPECT_STREQ(key, "1071");
  EXPECT_EQ(statdev_kmmvfrm_address_string2(key, sizeof key, "51"), 4);
  EXPECT_STREQ(key, "1051");
}

TEST_F(KeyTest, QmxTmKeys) {
  char key[STATDEV_KEY_BUFFER];
  for (const char* refused : {"5", "05", "G5", ""}) EXPECT_EQ(statdev_qmxtm_address_string(key, sizeof key, '1', refused), 0) << refused;
  EXPECT_EQ(statdev_qmxtm_address_string(key, sizeof key, '1', "A5"), 4);
  EXPECT_STREQ(key, "10A5");
  EXPECT_EQ(statdev_qmxtm_address_string2(key, sizeof key, '1', "A5"), 1);
  EXPECT_STREQ(key, "10A5");
  ASSERT_TRUE(apply(sd_record('1', '2', "A5", 'Z', "00", "28", "TM1")));
  const SDVIDX tm = statdev_find_by_address("10A5");
  ASSERT_NE(tm, SDVIDX_NULL);
  DWORD client = 0;
  statdev_get_info(tm, SDINFO_IPADDRESS, &client);
  EXPECT_EQ(client, 10u);
  char tried[32];
  EXPECT_EQ(statdev_find(tried, sizeof tried, '1', '2', "A5"), tm);
}

// Keys are formed in the caller's buffer: threads forming keys at once each get their own.
TEST_F(KeyTest, FormersRunInManyThreadsAtOnce) {
  ASSERT_NE(make_device({.name = "CH1", .key = "1305", .type = SD_RDU_KMMVCOM, .port_no = 3}), SDVIDX_NULL);
  ASSERT_NE(make_device({.name = "CH2", .key = "1405", .type = SD_RDU_KMMVCOM, .port_no = 4}), SDVIDX_NULL);
  std::atomic<int> wrong{0};
  auto worker = [&](int n) {
    for (int i = 0; i < 300; ++i) {
      char key[STATDEV_KEY_BUFFER];
      const std::string address = std::to_string(10 + (i + n) % 80);
      if (n % 2 == 0) {
        statdev_kmmvfrm_address_string1(key, sizeof key, address.c_str(), n % 4 == 0 ? "CH1::F" : "CH2::F");
        if (std::string(key) != std::string(n % 4 == 0 ? "13" : "14") + address) ++wrong;
      } else {
        const std::string tm = "B" + address;
        statdev_qmxtm_address_string(key, sizeof key, '1', tm.c_str());
        if (std::string(key) != "10" + tm) ++wrong;
      }
    }
  };
  std::vector<std::thread> threads;
  for (int n = 0; n < 4; ++n) threads.emplace_back(worker, n);
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(KeyTest, SectionsAndTypeNames) {
  const SDVIDX s1 = make_device({.name = "CAM1", .key = "12ABC1"});
  const SDVIDX s2 = make_device({.name = "CAM1", .key = "12ABC2"});
  const SDVIDX s3 = make_device({.name = "CAM1", .key = "12ABC3"});
  const SDVIDX single = make_device({.name = "ONE", .key = "12XYZ1"});
  for (SDVIDX s : {s1, s2, s3}) {
    WORD count = 0;
    statdev_get_info(s, SDINFO_SECTION_COUNT, &count);
    EXPECT_EQ(count, 3);
  }
  WORD count = 0;
  statdev_get_info(single, SDINFO_SECTION_COUNT, &count);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(statdev_find_section(s1, 2), s3);
  EXPECT_EQ(statdev_find_section(s1, 5), SDVIDX_NULL);
  EXPECT_EQ(statdev_find_index_by_name("ONE"), single);
  EXPECT_EQ(statdev_get_type_code("AVENUE"), '9');
  EXPECT_EQ(statdev_get_type_code("ZANDAR"), '6');
  EXPECT_EQ(statdev_get_type_code("FOURAE"), 0);  // an extended code only
  EXPECT_STREQ(statdev_get_type_name(SD_RDU_TSL), "TSL");
  EXPECT_EQ(statdev_get_type_name(SD_ROUTER), nullptr);
  EXPECT_EQ(statdev_get_type_name(static_cast<SDTYPE>(77)), nullptr);
}

TEST_F(KeyTest, RebuiltDefinitionIsByteExact) {
  ASSERT_TRUE(apply(sd_record('1', '2', "0011", 'Q', "00", "10", "C0A80114CAM1")));
  const SDVIDX index = statdev_find_by_address("120011");
  ASSERT_NE(index, SDVIDX_NULL);
  char buffer[64];
  const WORD n = build_status_device_definition(index, buffer, sizeof buffer);
  const std::string expected("SD120011\0Q0040C0A80114CAM1\0", 27);
  EXPECT_EQ(std::string(buffer, n), expected);
  // Fed its own record, the device stores nothing and reports no change.
  sdvtest::service_calls().clear();
  EXPECT_TRUE(apply(std::vector<char>(buffer + 2, buffer + n)));
  EXPECT_EQ(count("store"), 0u);
  EXPECT_EQ(count("calc_post"), 0u);
  // Never past the buffer.
  char small[6];
  std::memset(small, 'x', sizeof small);
  EXPECT_EQ(build_status_device_definition(index, small, 4), 4);
  EXPECT_EQ(small[4], 'x');
  char one[2] = {'x', 'x'};
  const std::string out = sdvtest::captured([&] { EXPECT_EQ(build_status_device_definition(index, one, 1), 1); });
  EXPECT_NE(out.find("FATAL"), std::string::npos);
  EXPECT_EQ(one[1], 'x');
}

TEST_F(KeyTest, RebuiltExtendedAndControlRecords) {
  ASSERT_TRUE(apply(sd_record('1', '2', "0011", '/', "00", "10", "0A000005FOUR", "24")));
  const SDVIDX index = statdev_find_by_address("120011");
  char buffer[64];
  WORD n = 0;
  // The extended code's two digits are formatted without a report of the unit's own: the
  // web console lists such devices on every connection.
  const std::string out = sdvtest::captured([&] { n = build_status_device_definition(index, buffer, sizeof buffer); });
  EXPECT_EQ(std::string(buffer, n), std::string("SD120011\0/00100A000005FOUR\0" "24", 29));
  EXPECT_EQ(out.find("SOFTWARE"), std::string::npos) << out;
  {
    STATDEV_WRITE(w, index);
    MySnprintf(w.sd->text[0], STATDEV_TEXT_SIZE, "%s", "TEXT");
  }
  n = build_status_device_control_message(index, buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, n), std::string("SC120011\0TEXT\0", 14));
}

TEST_F(KeyTest, DeviceWithoutKeyGivesTheLettersAlone) {
  const SDVIDX index = make_device({.name = "CAM1", .key = "12ABC1"});
  ASSERT_TRUE(saddr_delete_by_index(index));
  char buffer[32];
  EXPECT_EQ(build_status_device_definition(index, buffer, sizeof buffer), 2);
  EXPECT_EQ(std::string(buffer, 2), "SD");
  EXPECT_EQ(build_status_device_control_message(index, buffer, sizeof buffer), 2);
  EXPECT_EQ(std::string(buffer, 2), "SC");
  // Its lock is free again: a write lock from here succeeds and is the only count.
  STATDEV_WRITE(w, index);
  EXPECT_NE(w.sd, nullptr);
  EXPECT_EQ(sdvalloc_lock_count_write(sdvalloc_port_number(index)), 1);
  EXPECT_EQ(sdvalloc_lock_count_read(sdvalloc_port_number(index)), 0);
  ASSERT_TRUE(saddr_insert("12ABC1", index));
}

struct Tsl5Case {
  const char* address;
  BOOL ok;
  WORD port;
  WORD id;
  DWORD ip;
};

TEST(StatdevTsl5Address, Forms) {
  const Tsl5Case cases[] = {
      {"10.0.0.5:9800,7" "1", TRUE, 9800, 7, 0x0A000005},
      {"7,9800:10.0.0.5" "1", TRUE, 9800, 7, 0x0A000005},
      {"9800:10.0.0.5" "1", TRUE, 9800, 0, 0x0A000005},
      {"10.0.0.5,7" "1", TRUE, 0, 7, 0x0A000005},
      {"7,10.0.0.5" "1", TRUE, 0, 7, 0x0A000005},
      {"192.168.1.20" "2", TRUE, 0, 0, 0xC0A80114},
      {"10.0.0.256" "1", FALSE, 0, 0, 0},
      {"cam" "1", FALSE, 0, 0, 0},
      {"1", FALSE, 0, 0, 0},
  };
  for (const Tsl5Case& c : cases) {
    SCOPED_TRACE(c.address);
    WORD port = 0xFFFF, id = 0xFFFF;
    DWORD ip = 0xFFFFFFFF;
    ASSERT_EQ(statdev_tsl5_address_string(c.address, &port, &id, &ip), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(id, c.id);
    EXPECT_EQ(ip, c.ip);
  }
}

}  // namespace

}  // namespace QMX_UNITY_ID
