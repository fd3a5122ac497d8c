// Row 70 "TSLSWR": the TSL 3.1/4.0 switcher reader on a serial port ("38400/8/e/1").
// The receive handler feeds the parser one byte per event and wakes the port task at
// each complete message; the task processes the ring.
#include <cstdio>
#include <cstring>

#include "comm/comm_port.h"
#include "drivers/switcher/switcher_time.h"
#include "drivers/switcher/tslswr_drivers.h"
#include "exec/exec.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "router/router.h"
#include "config/cfg_setup.h"
#include "system/option_globals.h"

// Reads TSL tally messages from up to four serial ports and hands them on for processing against a
// router. The switcher frame turns a logical port into a record number 0 to 3, and that number
// indexes the readers, mailboxes and list user numbers alike. The interrupt handler parses bytes
// into the record's reader; the port task waits on the record's mailbox and works through what the
// reader has collected. init has to run before the other entry points, because it prepares the
// frame, readers and mailboxes they use.
BYTE tslswr_event[TSLSWR_LINK_EVENTS];

namespace tslswr {
namespace {

constexpr DWORD tslswr_serial_led_ms = 120000;

const TSLSWR_BUILD tslswr_serial_build = {.name = "TSLSWR", .ring_size = TSLSWR_RING_SERIAL, .tcp = FALSE,
                                          .comled_timeout = tslswr_serial_led_ms};
TSLSWR_READER tslswr_serial_readers[4];
MAILBOX tslswr_serial_rx_rdy[4];
SWITCHER_RECORD tslswr_serial_records[4];
WORD tslswr_serial_freelist[4];
// Per record: its user numbers on the router's router-control output list and output
// list; 8 = none. Written in the configuration context only (set-up and removal).
WORD tslswr_serial_ctrl_oplist[4] = {8, 8, 8, 8};
WORD tslswr_serial_oplist[4] = {8, 8, 8, 8};

DWORD tslswr_serial_task(void* user);
// Starts the reader with 0xFFFF in place of a router index; the model build starts it again with
// the real one.
void tslswr_serial_clear(WORD record) { tslswr_reader_start(tslswr_serial_readers[record], tslswr_serial_build, 0xFFFF); }
// Each number is tested on its own, since one registration may have given 8 while the other
// succeeded. Both end at 8, so a repeated call unregisters nothing.
void tslswr_serial_release(WORD record, MEMIDX router) {
  if (router != WORD_NONE) {
    if (tslswr_serial_ctrl_oplist[record] < 8) router_ctrl_output_list_unregister(tslswr_serial_ctrl_oplist[record], router);
    if (tslswr_serial_oplist[record] < 8) router_output_list_unregister(tslswr_serial_oplist[record], router);
  }
  tslswr_serial_ctrl_oplist[record] = tslswr_serial_oplist[record] = 8;
}
BOOL tslswr_serial_build_model(WORD record, MEMIDX router) {
  tslswr_reader_start(tslswr_serial_readers[record], tslswr_serial_build, router);
  tslswr_serial_ctrl_oplist[record] = router_ctrl_output_list_register(router);
  tslswr_serial_oplist[record] = router_output_list_register(router);
  if (tslswr_serial_ctrl_oplist[record] == 8 || tslswr_serial_oplist[record] == 8) REPORT_ERROR(RPT_FATAL, "");
  return TRUE;
}

// The 4 records must agree with the four-element arrays above and with the record tests in the
// task and the handler; a larger count would index past them.
const SWITCHER_DRIVER tslswr_serial_driver = {
    .model = RM_TSLSWR,
    .name = "TSLSWR",
    .records = 4,
    .fixed_format = TSLSWR_FORMAT,
    .default_format = TSLSWR_FORMAT,
    .second_device = "attempt to assign multiple tslswr's on one port",
    .install = SWITCHER_INSTALL_HANDLER,
    .handler = interrupt,
    .task = tslswr_serial_task,
    .stack_size = 8000,
    .priority = 1,
    .led_timeout = SWITCHER_LED_MS,
    .page_name = nullptr,
    .receive_wait_ms = TSLSWR_SERIAL_WAIT_MS,
    .param = paramset_fnc,
    .keep_port = FALSE,
    .record_clear = tslswr_serial_clear,
    .model_build = tslswr_serial_build_model,
    .record_forget = nullptr,
    .record_release = tslswr_serial_release,
    .freelist_cs = nullptr,
};

SWITCHER_FRAME tslswr_serial_frame = {.driver = &tslswr_serial_driver, .records = tslswr_serial_records,
                                      .freelist = tslswr_serial_freelist, .top = 0, .lookup = {}};

// The mask maps an index to a slot of the array as long as TSLSWR_LINK_EVENTS is a power of two.
void tslswr_serial_count(WORD index) { ++tslswr_event[index & (TSLSWR_LINK_EVENTS - 1)]; }

DWORD tslswr_serial_task(void* user) {
  // The pointer argument carries the port number itself and is not dereferenced.
  const LPORT lport = static_cast<LPORT>(reinterpret_cast<uintptr_t>(user));
  const WORD record = switcher_frame_record(tslswr_serial_frame, lport);
  if (lport >= SWITCHER_LPORTS || record >= 4) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  const TASKHDL self = tslswr_serial_frame.records[record].task_no;
  _cfg_setup_wait(__FILE__, __LINE__);
  LONG stamp = 0, param_elapsed = 0;
  // This first call only sets the stamp, so the wait for the configuration does not count towards
  // param_elapsed.
  exec_elapsed_time(&stamp);
  do {
    // The result is not looked at: a timeout runs the same pass as a message, so a silent line
    // still polls for parameters and notices the end of its task.
    exec_mailbox_pend(nullptr, &tslswr_serial_rx_rdy[record], switcher_ms(TSLSWR_SERIAL_WAIT_MS));
    TSLSWR_READER& rd = tslswr_serial_readers[record];
    rd.comled_handle = tslswr_serial_frame.records[record].comled_handle;
    tslswr_rx_message_process(rd);
    param_elapsed += exec_elapsed_time(&stamp);
    // The sum restarts from zero, so time beyond the period is dropped rather than carried over.
    if (param_elapsed > TSLSWR_SERIAL_PARAM_MS) {
      char text[256];
      if (comm_paramset_request(lport, text, sizeof text) != nullptr) paramset_fnc(lport, text);
      param_elapsed = 0;
    }
  } while (!exec_task_return(self));
  return 0;
}

}  // namespace

BOOL init() {
  switcher_frame_init(tslswr_serial_frame);
  for (WORD r = 0; r < 4; ++r) {
    tslswr_serial_clear(r);
    exec_mailbox_setup(&tslswr_serial_rx_rdy[r]);
  }
  return TRUE;
}

BOOL setup(LPORT lport, DWORD, DWORD, const char* format, WORD, DEVIDX device_index, BOOL first_device) {
  return switcher_frame_setup(tslswr_serial_frame, lport, format, device_index, first_device);
}

BOOL remove(LPORT lport, DEVIDX device_index, BOOL) {
  return switcher_frame_remove(tslswr_serial_frame, lport, device_index);
}

BOOL init_fnc(PPORT physical_port, MEMIDX, MEMIDX, WORD) {
  _get_logical_port(RM_TSLSWR, physical_port, TRUE);
  return TRUE;
}

void interrupt(WORD logical_port, WORD interrupt_type, void*) {
  const WORD record = switcher_frame_record(tslswr_serial_frame, logical_port);
  // Without a record there is no reader or mailbox to index, so the event ends here.
  if (record >= 4) {
    if (debug_channel == logical_port) dbg_printf("\nTSLSWR event %d on port %d without record ", interrupt_type, logical_port);
    return;
  }
  BYTE c = 0;
  switch (interrupt_type) {
    case 0:
      AsyncGetPortStatus(logical_port, 4);
      break;
    case 1:
      AsyncEnableInterrupt(logical_port, 2, 0);
      break;
    case 2:
      // A non-zero result means no byte to parse: it is counted in slot 1, and the zero in c stays
      // out of the parser.
      if (AsyncReceiveChar(logical_port, &c) != 0) {
        tslswr_serial_count(1);
        break;
      }
      if (tslswr_parse_byte(tslswr_serial_readers[record], c)) {
        tslswr_serial_count(2);
        exec_mailbox_post(MAILBOX_DATA{}, &tslswr_serial_rx_rdy[record]);
      }
      break;
    case 3:
      // The byte is taken from the port but does not reach the parser.
      AsyncReceiveChar(logical_port, &c);
      break;
    default:
      REPORT_ERROR(RPT_FATAL, "");
      break;
  }
}

void paramset_fnc(LPORT, const char* str) {
  // 7 is the length of the prefix with its colon, so the pairs start at str + 7.
  if (str == nullptr || strncmp(str, "TSLSWR:", 7) != 0) return;
  // No keys are defined: the pairs are read and nothing changes.
  const char* p = str + 7;
  // 100 characters, the limit in the scan format, plus the terminating zero.
  char name[101], value[101];
  int used = 0;
  while (sscanf(p, " %100[^=]=%100[^;];%n", name, value, &used) == 2 && used > 0) p += used;
}

SWITCHER_FRAME& frame() { return tslswr_serial_frame; }
// Record numbers wrap into 0 to 3: 5 gives reader 1.
TSLSWR_READER& reader(WORD record) { return tslswr_serial_readers[record % 4]; }

}  // namespace tslswr
