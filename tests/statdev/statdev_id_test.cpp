// Display IDs: the rules of each type on the port and network pools, the release of
// only what a device holds, socket and port names and the parameter variable.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "statdev/statdev_id.h"
#include "statdev/statdev_net.h"
#include "statdev_create_util.h"

namespace QMX_UNITY_ID {

namespace {

using sdvtest::CreateTest;
using sdvtest::DeviceSpec;
using sdvtest::make_device;

// Every used slot of every port pool records a live device that holds that ID, and no
// two live devices of one port hold one pool slot.
::testing::AssertionResult pools_sound() {
  struct Check {
    std::set<SDVIDX> live;
    std::string fault;
  } check{sdvtest::live_devices(), ""};
  statdev_id_inspect(
      [](void* context) {
        auto& c = *static_cast<Check*>(context);
        for (WORD port = 0; port < STATDEV_ID_PORT_POOLS && c.fault.empty(); ++port)
          for (WORD id = 0; id < STATDEV_ID_SLOTS && c.fault.empty(); ++id) {
            const SDVIDX holder = statdev_id_ctrl[port].used[id][0];
            if (holder == SDVIDX_NULL) continue;
            if (!c.live.count(holder)) c.fault = "slot of a freed device, port " + std::to_string(port) + " id " + std::to_string(id);
          }
      },
      &check);
  if (!check.fault.empty()) return ::testing::AssertionFailure() << check.fault;
  // Free-list devices (three-colour displays here) of one port hold different IDs.
  std::map<std::pair<WORD, WORD>, SDVIDX> held;
  for (SDVIDX index : check.live) {
    STATDEV_READ(r, index);
    if (r.sd == nullptr || r.sd->type != SD_RDU_3COLOUR || r.sd->id == 0xFFFF) continue;
    const auto key = std::make_pair(r.sd->physical_port, r.sd->id);
    if (held.count(key)) return ::testing::AssertionFailure() << "two devices hold id " << r.sd->id;
    held[key] = index;
  }
  return ::testing::AssertionSuccess();
}

class IdTest : public CreateTest {
 protected:
  void SetUp() override {
    CreateTest::SetUp();
    statdev_id_init();
  }
  void TearDown() override {
    CreateTest::TearDown();
    statdev_id_init();
    statdev_dup_id_allowed = FALSE;
    statdev_socket_name_format = SNFMT_USE_NO_IPPORT;
  }
  SDVIDX device(const char* name, const char* key, SDTYPE type, WORD port = 2, std::string* out = nullptr) {
    SDVIDX index = SDVIDX_NULL;
    const WORD section = static_cast<WORD>(key[std::strlen(key) - 1] - '0');
    const std::string text = sdvtest::captured([&] {
      index = make_device({.name = name, .key = key, .type = type, .port_no = port, .section = section});
    });
    if (out != nullptr) *out = text;
    return index;
  }
  static WORD id(SDVIDX index) { return statdev_get_id(index); }
};

TEST_F(IdTest, FreeListHandsOutInOrderAndTakesBack) {
  const SDVIDX a = device("A", "12A001", SD_RDU_3COLOUR);
  const SDVIDX b = device("B", "12A011", SD_RDU_3COLOUR);
  const SDVIDX c = device("C", "12A021", SD_RDU_3COLOUR);
  EXPECT_EQ(id(a), 1);
  EXPECT_EQ(id(b), 2);
  EXPECT_EQ(id(c), 3);
  ASSERT_TRUE(statdev_destroy(b));
  EXPECT_TRUE(pools_sound());
  EXPECT_EQ(id(device("D", "12A031", SD_RDU_3COLOUR)), 2);
  EXPECT_TRUE(pools_sound());
}

struct RuleCase {
  const char* what;
  SDTYPE type;
  const char* key;
  WORD port;
  WORD id;
  const char* report;  // null: none expected
};

TEST_F(IdTest, RulesReadTheAddress) {
  const RuleCase cases[] = {
      {"2110 section 1", SD_RDU_2110, "120121", 2, 12, nullptr},
      {"2110 section 2", SD_RDU_2110, "120122", 2, 13, nullptr},
      {"2110 section 3", SD_RDU_2110, "120133", 2, 0, "rdu2110 serial# too high"},
      {"2110 E form", SD_RDU_2110, "13E00421", 3, 42, nullptr},
      {"2110 E form section 2", SD_RDU_2110, "14E00422", 4, 42, nullptr},
      {"TSL", SD_RDU_TSL, "120051", 5, 5, nullptr},
      {"TSL again", SD_RDU_TSL, "120052", 5, 255, "Duplicate TSL rdu serial#"},
      {"TSLA", SD_RDU_TSLA, "1200061", 6, 6, nullptr},
      {"TSLA again", SD_RDU_TSLA, "1200062", 6, 6, nullptr},
      {"TDCA 000", SD_RDU_TDCA, "120001", 7, 255, "TSL/TDC rdu serial# too high"},
      {"TSL 000", SD_RDU_TSL, "120001", 8, 0, nullptr},
      {"THMA section 1", SD_RDU_THMA, "120071", 9, 7, nullptr},
      {"THMA section 2", SD_RDU_THMA, "120072", 9, 7, nullptr},
      {"THMA section 1 again", SD_RDU_THMA, "1290071", 9, 255, "Duplicate Thomson rdu serial#"},
      {"ZIZU 126", SD_RDU_ZIZU, "121261", 10, 126, nullptr},
      {"ZIZU 127", SD_RDU_ZIZU, "121271", 10, 255, "ZIZU rdu serial# too high"},
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out;
    const SDVIDX index = device(c.what, c.key, c.type, c.port, &out);
    ASSERT_NE(index, SDVIDX_NULL) << out;
    EXPECT_EQ(id(index), c.id) << out;
    if (c.report != nullptr) {
      EXPECT_NE(out.find(c.report), std::string::npos) << out;
    } else {
      EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
      EXPECT_EQ(out.find("SOFTWARE"), std::string::npos) << out;
    }
  }
  WORD flags = 0;
  statdev_get_info(statdev_find_by_address("13E00421"), SDINFO_FLAGS, &flags);
  EXPECT_TRUE(flags & SDFLAG_ID_4DIGIT);
}

TEST_F(IdTest, FreeListDeviceGivesUpANumberReadFromAnAddress) {
  std::vector<SDVIDX> free_list;
  for (int i = 0; i < 12; ++i) {
    const std::string key = "12F" + std::to_string(100 + i) + "1";
    free_list.push_back(device(("F" + std::to_string(i)).c_str(), key.c_str(), SD_RDU_3COLOUR));
  }
  ASSERT_EQ(id(free_list.back()), 12);
  const SDVIDX rdu = device("RDU", "120121", SD_RDU_2110);
  EXPECT_EQ(id(rdu), 12);
  EXPECT_EQ(id(free_list.back()), 13);
  EXPECT_TRUE(pools_sound());
}

TEST_F(IdTest, NetworkPools) {
  const SDVIDX t1 = device("STUDIO::CAM1", "1200051", SD_RDU_TSLC);
  const SDVIDX t2 = device("STUDIO::CAM2", "1200052", SD_RDU_TSLC);
  EXPECT_EQ(id(t1), 5);
  EXPECT_EQ(id(t2), 5);
  const SDVIDX f1 = device("FOUR::A", "1200071", SD_RDU_FOURAE);
  const SDVIDX f2 = device("FOUR::B", "1200072", SD_RDU_FOURAE);
  EXPECT_EQ(id(f1), 7);
  EXPECT_EQ(id(f2), 9999);
  statdev_variable_hdlr(static_cast<SYSVAR_TYPE>(45), "ALLOW_DUP_ID=ON");
  EXPECT_EQ(id(device("FOUR::C", "1300071", SD_RDU_FOURAE)), 7);
  // Destroyed and defined again: the same ID without a duplicate report.
  ASSERT_TRUE(statdev_destroy(f2));
  statdev_dup_id_allowed = FALSE;
  ASSERT_TRUE(statdev_destroy(statdev_find_by_address("1300071")));
  ASSERT_TRUE(statdev_destroy(f1));
  std::string out;
  const SDVIDX again = device("FOUR::A", "1200071", SD_RDU_FOURAE, 2, &out);
  EXPECT_EQ(id(again), 7);
  EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
}

TEST_F(IdTest, TooManyNetworkPorts) {
  statdev_id_inspect(
      [](void*) {
        for (WORD i = 0; i < STATDEV_ID_NET_POOLS; ++i)
          MySnprintf(rdunet_id_ctrl[i].name, sizeof rdunet_id_ctrl[i].name, "P%u", i);
        rdunet_id_put = STATDEV_ID_NET_POOLS;
      },
      nullptr);
  std::string out;
  const SDVIDX index = device("NEWPORT::X", "1200081", SD_RDU_TSLC, 2, &out);
  EXPECT_NE(out.find("Too many RDUNET ports"), std::string::npos) << out;
  EXPECT_EQ(id(index), 0xFFFF);
  EXPECT_EQ(id(device("P7::Y", "1200091", SD_RDU_TSLC)), 9);  // a taken pool still serves
}

TEST_F(IdTest, VipnetAnnouncedOnceUnderItsPortName) {
  device("CAM1", "1200011", SD_RDU_VIPNET);
  EXPECT_EQ(count("zez_report"), 1u);
  EXPECT_EQ(sdvtest::service_calls().back().substr(sdvtest::service_calls().back().size() - 7), "VIPNET~");
}

// Released IDs: only what the device holds.
TEST_F(IdTest, ReleaseFreesOnlyWhatTheDeviceHolds) {
  // An Alto frame outside mode 2 whose ID is 4096: no pool slot exists for it.
  static const DRIVER_DESC frames = [] {
    DRIVER_DESC d = dispatch_fake::kldAltoFrm;
    d.address_from_name = [](char* address, WORD size, const char*) -> char* {
      MySnprintf(address, size, "4096");
      return address;
    };
    return d;
  }();
  dispatch_fake_set(SD_RDU_KLDALTOFRM, &frames);
  auto snapshot = std::make_unique<STATDEV_ID_CTRL[]>(STATDEV_ID_PORT_POOLS);
  std::memcpy(snapshot.get(), statdev_id_ctrl, sizeof statdev_id_ctrl);
  const SDVIDX alto = device("NODE::F1", "1201", SD_RDU_KLDALTOFRM, 0);
  EXPECT_EQ(id(alto), 4096);
  ASSERT_TRUE(statdev_destroy(alto));
  EXPECT_EQ(0, std::memcmp(snapshot.get(), statdev_id_ctrl, sizeof statdev_id_ctrl));

  // A free-list device after its list ran out keeps a number another device holds.
  const SDVIDX a = device("A", "14A001", SD_RDU_3COLOUR, 4);
  ASSERT_EQ(id(a), 1);
  statdev_id_inspect([](void*) {
        statdev_id_ctrl[4].top = 1;
        statdev_id_ctrl[4].freelist[0] = 1;
      }, nullptr);
  const SDVIDX b = device("B", "14A011", SD_RDU_3COLOUR, 4);
  EXPECT_EQ(id(b), 1);  // the last number popped
  ASSERT_TRUE(statdev_destroy(b));
  EXPECT_EQ(statdev_id_ctrl[4].used[1][0], a);
  EXPECT_EQ(statdev_id_ctrl[4].top, 0);  // nothing pushed back
  EXPECT_TRUE(pools_sound());
  ASSERT_TRUE(statdev_destroy(a));
  const SDVIDX c = device("C", "14A021", SD_RDU_3COLOUR, 4);
  EXPECT_EQ(id(c), 1);
  const SDVIDX d = device("D", "14A031", SD_RDU_3COLOUR, 4);
  EXPECT_NE(id(d), 1);
  EXPECT_TRUE(pools_sound());
}

// A device without an ID has nothing to release, and its removal is no fault of the
// unit's: front-panel types never get an ID, a network window whose address gives no
// usable number gets none, a free-list device whose list ran out keeps none.
TEST_F(IdTest, ReleaseOfADeviceWithoutAnIdIsQuiet) {
  struct NoIdCase {
    const char* what;
    const char* name;
    const char* key;
    SDTYPE type;
    WORD port;
  };
  const NoIdCase cases[] = {
      {"2110 network port (front panel)", "MV112", "1000011", SD_RDU_2110NET, 0},
      {"HV network port (front panel)", "MV132", "1000021", SD_RDU_HVNET, 0},
      {"ULM-4HD window numbered 0", "ULM::W0", "1000001", SD_RDU_ULM4HD, 0},
      {"2110 frame without a port name", "FRAME1", "1200011", SD_RDU_2110FRM, 0},
  };
  for (const NoIdCase& c : cases) {
    SCOPED_TRACE(c.what);
    const SDVIDX index = device(c.name, c.key, c.type, c.port);
    ASSERT_NE(index, SDVIDX_NULL);
    EXPECT_EQ(id(index), 0xFFFF);
    const std::string out = sdvtest::captured([&] { EXPECT_TRUE(statdev_destroy(index)); });
    EXPECT_EQ(out.find("SOFTWARE"), std::string::npos) << out;
    EXPECT_EQ(out.find("FATAL"), std::string::npos) << out;
  }
  // A free-list device set up on an exhausted list: no ID, and its release gives back
  // nothing another device holds.
  const SDVIDX a = device("A", "15A001", SD_RDU_3COLOUR, 5);
  ASSERT_EQ(id(a), 1);
  statdev_id_inspect([](void*) { statdev_id_ctrl[5].top = 0; }, nullptr);
  const SDVIDX b = device("B", "15A011", SD_RDU_3COLOUR, 5);
  EXPECT_EQ(id(b), 0xFFFF);
  const std::string out = sdvtest::captured([&] { EXPECT_TRUE(statdev_destroy(b)); });
  EXPECT_EQ(out.find("SOFTWARE"), std::string::npos) << out;
  EXPECT_EQ(statdev_id_ctrl[5].used[1][0], a);
  EXPECT_EQ(statdev_id_ctrl[5].top, 0);
  EXPECT_TRUE(pools_sound());
}

TEST_F(IdTest, SetUpAndDestroySequencesKeepIdsUnique) {
  std::vector<SDVIDX> live;
  for (int step = 0; step < 40; ++step) {
    SCOPED_TRACE(step);
    if (step % 3 == 2 && !live.empty()) {
      ASSERT_TRUE(statdev_destroy(live[static_cast<size_t>(step) % live.size()]));
      live.erase(live.begin() + static_cast<long>(static_cast<size_t>(step) % live.size()));
    } else if (step % 5 == 4) {
      // An RDU2110 reading its ID (10 + step) from its address takes it from a
      // free-list device when one holds it.
      const std::string key = "120" + std::to_string(10 + step) + "1";
      live.push_back(device(("R" + std::to_string(step)).c_str(), key.c_str(), SD_RDU_2110));
    } else {
      const std::string key = "12G" + std::to_string(100 + step) + "1";
      live.push_back(device(("G" + std::to_string(step)).c_str(), key.c_str(), SD_RDU_3COLOUR));
    }
    ASSERT_TRUE(pools_sound());
  }
}

// ---- Socket and port names ----

TEST_F(IdTest, SocketAndPortNames) {
  const SDVIDX studio = make_device({.name = "STUDIO::CAM1", .key = "1200011", .type = SD_RDU_VIPNET, .port_no = 0,
                                     .ipaddress = 0xC0A80114});
  char socket[32], port[32];
  ASSERT_TRUE(statdev_name_extract(studio, socket, sizeof socket, port, 29, "VIPNET~"));
  EXPECT_STREQ(port, "STUDIO");
  EXPECT_STREQ(socket, "STUDIO::c0a80114");
  const SDVIDX plain = make_device({.name = "CAM1", .key = "1200021", .type = SD_RDU_VIPNET, .port_no = 0,
                                    .ipaddress = 0xC0A80114});
  ASSERT_TRUE(statdev_name_extract(plain, socket, sizeof socket, port, 29, statdev_get_default_port_name(plain)));
  EXPECT_STREQ(port, "VIPNET~");
  EXPECT_STREQ(socket, "VIPNET~::c0a80114");
  socket[0] = '\0';
  EXPECT_FALSE(_statdev_name_extract(plain, socket, sizeof socket, port, 29, "VIPNET~", TRUE));
  EXPECT_STREQ(socket, "");
  const SDVIDX ten = make_device({.name = "STUDIO::CAM2", .key = "1200031", .type = SD_RDU_VIPNET, .port_no = 0,
                                  .ipaddress = 0x0A000005});
  {
    STATDEV_WRITE(w, ten);
    w.sd->ipport = 9800;
  }
  statdev_variable_hdlr(static_cast<SYSVAR_TYPE>(45), "socket_name_format=use_ipport");
  ASSERT_TRUE(statdev_name_extract(ten, socket, sizeof socket, port, 29, nullptr));
  EXPECT_STREQ(socket, "STUDIO::0a000005:9800");
  char dotted[20];
  EXPECT_TRUE(statdev_ipadot_address(ten, dotted, sizeof dotted));
  EXPECT_STREQ(dotted, "10.0.0.5");
  {
    STATDEV_WRITE(w, ten);
    w.sd->ipaddress = 0;
  }
  EXPECT_FALSE(statdev_ipadot_address(ten, dotted, sizeof dotted));
  EXPECT_STREQ(dotted, "");
}

// ---- The parameter variable ----

std::map<std::string, std::string>& readbacks() {
  static std::map<std::string, std::string> values;
  return values;
}

void record_glbvar(const char* name, const char* format, ...) {
  char text[128];
  va_list ap;
  va_start(ap, format);
  MyVsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  readbacks()[name] = text;
}

struct ParameterCase {
  const char* text;
  const char* variable;  // null: nothing published
  const char* value;
};

TEST_F(IdTest, ParameterVariable) {
  auto saved = exec_hooks.glbvar_printf;
  exec_hooks.glbvar_printf = record_glbvar;
  const BOOL saved_mvp = statdev_console1_mvp_address;
  const ParameterCase cases[] = {
      {"ALLOW_DUP_ID=ON", "_READVAR_SDV_DUPID", "ALLOWED"},
      {"AllowDupID=0", "_READVAR_SDV_DUPID", "DISALLOWED"},
      {"console1_mvp_address=on", "_READVAR_CON1_MVP", "ON"},
      {"socket_name_format=bogus", "_READVAR_SDV_SNFMT", "NO IPPORT"},
      {"aux_variable=off", nullptr, nullptr},
  };
  for (const ParameterCase& c : cases) {
    SCOPED_TRACE(c.text);
    readbacks().clear();
    const std::string out = sdvtest::captured([&] { statdev_variable_hdlr(static_cast<SYSVAR_TYPE>(45), c.text); });
    if (c.variable == nullptr) {
      EXPECT_TRUE(readbacks().empty());
    } else {
      EXPECT_EQ(readbacks()[c.variable], c.value);
    }
  }
  EXPECT_FALSE(statdev_dup_id_allowed);
  EXPECT_TRUE(statdev_console1_mvp_address);
  EXPECT_FALSE(statdev_auxvar_enable);
  EXPECT_EQ(statdev_socket_name_format, SNFMT_USE_NO_IPPORT);
  readbacks().clear();
  const std::string out = sdvtest::captured([] { statdev_variable_hdlr(static_cast<SYSVAR_TYPE>(45), "socket_name_format=bogus"); });
  EXPECT_NE(out.find("incorrect socket name format setup "), std::string::npos) << out;
  statdev_variable_hdlr(static_cast<SYSVAR_TYPE>(44), "ALLOW_DUP_ID=ON");  // another row: nothing
  EXPECT_FALSE(statdev_dup_id_allowed);
  statdev_auxvar_enable = TRUE;
  statdev_console1_mvp_address = saved_mvp;
  exec_hooks.glbvar_printf = saved;
}

}  // namespace

}  // namespace QMX_UNITY_ID
