// The SD record: refusals, the key and fields each type takes, creation, change,
// rename, delete, the duplicate-name check and the failures of the steps after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "exec/rws.h"
#include "platform/report.h"
#include "statdev/statdev_internal.h"
#include "statdev/statdev_keys.h"
#include "statdev_create_util.h"
#include "system/syscheck.h"

namespace QMX_UNITY_ID {

namespace {

using sdvtest::CreateTest;
using sdvtest::sd_record;

struct RecordCase {
  const char* what;
  std::vector<char> record;
  BOOL result;
  const char* report;  // a text the output must hold; null none
  const char* key;     // key of the device made; null none
};

TEST_F(CreateTest, RecordsAcceptedAndRefused) {
  const std::string name26(26, 'n');
  const std::string name27(27, 'n');
  const RecordCase cases[] = {
      {"name of 26", sd_record('1', '2', "0011", '1', "00", "10", name26), TRUE, nullptr, "120011"},
      {"name of 27", sd_record('1', '2', "0021", '1', "00", "10", name27), FALSE, name27.c_str(), nullptr},
      {"another interface", sd_record('2', '2', "0031", '1', "00", "10", "CAMX"), FALSE, nullptr, nullptr},
      {"empty address", sd_record('1', '2', "", '1', "00", "10", "CAMY"), FALSE,
       "zero-length status device address (device ignored) ", nullptr},
      {"GPI FFE + 1", sd_record('1', '2', "FFE", 'A', "00", "01", "GPI1"), TRUE, nullptr, "12FFE"},
      {"GPI FFF + 1", sd_record('1', '2', "FFF", 'A', "00", "01", "GPI2"), FALSE,
       "GPI output base+length out of range (discarded)", nullptr},
      {"type 6", sd_record('1', '2', "0041", '6', "00", "10", "SIX"), TRUE, nullptr, "120041"},
      {"type /24", sd_record('1', '2', "0051", '/', "00", "10", "C0A80A0FFOUR", "24"), TRUE, nullptr, "120051"},
      {"type /23", sd_record('1', '2', "0061", '/', "00", "10", "C0A80A0FNONE", "23"), FALSE, nullptr, nullptr},
      {"section 4", sd_record('1', '2', "0074", '1', "00", "10", "SEC4"), FALSE, nullptr, nullptr},
      {"short IP name", sd_record('1', '2', "0081", 'C', "00", "10", "C0A8"), FALSE, nullptr, nullptr},
      {"AVTK over 9", sd_record('1', '2', "0123456781", 'P', "00", "10", "AVT"), FALSE, nullptr, nullptr},
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.what);
    sdvtest::service_calls().clear();
    WORD length = 0;
    BOOL result = FALSE;
    const std::string out = sdvtest::captured([&] { result = apply(c.record, &length); });
    EXPECT_EQ(result, c.result) << out;
    EXPECT_EQ(length, c.record.size());
    if (c.report != nullptr) {
      EXPECT_NE(out.find(c.report), std::string::npos) << out;
    }
    EXPECT_EQ(count("store"), c.result ? 1u : 0u);
    if (c.key != nullptr) {
      EXPECT_NE(statdev_find_by_address(c.key), SDVIDX_NULL);
    }
  }
  char key[32];
  EXPECT_EQ(statdev_get_type(statdev_find(key, sizeof key, '1', '2', "0041")), SD_RDU_6630);
  EXPECT_EQ(statdev_get_type(statdev_find_by_address("120051")), SD_RDU_FOURAE);
}

TEST_F(CreateTest, NetworkNameForm) {
  ASSERT_TRUE(apply(sd_record('1', '2', "0011", 'Q', "00", "40", "C0A80A0F:1F90Cam 1")));
  const SDVIDX with_port = statdev_find_by_address("120011");  // the port character as received
  ASSERT_NE(with_port, SDVIDX_NULL);
  ASSERT_TRUE(apply(sd_record('1', '2', "0021", 'Q', "00", "40", "C0A80A0FCam 2")));
  const SDVIDX without = statdev_find_by_address("120021");
  ASSERT_NE(without, SDVIDX_NULL);
  STATDEV_READ(a, with_port);
  EXPECT_EQ(a.sd->ipaddress, 0xC0A80A0Fu);
  EXPECT_EQ(a.sd->ipport, 8080);
  EXPECT_EQ(sdvtest::name_of(with_port), "Cam 1");
  STATDEV_READ(b, without);
  EXPECT_EQ(b.sd->ipport, 7000);  // the model's default
  EXPECT_EQ(sdvtest::name_of(without), "Cam 2");
}

struct KeyCase {
  char type;
  const char* address;
  const char* key;
  WORD section;
};

TEST_F(CreateTest, KeysAndSectionsByType) {
  const BOOL saved = console2_enable;
  console2_enable = FALSE;
  const KeyCase cases[] = {
      {'I', "0012A2", "120012A2", 2},
      {'I', "0013a2", "120013a2", 2},
      {'I', "0014b2", "120014b5", 5},
      {'M', "0005C1", "1200053", 3},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.address);
    ASSERT_TRUE(apply(sd_record('1', '2', c.address, c.type, "00", "10", std::string("K") + c.address)));
    const SDVIDX index = statdev_find_by_address(c.key);
    ASSERT_NE(index, SDVIDX_NULL);
    STATDEV_READ(r, index);
    EXPECT_EQ(r.sd->section, c.section);
  }
  console2_enable = saved;
  char returned[32];
  statdev_get_return_address(returned, sizeof returned, statdev_find_by_address("1200053"));
  EXPECT_STREQ(returned, "120005C1");
}

TEST_F(CreateTest, AvtkSerialNumbers) {
  ASSERT_TRUE(apply(sd_record('1', '2', "010191", 'P', "00", "40", "AV1")));
  const SDVIDX index = statdev_find_by_address("12010191");
  ASSERT_NE(index, SDVIDX_NULL);
  DWORD ip = 0;
  statdev_get_info(index, SDINFO_IPADDRESS, &ip);
  EXPECT_EQ(ip, 10199u);
  const WORD saved = error_report_level;
  error_report_level = RPT_INFO;
  BOOL result = TRUE;
  const std::string out = sdvtest::captured([&] { result = apply(sd_record('1', '2', "012341", 'P', "00", "40", "AV2")); });
  error_report_level = saved;
  EXPECT_FALSE(result);
  EXPECT_NE(out.find("AVTK: AV2 invalid serial # (001234)"), std::string::npos) << out;
}

TEST_F(CreateTest, SecondIdenticalRecordChangesOnlyTheUpdateBit) {
  const auto record = sd_record('1', '2', "0011", '1', "00", "10", "CAM1");
  ASSERT_TRUE(apply(record));
  const SDVIDX index = statdev_find_by_address("120011");
  ASSERT_NE(index, SDVIDX_NULL);
  STATUS_DEVICE before{};
  {
    STATDEV_WRITE(w, index);
    w.sd->flags &= static_cast<WORD>(~SDFLAG_UPDATE);
    before = *w.sd;
  }
  sdvtest::service_calls().clear();
  ASSERT_TRUE(apply(record));
  STATUS_DEVICE after{};
  {
    STATDEV_READ(r, index);
    after = *r.sd;
  }
  EXPECT_TRUE(after.flags & SDFLAG_UPDATE);
  after.flags &= static_cast<WORD>(~SDFLAG_UPDATE);
  EXPECT_EQ(0, std::memcmp(&before, &after, sizeof before));
  EXPECT_TRUE(sdvtest::service_calls().empty()) << sdvtest::service_calls().front();
}

TEST_F(CreateTest, SecondIdenticalGpiRecordStillAnnounced) {
  const auto record = sd_record('1', '2', "100", 'A', "00", "08", "GPIA");
  ASSERT_TRUE(apply(record));
  sdvtest::service_calls().clear();
  ASSERT_TRUE(apply(record));
  EXPECT_EQ(count("store"), 0u);
  EXPECT_EQ(count("calc_post"), 0u);
  EXPECT_EQ(count("gpi create"), 1u);
  EXPECT_EQ(count("zez"), 1u);
}

TEST_F(CreateTest, RenameIsStoredAndEvaluated) {
  ASSERT_TRUE(apply(sd_record('1', '2', "0011", '1', "00", "10", "CAM1")));
  ASSERT_TRUE(apply(sd_record('1', '2', "0012", '1', "00", "10", "CAM1")));
  ASSERT_TRUE(apply(sd_record('1', '2', "0013", '1', "00", "10", "CAM1")));
  sdvtest::service_calls().clear();
  ASSERT_TRUE(apply(sd_record('1', '2', "0013", '1', "00", "10", "CAM9")));
  EXPECT_EQ(count("store"), 1u);
  EXPECT_EQ(count("evaluate"), 1u);
  EXPECT_EQ(count("calc_post"), 1u);
  EXPECT_EQ(sdvtest::name_of(statdev_find_by_address("120013")), "CAM9");
  EXPECT_EQ(sdvtest::name_of(statdev_find_by_address("120011")), "CAM1");
  EXPECT_EQ(sdvtest::name_of(statdev_find_by_address("120012")), "CAM1");
  EXPECT_TRUE(sdvtest::lookups_sound({"CAM1", "CAM9"}, {"120011", "120012", "120013"}));
}

TEST_F(CreateTest, IpPortChangeIsStoredAndEvaluated) {
  ASSERT_TRUE(apply(sd_record('1', '2', "0011", 'Q', "00", "40", "C0A80A0F:1F90Cam 1")));
  const SDVIDX index = statdev_find_by_address("120011");
  ASSERT_NE(index, SDVIDX_NULL);
  sdvtest::service_calls().clear();
  ASSERT_TRUE(apply(sd_record('1', '2', "0011", 'Q', "00", "40", "C0A80A0F:1F91Cam 1")));
  EXPECT_EQ(count("store"), 1u);
  EXPECT_EQ(count("evaluate"), 1u);
  EXPECT_EQ(count("calc_post"), 1u);
  {
    STATDEV_READ(r, index);
    EXPECT_EQ(r.sd->ipport, 8081);
  }
  sdvtest::service_calls().clear();
  ASSERT_TRUE(apply(sd_record('1', '2', "0011", 'Q', "00", "40", "C0A80A0F:1F91Cam 1")));  // the same again
  EXPECT_EQ(count("store"), 0u);
}

// A type served by the same driver changes in place. A type of another driver makes
// the device anew there: the old driver gives it up first (its index, lists and port
// are its own), and the display keeps its text.
TEST_F(CreateTest, TypeChangeStaysInItsDriverOrMakesTheDeviceAnewOnTheOther) {
  ASSERT_TRUE(apply(sd_record('1', '2', "0011", '1', "00", "10", "CAM1")));
  const SDVIDX same = statdev_find_by_address("120011");
  sdvtest::service_calls().clear();
  ASSERT_TRUE(apply(sd_record('1', '2', "0011", '2', "00", "10", "CAM1")));  // model 91 both
  EXPECT_EQ(count("update"), 0u);
  EXPECT_EQ(count("remove"), 0u);
  EXPECT_EQ(count("store"), 1u);
  EXPECT_EQ(statdev_find_by_address("120011"), same);
  EXPECT_EQ(statdev_get_type(same), SD_RDU_2COLOUR);

  ASSERT_TRUE(apply(sd_record('1', '2', "0021", 'Q', "00", "40", "C0A80A0FNET1")));
  const SDVIDX before = statdev_find_by_address("120021");
  const WORD old_model = statdev_get_model(before);
  {
    STATDEV_WRITE(w, before);
    ASSERT_NE(w.sd, nullptr);
    MySnprintf(w.sd->text[0], sizeof w.sd->text[0], "%s", "'SHOWN'");
  }
  sdvtest::service_calls().clear();
  ASSERT_TRUE(apply(sd_record('1', '2', "0021", 'U', "00", "40", "C0A80A0FNET1")));
  const std::vector<std::string>& calls = sdvtest::service_calls();
  const auto removed = std::find_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("remove", 0) == 0; });
  const auto set_up = std::find_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("setup", 0) == 0; });
  ASSERT_NE(removed, calls.end());
  ASSERT_NE(set_up, calls.end());
  EXPECT_LT(removed - calls.begin(), set_up - calls.begin()) << "the old driver gives the device up first";
  EXPECT_NE(removed->find(" m=" + std::to_string(old_model)), std::string::npos) << *removed;
  EXPECT_NE(set_up->find(" m=119"), std::string::npos) << *set_up;
  EXPECT_EQ(count("update"), 0u) << "the new driver is never told of a device it does not have";
  EXPECT_EQ(count("cfg_delete"), 0u) << "the records stay: the new definition replaces the old one";
  EXPECT_EQ(count("store"), 1u);
  const SDVIDX index = statdev_find_by_address("120021");
  EXPECT_EQ(statdev_get_type(index), SD_RDU_ULM4HD);
  EXPECT_EQ(statdev_get_model(index), 119);
  char text[64];
  statdev_get_text(0, text, sizeof text, index);
  EXPECT_STREQ(text, "'SHOWN'");
  char name[32];
  statdev_get_name(name, sizeof name, index);
  EXPECT_STREQ(name, "NET1");
}

// A GPI group defined at a display's key is made anew: the display's driver gives the
// device up before the group is set up, on a record of its own, so that no display
// driver keeps lists or info words for a record the GPI port layer writes to.
TEST_F(CreateTest, GpiGroupAtADisplaysKeyIsMadeAnewAfterTheDisplayLeavesItsDriver) {
  struct Case {
    const char* what;
    std::vector<char> display;
    WORD display_model;
    std::vector<char> group;
    std::vector<char> group_removal;
    const char* key;
    WORD group_model;
    SDTYPE group_type;
  };
  const Case cases[] = {
      {"serial display (type /2B), 5311 group", sd_record('1', '5', "00011", '/', "00", "10", "CAM129", "2B"), 129,
       sd_record('1', '5', "00011", 'A', "00", "10", "CAM94"), sd_record('1', '5', "00011", 'A', "00", "00", "CAM94"),
       "1500011", 94, SD_5311},
      {"serial RDU (type 1), 5311 group", sd_record('1', '5', "00011", '1', "00", "10", "CAM91"), 91,
       sd_record('1', '5', "00011", 'A', "00", "10", "CAM94"), sd_record('1', '5', "00011", 'A', "00", "00", "CAM94"),
       "1500011", 94, SD_5311},
      {"network display (type /24), network GPI box (type /34)",
       sd_record('1', '0', "00011", '/', "00", "10", "C0A80A1E:07DACAM124", "24"), 124,
       sd_record('1', '0', "00011", '/', "00", "10", "C0A80A1E:2727CAM139", "34"),
       sd_record('1', '0', "00011", '/', "00", "00", "C0A80A1E:2727CAM139", "34"), "1000011", 139, SD_TCP5312DEV},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(apply(c.display));
    const SDVIDX display = statdev_find_by_address(c.key);
    ASSERT_NE(display, SDVIDX_NULL);
    sdvtest::service_calls().clear();
    ASSERT_TRUE(apply(c.group));
    const std::vector<std::string>& calls = sdvtest::service_calls();
    const auto first = [&](const char* prefix) {
      return std::find_if(calls.begin(), calls.end(), [&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
    };
    const auto removed = first("remove");
    const auto set_up = first("setup");
    ASSERT_NE(removed, calls.end());
    ASSERT_NE(set_up, calls.end());
    EXPECT_NE(removed->find(" m=" + std::to_string(c.display_model)), std::string::npos) << *removed;
    EXPECT_LT(removed - calls.begin(), set_up - calls.begin()) << "the display's driver gives the device up first";
    EXPECT_NE(set_up->find(" m=" + std::to_string(c.group_model)), std::string::npos) << *set_up;
    EXPECT_EQ(count("update"), 0u) << "the GPI driver is never told of a display it does not have";
    const SDVIDX group = statdev_find_by_address(c.key);
    ASSERT_NE(group, SDVIDX_NULL);
    EXPECT_EQ(statdev_get_type(group), c.group_type);
    EXPECT_NE(first("gpi create"), calls.end());
    // The group goes again, as a removal takes it, before the next case.
    ASSERT_TRUE(apply(c.group_removal));
  }
}

// A removal naming another type than the stored one takes the device out of the driver
// that has it.
TEST_F(CreateTest, RemovalOfAnotherTypeLeavesTheStoredTypesDriver) {
  ASSERT_TRUE(apply(sd_record('1', '2', "0021", 'Q', "00", "40", "C0A80A0FNET1")));
  const WORD model = statdev_get_model(statdev_find_by_address("120021"));
  sdvtest::service_calls().clear();
  ASSERT_TRUE(apply(sd_record('1', '2', "0021", 'U', "00", "00", "C0A80A0FNET1")));
  ASSERT_EQ(count("remove"), 1u);
  const std::vector<std::string>& calls = sdvtest::service_calls();
  const auto removed = std::find_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("remove", 0) == 0; });
  EXPECT_NE(removed->find(" m=" + std::to_string(model)), std::string::npos) << *removed;
  EXPECT_EQ(statdev_find_by_address("120021"), SDVIDX_NULL);
}

TEST_F(CreateTest, DuplicateNameIsWarnedNotRemoved) {
  ASSERT_TRUE(apply(sd_record('1', '2', "0011", '5', "00", "10", "CAM1")));
  const SDVIDX first = statdev_find_by_address("120011");
  BOOL result = FALSE;
  const std::string out = sdvtest::captured([&] { result = apply(sd_record('1', '3', "0011", '5', "00", "10", "CAM1")); });
  EXPECT_TRUE(result);
  char expected[96];
  MySnprintf(expected, sizeof expected, "RDU %d dup name (not removed): CAM1:130011,13001,12001,120011",
             static_cast<int>(first));
  EXPECT_NE(out.find(expected), std::string::npos) << out;
  EXPECT_NE(statdev_find_by_address("130011"), SDVIDX_NULL);
  EXPECT_EQ(statdev_find_by_address("120011"), first);  // the other stays
}

TEST_F(CreateTest, DuplicateCheckLockOrderRaisesNoLevelReport) {
  ASSERT_TRUE(apply(sd_record('1', '2', "0011", '5', "00", "10", "CAM1")));
  const BOOL saved = lock_level_error_detect;
  lock_level_error_detect = TRUE;
  const std::string out = sdvtest::captured([&] { apply(sd_record('1', '4', "0011", '5', "00", "10", "CAM1")); });
  lock_level_error_detect = saved;
  EXPECT_EQ(out.find("locklvl"), std::string::npos) << out;
  // The locks came in order and went in reverse.
  const auto& calls = sdvtest::service_calls();
  auto at = [&](const std::string& c) { return std::find(calls.begin(), calls.end(), c) - calls.begin(); };
  EXPECT_LT(at("comm_remove_lock"), at("dio5311_prelock 1"));
  EXPECT_LT(at("dio5311_prelock 1"), at("dio5311_prelock 0"));
  EXPECT_LT(at("dio5311_prelock 0"), at("comm_remove_unlock"));
}

TEST_F(CreateTest, FailingBindingDestroysAndStoresNothing) {
  sdvtest::binding_fails() = true;
  EXPECT_FALSE(apply(sd_record('1', '2', "0011", '1', "00", "10", "CAM1")));
  EXPECT_EQ(count("store"), 0u);
  EXPECT_EQ(statdev_find_by_address("120011"), SDVIDX_NULL);
  SDVIDX index = SDVIDX_NULL;
  EXPECT_FALSE(sname_get_index("CAM1", &index));
  EXPECT_TRUE(sdvtest::live_devices().empty());
}

// A device its driver refuses leaves no status-device port behind: the port made for
// it goes with it (an existing port stays), so refused records cannot use up the ports.
TEST_F(CreateTest, RefusedDeviceLeavesNoPortBehind) {
  sdvtest::binding_fails() = true;
  const size_t before = sdvtest::all_ports().size();
  const std::string out = sdvtest::captured([&] {
    for (int n = 0; n < 600; ++n) {
      char address[8], name[32];
      snprintf(address, sizeof address, "%04d1", n % 100 + 1);
      snprintf(name, sizeof name, "7F000001P%d::CAM", n);
      EXPECT_FALSE(apply(sd_record('1', '0', address, '/', "00", "10", name, "33"))) << n;
    }
  });
  EXPECT_EQ(out.find("FATAL"), std::string::npos) << out.substr(0, 3000);
  EXPECT_EQ(sdvtest::all_ports().size(), before);
  EXPECT_TRUE(sdvtest::live_devices().empty());
  // A port with a device keeps it when another device on it is refused.
  sdvtest::binding_fails() = false;
  ASSERT_TRUE(apply(sd_record('1', '0', "00011", '/', "00", "10", "7F000001KEEP::A", "33")));
  const SDVIDX kept = statdev_find_by_address("1000011");
  ASSERT_NE(kept, SDVIDX_NULL);
  sdvtest::binding_fails() = true;
  EXPECT_FALSE(apply(sd_record('1', '0', "00021", '/', "00", "10", "7F000001KEEP::B", "33")));
  EXPECT_EQ(sdvtest::all_ports().size(), before + 1);
  EXPECT_EQ(sdvtest::live_devices(), std::set<SDVIDX>{kept});
  // An emptied port is not removed by a later refusal on it either.
  sdvtest::binding_fails() = false;
  ASSERT_TRUE(apply(sd_record('1', '0', "00011", '/', "00", "00", "7F000001KEEP::A", "33")));
  sdvtest::binding_fails() = true;
  EXPECT_FALSE(apply(sd_record('1', '0', "00031", '/', "00", "10", "7F000001KEEP::C", "33")));
  EXPECT_EQ(sdvtest::all_ports().size(), before + 1);
}

TEST_F(CreateTest, DeleteRecords) {
  EXPECT_TRUE(apply(sd_record('1', '2', "0011", '1', "00", "00", "CAM1")));  // not defined
  EXPECT_TRUE(sdvtest::service_calls().empty());
  ASSERT_TRUE(apply(sd_record('1', '2', "0011", '1', "00", "10", "CAM1")));
  const SDVIDX index = statdev_find_by_address("120011");
  sdvtest::service_calls().clear();
  EXPECT_TRUE(apply(sd_record('1', '2', "0011", '1', "00", "00", "CAM1")));
  EXPECT_EQ(count("remove"), 1u);
  EXPECT_EQ(count("cfg_delete 10"), 1u);
  EXPECT_EQ(count("cfg_delete 11"), 1u);
  EXPECT_EQ(count("cfg_delete 12"), 1u);
  EXPECT_EQ(statdev_find_by_address("120011"), SDVIDX_NULL);
  EXPECT_FALSE(sdvtest::live_devices().count(index));
}

TEST_F(CreateTest, GpiGroupDeleteKeepsTheRecord) {
  ASSERT_TRUE(apply(sd_record('1', '2', "100", 'A', "00", "08", "GPIA")));
  const SDVIDX index = statdev_find_by_address("12100");
  sdvtest::service_calls().clear();
  EXPECT_TRUE(apply(sd_record('1', '2', "100", 'A', "00", "00", "GPIA")));
  EXPECT_EQ(count("gpi remove"), 1u);
  EXPECT_EQ(count("remove s="), 1u);
  EXPECT_EQ(count("cfg_delete"), 3u);
  EXPECT_TRUE(sdvtest::live_devices().count(index));  // the GPI layer frees it
}

TEST_F(CreateTest, NoFreeIndexStoresWarnsAndActsOnNothing) {
  // Fill the serial port 2's table.
  const SDVIDX port = sdvalloc_port_create("filler", 1, statdev_lookup[SD_RDU_3COLOUR].model, 2, sdvalloc_count);
  ASSERT_NE(port, SDVIDX_NULL);
  while (sdvalloc_device_create(port) != SDVIDX_NULL) {
  }
  BOOL result = FALSE;
  const std::string out = sdvtest::captured([&] { result = apply(sd_record('1', '2', "0011", '1', "00", "10", "CAM1")); });
  EXPECT_TRUE(result);
  EXPECT_EQ(sdvtest::count_of(out, "no status device index"), 1u) << out;
  EXPECT_NE(out.find("CAM1"), std::string::npos);
  EXPECT_EQ(count("store"), 1u);
  EXPECT_EQ(count("setup"), 0u);
  EXPECT_EQ(count("gpi"), 0u);
  EXPECT_EQ(count("calc_post"), 0u);
  EXPECT_EQ(count("evaluate"), 0u);
  EXPECT_EQ(count("refresh"), 0u);
}

TEST_F(CreateTest, MessageProcessOffAcceptsWithoutActing) {
  debug_flag[1] = FALSE;
  const BOOL result = apply(sd_record('1', '2', "0011", '1', "00", "10", "CAM1"));
  debug_flag[1] = TRUE;
  EXPECT_TRUE(result);
  EXPECT_EQ(statdev_find_by_address("120011"), SDVIDX_NULL);
  EXPECT_TRUE(sdvtest::service_calls().empty());
}

// A record that its record file could not keep is refused before it makes anything;
// one that just fits (2 + 19 + 5 + 27 + 2 = 55) is applied and stored. Replayed
// without a length (not to be
// stored) the long one is applied.
TEST_F(CreateTest, RecordsLongerThanAStoredRecordAreRefused) {
  auto fits = sd_record('1', '2', std::string(17, '0') + "1", '1', "00", "10", std::string(26, 'F'));
  auto long_one = sd_record('1', '2', std::string(18, '0') + "1", '1', "00", "10", std::string(26, 'L'));
  ASSERT_EQ(fits.size(), 55u);
  ASSERT_EQ(long_one.size(), 56u);
  BOOL result = TRUE;
  const std::string out = sdvtest::captured([&] { result = apply(long_one); });
  EXPECT_FALSE(result);
  EXPECT_NE(out.find("status device record longer than a stored record (discarded)"), std::string::npos) << out;
  EXPECT_EQ(statdev_find_by_address(("12" + std::string(18, '0') + "1").c_str()), SDVIDX_NULL);
  EXPECT_EQ(count("store"), 0u);
  EXPECT_EQ(count("setup"), 0u);
  EXPECT_TRUE(apply(fits));
  EXPECT_NE(statdev_find_by_address(("12" + std::string(17, '0') + "1").c_str()), SDVIDX_NULL);
  EXPECT_EQ(count("store"), 1u);
  EXPECT_TRUE(apply(long_one, nullptr, false));
  EXPECT_NE(statdev_find_by_address(("12" + std::string(18, '0') + "1").c_str()), SDVIDX_NULL);
}

// Records whose fields do not fit their content are refused; the length returned
// never passes the content.
TEST_F(CreateTest, TruncatedRecordsAreRefused) {
  const auto whole = sd_record('1', '2', "0011", '1', "00", "10", "CAM1");
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    SCOPED_TRACE(cut);
    std::vector<char> part(whole.begin(), whole.begin() + static_cast<long>(cut));
    WORD length = 0xFFFF;
    BOOL result = TRUE;
    sdvtest::captured([&] { result = apply(part, &length); });
    // Cut right after the name's NUL it is the form without extended characters.
    EXPECT_EQ(result, cut == whole.size() - 2 ? TRUE : FALSE);
    EXPECT_LE(length, cut);
  }
  EXPECT_EQ(count("store"), 1u);
  // A "/" type needs its two characters.
  const auto extended = sd_record('1', '2', "0021", '/', "00", "10", "C0A80A0FNET", "24");
  WORD length = 0;
  BOOL result = TRUE;
  sdvtest::captured([&] { result = apply(std::vector<char>(extended.begin(), extended.end() - 2), &length); });
  EXPECT_FALSE(result);
  EXPECT_EQ(statdev_find_by_address("120021"), SDVIDX_NULL);
}

}  // namespace

}  // namespace QMX_UNITY_ID
