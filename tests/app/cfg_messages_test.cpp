// The program's configuration-message table: spot rows field by field, every row
// against the store's table and found by its mnemonic, and the handler stand-ins.
#include "cfg_messages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "cfg_standins.h"
#include "statdev/clock1.h"
#include "statdev/statdev_text.h"
#include "tally/variable.h"
#include "router/rdefine.h"
#include "comm/comm_model.h"
#include "comm/comm_private.h"
#include "comm_models.h"
#include "web/web_account.h"
#include "config/cfgbuf.h"
#include "router/rname.h"
#include "router/routeroc.h"
#include "config/cfg_msgtab.h"
#include "config/cfg_setup.h"
#include "exec/exec.h"
#include "exec/handle.h"
#include "exec/rws.h"
#include "exec/thread.h"
#include "platform/fileuser.h"
#include "platform/paths.h"
#include "platform/report.h"
#include "platform/screen.h"
#include "memory/memmap.h"
#include "memory/object.h"
#include "platform/dbgout.h"
#include "platform/timebase.h"
#include "support/child_process.h"
#include "support/unit_root.h"

namespace QMX_UNITY_ID {

namespace {

// Checks the message table field by field in this process, then by lookups and calls in child
// processes, where start_store_in_child brings up the store first. A child hands its findings back
// as bracketed text or an exit status, since an EXPECT that fails there is not counted in the
// parent. Each SpotRow drives one run of the parameterized test: row is both the table index and
// the expected msgtype, length leaves out the NUL, and a null handler means the table must hold
// none.
struct SpotRow {
  WORD row;
  const char* text;
  WORD length;
  QMXM_CREATE_FN fnc;
  QMXM_REMOVE_FN rem;
};

const SpotRow kSpots[] = {
    {0, "DR", 2, router_create, nullptr},
    {2, "DN", 2, router_output_name, router_output_name_remove},
    {4, "RI", 2, router_input_create, nullptr},
    {3, "SN", 2, router_input_name, router_input_name_remove},
    {42, "PRI", 3, router_input_name_migrate, nullptr},
    {45, "LDN", 3, router_output_local_name, nullptr},
    {6, "RCI", 3, nullptr, nullptr},
    {13, "VC", 2, vc_create, nullptr},
    {14, "OC", 2, router_control, nullptr},
    {24, "QT", 2, clock_time_request, nullptr},
    {29, "TS", 2, clock_time_set, nullptr},
    {31, "YS", 2, clock_date_set, nullptr},
    {33, "QY", 2, clock_date_request, nullptr},
    {34, "CS", 2, clock_create, nullptr},
    {26, "RT", 2, nullptr, nullptr},
    {37, "NP", 2, web_user_name_pass, web_user_name_pass_remove},
    {41, "PRR", 3, router_name_migrate, nullptr},
    {38, "PI", 2, webconsole_info_store, webconsole_info_remove},
    {49, "PD", 2, private_data_store, private_data_remove},
    {11, "SC", 2, sdvtext_create, nullptr},
    {12, "SA", 2, sdvattr_create, nullptr},
    {30, "XD", 2, sdvtext_output, nullptr},
};

class MessageTableRow : public ::testing::TestWithParam<SpotRow> {};

TEST_P(MessageTableRow, HoldsItsMnemonicAndHandlers) {
  const SpotRow& c = GetParam();
  const QMXM_STRING& r = QMXMStrings_table[c.row];
  EXPECT_STREQ(r.text, c.text);
  EXPECT_EQ(r.length, c.length);
  EXPECT_EQ(r.msgtype, c.row);
  EXPECT_EQ(r.fnc, c.fnc);
  EXPECT_EQ(r.rem, c.rem);
}

// The mnemonic becomes the test's name suffix, so each text in kSpots must be unique and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Spots, MessageTableRow, ::testing::ValuesIn(kSpots),
                         [](const auto& info) { return std::string(info.param.text); });

TEST(MessageTable, EveryRowMatchesTheStoreTable) {
  int creates = 0, removes = 0;
  for (WORD row = 0; row < CFG_MTYPE_COUNT; row++) {
    const QMXM_STRING& r = QMXMStrings_table[row];
    EXPECT_EQ(r.msgtype, row);
    EXPECT_EQ(r.length, strlen(r.text)) << row;
    // The store's names carry two characters before the mnemonic, so the comparison starts at the
    // third.
    EXPECT_STREQ(r.text, message_type[row].name + 2) << row;
    EXPECT_EQ(r.length, message_type[row].prefix_length) << row;
    creates += r.fnc != nullptr;
    removes += r.rem != nullptr;
  }
  // kSpots names 20 of the 34 create handlers and five of the six remove handlers; these totals
  // catch one gained or lost in the other rows.
  EXPECT_EQ(creates, 34);
  EXPECT_EQ(removes, 6);
}

// What start-up sets up before the configuration store, then the store itself, on
// the temporary root folder `root`: the handler stand-ins keep what they are given,
// so a child process calling them needs a running store. FALSE when it does not start.
bool start_store_in_child(const std::string& root) {
  if (!qmxtest::start_core_on_root(root)) return false;
  cfg_message_table_set(QMXMStrings_table, CFG_MTYPE_COUNT);
  // The chain stops at the first step that fails, and the message table is already handed over
  // when cfg_init runs.
  return cfg_init() && QMXcona_mnemonic_init() && pgm_memory_init();
}

TEST(MessageTable, EveryMnemonicFindsItsRow) {
  qmxtest::TempDir root;
  auto r = qmxtest::run_in_child([&root] {
    if (!start_store_in_child(root.path())) {
      printf("\n[no table]\n");
      return;
    }
    int found = 0;
    for (WORD row = 0; row < CFG_MTYPE_COUNT; row++) {
      // Set afresh for each row to a value no row has, so a lookup that returns TRUE without
      // writing mtype is not counted.
      WORD mtype = 0xFFFF;
      // With its NUL: "QD" is the beginning of "QDN" too.
      if (QMXM_lookup4(QMXMStrings_table[row].text, QMXMStrings_table[row].length + 1, &mtype) && mtype == row)
        found++;
    }
    QMXM_CREATE_FN fn = nullptr;
    WORD mtype = 0;
    // Only three of the four characters are passed, so the match must go by the length and ignore
    // the x.
    const BOOL prr = QMXM_lookup3("PRRx", 3, &fn, &mtype);
    // The router's handler: a body of one byte is cut short and refused whole.
    char content[] = "x";
    WORD used = 0;
    // When the lookup fails, fn is not called and TRUE stands in, which prints result=1 and misses
    // the expected result=0.
    const BOOL result = prr ? fn(content, &used, 1, 2, 128) : TRUE;
    printf("\n[found=%d prr=%u mtype=%u real=%u result=%u used=%u]\n", found, prr, mtype,
           fn == router_name_migrate ? 1u : 0u, result, used);
    fflush(stdout);
  });
  ASSERT_TRUE(r.exited) << r.output;
  EXPECT_NE(r.output.find("[found=50 prr=1 mtype=41 real=1 result=0 used=1]"), std::string::npos)
      << r.output;
}

TEST(HandlerStandIns, RecordTheCallAndAcceptTheRecord) {
  qmxtest::TempDir root;
  auto r = qmxtest::run_in_child([&root] {
    if (!start_store_in_child(root.path())) {
      printf("\n[no store]\n");
      return;
    }
    const DWORD before = cfg_standin_last_call().calls;
    char content[] = "abc";
    WORD used = 0;
    EXPECT_TRUE(cfg_standin_webconsole_info_store(content, &used, 3, 2, 128));
    EXPECT_EQ(used, 3);
    CFG_STANDIN_CALL call = cfg_standin_last_call();
    EXPECT_EQ(call.handler, "webconsole_info_store");
    EXPECT_EQ(call.content_length, 3);
    EXPECT_EQ(call.message_source, 2);
    EXPECT_EQ(call.message_priority, 128);
    EXPECT_EQ(call.calls, before + 1);
    // A stale 9 shows that the handler overwrites used: adding to it would give 11. The length of
    // 2 is also shorter than the text, so the count follows the argument and not the NUL.
    used = 9;
    EXPECT_TRUE(cfg_standin_webconsole_info_store(content, &used, 2, 2, 255));
    EXPECT_EQ(used, 2);
    EXPECT_EQ(cfg_standin_last_call().calls, before + 2);
    fflush(stdout);
    // Carries the child's EXPECT failures to the parent as exit status 1. _exit does not flush
    // stdio, hence the fflush before it.
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  });
  ASSERT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.output.find("Failure"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("[no store]"), std::string::npos) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

// A PD record executed through the message table reaches the storage operation of
// the driver-table row its owner names.
TEST(MessageTable, PrivateDataRecordReachesItsOwner) {
  qmxtest::TempDir root;
  auto r = qmxtest::run_in_child([&root] {
    if (!start_store_in_child(root.path())) {
      printf("\n[no store]\n");
      return;
    }
    // The copy lets one storage slot be replaced without touching comm_models_table. seen must be
    // static because a lambda that becomes a plain function pointer cannot capture.
    static std::vector<COM_MODEL> table(comm_models_table, comm_models_table + NUM_DEVICE_MODEL);
    static std::string seen;
    WORD sbe = NUM_DEVICE_MODEL;
    for (WORD m = 0; m < NUM_DEVICE_MODEL; ++m)
      if (strcmp(table[m].name, "SONY-SBE") == 0) sbe = m;
    if (sbe == NUM_DEVICE_MODEL) return;
    table[sbe].storage = [](const char* device, const char* record, const char* info) {
      seen = std::string(device) + "/" + record + "/" + std::string(info, 3);
    };
    comm_models_install(table.data(), NUM_DEVICE_MODEL);
    // The length is given because the text holds NULs: 10 characters and a NUL, then twice 3 and a
    // NUL, make 19. A field starting with a digit from 0 to 7 would merge into the \0 escape
    // before it.
    std::string message("PDSONY-SBE\0dev\0rec\0", 19);
    message += std::string(COMM_PRIVATE_INFO_SIZE, 'i');
    cfgbuf_message_execute(message.data(), static_cast<WORD>(message.size()), CFG_SRC_CONSOLE, 128);
    printf("\n[seen=%s]\n", seen.c_str());
    fflush(stdout);
  });
  ASSERT_TRUE(r.exited) << r.output;
  EXPECT_NE(r.output.find("[seen=dev/rec/iii]"), std::string::npos) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
