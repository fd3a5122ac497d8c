// The Pro-Bel router driver (see probel.h): records, setup and removal, the main and
// timer tasks, status updates into the Router, takes, interrogates and the port's
// parameter text.
#include "drivers/router/probel.h"

#include <cctype>
#include <cstring>

#include "comm/comled.h"
#include "comm/comm_param.h"
#include "comm/comm_port.h"
#include "comm/comm_port_lock.h"
#include "comm/serial/comasync.h"
#include "config/cfg_setup.h"
#include "memory/object.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "router/rname.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/rxpt.h"
#include "system/option_globals.h"
#include "tally/exp.h"
#include "tally/tally.h"
#include "tally/variable.h"

namespace {

// Doubles as the mark for "no router": router_of turns an index above 0xFFFF into this value, so
// such an index can never match a router with a 16-bit index.
constexpr MEMIDX PROBEL_MEMIDX_NONE = 0xFFFF;
constexpr WORD PROBEL_NAME_SIZE = 24;
constexpr WORD TIMER_STACK = 4000;
constexpr WORD KEY_SIZE = 8;
constexpr char DEFAULT_FORMAT[] = "9600/8/n/1";

enum : int {
  EV_SETUP = 0,
  EV_SECOND_ROUTER = 1,
  EV_TAKE = 2,
  EV_TAKE_OUT_OF_RANGE = 3,
  EV_OUTPUT_HIGH = 40,
  EV_INPUT_HIGH = 41,
  EV_STATUS = 42,
  EV_INTERROGATE = 43,
};

void probel_count_event(int event) { probel_count(event); }

PROBEL_STATE grp_state;
// The two drivers share no records, free list or port map, so the same logical port number is
// looked up separately in each state.
PROBEL_STATE gsp_state;

bool probel_dle(const PROBEL_PORT& p) { return p.driver->framing == PROBEL_FRAMING_DLE; }
// Tracing follows the one port chosen as debug_channel. Callers pass 1 for status updates, 2 for
// takes and 0xFFFF for output at any verbosity bit.
bool probel_traced(const PROBEL_PORT& p, WORD bit) {
  return debug_channel == p.logical_port && (debug_output_verbosity & bit);
}

// A router index as the record keeps it (the Router's indices are 16-bit).
MEMIDX router_of(DEVIDX device_index) {
  return device_index > 0xFFFF ? PROBEL_MEMIDX_NONE : static_cast<MEMIDX>(device_index);
}

// Pending-take key: level at byte 0, output little-endian at bytes 4-7.
void take_key(char key[KEY_SIZE], LVINT level, IOINT output) {
  // The take and the status update must build the same bytes, or the pending entry is not found
  // and not removed. Level 2 and output 300 (0x12C) give 02 00 00 00 2C 01 00 00. The whole key is
  // zeroed first because bytes 1-3 are not written below.
  memset(key, 0, KEY_SIZE);
  key[0] = static_cast<char>(level);
  const uint32_t o = static_cast<uint32_t>(output);
  for (int i = 0; i < 4; ++i) key[4 + i] = static_cast<char>((o >> (8 * i)) & 0xFF);
}

void offsets_of_model(PROBEL_PORT& p, WORD model) {
  switch (model) {
    case RM_PROBSYS2:
      // 255 works as -1 in the byte arithmetic of probel_level_of: a received matrix 1 becomes 1 +
      // 255 = 0, and matrix 0 becomes 255, which means "no level".
      p.mtx_offset = 255;
      p.lvl_offset = 0;
      p.io_offset = 1;
      break;
    case RM_PROBKX:
      p.mtx_offset = 0;
      p.lvl_offset = 0;
      p.io_offset = 1;
      break;
    default:
      p.mtx_offset = 0;
      p.lvl_offset = 1;
      p.io_offset = 1;
      break;
  }
}

// Clears the protocol state of a record but keeps what outlives it: mailboxes, task numbers,
// cursors, offsets and the pending-take list. It also runs when a port already served is attached
// again, so a command still waiting for its answer is forgotten then.
void record_reset(PROBEL_PORT& p) {
  p.rx_state = 0;
  p.rx_prev = 0;
  p.rx_upcount = 0;
  p.rx_dncount = 0;
  p.rx_bcpos = 0;
  p.rx_checksum = 0;
  p.refresh_timer = PROBEL_PERIOD_FIRST;
  p.tx_period = PROBEL_PERIOD_FIRST;
  // -1 says that no first request has been noted yet; probel_timer_pass fills it in and uses it to
  // see when the refresh has come round once.
  p.request_count = -1;
  p.tx_timer.store(0);
  // -1 means that no output waits to be interrogated. Zero would not do, since it is a number an
  // output name can give.
  p.refresh_bus.store(-1);
  p.refresh_level = 255;
  p.refresh_matrix = 255;
  p.rx_get.store(0);
  p.rx_put1.store(0);
  p.rx_put2.store(0);
  p.tx_get1.store(0);
  p.tx_put1.store(0);
  p.tx_put2.store(0);
  p.tx_ack.store(PROBEL_ACK_NONE);
  p.tx_bgnd = 0;
  p.tx_take_timer.store(0);
  p.tx_take_bus = PROBEL_MEMIDX_NONE;
  p.tx_retry = 0;
  memset(probela_event, 0, sizeof probela_event);
}

// Every run starts afresh (the driver table runs it once per row of the build): all
// records free, record 0 handed out first, a new pending-take list each.
BOOL init(const PROBEL_DRIVER& d) {
  PROBEL_STATE& s = *d.state;
  for (WORD i = 0; i < PROBEL_PORTS; ++i) {
    PROBEL_PORT& p = s.port_ctrl[i];
    // The list is a stack taken from its top end, so it is filled backwards: the last place holds
    // 0 and is popped first.
    s.freelist[i] = static_cast<WORD>(PROBEL_PORTS - 1 - i);
    p.driver = &d;
    p.index = i;
    // The flag survives a second run of init, so a record's mailboxes are set up once and not
    // again under a task that may use them.
    if (!p.ready) {
      exec_mailbox_setup(&p.rx_rdy);
      exec_mailbox_setup(&p.tm_rdy);
      p.ready = TRUE;
    }
    p.installed = FALSE;
    p.tx_task_no.store(PROBEL_TASK_NONE);
    p.main_task_no.store(PROBEL_TASK_NONE);
    p.comled_handle = PROBEL_NONE;
    p.io_offset = 1;
    p.lvl_offset = 1;
    p.mtx_offset = 0;
    p.oplist_handle = PROBEL_CURSOR_NONE;
    p.ctrl_oplist_handle = PROBEL_CURSOR_NONE;
    p.offset_override = FALSE;
    p.device_index = PROBEL_MEMIDX_NONE;
    // One past the last valid port marks a record as unattached; task_port and probel_detach test
    // for it.
    p.logical_port = PROBEL_LPORTS;
    p.take_queue = object_type_create(4, 2, KEY_SIZE, FALSE);
    record_reset(p);
  }
  for (WORD& m : s.by_logical_port) m = PROBEL_NONE;
  s.top = PROBEL_PORTS;
  s.initialised = TRUE;
  return TRUE;
}

// ---- Tasks ----

PROBEL_PORT* task_port(void* user) {
  // The logical port must be set before a task starts on the record, or the task reports a fatal
  // error and ends at once. probel_attach does this well before setup starts the tasks.
  PROBEL_PORT* p = static_cast<PROBEL_PORT*>(user);
  if (!p || p->logical_port >= PROBEL_LPORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return nullptr;
  }
  return p;
}

// Runs the port's protocol work: a posted mailbox leads to the receiver, a wait that ends without
// one leads to probel_tx_service. Received frames thus go ahead of new interrogates, and the take
// check runs in both cases, so takes get their chance before an interrogate.
DWORD main_task(void* user) {
  PROBEL_PORT* p = task_port(user);
  if (!p) return 0;
  _cfg_setup_wait(__FILE__, __LINE__);
  LONG accumulated = 0;
  for (;;) {
    LONG stamp = 0;
    exec_elapsed_time(&stamp);
    const RETURN_CODE rc = exec_mailbox_pend(nullptr, &p->rx_rdy, PROBEL_PASS);
    const LONG waited = exec_elapsed_time(&stamp);
    if (rc == RET_OK) {
      // The receiver gets the time of the silent passes since the last post plus the wait just
      // ended, and the sum then starts again from zero.
      probel_rx_service(*p, accumulated + waited);
      probel_take_check(*p, accumulated + waited);
      accumulated = 0;
    } else {
      probel_take_check(*p, accumulated);
      probel_tx_service(*p, accumulated);
      accumulated += waited;
    }
    exec_task_return(p->main_task_no.load());
  }
}

DWORD timer_task(void* user) {
  PROBEL_PORT* p = task_port(user);
  if (!p) return 0;
  _cfg_setup_wait(__FILE__, __LINE__);
  for (;;) {
    // The result of the wait is not looked at: the mailbox serves as the clock of the pass, and a
    // post to it merely brings the next pass forward.
    exec_mailbox_pend(nullptr, &p->tm_rdy, PROBEL_PASS);
    probel_timer_pass(*p);
    exec_task_return(p->tx_task_no.load());
  }
}

void probel_task_start(PROBEL_PORT& p, std::atomic<WORD>& slot, EXEC_TASK_ENTRY entry, DWORD stack, int priority) {
  // A slot already filled means the task runs, so a second start does nothing.
  if (slot.load() != PROBEL_TASK_NONE) return;
  const TASKHDL task = exec_task_assign();
  if (task == TASK_NONE) return;
  // The number is stored before the task is created because the new task reads it from this slot
  // in its loop and may run before the create call returns. A failed create takes it back and
  // frees the number.
  slot.store(task);
  if (exec_task_create_ex(task, entry, stack, priority, 0, 0, &p, p.logical_port, TRUE, __FILE__, __LINE__) !=
      RET_OK) {
    slot.store(PROBEL_TASK_NONE);
    exec_task_unassign(task);
  }
}

void probel_task_end(PROBEL_PORT& p, std::atomic<WORD>& slot, MAILBOX* wake) {
  const WORD task = slot.load();
  if (task == PROBEL_TASK_NONE) return;
  MAILBOX_DATA value = {};
  // The post wakes a task that sits in its mailbox wait, so that it does not sleep through its own
  // removal. The slot is emptied last, which lets a later setup start a new task.
  exec_mailbox_post(value, wake);
  exec_task_delete(task);
  exec_task_unassign(task);
  slot.store(PROBEL_TASK_NONE);
  (void)p;
}

// ---- Setup and removal ----

BOOL setup(const PROBEL_DRIVER& d, LPORT lport, const char* format, WORD model, DEVIDX device_index,
           BOOL first_device) {
  if (lport >= PROBEL_LPORTS) {
    REPORT_ERROR(RPT_WARNING, "Pro-Bel router on a port out of range");
    return FALSE;
  }
  // The index is narrowed before the comparison below, because the record holds the narrowed form.
  const MEMIDX router = router_of(device_index);
  PROBEL_PORT* served = probel_port(d, lport);
  // A refused router still gets TRUE: it is warned about and counted, and the port goes on serving
  // the first one. The same router set up again is not refused and passes on to the attach.
  if (!first_device || (served && served->device_index != router)) {
    probel_count_event(EV_SECOND_ROUTER);
    REPORT_ERROR(RPT_WARNING, "A second Pro-Bel router cannot share the port");
    return TRUE;
  }
  LogicalPortLockInline lock(RM_PROBSYS3, lport);
  char settled[COMM_PORT_FORMAT_SIZE];
  // A format stored for the port wins over the one in the configuration and is also published, for
  // port 5 as _READVAR_COMM5_FORMAT. Without it the configured text counts, and DEFAULT_FORMAT if
  // that is null or empty.
  if (logical_port_format[lport][0] != '\0') {
    MySnprintf(settled, sizeof settled, "%s", logical_port_format[lport]);
    char name[40];
    MySnprintf(name, sizeof name, "_READVAR_COMM%d_FORMAT", lport);
    set_variable(static_cast<HASH_HDL>(-1), 2, name, settled);
  } else {
    MySnprintf(settled, sizeof settled, "%s", format && *format ? format : DEFAULT_FORMAT);
  }
  // Must be noted before the attach, after which the port counts as served in either case.
  const bool again = served != nullptr;
  PROBEL_PORT* p = probel_attach(d, lport, model, router);
  if (!p) return FALSE;
  probel_count_event(EV_SETUP);
  // The port is already open and its tasks run, so a repeated setup ends with the fresh record
  // state and offsets; installing again would open the port twice.
  if (again) return TRUE;
  if (!AsyncInstall(lport, d.style, settled, d.interrupt, nullptr)) {
    // Nothing stays held for a port that did not open: the record, its cursors and its
    // map entry go back, and the router is told it is not served.
    probel_detach(*p);
    return FALSE;
  }
  p->installed = TRUE;
  p->device_index = router;
  comm_device_port_register(router, lport);
  if (p->comled_handle == PROBEL_NONE) {
    const WORD led = _comled_register4(RM_PROBSYS3, lport, 4000, 0, 0, device_index, __FILE__, __LINE__);
    // A handle out of range is kept as PROBEL_NONE, so that remove does not unregister something
    // that was never registered.
    p->comled_handle = led < COMLED_HANDLES ? led : PROBEL_NONE;
  }
  comm_paramset_register(lport, d.paramset);
  const DWORD stack = static_cast<DWORD>(expression_complexity) * expression_handler_stack;
  probel_task_start(*p, p->main_task_no, main_task, stack, 1);
  probel_task_start(*p, p->tx_task_no, timer_task, TIMER_STACK, 0);
  // Reception is switched on last, when the record, its cursors and the tasks are in place to take
  // the first byte. The transmit bit is in the mask but not in the value, so it starts switched
  // off.
  AsyncEnableInterrupt(lport, ASYNC_RX_ENABLE | ASYNC_TX_ENABLE, ASYNC_RX_ENABLE);
  return TRUE;
}

// Undoes setup in an order that matters: the tasks end first because they use the record, then the
// serial port closes, then the record goes back to the free list. A port that is not served counts
// as removed.
BOOL remove(const PROBEL_DRIVER& d, LPORT lport, DEVIDX device_index) {
  PROBEL_PORT* p = probel_port(d, lport);
  if (!p) return TRUE;
  // Only the router the port serves releases it: a refused second router takes nothing
  // of the first one with it.
  if (p->device_index != router_of(device_index)) return TRUE;
  LogicalPortLockInline lock(RM_PROBSYS3, lport);
  probel_task_end(*p, p->main_task_no, &p->rx_rdy);
  probel_task_end(*p, p->tx_task_no, &p->tm_rdy);
  if (p->installed) {
    // Events must stop before probel_detach clears the port map, since serial_event reports a
    // fatal error for a port without a record.
    AsyncEnableInterrupt(lport, ASYNC_RX_ENABLE | ASYNC_TX_ENABLE, 0);
    AsyncUninstall(lport);
    p->installed = FALSE;
  }
  comm_paramset_unregister(lport);
  if (p->comled_handle != PROBEL_NONE) comled_unregister(p->comled_handle);
  p->comled_handle = PROBEL_NONE;
  probel_detach(*p);
  return TRUE;
}

// ---- Status updates ----

// Level number of a received matrix and level, or -1 for "no level".
int probel_level_of(const PROBEL_PORT& p, int matrix, int level) {
  // The sums wrap as bytes, and 255 in either part means "no level". With offsets 0 (matrix) and 1
  // (level), matrix 1 and level 2 give 16 * 1 + 3 = 19. With the same offsets, -1 and -1 give a
  // matrix of 255 and so the result -1.
  const LVINT m = static_cast<LVINT>(matrix + p.mtx_offset);
  const LVINT l = static_cast<LVINT>(level + p.lvl_offset);
  if (m == 255 || l == 255) return -1;
  return static_cast<LVINT>(16 * m + l);
}

// Writes one crosspoint into the Router by name and clears the pending take it answers. The
// numbers arrive with the offset already added, as the names carry them: output 5 is "005" without
// a level and "005[19]" on level 19.
void update_router(PROBEL_PORT& p, IOINT output, IOINT input, int level) {
  char oname[PROBEL_NAME_SIZE];
  char iname[PROBEL_NAME_SIZE];
  char key[KEY_SIZE];
  if (level < 0) {
    MySnprintf(oname, sizeof oname, "%03d", output);
    MySnprintf(iname, sizeof iname, "%03d", input);
    // An update without a level clears the pending entry of level 0, because the key has no form
    // for "no level".
    take_key(key, 0, output);
  } else {
    MySnprintf(oname, sizeof oname, "%03d[%d]", output, level);
    MySnprintf(iname, sizeof iname, "%03d[%d]", input, level);
    take_key(key, static_cast<LVINT>(level), output);
  }
  const MEMIDX router = p.device_index;
  const MEMIDX oindex = get_router_output_index(router, oname, 1);
  // An output without this name ends the update before anything is changed, so neither a pending
  // take nor an input is touched. This is normal, as probel_status tries two names for each
  // status.
  if (oindex == PROBEL_MEMIDX_NONE) {
    if (probel_traced(p, 1)) dbg_printf("\nprobel stsupd: op %s not found ", oname);
    return;
  }
  if (probel_traced(p, 1)) dbg_printf("opidx=%d ", oindex);
  // An empty list is not searched: the store reports a search of an empty type, and a
  // status arrives for every interrogate.
  if (object_count(p.take_queue) != 0 && object_delete_by_name(p.take_queue, key)) {
    if (probel_traced(p, 1)) dbg_printf("\nprobel stsupd: takeobj %d[%d] deleted ", output, level < 0 ? 0 : level);
  } else if (probel_traced(p, 1)) {
    dbg_printf("\nprobel stsupd: takeobj %d[%d] not found ", output, level < 0 ? 0 : level);
  }
  // The input is created before the write because the write refers to it by name. Tallies are
  // posted for recalculation only if the write returns nonzero.
  create_router_input(router, iname, 1, CM_CREATE_NEW, PROBEL_MEMIDX_NONE);
  if (_router_write_names(router, oindex, 1, TRUE, FALSE, 1, iname, __FILE__, __LINE__))
    _tally_calc_post(1, __FILE__, __LINE__);
}

// ---- Takes ----

BOOL take_execute(PROBEL_PORT& p, MEMIDX router_index, MEMIDX output_index, const MEMIDX* input_list) {
  // Sends one take, using the first input of the list. TRUE also covers takes that are not sent,
  // such as an output or input whose name gives no number.
  WORD number = 0;
  WORD level = 0;
  WORD input = 0;
  WORD input_level = 0;
  if (!get_router_numeric_output_and_level(router_index, output_index, 1, &number, &level) || number == 0xFFFF ||
      level == 0xFFFF)
    return TRUE;
  if (!get_router_numeric_input_and_level(router_index, input_list[0], 1, &input, &input_level) ||
      input == 0xFFFF || input_level == 0xFFFF)
    return TRUE;
  // Sent numbers are the named ones less the offset, as the interrogates and the status
  // read them; a number outside the protocol's 0-1023 is not sent at all (masked into
  // the multiplier it would take another output).
  const IOINT o = static_cast<IOINT>(number) - p.io_offset;
  const IOINT i = static_cast<IOINT>(input) - p.io_offset;
  if (o < 0 || o > PROBEL_MAX_NUMBER || i < 0 || i > PROBEL_MAX_NUMBER) {
    probel_count_event(EV_TAKE_OUT_OF_RANGE);
    return TRUE;
  }
  if (probel_traced(p, 2)) dbg_printf("\ntakeobj %d[%d] created ", number, level);
  char key[KEY_SIZE];
  take_key(key, static_cast<LVINT>(level), number);
  const WORD object = input;
  // The pending entry is made before the message is queued, so that the status that answers the
  // take finds it. While it exists, probel_take_check fetches no further output.
  object_create2(p.take_queue, key, &object);
  // Numbers are split into a multiple of 128 and a rest. Output 300 and input 5 as sent give 2 *
  // 16 + 0 = 32 here, then the bytes 44 and 5. The highest number, 1023, gives 7 and 127.
  const BYTE multiplier = static_cast<BYTE>(((o / 128) & 7) * 16 + ((i / 128) & 7));
  BYTE msg[5];
  int n = 0;
  msg[n++] = 2;
  if (probel_dle(p)) {
    // The reverse of probel_level_of. Level 19 with offsets 0 and 1 gives matrix 1 and level 2,
    // sent as 18; with a matrix offset of 255, matrix 0 wraps back to 1.
    const LVINT matrix = static_cast<LVINT>(level / 16 - p.mtx_offset);
    const LVINT lvl = static_cast<LVINT>(level % 16 - p.lvl_offset);
    msg[n++] = static_cast<BYTE>(matrix * 16 + lvl);
  }
  msg[n++] = multiplier;
  msg[n++] = static_cast<BYTE>(o % 128);
  msg[n++] = static_cast<BYTE>(i % 128);
  probel_count_event(EV_TAKE);
  if (!tx_write(p, n, msg)) return TRUE;
  // The hold keeps interrogates away after a take until probel_take_check has counted it down. The
  // hold, the retry count and the answer timer are all set before the start, so that they are in
  // place when the first byte leaves.
  p.tx_take_timer.store(PROBEL_TAKE_HOLD);
  p.tx_take_bus = output_index;
  p.tx_retry = PROBEL_TX_SENDS;
  p.tx_timer.store(PROBEL_TX_TIMEOUT);
  probel_tx_start(p);
  return TRUE;
}

// ---- Refresh ----

bool next_refresh_bus(PROBEL_PORT& p) {
  // Picks the next output of the sweep and works out what to ask from its name: "012[19]" gives
  // number 12, matrix 1 and level 3, while "012" gives matrix 0 and level 0. A name of another
  // form, such as "CAM1" or "12A", returns false and leaves the pending request as it was.
  if (p.oplist_handle >= PROBEL_CURSOR_NONE) return false;
  const MEMIDX output = router_output_next(p.oplist_handle, p.device_index);
  if (output == PROBEL_MEMIDX_NONE) return false;
  char name[22] = "";
  if (_get_router_output_name(p.device_index, name, 21, 1, output, __FILE__, __LINE__) == 0 || !name[0])
    return false;
  // The digit loop stops once the number has reached 100000, so it cannot overflow; a digit left
  // over is neither a bracket nor the end, and the name is refused.
  int number = 0;
  int at = 0;
  while (name[at] >= '0' && name[at] <= '9' && number < 100000) number = number * 10 + (name[at++] - '0');
  if (at == 0) return false;
  if (name[at] == '[') {
    int level = 0;
    int k = at + 1;
    while (name[k] >= '0' && name[k] <= '9' && level < 1000) level = level * 10 + (name[k++] - '0');
    if (k == at + 1 || name[k] != ']') return false;
    p.refresh_matrix = static_cast<LVINT>(level / 16);
    p.refresh_level = static_cast<LVINT>(level % 16);
  } else if (name[at] == '\0') {
    p.refresh_matrix = 0;
    p.refresh_level = 0;
  } else {
    return false;
  }
  // Stored last, because any value but -1 tells the main task that a request is ready, and it then
  // reads the matrix and level set above.
  p.refresh_bus.store(number);
  return true;
}

void apply_param(const PROBEL_DRIVER& d, LPORT lport) {
  char text[COMM_PARAM_INFO_SIZE];
  if (comm_paramset_request3(lport, text, sizeof text)) probel_paramset(d, lport, text);
}

// Compares only the length of the key and ignores case, so whatever follows the key in the text
// does not matter here.
bool starts_with_key(const char* s, const char* key) {
  const size_t n = strlen(key);
  return strncasecmp(s, key, n) == 0;
}

// The serial callback of a build: one event of the port's callback task.
void serial_event(const PROBEL_DRIVER& d, WORD lport, WORD type) {
  PROBEL_PORT* p = probel_port(d, lport);
  if (!p) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  BYTE byte = 0;
  switch (type) {
    case AE_MODEM:
      AsyncGetPortStatus(lport, 4);
      break;
    case AE_TX_READY:
      probel_tx_ready(*p);
      break;
    case AE_RECEIVE: {
      // A byte received with an error is passed on together with its flag, so the receiver decides
      // what becomes of the frame.
      const int error = AsyncReceiveChar(lport, &byte);
      probel_rx_byte(*p, byte, error != 0);
      break;
    }
    case AE_LINE:
      // The character is fetched to empty the port and then dropped; it does not reach the
      // receiver.
      AsyncReceiveChar(lport, &byte);
      break;
    default:
      REPORT_ERROR(RPT_FATAL, "");
      break;
  }
}

}  // namespace

// ---- Builds ----

const PROBEL_DRIVER probelGRP = {
    .name = "PROBEL",
    .framing = PROBEL_FRAMING_DLE,
    .style = PS_STD,
    .interrupt = [](WORD lport, WORD type, void*) { serial_event(probelGRP, lport, type); },
    .paramset = probelGRP_paramset_fnc,
    .take_event = probelGRP_take_event,
    .state = &grp_state,
};

// This framing carries no matrix and level byte, so a take is 4 bytes instead of 5 and an
// interrogate 3 instead of 4. A status is written to level 1 and to the plain name.
const PROBEL_DRIVER probelGSP = {
    .name = "PRBLGSP",
    .framing = PROBEL_FRAMING_RS485,
    .style = PS_RS485,
    .interrupt = [](WORD lport, WORD type, void*) { serial_event(probelGSP, lport, type); },
    .paramset = probelGSP_paramset_fnc,
    .take_event = probelGSP_take_event,
    .state = &gsp_state,
};

// ---- Driver-table operations ----

BOOL probelGRP_init() { return init(probelGRP); }
BOOL probelGSP_init() { return init(probelGSP); }

// The setups on probelGRP differ only in the model they pass. Two models, RM_PROBSYS2 and
// RM_PROBKX, have offsets of their own; the others get matrix 0, level 1 and number 1.
BOOL probelGRP_setup(LPORT lport, DWORD, DWORD, const char* format, WORD, DEVIDX device_index, BOOL first_device) {
  return setup(probelGRP, lport, format, RM_PROBSYS3, device_index, first_device);
}
BOOL probel_system2_setup(LPORT lport, DWORD, DWORD, const char* format, WORD, DEVIDX device_index,
                          BOOL first_device) {
  return setup(probelGRP, lport, format, RM_PROBSYS2, device_index, first_device);
}
BOOL probel_aurora_setup(LPORT lport, DWORD, DWORD, const char* format, WORD, DEVIDX device_index,
                         BOOL first_device) {
  return setup(probelGRP, lport, format, RM_PROBAUR, device_index, first_device);
}
BOOL probel_freeway_setup(LPORT lport, DWORD, DWORD, const char* format, WORD, DEVIDX device_index,
                          BOOL first_device) {
  return setup(probelGRP, lport, format, RM_PROBFRW, device_index, first_device);
}
BOOL probel_miranda_setup(LPORT lport, DWORD, DWORD, const char* format, WORD, DEVIDX device_index,
                          BOOL first_device) {
  return setup(probelGRP, lport, format, RM_PROBKX, device_index, first_device);
}
// The model has no effect on this driver's offsets, since probel_attach applies them for DLE
// framing only; the values from init stay until a parameter text changes them.
BOOL probelGSP_setup(LPORT lport, DWORD, DWORD, const char* format, WORD, DEVIDX device_index, BOOL first_device) {
  return setup(probelGSP, lport, format, RM_PROBSYS3, device_index, first_device);
}

BOOL probelGRP_remove(LPORT lport, DEVIDX device_index, BOOL) { return remove(probelGRP, lport, device_index); }
BOOL probelGSP_remove(LPORT lport, DEVIDX device_index, BOOL) { return remove(probelGSP, lport, device_index); }

void probelGRP_paramset_fnc(LPORT lport, const char* text) { probel_paramset(probelGRP, lport, text); }
void probelGSP_paramset_fnc(LPORT lport, const char* text) { probel_paramset(probelGSP, lport, text); }

// The Router's callback carries the port but not the driver, so each driver has its own entry that
// adds it.
void probelGRP_take_event(COMTAKE_EVENT event, WORD lport, MEMIDX router_index, MEMIDX output_index,
                          WORD num_input, MEMIDX* input_list) {
  probel_take_execute(probelGRP, event, lport, router_index, output_index, num_input, input_list);
}
void probelGSP_take_event(COMTAKE_EVENT event, WORD lport, MEMIDX router_index, MEMIDX output_index,
                          WORD num_input, MEMIDX* input_list) {
  probel_take_execute(probelGSP, event, lport, router_index, output_index, num_input, input_list);
}

// ---- Steps ----

PROBEL_PORT* probel_port(const PROBEL_DRIVER& d, LPORT lport) {
  if (lport >= PROBEL_LPORTS || !d.state->initialised) return nullptr;
  const WORD record = d.state->by_logical_port[lport];
  // An unserved port holds PROBEL_NONE, which fails the same range test as a damaged index would.
  return record < PROBEL_PORTS ? &d.state->port_ctrl[record] : nullptr;
}

// Gives the port a record, or refreshes the one it has, and registers the two output cursors.
// Calling it again for a served port takes no second record and keeps the valid cursors.
PROBEL_PORT* probel_attach(const PROBEL_DRIVER& d, LPORT lport, WORD model, MEMIDX router_index) {
  PROBEL_STATE& s = *d.state;
  if (lport >= PROBEL_LPORTS || !s.initialised) return nullptr;
  PROBEL_PORT* p = probel_port(d, lport);
  const bool fresh = p == nullptr;
  if (fresh) {
    if (s.top == 0) {
      REPORT_ERROR(RPT_WARNING, "No Pro-Bel port record free");
      return nullptr;
    }
    p = &s.port_ctrl[s.freelist[--s.top]];
    s.by_logical_port[lport] = p->index;
    p->logical_port = lport;
  }
  // Offsets given by a parameter text win over those of the model, so a later setup does not
  // overwrite them.
  if (probel_dle(*p) && !p->offset_override) offsets_of_model(*p, model);
  record_reset(*p);
  // Set before the cursors are registered, because probel_detach needs it to unregister them if
  // only one of the two succeeds.
  p->device_index = router_index;
  if (p->ctrl_oplist_handle >= PROBEL_CURSOR_NONE)
    p->ctrl_oplist_handle = router_ctrl_output_list_register(router_index);
  if (p->oplist_handle >= PROBEL_CURSOR_NONE) p->oplist_handle = router_output_list_register(router_index);
  if (p->ctrl_oplist_handle >= PROBEL_CURSOR_NONE || p->oplist_handle >= PROBEL_CURSOR_NONE) {
    // Only a record taken in this call is given back. One that was already attached stays, since
    // the open serial port and the tasks still use it.
    if (fresh) probel_detach(*p);
    return nullptr;
  }
  return p;
}

// Releases cursors, pending takes and the map entry, and also copes with a record that was only
// partly attached. Tasks, serial port and LED are not touched here; remove ends them first.
void probel_detach(PROBEL_PORT& p) {
  PROBEL_STATE& s = *p.driver->state;
  if (p.oplist_handle < PROBEL_CURSOR_NONE) router_output_list_unregister(p.oplist_handle, p.device_index);
  if (p.ctrl_oplist_handle < PROBEL_CURSOR_NONE)
    router_ctrl_output_list_unregister(p.ctrl_oplist_handle, p.device_index);
  p.oplist_handle = PROBEL_CURSOR_NONE;
  p.ctrl_oplist_handle = PROBEL_CURSOR_NONE;
  object_type_clear(p.take_queue);
  // The map must still point at this record before it returns to the free list. A second detach
  // finds the logical port out of range and so cannot put the same record there twice.
  if (p.logical_port < PROBEL_LPORTS && s.by_logical_port[p.logical_port] == p.index) {
    s.by_logical_port[p.logical_port] = PROBEL_NONE;
    if (s.top < PROBEL_PORTS) s.freelist[s.top++] = p.index;
  }
  p.logical_port = PROBEL_LPORTS;
  p.device_index = PROBEL_MEMIDX_NONE;
}

void probel_status(PROBEL_PORT& p, IOINT output, IOINT input, BYTE ml, BOOL connected) {
  (void)connected;
  // The range is checked on the number as received, before the offset is added, so 1023 still
  // passes and becomes 1024 with an offset of 1.
  if (output > PROBEL_MAX_NUMBER) {
    probel_count_event(EV_OUTPUT_HIGH);
    return;
  }
  if (input > PROBEL_MAX_NUMBER) {
    probel_count_event(EV_INPUT_HIGH);
    return;
  }
  probel_count_event(EV_STATUS);
  const IOINT o = output + p.io_offset;
  const IOINT i = input + p.io_offset;
  if (probel_dle(p)) {
    if (probel_traced(p, 1))
      dbg_printf("\nprobel stsupd: bus=%d inp=%d mtx=%d lvl=%d offsets=%d,%d,%d ", output, input, ml >> 4, ml & 15,
                 p.mtx_offset, p.lvl_offset, p.io_offset);
    // Each status is offered under two names, one with the level and one for "no level", because
    // the Router's outputs may be named either way. The name that does not exist is skipped in
    // update_router.
    update_router(p, o, i, probel_level_of(p, ml >> 4, ml & 15));
    update_router(p, o, i, probel_level_of(p, -1, -1));
  } else {
    if (probel_traced(p, 1))
      dbg_printf("\nprobel stsupd: bus=%d inp=%d (as received, before +offset) iooffset=%d ", output, input,
                 p.io_offset);
    update_router(p, o, i, 1);
    update_router(p, o, i, -1);
  }
}

// Starts the next take when the line is free. FALSE means that a sent command still waits for its
// answer; TRUE says only that the check was made, not that a take was sent.
BOOL probel_take_check(PROBEL_PORT& p, LONG elapsed) {
  if (p.tx_timer.load() != 0) {
    if (probel_traced(p, 2)) dbg_printf("\nprobel_take_check exit1 ");
    return FALSE;
  }
  if (p.tx_ack.load() != PROBEL_ACK_NONE && p.tx_ack.load() != PROBEL_ANSWER_DONE) {
    if (probel_traced(p, 2)) dbg_printf("\nprobel_take_check exit2 ");
    return FALSE;
  }
  // The hold stops at zero and never goes below: 30 ms left less 50 elapsed stores 0. It is not
  // counted while a command awaits its answer, since the checks above return first.
  const int hold = p.tx_take_timer.load();
  if (hold > 0) p.tx_take_timer.store(hold > elapsed ? hold - static_cast<int>(elapsed) : 0);
  if (p.ctrl_oplist_handle >= PROBEL_CURSOR_NONE) return TRUE;
  BOOL first = TRUE;
  for (;;) {
    // The pending list is looked at before the next changed output is taken from the
    // Router: taking it consumes its change, and a change consumed while a take is
    // pending would never be asked for again.
    if (object_count(p.take_queue) != 0) {
      if (probel_traced(p, 2)) dbg_printf("\ntakeobj found in queue");
      return TRUE;
    }
    const MEMIDX output = router_ctrl_output_next(p.ctrl_oplist_handle, p.device_index, first);
    first = FALSE;
    if (output == PROBEL_MEMIDX_NONE) break;
    if (probel_traced(p, 2)) dbg_printf("\nprobel_take_check (1) (2) ");
    // The Router answers through the driver's take event, which ends in take_execute. If that
    // leaves a pending entry, the next round stops at the top of the loop; if the take was
    // skipped, the loop goes on to the next changed output.
    router_control_output_update(p.logical_port, p.device_index, output, 0, nullptr, PROBEL_TAKE_MODE,
                                 PROBEL_TAKE_TIMEOUT, p.driver->take_event);
  }
  return TRUE;
}

BOOL probel_take_execute(const PROBEL_DRIVER& d, COMTAKE_EVENT event, LPORT lport, MEMIDX router_index,
                         MEMIDX output_index, WORD num_input, const MEMIDX* input_list) {
  // The record is looked up anew from the port number, so an event for a port that is no longer
  // served fails here instead of using a released record.
  PROBEL_PORT* p = probel_port(d, lport);
  if (!p) {
    dbg_printf("\nPBL[%d] take execute failed: port not set up", lport);
    return FALSE;
  }
  if (num_input == 0 || !input_list) return TRUE;
  if (probel_traced(*p, 2))
    dbg_printf("\nprbl take event evt=%d lp=%d rtr=%d opx=%d #in=%d ipx=%d ", static_cast<int>(event), lport,
               router_index, output_index, num_input, input_list[0]);
  return take_execute(*p, router_index, output_index, input_list);
}

// Sends the interrogate that the timer task has prepared. The pause is reloaded before the other
// conditions are tested, so the line is looked at once per PROBEL_BGND even if nothing is sent. A
// take hold, a running answer timer or an open answer leaves the request waiting.
void probel_tx_service(PROBEL_PORT& p, LONG elapsed) {
  if (p.tx_bgnd > 0) {
    p.tx_bgnd = p.tx_bgnd > elapsed ? p.tx_bgnd - static_cast<int>(elapsed) : 0;
    if (p.tx_bgnd > 0) return;
  }
  p.tx_bgnd = PROBEL_BGND;
  const char ack = p.tx_ack.load();
  if (p.tx_take_timer.load() != 0 || p.tx_timer.load() != 0 ||
      (ack != PROBEL_ACK_NONE && ack != PROBEL_ANSWER_DONE) || p.refresh_bus.load() == -1)
    return;
  const IOINT b = p.refresh_bus.load() - p.io_offset;
  // The request is cleared before the range check, so an output that cannot be asked for is
  // dropped and does not block the sweep.
  p.refresh_bus.store(-1);
  // An output whose number less the offset falls outside 0-1023 cannot be asked for.
  if (b < 0 || b > PROBEL_MAX_NUMBER) return;
  // Same split as in a take, with the input part zero: name number 300 less an offset of 1 is 299,
  // sent as multiplier 32 and rest 43.
  const BYTE multiplier = static_cast<BYTE>(((b / 128) & 7) * 16);
  BYTE msg[4];
  int n = 0;
  msg[n++] = 1;
  if (probel_dle(p)) {
    msg[n++] = static_cast<BYTE>(static_cast<LVINT>(p.refresh_matrix - p.mtx_offset) * 16 +
                                 static_cast<LVINT>(p.refresh_level - p.lvl_offset));
    if (probel_traced(p, 0xFFFF))
      dbg_printf("\nPRB[%02d] TX: bus=%d (as transmitted, with -offset) mult=%d iooffset=%d lvloffset=%d,%d ",
                 p.logical_port, b, multiplier, p.io_offset, p.mtx_offset, p.lvl_offset);
  } else if (probel_traced(p, 0xFFFF)) {
    dbg_printf("\nPRB[%02d] TX: bus=%d (as transmitted, with -offset) iooffset=%d ", p.logical_port, b, p.io_offset);
  }
  msg[n++] = multiplier;
  msg[n++] = static_cast<BYTE>(b % 128);
  probel_count_event(EV_INTERROGATE);
  if (!tx_write(p, n, msg)) return;
  p.tx_retry = PROBEL_TX_SENDS;
  p.tx_timer.store(PROBEL_TX_TIMEOUT);
  probel_tx_start(p);
}

// Paces the refresh. While a take is held or a command awaits its answer, the timer is put back to
// a full period, so a refresh needs a whole quiet period first.
void probel_timer_pass(PROBEL_PORT& p) {
  probel_ack_timer(p);
  if (p.tx_take_timer.load() != 0 || p.tx_timer.load() != 0) {
    p.refresh_timer = p.tx_period;
    return;
  }
  if (p.refresh_timer <= 0) return;
  p.refresh_timer -= PROBEL_PASS;
  if (p.refresh_timer > 0) return;
  if (next_refresh_bus(p)) {
    // Packs the request into one number; 1024 leaves room for the output numbers 0-1023. "005[19]"
    // with offsets 0, 1 and 1 gives (16 + 2) * 1024 + 4 = 18436.
    const int signature =
        (static_cast<LVINT>(p.refresh_matrix - p.mtx_offset) * 16 + static_cast<LVINT>(p.refresh_level - p.lvl_offset)) *
            1024 +
        (p.refresh_bus.load() - p.io_offset);
    // The first request is remembered. When it comes up again the sweep has gone round once, and
    // the period changes from PROBEL_PERIOD_FIRST to PROBEL_PERIOD.
    if (p.request_count == -1)
      p.request_count = signature;
    else if (signature == p.request_count)
      p.tx_period = PROBEL_PERIOD;
    MAILBOX_DATA value = {};
    // Wakes the main task. It handles the receiver and takes first, and sends the interrogate in a
    // later pass that ends without a post.
    exec_mailbox_post(value, &p.rx_rdy);
  }
  p.refresh_timer = p.tx_period;
  // The port's parameter text is picked up once per refresh period, also when no output could be
  // asked, so a change waits until the line has been quiet.
  apply_param(*p.driver, p.logical_port);
}

// Reads offsets from a text such as "PRBL io_offset=1 mtx_offset=-1". Keys may come in any order,
// a key left out keeps its offset, and when a key is repeated the last value counts.
void probel_paramset(const PROBEL_DRIVER& d, LPORT lport, const char* text) {
  PROBEL_PORT* p = probel_port(d, lport);
  if (!p || !text) return;
  const size_t length = strnlen(text, COMM_PARAM_INFO_SIZE);
  // The fifth character is required but not examined; the keys are looked for from the sixth on.
  if (length < 5 || strncasecmp(text, "PRBL", 4) != 0) return;
  // Set even if no key follows, so from here on probel_attach leaves the offsets alone.
  p->offset_override = TRUE;
  size_t at = 5;
  auto is_letter = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; };
  static const char* const keys[3] = {"io_offset", "lvl_offset", "mtx_offset"};
  static const char* const names[3] = {"PRBL_IOOFFSET(%d)", "PRBL_LVLOFFSET(%d)", "PRBL_MTXOFFSET(%d)"};
  while (at < length) {
    int key = -1;
    for (int k = 0; k < 3; ++k)
      if (starts_with_key(text + at, keys[k])) key = k;
    if (key < 0) {
      // Text that names no key is passed over: the rest of its word, then up to a letter.
      while (at < length && !std::isspace(static_cast<unsigned char>(text[at]))) ++at;
      while (at < length && !is_letter(text[at])) ++at;
      continue;
    }
    at += strlen(keys[key]);
    while (at < length && (text[at] == ' ' || text[at] == '=')) ++at;
    bool negative = false;
    if (at < length && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    long value = 0;
    while (at < length && std::isdigit(static_cast<unsigned char>(text[at]))) {
      // Further digits are still consumed but no longer counted once the value has reached 100000,
      // which rules out an overflow. A key without digits sets its offset to 0.
      if (value < 100000) value = value * 10 + (text[at] - '0');
      ++at;
    }
    if (negative) value = -value;
    int shown = 0;
    if (key == 0) {
      p->io_offset = static_cast<IOINT>(value);
      shown = p->io_offset;
    } else if (key == 1) {
      p->lvl_offset = static_cast<LVINT>(value);
      shown = p->lvl_offset;
    } else {
      // The value is narrowed to a byte, so -1 is stored as 255, the same matrix offset that
      // RM_PROBSYS2 has.
      p->mtx_offset = static_cast<LVINT>(value);
      shown = p->mtx_offset;
    }
    char name[32];
    MySnprintf(name, sizeof name, names[key], lport);
    // Publishes the value read back from the record, not the text: a matrix offset of -1 on port 3
    // appears as 255 under PRBL_MTXOFFSET(3).
    glbvar_printf(name, "%d", shown);
    while (at < length && !is_letter(text[at])) ++at;
  }
}

// Zero is the condition under which probel_take_check fetches the next changed output.
WORD probel_pending_takes(const PROBEL_PORT& p) { return object_count(p.take_queue); }
