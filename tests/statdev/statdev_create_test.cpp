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

// ---- Every device leaves the driver and port it was set up on ----

// The device a name names (null when none).
SDVIDX index_named(const char* name) {
  SDVIDX index = SDVIDX_NULL;
  return sname_get_index(name, &index) ? index : SDVIDX_NULL;
}

// "p=<port> m=<model>" of the services' calls that start with `prefix` and name the
// device: the set-up's "d=<index>", the removal's "s=<index>".
std::vector<std::string> port_and_model(const char* prefix, SDVIDX index) {
  std::vector<std::string> out;
  char tag[32];
  snprintf(tag, sizeof tag, "=%x", index);
  for (const std::string& c : sdvtest::service_calls()) {
    if (c.rfind(prefix, 0) != 0 || c.find(tag) == std::string::npos) continue;
    const size_t p = c.find(" p="), m = c.find(" m=");
    out.push_back(c.substr(p + 1, c.find(' ', p + 1) - p - 1) + " " + c.substr(m + 1, c.find(' ', m + 1) - m - 1));
  }
  return out;
}

struct GpiKind {
  const char* what;
  std::vector<char> record;  // the definition; its size "00" removes it
  const char* name;
  WORD model;                // the model it is set up on
};

std::vector<char> removal_of(std::vector<char> record) {
  // interface, port, address NUL, type, base (2), size (2): the size's two digits.
  const size_t nul = std::string(record.begin(), record.end()).find('\0');
  record[nul + 4] = record[nul + 5] = '0';
  return record;
}

void PrintTo(const GpiKind& k, std::ostream* os) { *os << k.what; }

class GpiRemovalTest : public CreateTest, public ::testing::WithParamInterface<GpiKind> {};

// A GPI group is set up on its kind's model (the 5312 and virtual kinds on their network
// port, port 0), and its removal must take it off there: a removal on the serial 5311
// driver finds nothing on that port, and the network port keeps the group.
TEST_P(GpiRemovalTest, TheGroupLeavesTheModelAndPortItWasSetUpOnOnce) {
  const GpiKind& k = GetParam();
  ASSERT_TRUE(apply(k.record)) << k.what;
  const SDVIDX index = index_named(k.name);
  ASSERT_NE(index, SDVIDX_NULL);
  const std::vector<std::string> setups = port_and_model("setup", index);
  ASSERT_EQ(setups.size(), 1u);
  EXPECT_NE(setups[0].find(" m=" + std::to_string(k.model)), std::string::npos) << setups[0];
  EXPECT_TRUE(apply(removal_of(k.record)));
  EXPECT_EQ(port_and_model("remove", index), setups) << k.what;
  // Its record waits for the GPI port layer; a second removal finds nothing held.
  EXPECT_TRUE(apply(removal_of(k.record)));
  EXPECT_EQ(port_and_model("remove", index).size(), 1u);
  // Defined again at its key before its record was given back (a network group's record
  // nobody gives back; a 5311 group's stays while its driver never set it up): no driver
  // holds it, so it is set up anew, and the next removal finds it where it looks.
  EXPECT_TRUE(apply(k.record));
  ASSERT_EQ(index_named(k.name), index);
  EXPECT_EQ(port_and_model("setup", index), std::vector<std::string>(2, setups[0]));
  EXPECT_TRUE(apply(removal_of(k.record)));
  EXPECT_EQ(port_and_model("remove", index), std::vector<std::string>(2, setups[0]));
  EXPECT_TRUE(sdvtest::bindings().empty());
}

const GpiKind kGpiKinds[] = {
    {"5311 outputs on serial port 2", sd_record('1', '2', "100", 'A', "00", "08", "GPIA"), "GPIA", 94},
    {"5312 box", sd_record('1', 'D', "00040", 'R', "00", "40", "C0A80A1EBOX116"), "BOX116", 116},
    {"5312 outputs", sd_record('1', '0', "00011", 'S', "00", "10", "C0A80A1ECAM117"), "C0A80A1ECAM117", 117},
    {"virtual GPI outputs", sd_record('1', '0', "00011", '/', "00", "10", "C0A80A1ECAM128", "28"), "C0A80A1ECAM128",
     128},
};

INSTANTIATE_TEST_SUITE_P(Kinds, GpiRemovalTest, ::testing::ValuesIn(kGpiKinds),
                         [](const ::testing::TestParamInfo<GpiKind>& info) {
                           std::string n;
                           for (char c : std::string(info.param.what)) n += isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return n;
                         });

// A device that takes another model at its key leaves its old driver: a virtual GPI box
// made a 5312 box in place is taken off the virtual model and set up on the 5312 one;
// removed GPI outputs made a logger are freed (no driver holds them) and the logger is
// made anew with an index of its own driver's port, which the next model at the key
// takes off the logger's driver.
TEST_F(CreateTest, ADeviceTakingAnotherModelAtItsKeyLeavesItsOldDriver) {
  ASSERT_TRUE(apply(sd_record('1', 'D', "00040", '/', "00", "40", "C0A80A1EBOX127", "27")));
  const SDVIDX box = index_named("BOX127");
  ASSERT_NE(box, SDVIDX_NULL);
  ASSERT_TRUE(apply(sd_record('1', 'D', "00040", 'R', "00", "40", "C0A80A1EBOX116")));
  ASSERT_EQ(index_named("BOX116"), box);
  EXPECT_EQ(port_and_model("remove", box), std::vector<std::string>{"p=0 m=127"});
  EXPECT_EQ(port_and_model("setup", box), (std::vector<std::string>{"p=0 m=127", "p=0 m=116"}));
  ASSERT_TRUE(apply(sd_record('1', 'D', "00040", 'R', "00", "00", "C0A80A1EBOX116")));
  EXPECT_EQ(port_and_model("remove", box), (std::vector<std::string>{"p=0 m=127", "p=0 m=116"}));

  const auto outputs = sd_record('1', '0', "00011", '/', "00", "10", "C0A80A1ECAM128", "28");
  ASSERT_TRUE(apply(outputs));
  const SDVIDX group = index_named("C0A80A1ECAM128");
  ASSERT_NE(group, SDVIDX_NULL);
  ASSERT_TRUE(apply(removal_of(outputs)));
  EXPECT_EQ(port_and_model("remove", group).size(), 1u);
  ASSERT_TRUE(apply(sd_record('1', '0', "00011", '/', "00", "10", "C0A80A1E:2648CAM137", "32")));
  const SDVIDX logger = index_named("CAM137");
  ASSERT_NE(logger, SDVIDX_NULL);
  EXPECT_NE(logger, group);
  EXPECT_FALSE(sdvtest::live_devices().count(group));
  EXPECT_EQ(port_and_model("remove", group).size(), 1u);  // it had left its driver at its removal
  EXPECT_EQ(port_and_model("setup", logger), std::vector<std::string>{"p=0 m=137"});
  ASSERT_TRUE(apply(sd_record('1', '0', "00011", 'N', "00", "10", "C0A80A1E:2648MV112")));
  EXPECT_EQ(port_and_model("remove", logger), std::vector<std::string>{"p=0 m=137"});
}

// A serial GPI group and the serial displays take each other's record in place at a key
// (their records stay where a GPI group is involved): each leaves the driver that holds it
// before it takes the next model, so that the port keeps no entry of a driver that no
// longer has the device. A display made a 5311 group and the group made a TSL display
// left the display's entry on the port: the TSL display's removal found it there and had
// the TSL driver take off a display of the other driver's lists (a FATAL report). A
// network display's record, on port 0, takes its key's port when a serial group takes it.
struct InPlace {
  const char* what;
  std::vector<std::vector<char>> records;  // defined one after another at one key
  std::vector<std::string> setups;         // "p=<port> m=<model>" of the device, in order
};

void PrintTo(const InPlace& c, std::ostream* os) { *os << c.what; }

class InPlaceTest : public CreateTest, public ::testing::WithParamInterface<InPlace> {};

TEST_P(InPlaceTest, EachModelAtTheKeyIsLeftBeforeTheNextIsSetUp) {
  const InPlace& c = GetParam();
  SDVIDX index = SDVIDX_NULL;
  std::vector<std::string> removes;
  for (size_t n = 0; n < c.records.size(); ++n) {
    ASSERT_TRUE(apply(c.records[n])) << c.what << ", record " << n;
    const SDVIDX now = sdvtest::live_devices().size() == 1 ? *sdvtest::live_devices().begin() : SDVIDX_NULL;
    ASSERT_NE(now, SDVIDX_NULL) << c.what << ", record " << n;
    if (n > 0) EXPECT_EQ(now, index) << c.what << ": record " << n << " was taken in place";
    index = now;
    const std::vector<std::string> set_up(c.setups.begin(), c.setups.begin() + static_cast<std::ptrdiff_t>(n + 1));
    EXPECT_EQ(port_and_model("setup", index), set_up) << c.what << ", record " << n;
    EXPECT_EQ(port_and_model("remove", index), removes) << c.what << ", record " << n;
    removes.push_back(c.setups[n]);
    EXPECT_EQ(sdvtest::bindings().size(), 1u) << c.what << ", record " << n;
  }
  ASSERT_TRUE(apply(removal_of(c.records.back()))) << c.what;
  EXPECT_EQ(port_and_model("remove", index), removes) << c.what;
  EXPECT_TRUE(sdvtest::bindings().empty()) << c.what;
}

std::string at(WORD port, SDTYPE type) {
  return "p=" + std::to_string(port) + " m=" + std::to_string(statdev_lookup[type].model);
}

const InPlace kInPlace[] = {
    {"a serial display made a 5311 group, made a TSL display",
     {sd_record('1', '4', "00011", 'V', "00", "10", "CAM120"), sd_record('1', '4', "00011", 'A', "00", "10", "CAM94"),
      sd_record('1', '4', "00011", 'L', "00", "10", "CAM111")},
     {at(4, SD_RDU_ZIZU), at(4, SD_5311), at(4, SD_RDU_TSL)}},
    {"a 5311 group made a virtual 5311 group",
     {sd_record('1', '4', "001", 'A', "00", "10", "CAM94"), sd_record('1', '4', "001", '/', "00", "10", "CAM95", "29")},
     {at(4, SD_5311), at(4, SD_5311V)}},
    {"a network display made a 5311 group",
     {sd_record('1', '4', "00011", 'W', "00", "10", "C0A80A1E:2648CAM121"),
      sd_record('1', '4', "00011", 'A', "00", "10", "CAM94")},
     {at(0, SD_RDU_TSLC), at(4, SD_5311)}},
};

INSTANTIATE_TEST_SUITE_P(Sequences, InPlaceTest, ::testing::ValuesIn(kInPlace),
                         [](const ::testing::TestParamInfo<InPlace>& info) {
                           std::string n;
                           for (char ch : std::string(info.param.what)) n += isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return n;
                         });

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
