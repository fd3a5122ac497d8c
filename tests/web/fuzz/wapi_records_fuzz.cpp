// Fuzz target: the web console's status queries and its own records. The first byte
// picks the reader: a "QR" query (in a heap buffer of exactly its size, so a read past
// it is an AddressSanitizer error, with a client online and live), or a "WO", "TA",
// "DG", "DT" body or a "TN" PI record, in a cleared 420-byte buffer as the
// configuration path hands bodies over, given the content's length. Checked too: a
// query never consumes more than it was given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "comm/comm_addr.h"
#include "config/cfg_load.h"
#include "config/cfg_msgtab.h"
#include "config/cfg_save.h"
#include "config/cfg_setup.h"
#include "config/cfgbuf.h"
#include "memory/memmap.h"
#include "memory/object.h"
#include "platform/report.h"
#include "statdev/statdev.h"
#include "support/empty_message_table.h"
#include "support/unit_root.h"
#include "web/wapi_console.h"
#include "web/wapi_records.h"
#include "web/wapi_report.h"
#include "web/wapi_ringbuffer.h"
#include "web/wapi_user.h"
#include "web/webcomm.h"
#include "web/websocket.h"

namespace {

constexpr size_t kBody = 420;

void check(bool ok) {
  if (!ok) abort();
}

COMERR quiet_tx(BYTE, const char*, WORD, DWORD, BOOL, int) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static char root[] = "/tmp/qmx_wapi_records_fuzz_XXXXXX";
  if (!mkdtemp(root)) abort();
  if (!qmxtest::start_core_on_root(root)) abort();
  error_report_level = RPT_FATAL + 1;
  cfg_message_table_set(qmxtest::empty_message_table(), CFG_MTYPE_COUNT);
  if (!cfg_init() || !QMXcona_mnemonic_init() || !pgm_memory_init() || !cfgbuf_init()) abort();
  cfg_setup_wait_end(1);
  if (!statdev_init()) abort();
  wapi_init();
  webcomm_init();
  wapi_ringbuffer_init();
  wapi_install(quiet_tx);
  my_interface_no = 3;
  websocket_taskno = 1;
  WebsocketClientCount = 1;
  WebsocketLiveClientCount = 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > kBody) return 0;
  const BYTE pick = data[0] % 7;
  ++data;
  --size;
  if (pick == 0) {
    std::vector<char> query(data, data + size);
    const WORD n = wapi_console_message_query_return(0, query.empty() ? nullptr : query.data(),
                                                     static_cast<WORD>(size), "op1", TRUE);
    check(n <= size);
  } else if (pick == 1) {
    // A "TN" record: its bytes up to the ETX in a buffer of exactly their size.
    std::vector<char> record(data, data + size);
    const WORD n = wapi_tally_area_name_definition(0, "op1", record.empty() ? nullptr : record.data(),
                                                   static_cast<WORD>(size));
    check(n <= size);
  } else {
    char body[kBody] = {};
    memcpy(body, data, size);
    const WORD length = static_cast<WORD>(size);
    switch (pick) {
      case 2: {
        WORD used = 0;
        check(wapi_user_option(body, &used, length, 2, 255) == TRUE);
        check(used <= length);
        break;
      }
      case 3: wapi_tally_area_retrieve(body, length); break;
      case 4: wapi_gpiport_retrieve(static_cast<BYTE>(body[0]), body + 1, FALSE); break;
      case 5: wapi_gpiport_retrieve(static_cast<BYTE>(body[0]), body + 1, TRUE); break;
      default: {
        // The sets built from what was kept.
        wapi_private_info_transmit(0, 38);
        wapi_tally_area_transmit(0, 40);
        wapi_user_option_transmit(0, 48);
        wapi_gpiport_transmit(0, 36, FALSE);
        wapi_gpiport_transmit(0, 44, TRUE);
        break;
      }
    }
  }
  while (wapi_console_message_reply_queue_get(0, TRUE)) {
  }
  wapi_ringbuffer_clear(0);
  wapi_ringbuffer_clear(2);
  while (cfgbuf_storage_execute()) {
  }
  // Each input starts from empty sets, so a run costs the same whatever came before.
  for (OBTHDL type : {wapi_private_info_object, wapi_tally_area_object, wapi_user_option_object,
                      wapi_gpiport_ports_object, wapi_gpiport_types_object})
    object_type_clear(type);
  return 0;
}
