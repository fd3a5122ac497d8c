// The records through the real record store: one process writes DT and DG records
// into a temporary root, a second process loads them (the message table hands them
// to the real handlers) and runs the set-up decision against recording driver rows.
#include <cstring>
#include <string>

#include "cfg_messages.h"
#include "config/cfg_convert.h"
#include "config/cfg_hooks.h"
#include "config/cfg_keys.h"
#include "config/cfg_load.h"
#include "config/cfg_msgtab.h"
#include "config/cfg_save.h"
#include "config/cfg_setup.h"
#include "config/cfgbuf.h"
#include "gpi_test_support.h"

namespace QMX_UNITY_ID {

namespace {

using gpitest::rec;

// The core and the store on root, the stored configuration loaded.
bool start_store(const std::string& root) {
  if (!qmxtest::start_core_on_root(root) || !pgm_memory_init()) return false;
  cfg_message_table_set(QMXMStrings_table, CFG_MTYPE_COUNT);
  if (!cfg_init() || !QMXcona_mnemonic_init() || !cfgbuf_init()) return false;
  cfg_setup_wait_end(1);
  web_sub_dir_init();
  cfg_hooks.Sleep = [](DWORD) {};  // the load's pauses between records (as the store's own tests)
  comm_models_install(comm_models_table, NUM_DEVICE_MODEL);
  my_interface_no = 1;
  return true;
}

void put(WORD mtype, const std::string& body) {
  char buffer[CFG_WORK_BUFFER_SIZE] = {};
  memcpy(buffer, body.data(), body.size());
  cfg_update_msg_header_info(mtype, buffer, static_cast<WORD>(body.size()), CFG_SRC_CONSOLE);
  cfg_store_local_execute(mtype, buffer, static_cast<WORD>(body.size()), CFG_SRC_CONSOLE);
}

TEST(GpiStore, StoredRecordsReplayIntoTheSetUp) {
  qmxtest::TempDir root;
  const auto writer = qmxtest::run_in_child([&root] {
    if (!start_store(root.path()) || !gpiport_init()) _exit(3);
    cfg_setup();
    cfg_setup_thid = GetCurrentThreadId_raw();
    put(GPIPORT_MTYPE_DT, std::string("1") + "20000" + "D0005" + std::string(1, '\0'));
    put(GPIPORT_MTYPE_DG, std::string("1") + "20400" + "D1800" + std::string(1, '\0'));
    cfg_files_close();
    fflush(stdout);
    _exit(0);
  });
  ASSERT_TRUE(writer.exited) << writer.output;
  ASSERT_EQ(writer.status, 0) << writer.output;

  const auto loader = qmxtest::run_in_child([&root] {
    if (!start_store(root.path()) || !gpiport_init()) _exit(3);
    rec().clear();  // the process this child came from may have recorded before
    gpitest::install_hooks();
    gpiport_cfg_calls = gpiport_cfg_calls_default;  // the real store (the load stores nothing)
    if (!cfg_setup()) _exit(4);
    const BOOL more = gpiport_configure();
    printf("\n[calls]");
    for (const std::string& c : rec().calls) printf("%s;", c.c_str());
    printf("\n[zez]");
    for (const auto& z : rec().zez) printf("(%u,%u)", static_cast<unsigned>(z[0]), static_cast<unsigned>(z[1]));
    printf("\n[more=%u wait=%u]\n", more, gpiport_setup_wait_in_progress());
    gpiport_configure();  // the next call releases the waiting driver tasks
    printf("\n[wait=%u]\n", gpiport_setup_wait_in_progress());
    rec().calls.clear();
    printf("\n[reads]");
    for (WORD c : {1023, 1024, 6144}) gpiport_input_read(c, 0x10000001, TOOBJ_UMD);
    for (const std::string& c : rec().calls) printf("%s;", c.c_str());
    printf("\n");
    fflush(stdout);
    _exit(0);
  });
  ASSERT_TRUE(loader.exited) << loader.output;
  const std::string& out = loader.output;
  EXPECT_NE(out.find("[calls]5311.inputs_setup([(2<<16)|1024]);5312.inputs_setup([(13<<16)|6144]);RPP.inputs_setup([]);"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("[reads]5311.read(1024);5312.read(6144);\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[zez](2,94)(13,116)"), std::string::npos) << out;
  EXPECT_NE(out.find("[more=0 wait=1]"), std::string::npos) << out;
  EXPECT_NE(out.find("[wait=0]"), std::string::npos) << out;
  EXPECT_EQ(qmxtest::count_of(out, "GPI ports setup finished "), 1u) << out;
}

}  // namespace

}  // namespace QMX_UNITY_ID
