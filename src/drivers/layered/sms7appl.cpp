// The SMS-7000 native protocol's application layer (see sms7appl.h).
#include "drivers/layered/sms7appl.h"

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "comm/comm_port.h"
#include "comm/serial/comasync.h"
#include "comm/serial/serlib.h"
#include "comm/tcpip/comtcpip.h"
#include "config/cfg_setup.h"
#include "drivers/layered/layered_time.h"
#include "memory/array.h"
#include "memory/memmap.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/strutil.h"
#include "router/rname.h"
#include "router/routeroc.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/rxpt.h"
#include "system/option_globals.h"
#include "tally/exp.h"
#include "tally/tally.h"
#include "tally/variable.h"

// Keeps a table of router channels and runs one task per channel that moves between link reset
// (state 0), sending (state 1) and collecting replies (state 2). Set-up takes a channel number
// from a pool, installs the transport and starts the task; removal stops the task, uninstalls the
// links and returns the number. Status replies are parsed into an SMS7_REPLY and passed on to the
// router's outputs, while takes arrive through a router callback and go out as TA or TD text. The
// serial and TCP builds share this code and differ through their SMS7_BUILD record, whose optional
// hooks replace or extend steps. The global tables are indexed by device number, and the port lock
// keeps set-up and release apart from a running pass.
SMS7_CHANNEL sms7000_channel[SMS7_ALL_CHANNELS];
// A stack of free channel numbers with sms7000_lporttop as its depth. The depth is 0 until
// sms7_pool_init fills the stack, so a channel cannot be taken before that.
WORD sms7000_lportfreelist[SMS7_CHANNELS];
WORD sms7000_lporttop = 0;
// Becomes 1 once an output whose name starts with sms7000_qa_bus_prefix is announced for the
// channel. From then on its general requests alternate between QD and QA.
WORD sms7000_qa_bus_mark[SMS7_CHANNELS];
BYTE sms7000_qa_bus_prefix = '#';
BOOL sms7000_take_msg_TA = TRUE;
// How long, in milliseconds, receive_replies waits for a further message once dst_status_done is
// set. The variable handlers store 20, 40, 60, 80 or 100 here.
WORD sms7000a_polltime = SMS7_POLLTIME_DEFAULT;
WORD sms7000e_polltime = SMS7_POLLTIME_DEFAULT;
// Maps a logical port to the pool number of the channel last set up on it. Takes do not use this
// map, because two TCP routers can share a logical port.
WORD sms7000e_device_no[SMS7_LPORTS_TCP] = {SMS7_CHANNEL_NONE, SMS7_CHANNEL_NONE};
WORD sms7000a_device_no[SMS7_LPORTS_SERIAL];

// With first at 0, a number from this pool is also the device number. The shared functions still
// add first, so that a pool placed further along the tables works too.
const SMS7_POOL sms7000_pool = {
    .freelist = sms7000_lportfreelist,
    .top = &sms7000_lporttop,
    .first = 0,
    .tag = "7000",
};

const SMS7_BUILD sms7000a_build = {
    .name = "7000a",
    .transport = &sms7000a_transport,
    .tcp = FALSE,
    .second_message = "BK\tI\t0\t",
    .device_no = sms7000a_device_no,
    .logical_ports = SMS7_LPORTS_SERIAL,
    .polltime = &sms7000a_polltime,
};

const SMS7_BUILD sms7000e_build = {
    .name = "7000e",
    .transport = &sms7000e_transport,
    .tcp = TRUE,
    .second_message = "BK\tI\t15\t",
    .device_no = sms7000e_device_no,
    .logical_ports = SMS7_LPORTS_TCP,
    .polltime = &sms7000e_polltime,
};

namespace {

// Marks a missing router, output or input index, and a channel whose device_index equals it is
// free.
constexpr MEMIDX SMS7APPL_NONE = 0xFFFF;
// Valid output-control cursors are 0 to 7; the code treats 8 and above as having no cursor.
constexpr WORD SMS7APPL_CURSOR_NONE = 8;
constexpr long SMS7APPL_TAKE_TIMEOUT_MS = 1000;
// The first reply of a pass gets this long wait, and the ones after it get SMS7APPL_REPLY_WAIT_MS
// or the poll time.
constexpr DWORD FIRST_WAIT_MS = 10000;
constexpr DWORD SMS7APPL_REPLY_WAIT_MS = 500;
constexpr DWORD DRAIN_WAIT_MS = 3000;
constexpr DWORD HANDSHAKE_BUDGET_MS = 10000;
constexpr DWORD HANDSHAKE_WAIT_MS = 1000;
constexpr DWORD SMS7APPL_REQUEST_WRITE_MS = 500;
constexpr DWORD SMS7APPL_TAKE_WRITE_MS = 500;
constexpr DWORD FAILED_SEND_PAUSE_MS = 20;
constexpr WORD SMS7APPL_LEVELS = 32;
constexpr size_t SMS7APPL_LEVEL_NAME = 25;  // "%s[%d]" names: at most 24 characters
constexpr DWORD SMS7APPL_STACK_EXTRA = 8000;
constexpr WORD SMS7APPL_TCP_LED = 11;  // the front-panel LED a TCP link sets

// The channel tables' start-up state, once per process for both builds.
BOOL channels_ready = FALSE;

}  // namespace

// Puts a whole pool into its free state. It forgets link handles and tasks without closing them,
// so it must not run while a channel of the pool is in use.
void sms7_pool_init(const SMS7_POOL& pool) {
  for (WORD n = 0; n < SMS7_CHANNELS; ++n) {
    // Filled backwards, so that number 0 lies on top of the stack and is handed out first.
    pool.freelist[n] = static_cast<WORD>(SMS7_CHANNELS - 1 - n);
    const WORD d = static_cast<WORD>(pool.first + n);
    HARDWARE_PORT& h = sms7000_device_handle[d];
    h.main = h.backup = h.current = SMS7_HANDLE_NONE;
    sms7000_logical_port[d] = 0xFFFF;
    SMS7_CHANNEL& ch = sms7000_channel[d];
    ch.build = nullptr;
    ch.device_index = SMS7APPL_NONE;
    ch.task_no = TASK_NONE;
    ch.oplist_handle = SMS7APPL_CURSOR_NONE;
  }
  *pool.top = SMS7_CHANNELS;
}

namespace {

void channels_init() {
  // Both builds' init and set-up functions come through here. Without this guard, a later call
  // would wipe the channels already running.
  if (channels_ready) return;
  sms7_pool_init(sms7000_pool);
  for (WORD& mark : sms7000_qa_bus_mark) mark = 0;
  sms7000_tables_init();
  channels_ready = TRUE;
}

BOOL sms7appl_trace_app(WORD device_no) {
  return debug_flag[SMS7_FLAG_ENET_TRAFFIC] || sms7000_logical_port[device_no] == debug_channel;
}

void sms7appl_trace_reset(WORD device_no, int line) {
  if (sms7appl_trace_app(device_no)) dbg_printf("\n7000apl(%d): reset %d ", sms7000_logical_port[device_no], line);
}

}  // namespace

// ---- Text fields ----

// Copies characters until TAB, NUL or `maxlen` characters; the copy is NUL-filled and,
// when `maxlen` were copied, the last of them gives way to the NUL. Where it stopped.
const char* sms7_get_string(const char* buffer, char* str, WORD maxlen) {
  // The destination needs maxlen + 1 bytes, since all of them are cleared before the copy.
  memset(str, 0, maxlen + 1u);
  WORD n = 0;
  while (n < maxlen && buffer[n] && buffer[n] != '\t') {
    str[n] = buffer[n];
    ++n;
  }
  // With maxlen 4, "ABCD" followed by TAB becomes "ABC", yet the returned pointer stands at the
  // TAB, so a field of exactly maxlen characters is accepted with its last character cut.
  if (n == maxlen && n > 0) str[n - 1] = '\0';
  return buffer + n;
}

// Decimal digits into a 16-bit number; the first non-digit.
const char* sms7_get_word(const char* buffer, WORD* num) {
  unsigned value = 0;
  // Without a leading digit the number is 0 and the returned pointer equals the argument;
  // sms7000_reply_parse uses that to detect a missing count.
  while (*buffer >= '0' && *buffer <= '9') {
    // The mask wraps the value at 65536 on each digit, so "65537" gives 1 while the pointer still
    // moves past all five digits.
    value = (value * 10 + static_cast<unsigned>(*buffer - '0')) & 0xFFFF;
    ++buffer;
  }
  *num = static_cast<WORD>(value);
  return buffer;
}

namespace {

// One field of at most `maxlen` characters; null when it is longer or not followed by
// TAB (or, when `last_ok`, the end of the text). *end tells the text ended after it.
const char* sms7appl_field(const char* p, char* out, WORD maxlen, bool last_ok, bool* end) {
  // If the stop is neither TAB nor an allowed end of text, the field was too long or the text
  // broke off early, and both give null. The out buffer needs maxlen + 1 bytes.
  const char* q = sms7_get_string(p, out, maxlen);
  *end = false;
  // The pointer returned is past the TAB, ready for the next field; at the end of the text it
  // stays on the NUL instead.
  if (*q == '\t') return q + 1;
  if (*q == '\0' && last_ok) {
    *end = true;
    return q;
  }
  return nullptr;
}

// The level bitmap: up to 8 hex digits, up to the first other character.
DWORD hex_levels(const char* text) { return static_cast<DWORD>(ascii_hex_to_long(text, 8)); }

// "%s[%d]" of a name and a level 1-32 into SMS7APPL_LEVEL_NAME bytes (at most 24 characters),
// written out: the reply path makes several per entry.
}  // namespace

// "OUT" with level 5 gives "OUT[5]", and with level 32 "OUT[32]". The destination must hold
// SMS7APPL_LEVEL_NAME bytes.
void sms7_level_name(char* dst, const char* name, WORD level) {
  char suffix[6] = {'[', 0, 0, 0, 0, 0};
  size_t s = 1;
  if (level >= 10) suffix[s++] = static_cast<char>('0' + level / 10 % 10);
  suffix[s++] = static_cast<char>('0' + level % 10);
  suffix[s++] = ']';
  const size_t room = SMS7APPL_LEVEL_NAME - 1;
  // Capping the length at 24 keeps room - n from going below zero. A 23-character name therefore
  // gets just "[" after it, and one of 24 or more gets no suffix at all.
  size_t n = strnlen(name, room);
  memcpy(dst, name, n);
  const size_t tail = s < room - n ? s : room - n;
  memcpy(dst + n, suffix, tail);
  dst[n + tail] = '\0';
}

namespace {

// Names from AQ replies carry the bus prefix inside the router tables, so "ABC" becomes "#ABC"
// with the default prefix and stays apart from an "ABC" of a DQ reply. poll_cycle strips the
// prefix again before it sends.
void with_prefix(char* dst, size_t size, const char* name, bool prefix) {
  if (prefix)
    MySnprintf(dst, size, "%c%s", sms7000_qa_bus_prefix, name);
  else
    MySnprintf(dst, size, "%s", name);
}

// ---- Channels ----

SMS7_CHANNEL* channel_at(WORD device_no) { return device_no < SMS7_CHANNELS ? &sms7000_channel[device_no] : nullptr; }

}  // namespace

COMERR sms7_send_text(WORD device_no, const char* text, DWORD write_ms) {
  const SMS7_BUILD* b = sms7000_channel[device_no].build;
  // A channel that is not taken has no build, and therefore no transport to call.
  if (!b) return SMS7_ERR_LINK;
  return b->transport->send_message(device_no, text, static_cast<WORD>(strlen(text)), static_cast<WORD>(write_ms));
}

// The removal (or the executive) has asked the channel task to end.
bool sms7_stop_asked(WORD device_no) {
  const SMS7_CHANNEL& ch = sms7000_channel[device_no];
  // Read once, so that the value compared with TASK_NONE is also the one handed to
  // exec_task_abort, even if the field changes in between.
  const TASKHDL task = ch.task_no;
  return ch.stop || (task != TASK_NONE && exec_task_abort(task));
}

namespace {

// `current` to the other link (the same when there is no separate backup).
void switch_current(WORD device_no) {
  // The serial receive task holds the hardware lock through each read, so taking it for writing
  // keeps the handle from changing in the middle of one.
  sms7000_hardware_lockw(device_no);
  HARDWARE_PORT& h = sms7000_device_handle[device_no];
  if (h.backup != SMS7_HANDLE_NONE) h.current = h.current == h.main ? h.backup : h.main;
  sms7000_hardware_unlockw(device_no);
}

// Copies out a handle to the router's output device names. It is 0xFFFF when the router element
// cannot be locked, which sms7_next_destination takes as having no names.
HASH_HDL output_names_of(MEMIDX router_index) {
  HASH_HDL handle = 0xFFFF;
  auto* r = static_cast<ROUTER*>(array_lock_element(atp_router, router_index, __FILE__, __LINE__));
  if (r) {
    handle = r->output_names[1];
    array_unlock_element(atp_router, __FILE__, __LINE__);
  }
  return handle;
}

// Throws away replies left from before the reset, until a wait brings none, so that they are not
// taken for answers to the new conversation. Each message received must be released, and the stop
// check lets a removal end the loop on a line that keeps talking.
void sms7appl_drain(WORD device_no) {
  const SMS7_TRANSPORT& tr = *sms7000_channel[device_no].build->transport;
  RX_MSG_INFO m = {};
  while (tr.receive_message(device_no, &m, layered_ms16(DRAIN_WAIT_MS)) == COMERR_OK) {
    tr.release_message(device_no, &m);
    if (sms7_stop_asked(device_no)) break;
  }
}

// The state of a fresh conversation (after every link reset).
void conversation_start(WORD device_no) {
  SMS7_CHANNEL& ch = sms7000_channel[device_no];
  SMS7_TASK_STATE& t = ch.t;
  // State 1 makes the task send next, and step 0 makes that the first message of the start-up
  // sequence.
  t.task_state = 1;
  t.step = 0;
  t.dst_status_done = FALSE;
  // The first status reply of the new conversation will therefore clear the stored status of its
  // output before entering anything.
  t.sequence_started = FALSE;
  t.last_dst[0] = '\0';
  t.poll_counter = 0;
  ch.build->transport->transport_reset(device_no);
  // Fetched again on each reset, and the scan is closed below so that it begins with the first
  // name of this list.
  t.names = output_names_of(ch.device_index);
  t.scan_open = FALSE;
}

// Task state 0 of the TCP build: the handshake. Within its budget, each attempt
// switches to the other address and sends "BK\tE\tON\t"; a sent request is answered
// within 1 s or the next attempt follows.
void tcp_link_reset(WORD device_no) {
  SMS7_CHANNEL& ch = sms7000_channel[device_no];
  const SMS7_TRANSPORT& tr = *ch.build->transport;
  HARDWARE_PORT& h = sms7000_device_handle[device_no];
  LONG stamp = 0;
  // This first call sets the stamp and its result is dropped; the calls in the loop add up the
  // time spent since then.
  exec_elapsed_time(&stamp);
  LONG spent = 0;
  const LONG budget = static_cast<LONG>(layered_ms(HANDSHAKE_BUDGET_MS));
  WORD attempts = 0;
  bool answered = false;
  while (spent < budget && !sms7_stop_asked(device_no)) {
    ++attempts;
    // On attempts 10, 20 and so on, the existing connections are reset before the next try. The
    // comparison with main avoids resetting a shared link twice.
    if (attempts % 10 == 0) {
      if (h.backup != SMS7_HANDLE_NONE && h.backup != h.main) TCPIPReset(h.backup);
      if (h.main != SMS7_HANDLE_NONE) TCPIPReset(h.main);
    }
    // Switching comes before sending, so two addresses are tried in turn. As sms7_channel_start
    // leaves current on the backup, the very first attempt goes to the main address.
    switch_current(device_no);
    if (sms7_send_text(device_no, "BK\tE\tON\t", SMS7APPL_REQUEST_WRITE_MS) == COMERR_OK) {
      RX_MSG_INFO m = {};
      if (tr.receive_message(device_no, &m, static_cast<WORD>(HANDSHAKE_WAIT_MS)) == COMERR_OK) {
        tr.release_message(device_no, &m);
        answered = true;
        break;
      }
    } else {
      // A send that fails at once (no link installed, a refused connection) must not
      // turn the handshake into a busy loop for its whole budget.
      layered_pause(FAILED_SEND_PAUSE_MS);
    }
    spent += exec_elapsed_time(&stamp);
  }
  if (!answered) return;  // state 0 again: the next pass starts a new handshake
  // After an answer, the link not in use is reset. With a single address both handles are equal,
  // and that one working link is reset just when the build asks for it through reset_sole_link.
  const WORD other = h.current == h.main ? h.backup : h.main;
  if (other != SMS7_HANDLE_NONE && (other != h.current || ch.build->reset_sole_link)) TCPIPReset(other);
  sms7appl_drain(device_no);
  conversation_start(device_no);
}

// Task state 0 of the serial build: `current` to the other port (the same one: main and
// backup are one port), reception back on, the line drained.
void serial_link_reset(WORD device_no) {
  sms7000_hardware_lockw(device_no);
  HARDWARE_PORT& h = sms7000_device_handle[device_no];
  // Both directions are turned off on the old port before the switch, and reception alone is
  // turned on for the port chosen afterwards.
  if (h.current != SMS7_HANDLE_NONE) AsyncEnableInterrupt(h.current, ASYNC_RX_ENABLE | ASYNC_TX_ENABLE, 0);
  if (h.backup != SMS7_HANDLE_NONE) h.current = h.current == h.main ? h.backup : h.main;
  if (h.current != SMS7_HANDLE_NONE) AsyncEnableInterrupt(h.current, ASYNC_RX_ENABLE, ASYNC_RX_ENABLE);
  sms7000_hardware_unlockw(device_no);
  sms7appl_drain(device_no);
  conversation_start(device_no);
}

// The next name of the router's output device names, its level cut off; FALSE when
// the router has none.
}  // namespace

bool sms7_next_destination(SMS7_TASK_STATE& t, char* name) {
  // This test must come first, because 0xFFFF passed to the scan below means "continue", not "no
  // list".
  if (t.names == 0xFFFF) return false;
  // The second try makes the scan circular: when the first finds the end of the list, the scan is
  // closed and restarts at the first name. If that fails as well, the list is empty.
  for (int tries = 0; tries < 2; ++tries) {
    char whole[SMS7_NAME_MAX + 1] = {};
    WORD user = 0;
    const HASH_HDL start = t.scan_open ? 0xFFFF : t.names;
    t.scan_open = TRUE;
    if (hash_oname_scan2(start, &t.scan, whole, SMS7_NAME_MAX - 1, &user)) {
      const size_t n = strnlen(whole, SMS7_NAME_MAX);
      // "OUT1[3]" becomes "OUT1". Several levels of one output can therefore yield the same
      // destination on successive calls.
      if (n > 0 && whole[n - 1] == ']') {
        char* open = strrchr(whole, '[');
        if (open) *open = '\0';
      }
      // The caller's buffer must hold SMS7_NAME_MAX + 1 characters.
      MySnprintf(name, SMS7_NAME_MAX + 1, "%s", whole);
      return true;
    }
    t.scan_open = FALSE;
  }
  return false;
}

// For a marked channel, successive calls with a flag that starts FALSE give the status request,
// "QA", the status request and so on. An unmarked channel leaves the flag alone. Callers keep a
// separate flag for each kind of poll, so that one does not disturb the other's alternation.
const char* sms7_full_request(const char* status_request, WORD qa_mark, BOOL* qa_next) {
  if (!qa_mark) return status_request;
  const bool qa = *qa_next;
  *qa_next = !*qa_next;
  return qa ? "QA\t" : status_request;
}

// Sends the start-up messages one per call, with a round of receiving between them, then hands
// over to poll. An unmarked channel goes through steps 0, 1, 2, 3 and then 6; a marked one also
// passes 4 and 5. The step advances even when the send fails, which does no harm in send_next,
// because the link reset that follows puts it back to 0.
COMERR sms7_send_step(WORD device_no, const char* status_request, WORD qa_mark, COMERR (*poll)(WORD device_no),
                      DWORD write_ms) {
  SMS7_CHANNEL& ch = sms7000_channel[device_no];
  SMS7_TASK_STATE& t = ch.t;
  // Remembered because step has already moved on when the replies come in, and reply_act needs to
  // know what was last sent.
  t.last_send_step = t.step;
  COMERR e = COMERR_OK;
  switch (t.step) {
    case 0:
      e = sms7_send_text(device_no, "BK\tE\tON\t", write_ms);
      t.step = 1;
      break;
    case 1:
      e = sms7_send_text(device_no, ch.build->second_message, write_ms);
      t.step = 2;
      break;
    case 2:
      e = sms7_send_text(device_no, "BK\tD\t", write_ms);
      t.step = 3;
      break;
    case 3:
      e = sms7_send_text(device_no, status_request, write_ms);
      // A general request names no single destination, and an empty last_dst tells reply_act so.
      t.last_dst[0] = '\0';
      t.step = qa_mark ? 4 : 6;
      break;
    case 4:
      e = sms7_send_text(device_no, "BK\tA\t", write_ms);
      t.step = 5;
      break;
    case 5:
      e = sms7_send_text(device_no, "QA\t", write_ms);
      t.last_dst[0] = '\0';
      t.step = 6;
      break;
    default:
      e = poll(device_no);
      break;
  }
  return e;
}

namespace {

const char* general_request(WORD device_no, BOOL* qa_next) {
  return sms7_full_request("QD\t", sms7000_qa_bus_mark[device_no], qa_next);
}

// One poll cycle: router output control first; then the request of the cycle.
COMERR poll_cycle(WORD device_no) {
  SMS7_CHANNEL& ch = sms7000_channel[device_no];
  SMS7_TASK_STATE& t = ch.t;
  // A nonzero result from output control uses up this cycle: no request is sent and the counter
  // stands still, but the task still goes on to collect replies.
  if (sms7000_output_ctrl_check(sms7000_logical_port[device_no], ch.device_index, ch.oplist_handle) != 0)
    return COMERR_OK;
  ++t.poll_counter;
  t.last_dst[0] = '\0';
  // The counter is raised before use, so a fresh conversation starts at phase 1. Phases 1 to 3 and
  // 5 to 7 send a general request, phase 4 sends "BK E ON", and phase 0, on every eighth cycle,
  // asks about one named destination. With requests disabled by the debug flag, phase 0 falls
  // through to a general request.
  const WORD phase = t.poll_counter % 8;
  if (phase == 0 && !debug_flag[SMS7_FLAG_REQUEST_DISABLE]) {
    char name[SMS7_NAME_MAX + 1] = {};
    if (!sms7_next_destination(t, name)) return sms7_send_text(device_no, general_request(device_no, &t.scan_qa_next), SMS7APPL_REQUEST_WRITE_MS);
    // A filled last_dst keeps reply_act from lengthening the wait, so the pass after a
    // single-destination request can end after the short poll time.
    MySnprintf(t.last_dst, sizeof t.last_dst, "%s", name);
    char text[24];
    // With the default prefix, "#ABC" is asked for as QA with "ABC", and plain "ABC" as QD with
    // "ABC". At most eight characters of the name are sent.
    if (static_cast<BYTE>(name[0]) == sms7000_qa_bus_prefix)
      MySnprintf(text, sizeof text, "QA\t%.8s\t", name + 1);
    else
      MySnprintf(text, sizeof text, "QD\t%.8s\t", name);
    return sms7_send_text(device_no, text, SMS7APPL_REQUEST_WRITE_MS);
  }
  if (phase == 4) return sms7_send_text(device_no, "BK\tE\tON\t", SMS7APPL_REQUEST_WRITE_MS);
  return sms7_send_text(device_no, general_request(device_no, &t.poll_qa_next), SMS7APPL_REQUEST_WRITE_MS);
}

// Task state 1.
void send_next(WORD device_no) {
  SMS7_TASK_STATE& t = sms7000_channel[device_no].t;
  const COMERR e = sms7_send_step(device_no, "QD\t", sms7000_qa_bus_mark[device_no], poll_cycle, SMS7APPL_REQUEST_WRITE_MS);
  // A failed send leads to a link reset in both builds, unlike missing replies, which do so for
  // TCP alone.
  if (e != COMERR_OK) {
    sms7appl_trace_reset(device_no, __LINE__);
    t.task_state = 0;
  } else {
    t.task_state = 2;
  }
}

// Acts on one reply; false when it ends the pass as unexpected.
bool reply_act(WORD device_no, const RX_MSG_INFO& m) {
  SMS7_TASK_STATE& t = sms7000_channel[device_no].t;
  const bool trace = sms7appl_trace_app(device_no);
  switch (m.type) {
    case MSG_DQ:
    case MSG_AQ: {
      // Status text is expected once the status request of step 3 has gone out. Before that it
      // belongs to an earlier conversation, so it is refused and a TCP link is reset.
      if (t.last_send_step < 3) {
        sms7appl_trace_reset(device_no, __LINE__);
        return false;
      }
      SMS7_REPLY reply;
      // A reply whose header cannot be parsed is dropped but still counts as expected, so it does
      // not end the pass.
      if (sms7000_reply_parse(m.data_ptr, static_cast<SMS7_MSG_TYPE>(m.type), &reply)) sms7000_reply_apply(device_no, reply, m.seq_flag);
      // After a general request more status may follow, so the poll time chosen by receive_replies
      // is raised back to the full reply wait.
      if (t.last_dst[0] == '\0') t.wait = SMS7APPL_REPLY_WAIT_MS;
      return true;
    }
    case MSG_ER_00_QA:
    case MSG_ER_00_QD:
      // Shortens later waits to the poll time. The wait for the next message was already chosen
      // before this call, so the change takes effect one message later; conversation_start clears
      // the flag again.
      t.dst_status_done = TRUE;
      return true;
    // These answers are expected and need no action; listing them keeps them out of the default
    // case, which would end the pass.
    case MSG_ER_42:
    case MSG_ER_42_TA:
    case MSG_KB_E_ON:
    case MSG_KB_I_xx:
    case MSG_ER_00_BK:
    case MSG_ER_80_QA:
    case MSG_ER_05_BK:
    case MSG_ER_B1_TA:
      return true;
    case MSG_ER_00_TA:
    case MSG_ER_00_TD:
      if (trace) dbg_printf("\n7000 AP: rx'd ER00TA take response ");
      return true;
    case MSG_ER_43_TA:
    case MSG_ER_43_TD:
      if (trace) dbg_printf("\n7000 AP: rx'd er43 (bad src) ");
      return true;
    case MSG_ER_01_MC:
      if (trace) dbg_printf("\n7000 AP: rx'd ER01MC take response ");
      return true;
    default:
      sms7appl_trace_reset(device_no, __LINE__);
      return false;
  }
}

// Task state 2: replies until a wait gets none.
void receive_replies(WORD device_no) {
  SMS7_CHANNEL& ch = sms7000_channel[device_no];
  SMS7_TASK_STATE& t = ch.t;
  const SMS7_TRANSPORT& tr = *ch.build->transport;
  t.wait = FIRST_WAIT_MS;
  bool first = true;
  bool silent_first = false;
  bool unexpected = false;
  for (;;) {
    RX_MSG_INFO m = {};
    if (tr.receive_message(device_no, &m, layered_ms16(t.wait)) != COMERR_OK) {
      // True when not even one reply came, as opposed to silence after the last of several, which
      // is the normal end of a pass.
      silent_first = first;
      break;
    }
    first = false;
    // Must be set before the reply is handled, because reply_act may replace it with a longer
    // wait.
    t.wait = t.dst_status_done ? *ch.build->polltime : SMS7APPL_REPLY_WAIT_MS;
    const bool go_on = ch.build->reply_act ? ch.build->reply_act(device_no, m) : reply_act(device_no, m);
    // Released after the handler has run, since the handler reads the text through m.data_ptr.
    tr.release_message(device_no, &m);
    if (!go_on) {
      unexpected = true;
      break;
    }
    if (sms7_stop_asked(device_no)) break;
  }
  // For TCP, silence or an unexpected message sends the task back to the handshake. The serial
  // build carries on sending.
  if (ch.build->tcp && (unexpected || silent_first))
    t.task_state = 0;
  else
    t.task_state = 1;
}

}  // namespace

// Returns a channel to its pool; the links must already be uninstalled. The cursor and the
// logical-port entry are given up first, because both need fields that are cleared further down.
void sms7_channel_release(const SMS7_POOL& pool, WORD device_no) {
  SMS7_CHANNEL& ch = sms7000_channel[device_no];
  if (ch.oplist_handle < SMS7APPL_CURSOR_NONE && ch.device_index != SMS7APPL_NONE)
    router_ctrl_output_list_unregister(ch.oplist_handle, ch.device_index);
  ch.oplist_handle = SMS7APPL_CURSOR_NONE;
  const WORD number = static_cast<WORD>(device_no - pool.first);
  const WORD lport = sms7000_logical_port[device_no];
  // The entry is cleared just when it still names this channel, as a later set-up on the same
  // logical port may have replaced it.
  if (ch.build && lport < ch.build->logical_ports && ch.build->device_no[lport] == number)
    ch.build->device_no[lport] = SMS7_CHANNELS;
  // The bound keeps a release without a matching take from writing past the end of the stack.
  if (*pool.top < SMS7_CHANNELS) pool.freelist[(*pool.top)++] = number;
  sms7000_logical_port[device_no] = 0xFFFF;
  HARDWARE_PORT& h = sms7000_device_handle[device_no];
  h.main = h.backup = h.current = SMS7_HANDLE_NONE;
  // With no build, sms7_send_text refuses to send and sms7_channel_of_router no longer finds the
  // channel.
  ch.build = nullptr;
  ch.device_index = SMS7APPL_NONE;
}

// Pops a number and returns pool.first plus that number as the device number. An empty pool gives
// SMS7_NO_CHANNEL and a warning, with nothing changed.
WORD sms7_channel_take(const SMS7_POOL& pool, const SMS7_BUILD& b, LPORT logical_port, MEMIDX router) {
  if (*pool.top == 0) {
    char comment[64];
    MySnprintf(comment, sizeof comment, "%s: no free channel for router %u", pool.tag, static_cast<unsigned>(router));
    REPORT_ERROR(RPT_WARNING, comment);
    return SMS7_NO_CHANNEL;
  }
  const WORD number = pool.freelist[--*pool.top];
  const WORD d = static_cast<WORD>(pool.first + number);
  sms7000_logical_port[d] = logical_port;
  SMS7_CHANNEL& ch = sms7000_channel[d];
  ch.build = &b;
  ch.device_index = router;
  ch.oplist_handle = SMS7APPL_CURSOR_NONE;
  // A previous removal left both stop flags set; if they stayed so, the new task would take itself
  // as asked to end.
  ch.stop = FALSE;
  sms7000_chan_info[d].stopping = FALSE;
  ch.t = SMS7_TASK_STATE{};
  // The fresh state would otherwise hold zero here, which the name scan would take for a real
  // list.
  ch.t.names = 0xFFFF;
  if (logical_port < b.logical_ports) b.device_no[logical_port] = number;
  return d;
}

WORD sms7_channel_of_router(const SMS7_POOL& pool, MEMIDX router_index) {
  // Free channels carry this same value as their router, so it cannot identify one.
  if (router_index == SMS7APPL_NONE) return SMS7_NO_CHANNEL;
  for (WORD n = 0; n < SMS7_CHANNELS; ++n) {
    const WORD d = static_cast<WORD>(pool.first + n);
    if (sms7000_channel[d].build && sms7000_channel[d].device_index == router_index) return d;
  }
  return SMS7_NO_CHANNEL;
}

BOOL sms7_serial_setup(const SMS7_POOL& pool, const SMS7_BUILD& b, LPORT logical_port, MEMIDX router) {
  const WORD d = sms7_channel_take(pool, b, logical_port, router);
  if (d == SMS7_NO_CHANNEL) return FALSE;
  // The new task takes the port lock at the start of each pass, so it cannot touch the channel
  // until set-up has released it.
  sms7000_port_lockw(d);
  HARDWARE_PORT& h = sms7000_device_handle[d];
  // The router's own line settings, whatever format the configuration gives.
  if (!b.transport->install(d, router, &h.main, 0, "9600/8/n/1")) {
    // Nothing of a failed set-up is kept: the port layer never removes such a router,
    // so a kept channel, task or cursor would be lost for good.
    b.transport->uninstall(d, SMS7_HANDLE_NONE);
    sms7_channel_release(pool, d);
    sms7000_port_unlockw(d);
    return FALSE;
  }
  // The serial build has one port, so main and backup are equal and switching between them changes
  // nothing.
  h.backup = h.main;
  sms7_channel_start(d);
  sms7000_port_unlockw(d);
  AsyncEnableInterrupt(h.current, ASYNC_RX_ENABLE, ASYNC_RX_ENABLE);
  return TRUE;
}

BOOL sms7_tcp_setup(const SMS7_POOL& pool, const SMS7_BUILD& b, LPORT logical_port, MEMIDX router,
                    DWORD device_address1, DWORD device_address2, const char* main_text, const char* backup_text) {
  const WORD d = sms7_channel_take(pool, b, logical_port, router);
  if (d == SMS7_NO_CHANNEL) return FALSE;
  sms7000_port_lockw(d);
  HARDWARE_PORT& h = sms7000_device_handle[d];
  BOOL result = TRUE;
  // An address of 0 means that link is not configured, and its install is skipped.
  if (device_address1 != 0) result = b.transport->install(d, router, &h.main, device_address1, main_text);
  // Copied before the second install, so that with one address both handles name the same link.
  // Later code compares the two to avoid handling it twice.
  h.backup = h.main;
  if (result && device_address2 != 0) result = b.transport->install(d, router, &h.backup, device_address2, backup_text);
  led_write(SMS7APPL_TCP_LED, 1, 1);  // green on
  if (!result) {
    // Nothing of a failed set-up is kept (see sms7_serial_setup).
    b.transport->uninstall(d, h.main);
    if (h.backup != h.main) b.transport->uninstall(d, h.backup);
    sms7_channel_release(pool, d);
    sms7000_port_unlockw(d);
    return FALSE;
  }
  sms7_channel_start(d);
  sms7000_port_unlockw(d);
  return TRUE;
}

BOOL sms7_remove(const SMS7_POOL& pool, DEVIDX device_index) {
  const WORD d = sms7_channel_of_router(pool, memidx_from_devidx(device_index));
  if (d == SMS7_NO_CHANNEL) {
    char comment[64];
    MySnprintf(comment, sizeof comment, "%s: remove of a router without a channel", pool.tag);
    REPORT_ERROR(RPT_SOFTWARE, comment);
    // Success is returned here too, as there is nothing left to remove.
    return TRUE;
  }
  // Must come before the lock below: the task takes the port lock on each pass, and holding it
  // here could keep the task from reaching the point where it ends.
  sms7_channel_stop(d);
  sms7000_port_lockw(d);
  sms7_channel_release(pool, d);
  sms7000_port_unlockw(d);
  return TRUE;
}

void sms7_channel_start(WORD device_no) {
  SMS7_CHANNEL& ch = sms7000_channel[device_no];
  // Without a cursor the channel still polls, but sms7_output_ctrl_check returns 0 for it at once.
  ch.oplist_handle = router_ctrl_output_list_register(ch.device_index);
  if (ch.oplist_handle >= SMS7APPL_CURSOR_NONE) {
    char comment[64];
    MySnprintf(comment, sizeof comment, "%s: no output-control cursor for router %u", sms7_family(device_no).tag,
               static_cast<unsigned>(ch.device_index));
    REPORT_ERROR(RPT_WARNING, comment);
  }
  HARDWARE_PORT& h = sms7000_device_handle[device_no];
  // Starting on the backup makes the first switch of the link reset choose the main link.
  h.current = h.backup;
  const TASKHDL task = exec_task_assign();
  if (task != TASK_NONE) {
    // Stored before the task is created, because the task reads it from the channel. If creation
    // fails it goes back to TASK_NONE, and takes for this router are then dropped.
    ch.task_no = task;
    // Widened before the multiplication, so that the product is computed in 32 bits.
    const DWORD stack = static_cast<DWORD>(expression_handler_stack) * expression_complexity + SMS7APPL_STACK_EXTRA;
    if (exec_task_create_ex(task, sms7000_task, stack, 1, 0, 0, reinterpret_cast<void*>(static_cast<uintptr_t>(device_no)),
                            device_no, TRUE, __FILE__, __LINE__) != RET_OK) {
      exec_task_unassign(task);
      ch.task_no = TASK_NONE;
    }
  }
  comm_device_port_register(ch.device_index, device_no);
}

namespace {

void sms7appl_variable_hdlr(SYSVAR_TYPE type, const char* str, SYSVAR_TYPE polltime_type, WORD* polltime) {
  if (type == polltime_type) {
    const WORD value = static_cast<WORD>(strtoul(str ? str : "", nullptr, 10) & 0xFFFF);
    // Values outside 20 to 100 are ignored and the old poll time stays; the rest are rounded down
    // to a multiple of 20, so 75 becomes 3 * 20 = 60.
    if (value >= 20 && value <= 100) *polltime = static_cast<WORD>(value / 20 * 20);
  } else if (type == SV_SMS7000_TAKEMSG) {
    // Text other than exactly "TA" or "TD" leaves the present choice as it is.
    if (str && strcmp(str, "TA") == 0) sms7000_take_msg_TA = TRUE;
    if (str && strcmp(str, "TD") == 0) sms7000_take_msg_TA = FALSE;
  } else {
    REPORT_ERROR(RPT_FATAL, "");
  }
  sysvar_printf(type, "SMS7000 polltime=%d", *polltime);
}

}  // namespace

// ---- Replies ----

BOOL sms7000_reply_parse(const char* text, SMS7_MSG_TYPE type, SMS7_REPLY* reply) {
  // The text is a destination, a count and then the entries, separated by TABs. An AQ entry is one
  // field, the source; a DQ entry is six, with the source third and the level bitmap fourth. A bad
  // header returns FALSE, whereas a bad entry returns TRUE with no entries, so callers must look
  // at entries as well.
  const bool aq = type == MSG_AQ;
  reply->destination[0] = '\0';
  reply->count = 0;
  reply->entries = 0;
  reply->combined = 0;
  if (!text) return FALSE;
  char name[SMS7_NAME_MAX + 1];
  const char* p = sms7_get_string(text, name, SMS7_NAME_MAX);
  if (*p != '\t') return FALSE;
  with_prefix(reply->destination, sizeof reply->destination, name, aq);
  ++p;
  WORD count = 0;
  const char* q = sms7_get_word(p, &count);
  // No digits, a stray character after the number, or a count of 32 or more makes the header
  // invalid. The limit also bounds the writes into reply->entry.
  if (q == p || (*q != '\t' && *q != '\0') || count >= 32) return FALSE;
  reply->count = count;
  p = *q == '\t' ? q + 1 : q;
  WORD read = 0;
  DWORD combined = 0;
  bool end = *p == '\0';
  // Text that ends early is accepted: a count of 3 followed by two complete entries gives entries
  // = 2.
  while (read < count && !end) {
    SMS7_REPLY_ENTRY& e = reply->entry[read];
    char unused[41];
    char source[SMS7_NAME_MAX + 1];
    if (aq) {
      p = sms7appl_field(p, source, SMS7_NAME_MAX, true, &end);
      if (!p) return TRUE;  // a malformed field: no entry of the reply is applied
      with_prefix(e.source, sizeof e.source, source, true);
      e.levels[0] = '\0';
    } else {
      char levels[10];
      if (!(p = sms7appl_field(p, unused, 40, false, &end)) || !(p = sms7appl_field(p, unused, 40, false, &end)) ||
          !(p = sms7appl_field(p, source, SMS7_NAME_MAX, false, &end)) || !(p = sms7appl_field(p, levels, 9, false, &end)) ||
          !(p = sms7appl_field(p, unused, 40, false, &end)) || !(p = sms7appl_field(p, unused, 40, true, &end)))
        return TRUE;
      with_prefix(e.source, sizeof e.source, source, false);
      MySnprintf(e.levels, sizeof e.levels, "%.8s", levels);
      // Collects the levels of the whole reply. Entries with 00000001 and 00000002 give 3, which
      // tells sms7000_router_update that more than one level is involved.
      combined |= hex_levels(e.levels);
    }
    ++read;
  }
  // Published after the loop, so an early return for a malformed field leaves entries at 0.
  reply->entries = read;
  reply->combined = combined;
  return TRUE;
}

WORD sms7_reply_apply(WORD device_no, const SMS7_REPLY& reply, char seq_flag, SMS7_ROUTER_UPDATE update) {
  if (device_no >= SMS7_ALL_CHANNELS) return 0;
  SMS7_CHANNEL& ch = sms7000_channel[device_no];
  if (ch.device_index == SMS7APPL_NONE) return 0;
  const WORD lport = sms7000_logical_port[device_no];
  // Old status is wiped once, at the first reply of a sequence. Replies that continue it must add
  // to what is stored, or the earlier part would be lost.
  if (!ch.t.sequence_started) {
    sms7000_output_status_clear(ch.device_index, reply.destination);
    ch.t.sequence_started = TRUE;
  }
  for (WORD i = 0; i < reply.entries; ++i)
    update(lport, ch.device_index, reply.destination, reply.entry[i].source, reply.entry[i].levels, reply.combined);
  // One recalculation is posted for the whole reply, after the entries have been handed on.
  if (reply.entries > 0) _tally_calc_post(1, __FILE__, __LINE__);
  // A flag of '0' closes the sequence, so the next reply clears its output again.
  if (seq_flag == '0') ch.t.sequence_started = FALSE;
  return reply.entries;
}

WORD sms7000_reply_apply(WORD device_no, const SMS7_REPLY& reply, char seq_flag) {
  // The shared function accepts numbers up to SMS7_ALL_CHANNELS; this wrapper narrows that to the
  // first SMS7_CHANNELS.
  if (!channel_at(device_no)) return 0;
  return sms7_reply_apply(device_no, reply, seq_flag, sms7000_router_update);
}

// ---- Router callbacks ----

DWORD sms7_status_update(WORD logical_port, MEMIDX device_index, const char* oname, const char* iname,
                         ROC_TAKE_CALLBACK take) {
  const MEMIDX output = get_router_output_index(device_index, oname, 1);
  // An output the router does not have is skipped, with 0 as the result.
  if (output == SMS7APPL_NONE) return 0;
  return router_control_output_update(logical_port, device_index, output, 1, iname, ROC_CTRL_MIXER, SMS7APPL_TAKE_TIMEOUT_MS,
                                      take);
}

DWORD sms7000_status_update(WORD logical_port, MEMIDX device_index, const char* oname, const char* iname) {
  return sms7_status_update(logical_port, device_index, oname, iname, sms7000_take_event);
}

WORD sms7000_router_update(WORD logical_port, MEMIDX router_index, const char* output_name, const char* input_name,
                           const char* ascii_levels, DWORD levelbits) {
  const DWORD levels = hex_levels(ascii_levels ? ascii_levels : "");
  WORD reported = 0;
  // The pair without levels is reported when the whole reply covers at most one level, AQ replies
  // included, as they have none. With combined 1 and levels 00000001, both "OUT" and "OUT[1]" are
  // reported and the result is 2; with combined 3, only the bracketed names are.
  if (std::popcount(levelbits) <= 1) {
    create_router_input(router_index, input_name, 1, CM_CREATE_NEW, SMS7APPL_NONE);
    sms7000_status_update(logical_port, router_index, output_name, input_name);
    ++reported;
  }
  for (WORD n = 0; n < SMS7APPL_LEVELS; ++n) {
    // Bit n stands for level n + 1, so 00000005 gives levels 1 and 3.
    if (!(levels & (1u << n))) continue;
    char oname[SMS7APPL_LEVEL_NAME];
    char iname[SMS7APPL_LEVEL_NAME];
    sms7_level_name(oname, output_name, n + 1);
    sms7_level_name(iname, input_name, n + 1);
    create_router_input(router_index, iname, 1, CM_CREATE_NEW, SMS7APPL_NONE);
    sms7000_status_update(logical_port, router_index, oname, iname);
    ++reported;
  }
  return reported;
}

// Clears the plain name and all 32 level names, since an earlier reply may have set any of them.
void sms7000_output_status_clear(MEMIDX router_index, const char* output_name) {
  router_output_clear(router_index, output_name);
  for (WORD n = 1; n <= SMS7APPL_LEVELS; ++n) {
    char name[SMS7APPL_LEVEL_NAME];
    sms7_level_name(name, output_name, n);
    router_output_clear(router_index, name);
  }
}

// Walks the outputs that the cursor delivers, TRUE starting the walk and FALSE continuing it. The
// result is that of the last output handled, not a sum, and 0 when there was none.
DWORD sms7_output_ctrl_check(WORD logical_port, MEMIDX device_index, WORD oplist_handle, ROC_TAKE_CALLBACK take) {
  if (oplist_handle >= SMS7APPL_CURSOR_NONE) return 0;
  DWORD result = 0;
  for (MEMIDX o = router_ctrl_output_next(oplist_handle, device_index, TRUE); o != SMS7APPL_NONE;
       o = router_ctrl_output_next(oplist_handle, device_index, FALSE))
    result = router_control_output_update(logical_port, device_index, o, 0, nullptr, 0, SMS7APPL_TAKE_TIMEOUT_MS, take);
  return result;
}

DWORD sms7000_output_ctrl_check(WORD logical_port, MEMIDX device_index, WORD oplist_handle) {
  return sms7_output_ctrl_check(logical_port, device_index, oplist_handle, sms7000_take_event);
}

bool sms7_take_names(MEMIDX router_index, MEMIDX output_index, WORD num_input, const MEMIDX* input_list,
                     WORD min_level, WORD max_level, bool trace, char* oname, char* iname, WORD* level) {
  *level = 0xFFFF;
  if (get_router_output_name_and_numeric_level(router_index, output_index, oname, SMS7_NAME_MAX, 1, level) == 0 ||
      oname[0] == '\0') {
    if (trace) dbg_printf("(fail3): check [level] in output control bus or control string ");
    return false;
  }
  // The caller sets the limits. sms7000_take_event allows 0 to 0xFFFE, which refuses 0xFFFF, the
  // value that level starts with.
  if (*level < min_level || *level > max_level) {
    if (trace) dbg_printf("(fail2): check check [level] in output control bus or control string ");
    return false;
  }
  WORD ilevel = 0xFFFF;
  // Just the first input of the list is used, and its level is read but not compared with the
  // output's.
  if (num_input == 0 || !input_list ||
      get_router_input_name_and_numeric_level(router_index, input_list[0], iname, SMS7_NAME_MAX, 1, &ilevel) == 0 ||
      iname[0] == '\0') {
    if (trace) dbg_printf("(fail1): check [level] in output control bus or control string ");
    return false;
  }
  return true;
}

void sms7000_take_event(COMTAKE_EVENT, WORD, MEMIDX router_index, MEMIDX output_index, WORD num_input,
                        MEMIDX* input_list) {
  const WORD d = sms7000_channel_of_router(router_index);
  const bool trace = d < SMS7_CHANNELS && sms7appl_trace_app(d);
  if (trace) dbg_printf("\nsms7take_take_exec... ");
  // The channel is found by its router, not its logical port: two TCP routers may
  // share a logical port, and a take must reach the router it is for.
  if (d == SMS7_CHANNEL_NONE) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  // Without a task the channel is stopped or was never started properly, so the take is dropped.
  if (sms7000_channel[d].task_no == TASK_NONE) return;
  char oname[SMS7_NAME_MAX] = {};
  char iname[SMS7_NAME_MAX] = {};
  WORD level = 0xFFFF;
  if (!sms7_take_names(router_index, output_index, num_input, input_list, 0, 0xFFFE, trace, oname, iname, &level))
    return;
  // Level 3 gives (3 + 31) % 32 = 2 and so 00000004, and level 32 gives bit 31. The remainder
  // keeps the shift within 0 to 31; level 0 also ends up at bit 31.
  const DWORD bit = 1u << ((level + 31u) % 32u);
  char text[64];
  // For output OUT1, source SRC5 and level 3, the fields are TA, OUT1, 1, SRC5, 00000004; the TD
  // form has no "1" field.
  if (sms7000_take_msg_TA)
    MySnprintf(text, sizeof text, "TA\t%s\t1\t%s\t%08x", oname, iname, static_cast<unsigned>(bit));
  else
    MySnprintf(text, sizeof text, "TD\t%s\t%s\t%08x", oname, iname, static_cast<unsigned>(bit));
  if (trace) dbg_printf("(Sending take)");
  sms7_send_text(d, text, SMS7APPL_TAKE_WRITE_MS);
}

// ---- The channel task ----

WORD sms7000_channel_of_router(MEMIDX router_index) {
  const WORD d = sms7_channel_of_router(sms7000_pool, router_index);
  return d == SMS7_NO_CHANNEL ? SMS7_CHANNEL_NONE : d;
}

DWORD sms7000_task(void* ptr) {
  // The device number travels in the pointer value itself, as sms7_channel_start packed it, so
  // there is no memory to free.
  const WORD device_no = static_cast<WORD>(reinterpret_cast<uintptr_t>(ptr));
  if (device_no >= SMS7_ALL_CHANNELS) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  SMS7_CHANNEL& ch = sms7000_channel[device_no];
  // The task holds back here until the configuration has been set up, before it looks at router
  // data.
  _cfg_setup_wait(__FILE__, __LINE__);
  ch.t.task_state = 0;
  // Both alternations then begin with the ordinary status request, and QA follows.
  ch.t.poll_qa_next = FALSE;
  ch.t.scan_qa_next = FALSE;
  for (;;) {
    // Held for a whole pass, which can last as long as the reply waits, so set-up and release may
    // have to wait for it.
    sms7000_port_lock(device_no, 0);
    switch (ch.t.task_state) {
      case 0:
        if (ch.build->tcp)
          tcp_link_reset(device_no);
        else
          serial_link_reset(device_no);
        // The hook runs after a successful reset only; a failed TCP handshake leaves the state at
        // 0.
        if (ch.t.task_state == 1 && ch.build->after_reset) ch.build->after_reset(device_no);
        break;
      case 1:
        if (ch.build->send_step)
          ch.build->send_step(device_no);
        else
          send_next(device_no);
        break;
      default:
        receive_replies(device_no);
        break;
    }
    sms7000_port_unlock(device_no, 0);
    // The loop has no exit of its own. This call is the task's checkpoint, reached with the port
    // unlocked so that an ending task does not keep the lock.
    exec_task_return(ch.task_no);
  }
}

// ---- Driver-table operations, TCP build ----

BOOL sms7000e_init() {
  channels_init();
  for (WORD& d : sms7000e_device_no) d = SMS7_CHANNEL_NONE;
  return sms7000e_transport_init();
}

BOOL sms7000e_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format, WORD,
                    DEVIDX device_index, BOOL) {
  channels_init();
  // The digits of the format: the main and the backup port texts (the installs only
  // check their length; the connection port is always 12345).
  char port_text[2][20] = {};
  const char* f = format ? format : "";
  // "5000/5001" gives "5000" and "5001", and a missing second number leaves an empty text. Digits
  // beyond the 19th are skipped rather than carried into the next number.
  for (auto& text : port_text) {
    while (*f && (*f < '0' || *f > '9')) ++f;
    size_t n = 0;
    while (*f >= '0' && *f <= '9') {
      if (n < sizeof text - 1) text[n++] = *f;
      ++f;
    }
  }
  return sms7_tcp_setup(sms7000_pool, sms7000e_build, logical_port, memidx_from_devidx(device_index), device_address1,
                        device_address2, port_text[0], port_text[1]);
}

void sms7_channel_stop(WORD d) {
  SMS7_CHANNEL& ch = sms7000_channel[d];
  const TASKHDL task = ch.task_no;
  if (task != TASK_NONE) {
    // Set before the delete, so that the handshake, drain and reply loops see the request through
    // sms7_stop_asked and end early.
    ch.stop = TRUE;
    sms7000_chan_info[d].stopping = TRUE;
    // The serial link's receive task holds the hardware lock through each of its reads
    // (seconds on a silent line), and the port task takes that lock on its way to its
    // checkpoint: the receive task is told first, so that its read ends at once.
    exec_task_stop_ask(sms7000_rx_service_task_no[d]);
    exec_task_delete(task);
    exec_task_unassign(task);
    ch.task_no = TASK_NONE;
  }
  // The build must still be set, so this has to run before sms7_channel_release. The links are
  // closed after the task is gone, when it can no longer use them.
  const SMS7_TRANSPORT& tr = *ch.build->transport;
  HARDWARE_PORT& h = sms7000_device_handle[d];
  tr.uninstall(d, h.main);
  if (h.backup != h.main) tr.uninstall(d, h.backup);
}

namespace {

BOOL sms7appl_io_event(MEMIDX router_index, MEMIDX io_index, WORD event) {
  // Returns TRUE when the output of event 1 has a channel and a name, whether or not the name
  // carries the bus prefix.
  if (event != 1) return FALSE;
  const WORD d = sms7000_channel_of_router(router_index);
  if (d == SMS7_CHANNEL_NONE) return FALSE;
  char name[SMS7_NAME_MAX] = {};
  if (get_router_output_name(router_index, name, sizeof name - 1, 1, io_index) == 0 || name[0] == '\0') return FALSE;
  // One prefixed output is enough to mark the channel, and outputs without the prefix do not undo
  // it.
  if (static_cast<BYTE>(name[0]) == sms7000_qa_bus_prefix) sms7000_qa_bus_mark[d] = 1;
  return TRUE;
}

}  // namespace

BOOL sms7000e_remove(LPORT, DEVIDX device_index, BOOL) { return sms7_remove(sms7000_pool, device_index); }

BOOL sms7000e_init_fnc(PPORT, MEMIDX router_index, MEMIDX io_index, WORD event) {
  return sms7appl_io_event(router_index, io_index, event);
}

// ---- Driver-table operations, serial build ----

BOOL sms7000a_init() {
  channels_init();
  for (WORD& d : sms7000a_device_no) d = SMS7_CHANNEL_NONE;
  return sms7000a_transport_init();
}

BOOL sms7000a_setup(LPORT logical_port, DWORD, DWORD, const char*, WORD, DEVIDX device_index, BOOL first_device) {
  channels_init();
  sms7000a_transport_init();
  // One router is set up per serial port; further devices on it are refused.
  if (!first_device) return FALSE;
  // A logical port already in use is reported, but the set-up goes on.
  for (WORD d = 0; d < SMS7_CHANNELS; ++d)
    if (sms7000_logical_port[d] == logical_port) REPORT_ERROR(RPT_WARNING, "7000 port already set up");
  return sms7_serial_setup(sms7000_pool, sms7000a_build, logical_port, memidx_from_devidx(device_index));
}

BOOL sms7000a_remove(LPORT, DEVIDX device_index, BOOL) { return sms7_remove(sms7000_pool, device_index); }

BOOL sms7000a_init_fnc(PPORT, MEMIDX router_index, MEMIDX io_index, WORD event) {
  return sms7appl_io_event(router_index, io_index, event);
}

// ---- System variables ----

void sms7000a_variable_hdlr(SYSVAR_TYPE type, const char* str) {
  // Each build passes its own poll time, while the TA or TD choice handled in the same function
  // applies to both.
  sms7appl_variable_hdlr(type, str, SV_SMS7000A_POLLTIME, &sms7000a_polltime);
}

void sms7000e_variable_hdlr(SYSVAR_TYPE type, const char* str) {
  sms7appl_variable_hdlr(type, str, SV_SMS7000E_POLLTIME, &sms7000e_polltime);
}
