// The Snell & Wilcox production switcher driver (see snellwilcox.h).
#include "drivers/router/snellwilcox.h"

#include <cstdint>
#include <cstring>
#include <mutex>

#include "comm/comled.h"
#include "comm/comm_port.h"
#include "comm/comm_port_lock.h"
#include "comm/serial/comasync.h"
#include "drivers/router/rtrdrv_hooks.h"
#include "drivers/serialrouter/serialrouter_time.h"
#include "memory/array.h"
#include "memory/memmap.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/rxpt.h"
#include "tally/signals.h"
#include "tally/tally.h"

// ---- Switcher model ----

const char* const snellwilcox_names[SNW_BUSES] = {
    "PGMOUTC", "PGMOUTN", "CLEANC", "CLEANN", "ME1OUTC",    "ME1OUTN",    "ME2OUTC",   "ME2OUTN",
    "PGMOUTCFTB", "PGMOUTNFTB", "CLEANCFTB", "CLEANNFTB", "PGM", "PST", "KDF", "KDK",
    "PV1", "PV2", "ME1BGA", "ME1BGB", "ME1K1F", "ME1K1K", "ME1K2F", "ME1K2K",
    "ME2BGA", "ME2BGB", "ME2K1F", "ME2K1K", "ME2K2F", "ME2K2K", "AUX1", "AUX2",
    "AUX3", "AUX4", "AUX5", "AUX6", "AUX7", "AUX8",
};

// Indexed by a source byte of the decoded table, so the order must not change. Bytes 1 to 32 give
// their own number, 52 to 64 are empty and are skipped by set-up and decoding, and numbering
// resumes at 65: byte 65 gives "33", byte 160 gives "128".
const char* const snellwilcox_in_names[SNW_IN_NAMES] = {
    "0",       "1",       "2",       "3",       "4",        "5",        "6",        "7",        "8",
    "9",       "10",      "11",      "12",      "13",       "14",       "15",       "16",       "17",
    "18",      "19",      "20",      "21",      "22",       "23",       "24",       "25",       "26",
    "27",      "28",      "29",      "30",      "31",       "32",       "FRAMES1",  "FRAMES2",  "FRAMES3",
    "FRAMES4", "BLACK",   "MATTE",   "WASH",    "ME2OUTC",  "ME2OUTN",  "ME1OUTC",  "ME1OUTN",  "CLEANC",
    "CLEANN",  "PGMOUTC", "PGMOUTN", "PCLEANC", "PCLEANN",  "PPGMOUTC", "PPGMOUTN", "",         "",
    "",        "",        "",        "",        "",         "",         "",         "",         "",
    "",        "",        "33",      "34",      "35",       "36",       "37",       "38",       "39",
    "40",      "41",      "42",      "43",      "44",       "45",       "46",       "47",       "48",
    "49",      "50",      "51",      "52",      "53",       "54",       "55",       "56",       "57",
    "58",      "59",      "60",      "61",      "62",       "63",       "64",       "65",       "66",
    "67",      "68",      "69",      "70",      "71",       "72",       "73",       "74",       "75",
    "76",      "77",      "78",      "79",      "80",       "81",       "82",       "83",       "84",
    "85",      "86",      "87",      "88",      "89",       "90",       "91",       "92",       "93",
    "94",      "95",      "96",      "97",      "98",       "99",       "100",      "101",      "102",
    "103",     "104",     "105",     "106",     "107",      "108",      "109",      "110",      "111",
    "112",     "113",     "114",     "115",     "116",      "117",      "118",      "119",      "120",
    "121",     "122",     "123",     "124",     "125",      "126",      "127",      "128",
};

namespace {

constexpr const char* IN_NAME_FTB = "IFTB";
// Marks an absent table position, second output or bit source. Zero cannot serve, because 0 is a
// valid index into snellwilcox_names.
constexpr WORD NO_POSITION = 0xFFFF;

// Indexes into snellwilcox_names.
constexpr WORD single_buses[SNW_SINGLE_BUSES] = {12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26,
                                                 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 8,  9,  10, 11};
// These outputs can carry several sources at once, so set-up creates them as mixers; the mixes
// table writes to them.
constexpr WORD mixer_buses[SNW_MIXER_BUSES] = {0, 1, 2, 3, 4, 5, 6, 7};
// Buses that also feed other buses. Each bus named as a source in mixes or ftb_sources must be
// listed here, since this list is what creates its input and its signal.
constexpr WORD reentries[SNW_REENTRIES] = {12, 13, 14, 15, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27,
                                           28, 29, 30, 31, 32, 33, 0,  1,  2,  3,  4,  5,  6,  7};

// The decoded table's position of each bus's source (by name index).
constexpr WORD single_selection_input_index[SNW_BUSES] = {
    NO_POSITION, NO_POSITION, NO_POSITION, NO_POSITION, NO_POSITION, NO_POSITION, NO_POSITION, NO_POSITION,
    NO_POSITION, NO_POSITION, NO_POSITION, NO_POSITION, 1,  2,  3,  4,  5,  6,  12, 13, 14, 15, 16, 17,
    23, 24, 25, 26, 27, 28, 41, 42, 43, 44, 45, 46, 47, 48,
};

// One mix: its table byte, output, second output (none for mixes 2-11) and the source
// of each bit (name indexes, none for an unused bit).
struct MIX {
  WORD table_index;
  WORD output;
  WORD second;
  // Bit k of the table byte switches sources[k]. In the row for byte 18, the value 0x05 sets bits
  // 0 and 2, which puts ME1BGA and ME1K1F on ME1OUTC and takes the other four sources off.
  WORD sources[8];
};
constexpr WORD N = NO_POSITION;
// Outputs 2 to 7 are fed by two rows each: CLEANC takes PGM to KDK and the ME outputs from byte 7,
// and AUX1 to AUX4 from byte 9. Flag bits that share a byte with sources must stay N here, as bit
// 4 of bytes 7 and 8 and bit 7 of byte 9 do.
constexpr MIX mixes[SNW_MIXES] = {
    {7, 0, 2, {12, 13, 14, 15, N, N, 4, 6}},
    {8, 1, 3, {12, 13, 14, 15, N, N, 5, 7}},
    {9, 2, N, {30, 31, 32, 33, N, N, N, N}},
    {10, 3, N, {30, 31, 32, 33, N, N, N, N}},
    {18, 4, N, {18, 19, 20, 21, 22, 23, N, N}},
    {19, 5, N, {18, 19, 20, 21, 22, 23, N, N}},
    {20, 4, N, {30, 31, 32, 33, N, N, N, N}},
    {21, 5, N, {30, 31, 32, 33, N, N, N, N}},
    {29, 6, N, {24, 25, 26, 27, 28, 29, N, N}},
    {30, 7, N, {24, 25, 26, 27, 28, 29, N, N}},
    {31, 6, N, {30, 31, 32, 33, N, N, N, N}},
    {32, 7, N, {30, 31, 32, 33, N, N, N, N}},
};
constexpr WORD KDF = 14;
constexpr WORD KDK = 15;
constexpr BYTE DSK_BIT = 0x10;
constexpr WORD FTB_TABLE_INDEX = 9;
constexpr BYTE FTB_BIT = 0x80;
// Paired by position with ftb_sources: PGMOUTCFTB (8) follows PGMOUTC (0) until the fade bit
// replaces its source with IFTB.
constexpr WORD ftb_outputs[4] = {8, 9, 10, 11};
constexpr WORD ftb_sources[4] = {0, 1, 2, 3};

constexpr WORD SNELLWILCOX_NAME_SIZE = 64;
// 272 bytes. With a 63-character router name and the re-entry PGMOUTC, a creating record takes 71
// + 4 + 72 + 72 = 219 bytes, zero bytes included.
constexpr WORD RECORD_SIZE = 4 * SNELLWILCOX_NAME_SIZE + 16;

// The port-index free list, the mailboxes and the port map, under pool_lock.
std::mutex pool_lock;
// Used as a stack: the entries below rxbuftop are the free port indexes.
WORD rxbuffreelist[SNW_PORTS];
WORD rxbuftop = 0;
// Indexed by port index, not by logical port, like the buffers and tables below.
MAILBOX rx_data_rdy[SNW_PORTS];
BOOL mailboxes_ready = FALSE;

// Does no range check: callers test the logical port, or get a valid index from port_of, first.
WKSPC_ASYNC& workspace(LPORT lport) { return async_workspace[lport]; }

// The port index serving the logical port; SNW_NONE when none.
WORD port_of(LPORT lport) { return lport < SNW_LPORTS ? snellwilcox_port_index[lport] : SNW_NONE; }

// Appends a text and its zero byte; FALSE when it does not fit.
bool put_name(char* record, WORD& at, const char* text) {
  const size_t n = strlen(text);
  // The zero byte counts too: at position 270 a two-letter text would end at 273 and is refused,
  // with the record and the position unchanged.
  if (at + n + 1 > RECORD_SIZE) return false;
  memcpy(record + at, text, n + 1);
  at = static_cast<WORD>(at + n + 1);
  return true;
}

// The DS record of a re-entry's signal: its name (router then re-entry), type "0",
// count "001", the source (empty when `remove`) and the re-entry input. Its length,
// 0 when it does not fit.
WORD signal_record(char* record, const char* router, const char* reentry, bool remove) {
  char name[2 * SNELLWILCOX_NAME_SIZE];
  const int n = snprintf(name, sizeof name, "%s%s", router, reentry);
  // snprintf returns the length it needed, so a result of the buffer size or more means a cut
  // name, which would denote a different signal.
  if (n < 0 || static_cast<size_t>(n) >= sizeof name) return 0;
  WORD at = 0;
  if (!put_name(record, at, name)) return 0;
  if (at + 4 > RECORD_SIZE) return 0;
  // Fixed-width fields, copied without a zero byte; the next text follows directly.
  memcpy(record + at, "0001", 4);
  at = static_cast<WORD>(at + 4);
  if (remove) {
    if (!put_name(record, at, "") || !put_name(record, at, "")) return 0;
  } else if (!put_name(record, at, router) || !put_name(record, at, reentry)) {
    return 0;
  }
  if (!put_name(record, at, router) || !put_name(record, at, reentry)) return 0;
  // For router "SW" and re-entry "PGM" the creating record is 6 + 4 + 7 + 7 = 24 bytes; the
  // removing one has two bare zero bytes for the source and is 19.
  return at;
}

// Creates the input and records the router as its owner; FALSE when it was not made.
bool make_input(MEMIDX router, const char* name) {
  const MEMIDX input = create_router_input(router, name, 1, CM_CREATE_NEW, 0);
  if (input == SNW_NONE) return false;
  // When the lock gives null only the owner entry is skipped; the input exists, so the result is
  // still true. The unlock belongs to a successful lock.
  if (auto* in = static_cast<ROUTER_INPUT*>(array_lock_element(atp_router_input, input, __FILE__, __LINE__))) {
    in->router = router;
    array_unlock_element(atp_router_input, __FILE__, __LINE__);
  }
  return true;
}

// The output is an index but the input is a text, so numbered inputs, bus names and IFTB take the
// same path.
void update(MEMIDX router, WORD output, BOOL on, BOOL mixer, const char* input) {
  _router_write_names_by_output_name(router, snellwilcox_names[output], 1, on, mixer, 1, input, __FILE__, __LINE__);
}
void update_bus(MEMIDX router, WORD output, BOOL on, BOOL mixer, WORD source) {
  update(router, output, on, mixer, snellwilcox_names[source]);
}

// Turns one table byte into router writes. Rows with a second output split the picture into a
// program output and a clean one without the downstream key. Byte 7 = 0x05 (PGM and KDF, key bit
// clear) puts PGM on CLEANC and KDF on PGMOUTC; byte 7 = 0x11 (PGM, key bit set) puts KDF alone on
// PGMOUTC and PGM on CLEANC.
void mix_process(MEMIDX router, const BYTE* table, const MIX& m) {
  const BYTE bits = table[m.table_index];
  if (m.second == NO_POSITION) {
    // Clear bits are written as off, not skipped; otherwise a source from the previous table would
    // stay on the output.
    for (WORD k = 0; k < 8; ++k)
      if (m.sources[k] != NO_POSITION) update_bus(router, m.output, (bits >> k) & 1, TRUE, m.sources[k]);
    return;
  }
  if (bits & DSK_BIT) {
    // Downstream key on: the program output shows the key's fill alone.
    update_bus(router, m.output, TRUE, FALSE, KDF);
    // With the key on, the key sources are written to the clean output as well, as their bits say.
    for (WORD k = 0; k < 8; ++k)
      if (m.sources[k] != NO_POSITION) update_bus(router, m.second, (bits >> k) & 1, TRUE, m.sources[k]);
    return;
  }
  // The branch above may have left the key sources on the clean output. The loop below sends their
  // bits to the program output, so without these two writes they would stay there.
  update_bus(router, m.second, FALSE, TRUE, KDF);
  update_bus(router, m.second, FALSE, TRUE, KDK);
  for (WORD k = 0; k < 8; ++k) {
    if (m.sources[k] == NO_POSITION) continue;
    const WORD target = m.sources[k] == KDF || m.sources[k] == KDK ? m.output : m.second;
    update_bus(router, target, (bits >> k) & 1, TRUE, m.sources[k]);
  }
}

// Copies a block of `size` bytes from message position `at` to the decoded table; FALSE
// when it does not fit inside the message.
bool block_copy(const BYTE* message, BYTE* table, WORD at, WORD size, WORD to) {
  // The sum is formed as int and cannot wrap. Only the source range is tested; the destination
  // relies on the caller's marker table, whose last block ends at 40 + 9 = 49, just past the
  // highest position read, 48.
  if (at + size > SNW_MESSAGE_SIZE) return false;
  memcpy(table + to, message + at, size);
  return true;
}

// Leaves the running checksum alone, because the next 0xF0 start byte sets it afresh.
void receiver_reset(WKSPC_ASYNC& w) {
  w._rx_state = SNW_RX_IDLE;
  w._rx_put = 0;
  w._rx_timer = 0;
}

}  // namespace

// Maps a logical port to its port index. The explicit SNW_NONE entries matter: zero would mean
// port index 0.
WORD snellwilcox_port_index[SNW_LPORTS] = {SNW_NONE, SNW_NONE, SNW_NONE, SNW_NONE, SNW_NONE, SNW_NONE, SNW_NONE,
                                           SNW_NONE, SNW_NONE, SNW_NONE, SNW_NONE, SNW_NONE, SNW_NONE};
// Filled byte by byte by the receive handler; the task copies it out once the state is
// SNW_RX_COMPLETE.
BYTE snellwilcox_rxbuffer[SNW_PORTS][SNW_MESSAGE_SIZE];
SNW_CHECKSUM _snellwilcox_table_checksum[SNW_PORTS];
BYTE _snellwilcox_new_table[SNW_PORTS][SNW_MESSAGE_SIZE];
// The last message handed to processing, kept so that an unchanged repeat causes no router writes.
BYTE _snellwilcox_old_table[SNW_PORTS][SNW_MESSAGE_SIZE];
// The decoded form of a message: its blocks moved to fixed positions, which mixes and
// single_selection_input_index refer to. Blocks the message lacks are zero.
BYTE _new_table[SNW_PORTS][SNW_MESSAGE_SIZE];
TASKHDL snellwilcox_rx_task_no[SNW_PORTS] = {SNW_TASK_NONE, SNW_TASK_NONE};
BYTE snellwilcox_event[64];
std::atomic<DWORD> snellwilcox_tables_processed[SNW_PORTS];
std::atomic<DWORD> snellwilcox_receiver_resets[SNW_PORTS];

// ---- Rows ----

BOOL snellwilcox_init() {
  std::lock_guard<std::mutex> hold(pool_lock);
  rxbuftop = 0;
  // Pushed from the highest down, so index 0 is on top and is given out first.
  for (WORD i = SNW_PORTS; i > 0; --i) rxbuffreelist[rxbuftop++] = static_cast<WORD>(i - 1);
  // A repeated call keeps the existing mailboxes instead of setting them up again.
  if (!mailboxes_ready) {
    for (MAILBOX& m : rx_data_rdy) exec_mailbox_setup(&m);
    mailboxes_ready = TRUE;
  }
  // Only the numbers are forgotten; no task is stopped and no port uninstalled. Switchers must
  // therefore be removed before this runs again.
  for (TASKHDL& t : snellwilcox_rx_task_no) t = SNW_TASK_NONE;
  for (WORD& p : snellwilcox_port_index) p = SNW_NONE;
  for (WORD i = 0; i < SNW_PORTS; ++i) {
    snellwilcox_tables_processed[i] = 0;
    snellwilcox_receiver_resets[i] = 0;
  }
  return TRUE;
}

void snellwilcox_prelock(BOOL) {}

BOOL snellwilcox_system_update() { return TRUE; }

void snellwilcox_variable_hdlr(SYSVAR_TYPE, const char*) {}

// Takes a port for one switcher. The order counts: the port index must exist before the task is
// created, the router's outputs and inputs before the first table is processed, and the interrupts
// are enabled at the end. A repeated set-up keeps its index, handles and task.
BOOL snellwilcox_setup(LPORT lport, DWORD, DWORD, const char*, WORD, DEVIDX device_index, BOOL first_device) {
  if (!first_device || lport >= SNW_LPORTS) {
    dbg_printf("\nAttempt to set up more that one Snell & Wilcox on one port");
    return FALSE;
  }
  const MEMIDX router = memidx_from_devidx(device_index);
  LogicalPortLockInline lock(RM_SNELLWILCOX, lport);
  if (!AsyncInstall(lport, PS_STD, SNW_FORMAT, snellwilcox_interrupt, nullptr)) {
    dbg_printf("\nSnell & Wilcoxs serial install failure");
    return FALSE;
  }
  // Until this gives the port an index, the installed handler drops received bytes, since port_of
  // finds none.
  if (!snellwilcox_port_attach(lport, router)) {
    dbg_printf("\nToo many Snell & Wilcoxs config'd");
    return FALSE;
  }
  WKSPC_ASYNC& w = workspace(lport);
  const WORD index = port_of(lport);
  // 0xFFFF means not yet registered. A result of 256 or more is kept as it is, and later uses test
  // for below 256, so a full watchdog table does not stop the set-up.
  if (w._watchdog_handle == 0xFFFF) w._watchdog_handle = rtrdrv_hooks.xover_watchdog_register("SnellWilcox");
  if (w._comled_handle == 0xFFFF)
    w._comled_handle = _comled_register4(RM_SNELLWILCOX, lport, SNW_LED_REGISTER_MS, 0, 0, device_index, __FILE__,
                                         __LINE__);
  if (!snellwilcox_router_setup(router)) return FALSE;
  if (snellwilcox_rx_task_no[index] == SNW_TASK_NONE) {
    const TASKHDL task = exec_task_assign();
    if (task >= SNW_TASK_NONE) {
      // The unit's load can use every task number: the switcher is then not read.
      REPORT_ERROR(RPT_WARNING, "no free task for the Snell & Wilcox receive task");
    } else {
      // Stored before the task is created, because the task reads its own number from here as it
      // starts.
      snellwilcox_rx_task_no[index] = task;
      // The logical port travels as the pointer's value, not as an address; the task casts it
      // back.
      exec_task_create_ex(task, snellwilcox_receive_task, 10000, 1, 0, 0,
                          reinterpret_cast<void*>(static_cast<uintptr_t>(lport)), lport, TRUE, __FILE__, __LINE__);
    }
  }
  AsyncEnableInterrupt(lport, 1, 1);
  AsyncFifo(lport, FALSE, 0, 0, 0);
  return TRUE;
}

BOOL snellwilcox_remove(LPORT lport, DEVIDX device_index, BOOL last_device) {
  if (lport >= SNW_LPORTS) return FALSE;
  LogicalPortLockInline lock(RM_SNELLWILCOX, lport);
  const WORD index = port_of(lport);
  // The port serves the switcher that set it up: its removal gives everything back, the
  // line too, also while the port's binding still holds another device (a router of
  // another model refused on the line). The removal of a router the port does not serve
  // takes nothing.
  const bool served = index < SNW_PORTS && workspace(lport)._router_index == memidx_from_devidx(device_index);
  if (!last_device && !served) return TRUE;
  if (index < SNW_PORTS && snellwilcox_rx_task_no[index] != SNW_TASK_NONE) {
    const TASKHDL task = snellwilcox_rx_task_no[index];
    // The task takes this same lock in each pass. Deleting it with the lock held could leave it
    // blocked short of its exit test.
    lock.release();
    exec_mailbox_post(MAILBOX_DATA{}, &rx_data_rdy[index]);
    exec_task_delete(task);
    // Given back after the deletion, so the number cannot be assigned again while the task still
    // has it.
    exec_task_unassign(task);
    snellwilcox_rx_task_no[index] = SNW_TASK_NONE;
    lock.take();
  }
  WKSPC_ASYNC& w = workspace(lport);
  // A watchdog table or LED table that was full at set-up left no handle: nothing to
  // give back, and the unit keeps running.
  if (w._watchdog_handle < 256) {
    rtrdrv_hooks.xover_watchdog_unregister(static_cast<WORD>(w._watchdog_handle));
  } else {
    REPORT_ERROR(RPT_WARNING, "Snell & Wilcox without watchdog entry");
  }
  // Back to "not registered", so that a later set-up asks for a handle again.
  w._watchdog_handle = 0xFFFF;
  if (w._comled_handle < COMLED_HANDLES) {
    comled_unregister(w._comled_handle);
  } else {
    REPORT_ERROR(RPT_WARNING, "Snell & Wilcox without LED entry");
  }
  w._comled_handle = 0xFFFF;
  // The records are built from the router's name, so the router must still exist here.
  if (index < SNW_PORTS) snellwilcox_router_signal_delete(w._router_index);
  // Comes after the task's end: once the index is free, another port may take over its buffer and
  // tables.
  snellwilcox_port_detach(lport);
  return AsyncUninstall(lport);
}

// Gives the port an index and a fresh receiver; FALSE when the indexes are used up. Attaching
// again keeps the index but clears the tables and sets the router anew.
BOOL snellwilcox_port_attach(LPORT lport, MEMIDX router) {
  if (lport >= SNW_LPORTS) return FALSE;
  WORD index = SNW_NONE;
  {
    std::lock_guard<std::mutex> hold(pool_lock);
    // A port already serving a switcher keeps its index.
    if (snellwilcox_port_index[lport] != SNW_NONE) {
      index = snellwilcox_port_index[lport];
    } else if (rxbuftop > 0) {
      index = rxbuffreelist[--rxbuftop];
      snellwilcox_port_index[lport] = index;
    }
  }
  if (index == SNW_NONE) return FALSE;
  WKSPC_ASYNC& w = workspace(lport);
  w._rx_buffer = snellwilcox_rxbuffer[index];
  receiver_reset(w);
  w._rx_checksum = 0;
  w._router_index = router;
  memset(_snellwilcox_new_table[index], 0, SNW_MESSAGE_SIZE);
  // Zeros make the first message count as new: a real one starts with 0xF0, so the comparison in
  // snellwilcox_task_pass must find a difference.
  memset(_snellwilcox_old_table[index], 0, SNW_MESSAGE_SIZE);
  return TRUE;
}

void snellwilcox_port_detach(LPORT lport) {
  if (lport >= SNW_LPORTS) return;
  {
    std::lock_guard<std::mutex> hold(pool_lock);
    // Read and cleared under one lock, so a second detach finds SNW_NONE and does not push the
    // index twice.
    const WORD index = snellwilcox_port_index[lport];
    if (index < SNW_PORTS) {
      snellwilcox_port_index[lport] = SNW_NONE;
      if (rxbuftop < SNW_PORTS) rxbuffreelist[rxbuftop++] = index;
    }
  }
  WKSPC_ASYNC& w = workspace(lport);
  w._rx_buffer = nullptr;
  receiver_reset(w);
}

// Creates the outputs, the inputs, and for each re-entry an input plus a signal. It stops at the
// first failure and leaves what was already made.
BOOL snellwilcox_router_setup(WORD router) {
  char rname[SNELLWILCOX_NAME_SIZE] = "";
  if (get_router_name(rname, sizeof rname, router) == 0) return FALSE;
  for (WORD b : single_buses)
    if (create_router_output(router, snellwilcox_names[b], 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, 0) ==
        SNW_NONE)
      return FALSE;
  for (WORD b : mixer_buses)
    if (create_router_output(router, snellwilcox_names[b], 1, OPT_MIXER, CT_PREDEFINED, CM_CREATE_NEW, 0) == SNW_NONE)
      return FALSE;
  for (const char* name : snellwilcox_in_names)
    if (name[0] && strcmp(name, "0") != 0 && !make_input(router, name)) return FALSE;
  if (!make_input(router, IN_NAME_FTB)) return FALSE;
  for (WORD r : reentries) {
    if (!make_input(router, snellwilcox_names[r])) return FALSE;
    char record[RECORD_SIZE];
    const WORD length = signal_record(record, rname, snellwilcox_names[r], false);
    if (length == 0 || !_signal_create(record, nullptr, length, 4, 255)) return FALSE;
  }
  return TRUE;
}

// Sends the set-up's records again with an empty source. They must carry the same names, so this
// depends on the same reentries list and on the router's name being unchanged since set-up. Stops
// at the first failure.
BOOL snellwilcox_router_signal_delete(MEMIDX router) {
  char rname[SNELLWILCOX_NAME_SIZE] = "";
  if (get_router_name(rname, sizeof rname, router) == 0) {
    REPORT_ERROR(RPT_SOFTWARE, "signal delete - router name unknown");
    return FALSE;
  }
  for (WORD r : reentries) {
    char record[RECORD_SIZE];
    const WORD length = signal_record(record, rname, snellwilcox_names[r], true);
    if (length == 0 || !_signal_create(record, nullptr, length, 4, 255)) {
      REPORT_ERROR(RPT_SOFTWARE, "signal delete failure");
      return FALSE;
    }
  }
  return TRUE;
}

// ---- Receive handler ----

void snellwilcox_interrupt(WORD lport, WORD type, void*) {
  switch (type) {
    case AE_MODEM:
      AsyncGetPortStatus(lport, 4);
      return;
    case AE_TX_READY:
      AsyncEnableInterrupt(lport, 2, 0);
      return;
    case AE_LINE:
      AsyncGetPortStatus(lport, 8);
      return;
    case AE_RECEIVE: {
      BYTE c = 0;
      // Any of the low three status bits spoils the byte. The message is given up, and the
      // receiver waits for the next 0xF0.
      if (AsyncReceiveChar(lport, &c) & 0x7) {
        if (lport < SNW_LPORTS) workspace(lport)._rx_state = SNW_RX_IDLE;
        return;
      }
      snellwilcox_receive(lport, c);
      return;
    }
    default:
      return;
  }
}

// Collects one message: 0xF0, data, 0xFF, then a checksum byte that brings the low byte of the sum
// to zero. For F0 01 FF the sum is 0x1F0, so the checksum must be 0x10. The data is not
// interpreted here; that is left to the task.
void snellwilcox_receive(LPORT lport, BYTE c) {
  const WORD index = port_of(lport);
  if (index >= SNW_PORTS) return;
  WKSPC_ASYNC& w = workspace(lport);
  BYTE* buffer = snellwilcox_rxbuffer[index];
  switch (w._rx_state) {
    case SNW_RX_IDLE:
      if (c != 0xF0) return;
      buffer[0] = c;
      w._rx_checksum = 0xF0;
      w._rx_put = 1;
      w._rx_state = SNW_RX_MESSAGE;
      return;
    case SNW_RX_MESSAGE:
      // The buffer is full without an end byte: this byte is dropped and the message given up.
      if (w._rx_put > SNW_MESSAGE_SIZE - 1) {
        w._rx_state = SNW_RX_IDLE;
        return;
      }
      buffer[w._rx_put++] = c;
      w._rx_checksum = static_cast<WORD>(w._rx_checksum + c);
      // The end byte is already stored and summed, so it counts in the length and in the checksum;
      // the checksum byte itself is not stored.
      if (c == 0xFF) w._rx_state = SNW_RX_CHECKSUM;
      return;
    case SNW_RX_CHECKSUM:
      _snellwilcox_table_checksum[index].checksum = c;
      _snellwilcox_table_checksum[index].length = static_cast<BYTE>(w._rx_put);
      w._rx_state = ((w._rx_checksum + c) & 0xFF) == 0 ? SNW_RX_COMPLETE : SNW_RX_IDLE;
      // Posted after a wrong checksum too: the task then refreshes the watchdog and LED but finds
      // no complete message. The state is set first so that the woken task sees it.
      exec_mailbox_post(MAILBOX_DATA{}, &rx_data_rdy[index]);
      return;
    case SNW_RX_COMPLETE:
      // Bytes are dropped until the task has copied the message and set the state to idle, so the
      // buffer does not change under the copy.
      return;
    default:
      w._rx_state = SNW_RX_IDLE;
      return;
  }
}

// ---- Receive task ----

DWORD snellwilcox_receive_task(void* ptr) {
  const LPORT lport = static_cast<LPORT>(reinterpret_cast<uintptr_t>(ptr));
  const WORD index = port_of(lport);
  if (lport >= SNW_LPORTS || index >= SNW_PORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  const TASKHDL self = snellwilcox_rx_task_no[index];
  do {
    // The time-out makes the task run without traffic, which is how silence is measured.
    const RETURN_CODE rc = exec_mailbox_pend2(nullptr, &rx_data_rdy[index], serialrouter_ms(SNW_WAIT_MS), nullptr);
    // Tested before the pass as well, so a task told to end does no more work on the port.
    if (exec_task_return(self)) break;
    snellwilcox_task_pass(lport, rc == EXEC_RET_TIMEOUT ? FALSE : TRUE, SNW_WAIT_MS);
  } while (!exec_task_return(self));
  return 0;
}

// One round of the task, under the port lock: refreshes the signs of life, takes over a complete
// message, processes it if it differs from the last one, and otherwise counts silence. Only a
// time-out adds to the count.
void snellwilcox_task_pass(LPORT lport, BOOL posted, DWORD waited_ms) {
  const WORD index = port_of(lport);
  if (index >= SNW_PORTS) return;
  LogicalPortLockInline lock(RM_SNELLWILCOX, lport);
  WKSPC_ASYNC& w = workspace(lport);
  DWORD counted = 0;
  if (posted) {
    if (w._watchdog_handle < 256) rtrdrv_hooks.xover_watchdog_update(static_cast<WORD>(w._watchdog_handle), SNW_WATCHDOG_MS);
    if (w._comled_handle < COMLED_HANDLES) comled_update(w._comled_handle, SNW_LED_MS);
  } else {
    counted = waited_ms;
  }
  bool fresh = false;
  if (w._rx_state == SNW_RX_COMPLETE) {
    memcpy(_snellwilcox_new_table[index], snellwilcox_rxbuffer[index], SNW_MESSAGE_SIZE);
    // Set after the copy, since from here on the handler may overwrite the buffer.
    w._rx_state = SNW_RX_IDLE;
    // A complete message shows the link is alive: the silence count starts again.
    w._rx_timer = 0;
    // Compares the whole buffer, including bytes behind the message. Leftovers of an abandoned
    // message there can at most cause the same table to be processed again.
    fresh = memcmp(_snellwilcox_new_table[index], _snellwilcox_old_table[index], SNW_MESSAGE_SIZE) != 0;
  }
  if (fresh) {
    snellwilcox_table_process(lport, w._router_index, _snellwilcox_table_checksum[index].checksum,
                              _snellwilcox_table_checksum[index].length);
    // Done whatever the result was, so a refused message is not tried again until its content
    // changes.
    memcpy(_snellwilcox_old_table[index], _snellwilcox_new_table[index], SNW_MESSAGE_SIZE);
    ++snellwilcox_tables_processed[index];
    _tally_calc_post(1, __FILE__, __LINE__);
    return;
  }
  // Added as DWORD, so the sum is compared with the limit before it is narrowed to the WORD timer.
  const DWORD timer = w._rx_timer + counted;
  if (timer >= SNW_RESET_MS) {
    // Frees a receiver stuck in the middle of a message when the line went silent.
    receiver_reset(w);
    ++snellwilcox_receiver_resets[index];
  } else {
    w._rx_timer = static_cast<WORD>(timer);
  }
}

// ---- Table processing ----

BOOL snellwilcox_table_process(LPORT lport, MEMIDX router, BYTE checksum, WORD length) {
  // Decodes the message into fixed positions, then writes the mixes, the single buses and the fade
  // outputs. The FALSE returns come before the first router write, so a refused message changes no
  // crosspoint.
  const WORD index = port_of(lport);
  if (index >= SNW_PORTS) return FALSE;
  char rname[SNELLWILCOX_NAME_SIZE] = "";
  // The name itself is not used further; the call serves to refuse a router that has none.
  if (get_router_name(rname, sizeof rname, router) == 0) return FALSE;
  const BYTE* message = _snellwilcox_new_table[index];
  if (length > SNW_MESSAGE_SIZE) length = SNW_MESSAGE_SIZE;
  // Checks the task's copy by the same rule as the handler: message bytes plus checksum must end
  // in 0x00.
  unsigned sum = checksum;
  for (WORD i = 0; i < length; ++i) sum += message[i];
  if ((sum & 0xFF) != 0) {
    REPORT_ERROR(RPT_SOFTWARE, "snell wilcox table checksum error");
    return FALSE;
  }
  BYTE* table = _new_table[index];
  memset(table, 0, SNW_MESSAGE_SIZE);
  memcpy(table, message, 11);
  // Blocks may be absent, so each marker decides where its block belongs. With 0xF1 at 11 and 0xF8
  // at 22, the first goes to 11 to 21, the second to 33 to 39, and reading continues at 29. The
  // marker is copied too, so a block's data starts one past its position.
  for (WORD at = 11; at <= 50;) {
    const BYTE marker = message[at];
    if (marker == 0xFF) break;
    WORD size = 0;
    WORD to = 0;
    switch (marker) {
      case 0xF1: size = 11, to = 11; break;
      case 0xF2: size = 11, to = 22; break;
      case 0xF8: size = 7, to = 33; break;
      case 0xFA: size = 9, to = 40; break;
      default: return FALSE;
    }
    // A block that would run past the message ends the decoding, but what was decoded before it is
    // still applied.
    if (!block_copy(message, table, at, size, to)) break;
    at = static_cast<WORD>(at + size);
  }
  for (const MIX& m : mixes) mix_process(router, table, m);
  for (WORD b : single_buses) {
    const WORD position = single_selection_input_index[b];
    // The four fade outputs have no table position; they are written below.
    if (position == NO_POSITION) continue;
    const BYTE v = table[position];
    // Bytes past the name list or with an empty name leave the bus as it was.
    if (v < SNW_IN_NAMES && snellwilcox_in_names[v][0]) update(router, b, TRUE, FALSE, snellwilcox_in_names[v]);
  }
  const bool fade = (table[FTB_TABLE_INDEX] & FTB_BIT) != 0;
  for (WORD i = 0; i < 4; ++i)
    update(router, ftb_outputs[i], TRUE, FALSE, fade ? IN_NAME_FTB : snellwilcox_names[ftb_sources[i]]);
  return TRUE;
}
