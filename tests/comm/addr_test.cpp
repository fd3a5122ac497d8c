// Unit addresses and unit numbers: the DI decision table through recording hooks,
// the AI record, the start-up number change and this unit's address change.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "option_table.h"
#include "comm/comm_addr.h"
#include "option_table.h"
#include "comm/comm_hooks.h"
#include "comm/tcpip/comtcpip_netcfg.h"
#include "exec/exec.h"
#include "platform/dbgout.h"
#include "platform/paths.h"
#include "support/child_process.h"
#include "support/debug_capture.h"
#include "support/unit_root.h"
#include "system/option_globals.h"
#include "system/qmxarg.h"
#include "system/watchdog.h"

namespace QMX_UNITY_ID {

namespace {

constexpr DWORD OWN = 0x0A000005;     // this unit's unit-network address
constexpr DWORD OTHER = 0x0A000009;   // another unit's address
constexpr DWORD NEW = 0x0A00000B;     // a new address
constexpr DWORD SECOND = 0x0A00000C;  // a second address of this unit (not the unit network's)

std::vector<std::string> calls;

std::string hex(DWORD v) {
  char t[16];
  snprintf(t, sizeof t, "%08x", v);
  return t;
}
void add(const std::string& s) { calls.push_back(s); }

void r_ipr(WORD node, WORD unit, DWORD n, DWORD o) {
  add("ipr " + std::to_string(node) + " " + std::to_string(unit) + " " + hex(n) + " " + hex(o));
}
void r_ipr_all(WORD unit, DWORD n, DWORD o) { add("ipr_all " + std::to_string(unit) + " " + hex(n) + " " + hex(o)); }
void r_if_shutdown(DWORD a) { add("shutdown_interface " + hex(a)); }
void r_all_shutdown() { add("shutdown_all"); }
void r_unit_shutdown(DWORD a) { add("shutdown_unit " + hex(a)); }
void r_rename(WORD unit, DWORD n, DWORD o) { add("rename " + std::to_string(unit) + " " + hex(n) + " " + hex(o)); }
WORD r_local_assign(WORD unit, DWORD a) {
  add("local_assign " + std::to_string(unit) + " " + hex(a));
  return 2;
}
WORD r_remote_assign(WORD unit, DWORD n, DWORD o, const char*, int) {
  add("remote_assign " + std::to_string(unit) + " " + hex(n) + " " + hex(o));
  return 2;
}
WORD r_id_assign(WORD unit, DWORD a) {
  add("id_assign " + std::to_string(unit) + " " + hex(a));
  return 2;
}
void r_remove(DWORD a) { add("remove_node " + hex(a)); }
WORD r_node_find(DWORD) { return 4; }
WORD r_node_id_find(DWORD) { return 2; }
void r_properties(DWORD a, BOOL* local, BOOL* unit_network) {
  *local = (a == OWN || a == SECOND) ? TRUE : FALSE;
  *unit_network = a == OWN ? TRUE : FALSE;
}
void r_connect(const char*, int) { add("connect"); }
void r_resend() { add("console_resend"); }
BOOL r_ipa_change(DWORD a) {
  add("ipa_change " + hex(a));
  return TRUE;
}
void r_none() {}
BOOL r_store(WORD mtype, const char* m, WORD length, WORD, const char*, int) {
  add("store " + std::to_string(mtype) + " " + std::string(m, length));
  return TRUE;
}
BOOL r_delete(WORD mtype, const char* m, WORD length) {
  add("delete " + std::to_string(mtype) + " " + std::string(m, length));
  return TRUE;
}
BOOL r_write_id(const char* m) {
  add(std::string("write_id ") + m);
  printf("\n[write_id %s]\n", m);
  fflush(stdout);
  return TRUE;
}
void r_sleep(DWORD ms) { add("sleep " + std::to_string(ms)); }
void r_delay(DWORD ms) {
  add("reboot " + std::to_string(ms));
  printf("\n[delay %u]\n", static_cast<unsigned>(ms));
  fflush(stdout);
}
DWORD own_address = OWN;
DWORD r_local_ip(int) { return own_address; }

// Every hook of the handlers records; the watchdog's delay records and its reboot
// returns, so a scheduled reboot shows as "reboot <ms>".
class AddrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_comm_ = comm_hooks;
    saved_exec_ = exec_hooks;
    saved_wd_ = watchdog_ops;
    saved_exit_ = VOD4000_exit_enabled;
    saved_fast_ = cfg_file_fast_save;
    calls.clear();
    own_address = OWN;
    comm_hooks.vidiru_local_node_check = r_none;
    comm_hooks.xover_setup_check = r_none;
    comm_hooks.vidiru_ipr_update_request = r_ipr;
    comm_hooks.vidiru_ipr_update_request_all = r_ipr_all;
    comm_hooks.vidiru_netdevice_interface_shutdown = r_if_shutdown;
    comm_hooks.vidiru_local_netdevice_shutdown = r_all_shutdown;
    comm_hooks.vidiru_remote_netdevice_shutdown = r_unit_shutdown;
    comm_hooks.vidiru_node_rename = r_rename;
    comm_hooks.vidiru_local_node_assign = r_local_assign;
    comm_hooks._vidiru_node_assign = r_remote_assign;
    comm_hooks.vidiru_node_id_assign = r_id_assign;
    comm_hooks.vidiru_node_remove = r_remove;
    comm_hooks.vidiru_node_find = r_node_find;
    comm_hooks.vidiru_node_id_find = r_node_id_find;
    comm_hooks.vidiru_ip_address_properties = r_properties;
    comm_hooks._vidiru_connect = r_connect;
    comm_hooks.vidiru_console_ipr_update_request = r_resend;
    comm_hooks.device_supervisor_ipa_change_request = r_ipa_change;
    exec_hooks._vidiru_get_local_IPDW = r_local_ip;
    comm_addr_store.store = r_store;
    comm_addr_store.remove = r_delete;
    comm_addr_store.write_local_id = r_write_id;
    comm_addr_store.sleep = r_sleep;
    watchdog_ops.task_delay = r_delay;
    VOD4000_exit_enabled = FALSE;
    cfg_file_fast_save = TRUE;
    debug_flag[1] = TRUE;
    my_interface_no = 7;
    debug_info_buffer_length = 0;  // file records are noted there
    debug_info_buffer[0] = '\0';
  }
  void TearDown() override {
    comm_hooks = saved_comm_;
    exec_hooks = saved_exec_;
    watchdog_ops = saved_wd_;
    VOD4000_exit_enabled = saved_exit_;
    cfg_file_fast_save = saved_fast_;
    comm_addr_store = comm_addr_store_default;
    my_interface_no = COMM_UNIT_NONE;
    my_interface_no_update = COMM_UNIT_NONE;
    reboot_timeout = 0;
  }

 private:
  COMM_HOOKS saved_comm_;
  EXEC_HOOKS saved_exec_;
  WATCHDOG_OPS saved_wd_;
  BOOL saved_exit_ = TRUE;
  BOOL saved_fast_ = TRUE;
};

std::string di(char unit, DWORD n, DWORD o) {
  char t[32];
  snprintf(t, sizeof t, "%c%08x%08x", unit, n, o);
  return t;
}
// The stored DI record of a unit and address.
std::string rec(char unit, DWORD a) { return "store 15 " + di(unit, a, 0); }
std::string del(char unit, DWORD a) { return "delete 15 " + di(unit, a, 0); }
const std::string AI7 = "store 8 ID7";

BOOL run_di(const std::string& record, WORD source, WORD* used = nullptr) {
  std::string buffer = record;
  return TCPIP_address_create(buffer.data(), used, static_cast<WORD>(record.size()), source, 128);
}

// The 24 keys: source, address form, whose address; and the actions the decision
// table gives, as the hooks and the record store saw them.
struct DiCase {
  const char* name;
  WORD source;
  DWORD new_ip;
  DWORD old_ip;
  std::vector<std::string> actions;
};

std::vector<DiCase> di_cases() {
  const WORD CON = COMM_SOURCE_CONSOLE, NET = COMM_SOURCE_NETWORK, FIL = COMM_SOURCE_FILE;
  const std::string A = hex(OWN), B = hex(OTHER), Y = hex(NEW), Z = hex(0);
  return {
      {"console both different this", CON, NEW, OWN,
       {"ipr_all 7 " + Y + " " + A, "rename 7 " + Y + " " + A, del('7', OWN), rec('7', NEW), "ipa_change " + Y,
        "connect", "console_resend"}},
      {"console both equal this", CON, OWN, OWN,
       {"ipr 4 7 " + A + " " + Z, "local_assign 7 " + A, del('2', OWN), rec('7', OWN), AI7, AI7, AI7,
        "reboot 30000", "connect", "console_resend"}},
      {"console new only this", CON, OWN, 0,
       {"ipr 4 7 " + A + " " + Z, "local_assign 7 " + A, rec('7', OWN), AI7, AI7, AI7, "reboot 30000", "connect",
        "console_resend"}},
      {"console old only this", CON, 0, OWN, {"shutdown_all"}},
      {"console both different other", CON, NEW, OTHER,
       {"ipr_all 7 " + Y + " " + A, "rename 7 " + Y + " " + B, del('7', OTHER), rec('7', NEW), "connect"}},
      {"console both equal other", CON, OTHER, OTHER,
       {"ipr 4 7 " + A + " " + Z, "remote_assign 7 " + B + " " + B, del('2', OTHER), rec('7', OTHER), "connect"}},
      {"console new only other", CON, OTHER, 0,
       {"ipr 4 7 " + A + " " + Z, "remote_assign 7 " + B + " " + Z, rec('7', OTHER), "connect", "console_resend"}},
      {"console old only other", CON, 0, OTHER, {"ipr 4 7 " + Z + " " + A, "shutdown_unit " + B, del('7', OTHER)}},
      {"network both different this", NET, NEW, OWN,
       {"rename 7 " + Y + " " + A, del('7', OWN), rec('7', NEW), "ipa_change " + Y, "connect", "console_resend"}},
      {"network both equal this", NET, OWN, OWN,
       {"local_assign 7 " + A, del('2', OWN), rec('7', OWN), AI7, AI7, AI7, "reboot 30000", "connect",
        "console_resend"}},
      {"network new only this", NET, OWN, 0,
       {"local_assign 7 " + A, rec('7', OWN), AI7, AI7, AI7, "reboot 30000", "connect", "console_resend"}},
      {"network old only this", NET, 0, OWN, {del('2', OWN), "connect"}},
      {"network both different other", NET, NEW, OTHER,
       {"rename 7 " + Y + " " + B, del('7', OTHER), rec('7', NEW), "connect"}},
      {"network both equal other", NET, OTHER, OTHER,
       {"remote_assign 7 " + B + " " + B, del('2', OTHER), rec('7', OTHER), "connect"}},
      {"network new only other", NET, OTHER, 0,
       {"remote_assign 7 " + B + " " + Z, rec('7', OTHER), "connect", "console_resend"}},
      {"network old only other", NET, 0, OTHER,
       {"shutdown_interface " + B, del('2', OTHER), "remove_node " + B, "connect"}},
      {"file both different this", FIL, NEW, OWN, {"connect"}},
      {"file both equal this", FIL, OWN, OWN, {"connect"}},
      {"file new only this", FIL, OWN, 0, {"remote_assign 7 " + A + " " + Z, "connect", "console_resend"}},
      {"file old only this", FIL, 0, OWN, {"connect"}},
      {"file both different other", FIL, NEW, OTHER, {"connect"}},
      {"file both equal other", FIL, OTHER, OTHER, {"connect"}},
      {"file new only other", FIL, OTHER, 0, {"remote_assign 7 " + B + " " + Z, "connect", "console_resend"}},
      {"file old only other", FIL, 0, OTHER, {"connect"}},
  };
}

TEST_F(AddrTest, DecisionTableActionsPerKey) {
  const std::vector<DiCase> cases = di_cases();
  ASSERT_EQ(cases.size(), static_cast<size_t>(DI_LOGIC_ROWS));
  for (const DiCase& c : cases) {
    calls.clear();
    WORD used = 0;
    EXPECT_TRUE(run_di(di('7', c.new_ip, c.old_ip), c.source, &used));
    EXPECT_EQ(used, 17);
    EXPECT_EQ(calls, c.actions) << c.name;
  }
  // Every key occurs once in the table.
  for (int i = 0; i < DI_LOGIC_ROWS; i++)
    for (int j = i + 1; j < DI_LOGIC_ROWS; j++) EXPECT_NE(di_logic[i] & DI_KEY_MASK, di_logic[j] & DI_KEY_MASK);
}

// A record of another unit whose address already has a node (the peer connected before
// the record came): the peer is told this unit's number with this unit's address, never
// its own number, which would make it file this unit as its changeover partner.
TEST_F(AddrTest, APeerIsToldThisUnitsNumberNotItsOwn) {
  const std::string A = hex(OWN), B = hex(OTHER), Z = hex(0);
  struct Case {
    const char* name;
    DWORD new_ip, old_ip;
    std::string notice;
  };
  const std::vector<Case> cases = {
      {"new only", OTHER, 0, "ipr 4 7 " + A + " " + Z},
      {"both equal", OTHER, OTHER, "ipr 4 7 " + A + " " + Z},
  };
  for (const Case& c : cases) {
    calls.clear();
    EXPECT_TRUE(run_di(di('3', c.new_ip, c.old_ip), COMM_SOURCE_CONSOLE));
    ASSERT_FALSE(calls.empty()) << c.name;
    EXPECT_EQ(calls.front(), c.notice) << c.name;
    // The peer's own node still gets the record's number.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "remote_assign 3 " + B + " " + hex(c.old_ip)), calls.end())
        << c.name;
  }
  // A record of this unit's own address carries the number it gives this unit.
  calls.clear();
  EXPECT_TRUE(run_di(di('3', OWN, 0), COMM_SOURCE_CONSOLE));
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), "ipr 4 3 " + A + " " + Z);
}

TEST_F(AddrTest, RecordsWithoutEffect) {
  struct Case {
    const char* name;
    std::string record;
    WORD length;  // content length given
    WORD source;
    std::vector<std::string> actions;
  };
  const std::vector<Case> cases = {
      {"neither address from the console: re-send", di('7', 0, 0), 17, COMM_SOURCE_CONSOLE, {"console_resend"}},
      {"neither address from the file", di('7', 0, 0), 17, COMM_SOURCE_FILE, {}},
      {"unknown source", di('7', OTHER, 0), 17, 5, {}},
      {"short record", di('7', OTHER, 0), 16, COMM_SOURCE_NETWORK, {}},
      {"empty record", "", 0, COMM_SOURCE_NETWORK, {}},
      {"unit not a digit", di('#', OTHER, 0), 17, COMM_SOURCE_NETWORK, {}},
      {"address not hexadecimal", "70a00000x00000000", 17, COMM_SOURCE_NETWORK, {}},
      {"second local address stops after the node step", di('7', SECOND, 0), 17, COMM_SOURCE_CONSOLE,
       {"ipr 4 7 " + hex(OWN) + " 00000000"}},
  };
  for (const Case& c : cases) {
    calls.clear();
    std::string buffer = c.record;
    buffer.resize(c.length + 1, '\0');
    WORD used = 0;
    const std::string out = qmxtest::captured_stdout(
        [&] { EXPECT_TRUE(TCPIP_address_create(buffer.data(), &used, c.length, c.source, 128)); });
    EXPECT_EQ(used, 17) << c.name;
    EXPECT_EQ(calls, c.actions) << c.name;
  }
  // Without a unit-network address, or with message processing off, nothing at all.
  own_address = COMM_ADDRESS_NONE;
  calls.clear();
  EXPECT_TRUE(run_di(di('7', OTHER, 0), COMM_SOURCE_NETWORK));
  own_address = OWN;
  debug_flag[1] = FALSE;
  EXPECT_TRUE(run_di(di('7', OTHER, 0), COMM_SOURCE_NETWORK));
  debug_flag[1] = TRUE;
  EXPECT_TRUE(calls.empty());
}

TEST_F(AddrTest, GarbledRecordIsReported) {
  const std::string out = qmxtest::captured_stdout([] { run_di("7", COMM_SOURCE_NETWORK); });
  EXPECT_NE(out.find("DI record refused"), std::string::npos) << out;
}

TEST_F(AddrTest, AiFromConsole) {
  struct Case {
    const char* name;
    const char* text;
    WORD length;
    DWORD own;
    WORD number_after;
    std::vector<std::string> actions;
  };
  const std::vector<Case> cases = {
      {"current number", "7", 1, OWN, 7, {}},
      {"new number without unit address", "9", 1, COMM_ADDRESS_NONE, 9, {"store 8 ID9", "reboot 30000"}},
      {"new number with unit address", "9", 1, OWN, 9,
       {"id_assign 9 " + hex(OWN), del('7', OWN), rec('9', OWN), "store 8 ID9", "connect", "reboot 30000"}},
      {"faux-hex digit", "g", 1, COMM_ADDRESS_NONE, 36, {"store 8 IDg", "reboot 30000"}},
      {"nothing given", "", 0, OWN, 7, {}},
      {"not a digit", "?", 1, OWN, 7, {}},
  };
  for (const Case& c : cases) {
    calls.clear();
    my_interface_no = 7;
    own_address = c.own;
    std::string buffer = c.text;
    buffer.resize(4, '\0');
    WORD used = 0;
    EXPECT_TRUE(qmx_interface_no_assign(buffer.data(), &used, c.length, COMM_SOURCE_CONSOLE, 128));
    EXPECT_EQ(used, 1) << c.name;
    EXPECT_EQ(my_interface_no, c.number_after) << c.name;
    EXPECT_EQ(calls, c.actions) << c.name;
  }
  // A slow save waits 15 seconds instead.
  cfg_file_fast_save = FALSE;
  calls.clear();
  my_interface_no = 7;
  own_address = COMM_ADDRESS_NONE;
  char text[] = "3";
  qmx_interface_no_assign(text, nullptr, 1, COMM_SOURCE_CONSOLE, 128);
  EXPECT_EQ(calls, (std::vector<std::string>{"store 8 ID3", "reboot 15000"}));
  EXPECT_EQ(reboot_timeout, 15000);
}

TEST_F(AddrTest, AiFromFile) {
  char record[] = "ID3";
  EXPECT_TRUE(qmx_interface_no_assign(record, nullptr, 3, COMM_SOURCE_FILE, 128));
  EXPECT_EQ(my_interface_no, 3);
  EXPECT_EQ(calls, (std::vector<std::string>{"remote_assign 3 " + hex(OWN) + " 00000000", "connect"}));
  calls.clear();
  char short_record[] = "ID";
  EXPECT_TRUE(qmx_interface_no_assign(short_record, nullptr, 2, COMM_SOURCE_FILE, 128));
  char garbled[] = "ID*";
  EXPECT_TRUE(qmx_interface_no_assign(garbled, nullptr, 3, COMM_SOURCE_FILE, 128));
  EXPECT_EQ(my_interface_no, 3);
  EXPECT_TRUE(calls.empty());
}

TEST_F(AddrTest, StartUpNumberOption) {
  option_table_install();
  const std::string out = qmxtest::captured_stdout([] { qmxarg_process("qmx-id=57"); });
  EXPECT_EQ(my_interface_no_update, COMM_UNIT_NONE);
  EXPECT_EQ(comm_interface_no_change(), FALSE);
  my_interface_no_update = 7;  // the number it has
  EXPECT_EQ(comm_interface_no_change(), FALSE);
  EXPECT_EQ(my_interface_no_update, COMM_UNIT_NONE);
  EXPECT_TRUE(calls.empty());
}

// "qmx-id=5" at start: the AI file rewritten with "ID5", a reboot after 1 ms.
TEST_F(AddrTest, StartUpNumberChangeReboots) {
  const qmxtest::ChildResult r = qmxtest::run_in_child([] {
    VOD4000_exit_enabled = TRUE;
    my_interface_no = 56;
    option_table_install();
    qmxarg_process("qmx-id=5");
    comm_interface_no_change();
    printf("\n[returned]\n");
    _exit(3);
  });
  ASSERT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("[write_id ID5]"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("[delay 1]"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("[returned]"), std::string::npos);
}

// A peer tells this unit its new address: the change is requested, and carried out
// it writes "MYIP.ID" and reboots.
TEST_F(AddrTest, OwnAddressChangeWritesFileAndReboots) {
  EXPECT_TRUE(run_di(di('7', NEW, OWN), COMM_SOURCE_NETWORK));
  EXPECT_NE(std::find(calls.begin(), calls.end(), "ipa_change " + hex(NEW)), calls.end());
  qmxtest::TempDir dir;
  const qmxtest::ChildResult r = qmxtest::run_in_child([&] {
    if (!qmxtest::start_core_on_root(dir.path())) _exit(90);
    VOD4000_exit_enabled = TRUE;
    comm_change_IP_address_execute(NEW);
    _exit(3);
  });
  ASSERT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
  const std::string bytes = qmxtest::read_text(dir.path() + "/MYIP.ID");
  EXPECT_EQ(bytes, std::string("\x0b\x00\x00\x0a", 4));
}

TEST_F(AddrTest, UnitNumberText) {
  my_interface_no = 40;
  EXPECT_STREQ(get_my_interface_str(), "k");
  my_interface_no = 12;
  EXPECT_STREQ(get_my_interface_str(), "C");
}

}  // namespace

}  // namespace QMX_UNITY_ID
