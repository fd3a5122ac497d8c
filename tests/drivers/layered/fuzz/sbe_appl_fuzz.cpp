// libFuzzer target of the Sony SBE application layer. The first byte selects:
//   0-5: an SB command payload through SBEa_RxProcess, the selector choosing the
//        command (crosspoint reports 0x0100 and 0x0900, device type 0x0300, table
//        packets 0x0400 and 0x0C04, names 0x0C19 and 0x0C1B, alias records 0x0C31) and
//        the second byte the address; the port serves a router with outputs and inputs
//        bound to small tables, so names, aliases and reports reach the Router;
//   6:   a preference text through SBEa_router_prefs_apply;
//   7:   a table packet of page 0 or 1 (0x0400, 0x0C04) through SBEa_RxProcess.
// Checked: the alias channel stays -1 or 0-7, the intervals stay within 101-9999 or
// their defaults with the background interval not above the heartbeat's, the names
// settings within their three values, the tally-bus prefix within 8 characters, and
// the received-byte count of the mirror within its two pages. Name records
// are not saved (the configuration store's "no save" flag).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/cfg_save.h"
#include "drivers/layered/sbeappl.h"
#include "memory/array.h"
#include "router/fuzz/router_fuzz_start.h"
#include "router/rinfo.h"
#include "router/routerio.h"

namespace {

constexpr size_t kMaxInput = 2048;

void check_at(bool ok, int line) {
  if (!ok) {
    fprintf(stderr, "\ncheck failed at line %d\n", line);
    abort();
  }
}
#define check(ok) check_at((ok), __LINE__)

bool ready = false;
MEMIDX router = 0xFFFF;

void put_name(BYTE* p, const char* name) {
  for (int i = 0; i < 8 && name[i]; ++i) p[i] = static_cast<BYTE>(name[i]);
}

void start() {
  router_fuzz_start();
  router_init();
  debug_flag[CFG_DBG_NO_SAVE] = TRUE;
  SBEa_init();
  get_router_index("SBE1", &router);
  // The router's inputs and names go with it at exit.
  std::atexit([] {
    for (WORD index = 0; array_scan2(atp_router, &index); ++index) router_destroy(index);
  });
  SBEa_port_ctrl[0].router_index = router;
  router_info_set(router, 0, 1);
  SBED_CTRL& c = SBEd_port_ctrl[0];
  c.router_index = router;
  strcpy(c.router_name, "SBE1");
  SBEd_stores_create(0);
  exec_mailbox_setup(&c.task_rdy);
  // Types CAM and VTR, levels VID and KEY, destinations 0-15 on both levels, sources 0-15.
  std::vector<BYTE> page(SBE_PAGE_SIZE, 0);
  put_name(&page[0], "CAM");
  put_name(&page[8], "VTR");
  put_name(&page[0x80], "VID");
  put_name(&page[0x88], "KEY");
  page[0x1540] = 0xFF;
  for (int i = 0; i < 16; ++i) {
    BYTE* s = &page[0x100 + i * 4];
    s[0] = 0x10;
    s[1] = static_cast<BYTE>(i + 1);
    s[3] = static_cast<BYTE>(i + 1);
    BYTE* d = &page[0x900 + i * 5];
    d[1] = static_cast<BYTE>(i + 1);
    d[3] = static_cast<BYTE>(i + 1);
    d[4] = 0x03;
  }
  SBEd_memory_report(0, 0, 0, page.data(), SBE_PAGE_SIZE);
  std::vector<BYTE> page1(SBE_PAGE_SIZE, 0);
  page1[0xFD] = 1;
  page1[0xFF] = 1;
  SBEd_memory_report(0, 1, 0, page1.data(), SBE_PAGE_SIZE);
  for (const char* o : {"CAM001[VID]", "$CAM002[KEY]", "CAM003", "#004[1]", "TlyG1"}) {
    const MEMIDX idx = create_router_output(router, o, 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, 0xFFFF);
    SBEa_init_fnc(0, router, idx, RIOE_OUTPUT_NEW);
  }
  for (const char* i : {"VTR001", "VTR002[VID]", "#005[2]"}) {
    const MEMIDX idx = create_router_input(router, i, 1, CM_CREATE_NEW, 0xFFFF);
    SBEa_init_fnc(0, router, idx, RIOE_INPUT_NEW);
  }
  SBEd_memory_process(0);
}

const WORD kCommands[6] = {0x0100, 0x0900, 0x0300, 0x0C19, 0x0C1B, 0x0C31};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > kMaxInput) return 0;
  if (!ready) {
    start();
    ready = true;
  }
  const uint8_t selector = data[0] % 8;
  if (selector < 6) {
    const WORD command = kCommands[selector];
    std::vector<uint8_t> payload(data + 2, data + size);
    SBEa_RxProcess(0, data[1] & 1 ? 1 : data[1], static_cast<BYTE>(command >> 8), static_cast<BYTE>(command),
                   payload.data(), static_cast<int>(payload.size()), FALSE);
  } else if (selector == 6) {
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    SBEa_router_prefs_apply(0, text.c_str());
  } else {
    std::vector<uint8_t> payload(data + 1, data + size);
    SBEa_RxProcess(0, 1, (data[1] & 1) ? 0x0C : 0x04, (data[1] & 1) ? 0x04 : 0, payload.data(),
                   static_cast<int>(payload.size()), FALSE);
    SBEa_tx_clear(0);
  }
  const tag_SBEa_port_ctrl& a = SBEa_port_ctrl[0];
  check(a.alias_channel >= -1 && a.alias_channel <= 7);
  check(a._hb_interval == 3000 || (a._hb_interval >= 101 && a._hb_interval <= 9999));
  check(a._bg_interval <= a._hb_interval);
  check(a.short_name <= SNT_ALIAS && a.long_name <= SNT_ALIAS);
  check(strlen(SBEd_tally_bus_prefix) <= 8);
  check(SBEd_port_ctrl[0]._TableDataCount <= SBE_TABLE_COMPLETE);
  // Keep the request queues from growing without end (no task sends them).
  if (SBEa_tx_count(0, FALSE) > 64) SBEa_tx_clear(0);
  return 0;
}
