// The Utah Scientific RCP-3 router driver (see utahe.h).
#include "drivers/iprouter/utahe.h"

#include <cstring>

#include "comm/comled.h"
#include "drivers/iprouter/iprext.h"
#include "drivers/iprouter/iprouter_hooks.h"
#include "exec/exec.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/strutil.h"
#include "router/rinfo.h"
#include "router/rname.h"
#include "router/router.h"
#include "router/routerio.h"
#include "tally/variable.h"

namespace {

// Runs a binary router protocol on a port task and plugs it into the shared frame through the
// utahe_driver table. Incoming bytes pass through utahe_scan, which assembles and checks a message
// and hands it to utahe_rx_message_process; from there crosspoints and names reach the router
// tables. Outgoing queries start in utahe_tx_request_check, at most one per pass, while takes
// leave through utahe_take. Both directions share the timers and request fields of the port record
// and the parser state in UTAHE_PORT_EXT. utahe_reset has to move the port to the normal state
// before utahe_normal does this work.
constexpr MEMIDX UTAHE_NONE = 0xFFFF;
constexpr LONG POLL_MS = 1000;
// Shorter than the 1,000 ms poll interval, so a query left unanswered is noticed, and the port
// reset, before the next poll is due.
constexpr LONG UTAHE_RESPONSE_MS = 250;
constexpr LONG RESPONSE_IGNORE_CHECKSUMS_MS = 1000;
constexpr LONG VERBOSITY_MS = 5000;
constexpr LONG NAMES_MS = 50000;
// Shortens the wait for the next name query from as much as 50 s to 3 s when a report brings an
// input the router tables do not hold.
constexpr LONG UNKNOWN_INPUT_NAMES_MS = 3000;
constexpr LONG UTAHE_TAKE_TIMEOUT_MS = 500;
constexpr LONG UTAHE_DRAIN_MS = 50;
constexpr LONG UTAHE_RECEIVE_MS = 250;
constexpr WORD NAME_CHARS = 8;
constexpr BYTE GROUP_VERBOSITY = 4;
constexpr BYTE GROUP_ROUTER = 18;
constexpr BYTE GROUP_NAMES = 128;

// Holds the protocol state beside the frame's port record; the rest of the code reaches it through
// utahe_port_ext.
IprExtTables<UTAHE_PORT_EXT> utahe_ext_tables;

// Plain zeroing works because the record holds integers and bytes alone. Zero means timers
// stopped, no level announced and the parser waiting for header byte 0, so a new field should also
// have zero as its idle value.
void utahe_ext_clear(UTAHE_PORT_EXT& e) { memset(&e, 0, sizeof e); }

// While this flag is set the driver skips the drain at reset, does not reset on a missing answer
// and accepts names for levels not announced.
bool utahe_simulate() { return debug_flag[IPR_FLAG_SIMULATE]; }
bool ignore_checksums() { return debug_flag[UTAHE_FLAG_IGNORE_CHECKSUMS]; }
bool utahe_debug_v(DWORD bits) { return debug_flag[IPR_FLAG_ENET_TRAFFIC] && (debug_output_verbosity & bits); }

// Bytes 0x01, 0x2C give 300; the high byte comes first whatever the host's byte order.
WORD word_be(const BYTE* p) { return static_cast<WORD>((p[0] << 8) | p[1]); }
DWORD dword_be(const BYTE* p) {
  return (static_cast<DWORD>(p[0]) << 24) | (static_cast<DWORD>(p[1]) << 16) | (static_cast<DWORD>(p[2]) << 8) | p[3];
}
// Writes the low 16 bits of value, high byte first, and drops the rest; a 32-bit field therefore
// takes two calls, upper half first.
void put_word(BYTE* p, DWORD value) {
  p[0] = static_cast<BYTE>((value >> 8) & 0xFF);
  p[1] = static_cast<BYTE>(value & 0xFF);
}

// Declared early because the status and take-walk code below hands it to the frame, while its body
// needs utahe_ports.
void utahe_driver_take_event(COMTAKE_EVENT event, WORD logical_port, MEMIDX router_index, MEMIDX output_index, WORD num_input,
                MEMIDX* input_list);

// Data goes in at offset 6 first, since utahe_message_format computes the checksum from the bytes
// already in the buffer. The buffer has room for 16 data bytes, so length must not exceed that;
// the longest message sent here, the take, has 8.
void utahe_send(IPR_PORT& port, BYTE ifc, BYTE type, const BYTE* data, WORD length) {
  BYTE buffer[6 + 16];
  memcpy(buffer + 6, data, length);
  const WORD total = utahe_message_format(buffer, ifc, type, length);
  iprframe_send(port, reinterpret_cast<const char*>(buffer), total);
}

// Starts the wait that utahe_tx_request_check counts down. The stamp is renewed together with the
// timer; otherwise the time since the last stamp would be charged to the new wait.
void utahe_arm_response(IPR_PORT& port) {
  port.response_timer = ignore_checksums() ? RESPONSE_IGNORE_CHECKSUMS_MS : UTAHE_RESPONSE_MS;
  exec_elapsed_time(&port.response_timer_gtick);
}

// A duration of 0 stops the timer, as the countdowns treat zero and below as not running.
void utahe_restart(LONG& timer, LONG& gtick, LONG ms) {
  timer = ms;
  exec_elapsed_time(&gtick);
}

// Counts a timer down; TRUE when it was running and has run out.
bool ran_out(LONG& timer, LONG& gtick) {
  // A stopped timer returns false without touching its stamp. After a true result the timer stays
  // at zero or below, so the caller must restart it or it will not fire again.
  if (timer <= 0) return false;
  timer -= exec_elapsed_time(&gtick);
  return timer <= 0;
}

// Number and level of an output (input), cached in its info words 0-2.
BOOL number_and_level(IPR_PORT& port, BOOL output, MEMIDX io, WORD* number, WORD* level) {
  // These two lambdas let one body serve outputs and inputs, whose info words sit behind separate
  // functions.
  const auto info_get = [output](MEMIDX i, WORD w) {
    return output ? router_output_info_get(i, w, nullptr) : router_input_info_get(i, w, nullptr);
  };
  const auto info_set = [output](MEMIDX i, WORD w, WORD v) {
    if (output)
      router_output_info_set(i, w, v);
    else
      router_input_info_set(i, w, v);
  };
  // Word 0 is the mark that words 1 and 2 are filled; a separate mark is needed because a number
  // of 0 could not be told from an empty cache.
  if (info_get(io, 0) != 0) {
    *number = info_get(io, 1);
    *level = info_get(io, 2);
    return TRUE;
  }
  // Parsing the device name is the slow path; a failure is not cached, so a later call tries the
  // name again and repeats the warning.
  const BOOL found = output ? get_router_numeric_output_and_level(port.router_index, io, 1, number, level)
                            : get_router_numeric_input_and_level(port.router_index, io, 1, number, level);
  if (!found) {
    REPORT_ERROR(RPT_WARNING, "utah bus non-numeric or missing level");
    return FALSE;
  }
  info_set(io, 0, 1);
  info_set(io, 1, *number);
  info_set(io, 2, *level);
  return TRUE;
}

// Asks for one destination and notes it in request_io, which utahe_status_process compares with
// the reply. For destination 3 the data is 00 03 00 01: the destination, then a count of 1.
void utahe_status_query(IPR_PORT& port, WORD number, WORD level) {
  BYTE data[4];
  put_word(data, number);
  put_word(data + 2, 1);
  utahe_send(port, GROUP_ROUTER, 22, data, sizeof data);
  utahe_arm_response(port);
  port.request_type = RQT_OUTPUT;
  port.request_io = number;
  port.request_lvl = level;
}

// One crosspoint: destination bus_no takes source inp_no on wire level k (0-31).
UINT utahe_status_process(IPR_PORT& port, WORD bus_no, WORD inp_no, WORD k) {
  UTAHE_PORT_EXT& e = utahe_port_ext(port);
  char output_name[24];
  char input_name[24];
  // Wire levels start at 0 and device names at 1, so destination 5 on wire level 0 becomes
  // "005[1]".
  iprframe_device_name(output_name, bus_no, k + 1u);
  iprframe_device_name(input_name, inp_no, k + 1u);
  if (utahe_debug_v(0x02)) dbg_printf("\nUTAHE[%d] stsupd %s,%s", port.port, output_name, input_name);
  const MEMIDX output = get_router_output_index(port.router_index, output_name, 1);
  // A destination the router tables lack is not updated, yet the code below still lets it complete
  // the outstanding query.
  if (output != UTAHE_NONE) {
    // A source the unit does not know yet: its name is asked for soon.
    if (get_router_input_index(port.router_index, input_name, 1) == UTAHE_NONE)
      utahe_restart(e.name_request_timer, e.name_request_timer_gtick, UNKNOWN_INPUT_NAMES_MS);
    iprframe_output_update(port.port, port.router_index, output, 1, input_name, 0, UTAHE_TAKE_TIMEOUT_MS, utahe_driver_take_event);
  }
  // The first crosspoint for the queried destination ends the request: the poll interval starts
  // afresh and the response wait stops. The remaining levels of the same reply then find RQT_NULL
  // and skip this block.
  if (port.request_type == RQT_OUTPUT && bus_no == port.request_io) {
    port.request_type = RQT_NULL;
    utahe_restart(port.request_timer, port.request_timer_gtick, POLL_MS);
    utahe_restart(port.response_timer, port.response_timer_gtick, 0);
  }
  return UTAHE_RX_XPT;
}

// A name for input (output) `number` on every level announced; FALSE when not applied.
bool utahe_update_name(IPR_PORT& port, bool output, WORD number, const BYTE* text, WORD available) {
  UTAHE_PORT_EXT& e = utahe_port_ext(port);
  if (output && port.request_type != RQT_OUTPUT && !utahe_simulate()) return false;
  // Copies up to 8 characters, ending early at a zero byte or at the end of the data, then drops
  // trailing blanks: "CAM 1   " becomes "CAM 1" with n = 5.
  char name[NAME_CHARS + 1] = "";
  WORD n = 0;
  while (n < NAME_CHARS && n < available && text[n] != 0) {
    name[n] = static_cast<char>(text[n]);
    ++n;
  }
  while (n > 0 && name[n - 1] == ' ') --n;
  name[n] = '\0';
  // A name of blanks alone is refused, so it cannot wipe a label that is already set.
  if (n == 0) return false;
  // The message carries a number but no level, so the name is tried on the device of that number
  // at level 1, 2 and so on up to 32.
  for (WORD level = 1; level <= UTAHE_LEVELS; ++level) {
    // Level L sits in bit L-1, so level 3 tests bit 2. Skipping levels that were not announced
    // saves building and looking up names that cannot match.
    if (!utahe_simulate() && !(e.level_defined & (1u << (level - 1)))) continue;
    char device[24];
    iprframe_device_name(device, number, level);
    const MEMIDX io = output ? get_router_output_index(port.router_index, device, 1)
                             : get_router_input_index(port.router_index, device, 1);
    // The number need not exist on every announced level; missing devices are passed over and the
    // function still returns true.
    if (io == UTAHE_NONE) continue;
    if (output)
      set_router_output_label_conditionally(io, name, n, name, n);
    else
      set_router_input_label_conditionally(io, name, n, name, n);
    iprouter_hooks._vidiru_IO_name_update(output ? TRUE : FALSE, port.router_index, io, name, n, name, n, __FILE__,
                                          __LINE__);
  }
  return true;
}

// ---- Task ----

void utahe_take_walk(IPR_PORT& port) {
  // Without a registered control list there is nothing to walk.
  if (port.ctrl_oplist_handle >= IPR_NOT_REGISTERED) return;
  const MEMIDX output = router_ctrl_output_next(port.ctrl_oplist_handle, port.router_index, TRUE);
  if (output != UTAHE_NONE)
    iprframe_output_update(port.port, port.router_index, output, 0, nullptr, 0, UTAHE_TAKE_TIMEOUT_MS, utahe_driver_take_event);
}

// After the frame's part of the reset: drain, and the first name query 50 s on.
void utahe_reset(IPR_PORT& port) {
  if (!utahe_simulate()) {
    // Bytes left from before the reset are read off, until a receive brings nothing useful or the
    // task is told to stop.
    UINT result = iprframe_message_receive(port, UTAHE_DRAIN_MS, TRUE);
    while ((result & IPR_RX_USEFUL) && port.run) result = iprframe_message_receive(port, UTAHE_DRAIN_MS, FALSE);
  }
  UTAHE_PORT_EXT& e = utahe_port_ext(port);
  utahe_restart(e.name_request_timer, e.name_request_timer_gtick, NAMES_MS);
  port.task_state = TSKS_NORMAL;
}

void utahe_normal(IPR_PORT& port) {
  UTAHE_PORT_EXT& e = utahe_port_ext(port);
  iprframe_init_fnc_check(port);
  // FALSE means the task state is already TSKS_RESET, so the pass ends here and does not wait in a
  // receive.
  if (!utahe_tx_request_check(port)) return;
  // As the frame's normal state: a message whose end does not come cannot hold the task.
  UINT result = iprframe_message_receive(port, UTAHE_RECEIVE_MS, FALSE);
  // Goes on while part of a message is left and new bytes keep arriving; a receive that brings no
  // bytes ends the loop, and the next pass can transmit.
  while ((result & IPR_RX_LEFT) && (result & IPR_RX_BYTES) && port.run)
    result = iprframe_message_receive(port, UTAHE_RECEIVE_MS, FALSE);
  // In simulation, timers found at 0 are started again so that the query cycle keeps running.
  if (utahe_simulate()) {
    if (port.request_timer == 0) utahe_restart(port.request_timer, port.request_timer_gtick, POLL_MS);
    if (e.name_request_timer == 0) utahe_restart(e.name_request_timer, e.name_request_timer_gtick, NAMES_MS);
    if (e.verbosity_request_timer == 0)
      utahe_restart(e.verbosity_request_timer, e.verbosity_request_timer_gtick, VERBOSITY_MS);
  }
}

// ---- Frame hooks ----

// At the task's start (state idle) the protocol state is fresh; at every start and
// reset the parser waits for a header.
void utahe_rx_start(IPR_PORT& port) {
  UTAHE_PORT_EXT& e = utahe_port_ext(port);
  // On a restart from another state the timers and level_defined survive, so levels announced
  // earlier still receive names.
  if (port.task_state == TSKS_IDLE) {
    // The clearing must come before the timer start, since it would set the verbosity timer back
    // to 0.
    utahe_ext_clear(e);
    utahe_restart(e.verbosity_request_timer, e.verbosity_request_timer_gtick, VERBOSITY_MS);
  }
  // Drops a half-received message: its remaining bytes would not follow on the new connection, and
  // the next byte would be taken for data.
  e.state = 0;
}

// This driver parses binary messages in utahe_scan and sends its queries from
// utahe_tx_request_check, so the line, query and poll hooks have no work to do.
WORD utahe_rx_line(IPR_PORT&, const IPR_RXBUF&, UINT, UINT) { return 0; }
void utahe_query_new(IPR_PORT&, BOOL, WORD, WORD) {}
void utahe_poll(IPR_PORT&) {}

void utahe_set_ports(IPR_PORT& port, const char* format) {
  const WORD given = iprframe_ports_from_format(port, format);
  // A port given in the format wins, and one is enough: the variables are then not consulted for
  // the other either.
  if (given & 3) return;
  // No port in the format: the global variables named after the router.
  char router_name[24] = "";
  get_router_name(router_name, 21, port.router_index);
  for (int i = 0; i < 2; ++i) {
    char variable[40];
    char value[16] = "";
    MySnprintf(variable, sizeof variable, i == 0 ? "_EQXP1:%s" : "_EQXP2:%s", router_name);
    // A variable that is absent, empty or not numeric leaves that port as it was.
    if (get_variable(0xFFFF, 2, variable, value, sizeof value) == 0 || !str_numeric(value)) continue;
    const DWORD number = n_atol(value, sizeof value);
    // Values outside 1 to 65,535 are ignored, as they are no TCP port.
    if (number != 0 && number <= 0xFFFF) port.ip_port[i] = number;
  }
}

void utahe_io_event(IPR_PORT& port, MEMIDX io_index, WORD event) {
  const BOOL output = event == RIOE_OUTPUT_NEW;
  // An event the frame does not queue leaves the level bitmap alone.
  if (!iprframe_queue_new_io(port, output, io_index)) return;
  WORD number = 0;
  WORD level = 0;
  // The range check protects the shift: level 32 sets bit 31, and a level of 0 or 33 has no bit in
  // the 32-bit word.
  if (number_and_level(port, output, io_index, &number, &level) && level >= 1 && level <= UTAHE_LEVELS)
    utahe_port_ext(port).level_defined |= 1u << (level - 1);
}

// Sends the take and keeps the frame's take bookkeeping itself (its response time
// depends on a debug flag); FALSE so that the frame adds none.
BOOL utahe_take(IPR_PORT& port, MEMIDX output_index, WORD num_input, const MEMIDX* input_list) {
  if (num_input == 0 || !input_list) return FALSE;
  WORD output = 0;
  WORD level = 0;
  WORD input = 0;
  // The output supplies both number and level. The input below supplies its number alone, so the
  // take is made on the output's level.
  if (!get_router_numeric_output_and_level(port.router_index, output_index, 1, &output, &level)) return FALSE;
  if (!get_router_numeric_input_and_levelname(port.router_index, input_list[0], 1, &input, nullptr, 0)) return FALSE;
  if (level < 1 || level > UTAHE_LEVELS) {
    // The level bitmap has no bit for it.
    char comment[64];
    MySnprintf(comment, sizeof comment, "utah take on level %u not sent", static_cast<unsigned>(level));
    REPORT_ERROR(RPT_WARNING, comment);
    return FALSE;
  }
  // Layout is source, destination and a 32-bit level bitmap, upper word first. For level 17 the
  // bitmap is 0x00010000, sent as the words 1 and 0.
  BYTE data[8];
  put_word(data, input);
  put_word(data + 2, output);
  const DWORD bitmap = 1u << (level - 1);
  put_word(data + 4, bitmap >> 16);
  put_word(data + 6, bitmap & 0xFFFF);
  utahe_send(port, GROUP_ROUTER, 0, data, sizeof data);
  // Tells utahe_tx_request_check that this pass has already transmitted, so no query follows
  // directly behind the take.
  port.take_event = TRUE;
  utahe_arm_response(port);
  // Pushes the next poll a full interval away, leaving the router time to answer the take.
  utahe_restart(port.request_timer, port.request_timer_gtick, POLL_MS);
  return FALSE;
}

void utahe_driver_take_event(COMTAKE_EVENT event, WORD, MEMIDX router_index, MEMIDX output_index, WORD num_input,
                MEMIDX* input_list) {
  // An empty input list is logged as UTAHE_NONE so that element 0 is not read.
  dbg_printf("\nUTAHE take evt=%d opidx=%d ipidx=%d", event, output_index,
             num_input && input_list ? input_list[0] : UTAHE_NONE);
  iprframe_take_event(utahe_ports, event, router_index, output_index, num_input, input_list);
}

}  // namespace

// The frame reaches this protocol through these pointers. The utahe_scan, utahe_tx_request_check,
// utahe_reset and utahe_normal entries carry the real work, while three of the other hooks are
// empty.
const IPR_DRIVER utahe_driver = {
    .name = "UTAHE",
    .watchdog_name = "utahe",
    .model = RM_UTAHE,
    .ports = 4,
    .ring_size = 4096,
    .overflow_level = 4095,
    .default_ip_port = UTAHE_IP_PORT,
    .line_ends = "",
    .crlf_one_end = FALSE,
    .poll_ms = POLL_MS,
    .response_ms = UTAHE_RESPONSE_MS,
    .reset_ms = 5000,
    .take_timeout_ms = UTAHE_TAKE_TIMEOUT_MS,
    .led_timeout_ms = 6000,
    .take_event = utahe_driver_take_event,
    .rx_start = utahe_rx_start,
    .rx_line = utahe_rx_line,
    .io_number = number_and_level,
    .query_new = utahe_query_new,
    .poll = utahe_poll,
    .take = utahe_take,
    .set_ports = utahe_set_ports,
    .drain_ms = UTAHE_DRAIN_MS,
    .outputs_only = FALSE,
    .keeps_response = TRUE,
    .tx_check = utahe_tx_request_check,
    .reset = utahe_reset,
    .normal = utahe_normal,
    .scan = utahe_scan,
    .io_event = utahe_io_event,
    .inactive = nullptr,
};

IPR_DRIVER_STATE utahe_ports = {.driver = &utahe_driver, .port_ctrl = {}, .freelist = {}, .top = 0, .cs = {},
                                .initialised = FALSE};

BOOL utahe_init() { return iprframe_init(utahe_ports); }

// The device index is passed on as the router index, which is also how utahe_remove names the
// router again.
BOOL utahe_setup(LPORT, DWORD device_address1, DWORD device_address2, const char* format, WORD, DEVIDX device_index,
                 BOOL) {
  return iprframe_setup(utahe_ports, device_address1, device_address2, format, static_cast<MEMIDX>(device_index));
}

BOOL utahe_remove(LPORT, DEVIDX device_index, BOOL) {
  return iprframe_remove(utahe_ports, static_cast<MEMIDX>(device_index));
}

BOOL utahe_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event) {
  return iprframe_init_fnc(utahe_ports, physical_port, router_index, io_index, io_event);
}

// Gives code outside this namespace an entry to the same callback that the driver table holds.
void utahe_take_event(COMTAKE_EVENT event, WORD logical_port, MEMIDX router_index, MEMIDX output_index,
                      WORD num_input, MEMIDX* input_list) {
  utahe_driver_take_event(event, logical_port, router_index, output_index, num_input, input_list);
}

// The clear function goes along with the lookup so that the table can zero a record.
UTAHE_PORT_EXT& utahe_port_ext(IPR_PORT& port) { return utahe_ext_tables.of(port, utahe_ext_clear); }

WORD utahe_message_format(BYTE* buffer, BYTE ifc, BYTE status_type, WORD length) {
  BYTE sum = 0;
  // The sum wraps at 8 bits. For the verbosity query, data 00 02 with group 4 and type 0, the
  // message is 04 00 02 00 00 02 00 02 and the result is 8.
  for (WORD i = 0; i < length; ++i) sum = static_cast<BYTE>(sum + buffer[6 + i]);
  buffer[0] = ifc;
  buffer[1] = status_type;
  buffer[2] = sum;
  buffer[3] = 0;
  buffer[4] = static_cast<BYTE>(length >> 8);
  buffer[5] = static_cast<BYTE>(length & 0xFF);
  return static_cast<WORD>(6 + length);
}

UINT utahe_rx_message_process(IPR_PORT& port, BYTE ifc, BYTE status_type, const BYTE* data, WORD length) {
  UINT result = 0;
  if (ifc == GROUP_ROUTER && status_type == 23) {
    if (length >= 4) {
      const WORD first = word_be(data);
      const WORD count = word_be(data + 2);
      // A destination takes 64 bytes, 32 levels of one word. With at most 256 data bytes kept, a
      // count of 3 needs 196 and fits, while 4 needs 260 and the whole reply is ignored.
      if (4u + 64u * count <= length)
        for (WORD d = 0; d < count; ++d)
          for (WORD k = 0; k < UTAHE_LEVELS; ++k)
            result |= utahe_status_process(port, static_cast<WORD>(first + d), word_be(data + 4 + 64 * d + 2 * k), k);
    }
  } else if (ifc == GROUP_ROUTER && status_type == 95) {
    if (length >= 8) {
      const WORD source = word_be(data);
      const WORD destination = word_be(data + 2);
      // One report can cover several levels: bitmap 0x00000005 updates wire levels 0 and 2, that
      // is device levels 1 and 3.
      const DWORD bitmap = dword_be(data + 4);
      for (WORD k = 0; k < UTAHE_LEVELS; ++k)
        if (bitmap & (1u << k)) result |= utahe_status_process(port, destination, source, k);
    }
  } else if (ifc == GROUP_ROUTER && status_type == 1) {
    // The value 0x3E contains the bits of the crosspoint, name and verbosity results as well, so a
    // caller cannot tell these apart by testing single bits.
    result |= UTAHE_RX_ACK;
  } else if (ifc == GROUP_NAMES && status_type == 14) {
    if (length >= 5) {
      // Kinds other than 0 and 1 add no result bit at all, not even UTAHE_RX_NONAME.
      const WORD kind = word_be(data);
      const WORD number = word_be(data + 2);
      if (kind == 1)
        result |= utahe_update_name(port, true, number, data + 4, static_cast<WORD>(length - 4)) ? UTAHE_RX_OUTNAME
                                                                                            : UTAHE_RX_NONAME;
      else if (kind == 0)
        result |= utahe_update_name(port, false, number, data + 4, static_cast<WORD>(length - 4)) ? UTAHE_RX_INNAME
                                                                                             : UTAHE_RX_NONAME;
    }
  } else if (ifc == GROUP_VERBOSITY && status_type == 1) {
    // The reply's own data must hold the word at offset 2.
    if (length >= 4 && word_be(data + 2) == 2) result |= UTAHE_RX_VERBOSITY;
  }
  // The mask spans 0x02 to 0x20, so crosspoints, applied names and verbosity replies light the LED
  // too; a name that was not applied (0x40) does not.
  if (result & UTAHE_RX_ACK) iprframe_led_active(port);
  return result;
}

UINT utahe_scan(IPR_PORT& port) {
  // State, header and data live in the port's extension and not on the stack, because a message
  // may be split over several receives and must continue where the last call stopped.
  UTAHE_PORT_EXT& e = utahe_port_ext(port);
  IPR_RXBUF& r = port.rx_ctrl;
  UINT result = 0;
  while (r.bytes_in_buffer > 0) {
    const BYTE c = rb_byte(r, r.get1);
    bool complete = false;
    if (e.state < 6) {
      // The header is filled byte by byte in wire order, which works because UTAHE_HEADER consists
      // of six BYTE fields without gaps.
      reinterpret_cast<BYTE*>(&e.header)[e.state] = c;
      ++e.state;
      if (e.state == 6) {
        // The length is known once byte 5 is in: length1 = 1 and length0 = 4 make 260.
        e.length = static_cast<WORD>(e.header.length1 * 256 + e.header.length0);
        e.datapos = 0;
        e.sum = 0;
        // A message without data ends with its header; waiting for a data byte would swallow the
        // start of the next message.
        complete = e.length == 0;
      }
    } else {
      // Every data byte counts towards the length; the first 256 are kept.
      if (e.datapos < UTAHE_DATA_MAX) {
        e.data[e.datapos] = c;
        e.sum = static_cast<BYTE>(e.sum + c);
      }
      // Counting continues past the kept part so that the parser finds the next header: of a
      // 300-byte message 256 bytes are stored, and all 300 are consumed.
      ++e.datapos;
      complete = e.datapos == e.length;
    }
    if (complete) {
      // Set before the message is judged, so a dropped message also leaves the parser ready for a
      // header.
      e.state = 0;
      // A message longer than what is kept cannot be checked or read: it is dropped.
      if (e.length <= UTAHE_DATA_MAX && (e.sum == e.header.checksum || ignore_checksums()))
        result |= utahe_rx_message_process(port, e.header.ifc, e.header.status_type, e.data, e.length);
    }
    // Consuming one byte per turn moves get1 on and lets the loop condition end; message data is
    // already copied to e.data, so nothing still points into the ring.
    iprframe_consume(port, 1, __LINE__);
    // Any message that sets a bit of the mask ends the response wait, not just the reply to the
    // latest query.
    if ((result & UTAHE_RX_ACK) && port.response_timer > 0) port.response_timer = 0;
  }
  return result;
}

BOOL utahe_tx_request_check(IPR_PORT& port) {
  UTAHE_PORT_EXT& e = utahe_port_ext(port);
  // Takes come first: if the walk leads to utahe_take, the flag tested next is set and the pass
  // ends without a query.
  utahe_take_walk(port);
  if (port.take_event) {
    port.take_event = FALSE;
    return TRUE;
  }
  if (port.response_timer > 0) {
    port.response_timer -= exec_elapsed_time(&port.response_timer_gtick);
    if (utahe_debug_v(0x02)) dbg_printf("\nUTAHE[%d] rxtim=%ld ", port.port, static_cast<long>(port.response_timer));
    // Simulation lets the time run out without a reset, as no router answers there.
    if (port.response_timer <= 0 && !utahe_simulate()) {
      port.response_timer = 0;
      if (iprframe_debug()) dbg_printf("\nUTAHE task reset %d ", port.port);
      port.task_state = TSKS_RESET;
      return FALSE;
    }
  }
  // New outputs are queried ahead of the periodic traffic, one per pass, so their crosspoints are
  // known early.
  if (const MEMIDX output = iprframe_new_io(port, TRUE); output != UTAHE_NONE) {
    WORD number = 0;
    WORD level = 0;
    if (number_and_level(port, TRUE, output, &number, &level)) {
      if (iprframe_debug()) dbg_printf("\nUTAHE: query new bus %03d[%d] ", number, level);
      utahe_status_query(port, number, level);
    }
    utahe_restart(port.transmit_timer, port.transmit_timer_gtick, 0);
    return TRUE;
  }
  // A new input needs no query of its own; taking it off the queue is enough, because
  // utahe_io_event has already recorded its level.
  if (iprframe_new_io(port, FALSE) != UTAHE_NONE) {
    utahe_restart(port.transmit_timer, port.transmit_timer_gtick, 0);
    return TRUE;
  }
  // From here on one message goes out per pass, verbosity before names before status. A timer
  // passed over is not lost: its stamp stays, so the elapsed time is deducted on a later pass.
  bool sent = false;
  if (ran_out(e.verbosity_request_timer, e.verbosity_request_timer_gtick)) {
    static const BYTE verbosity[2] = {0, 2};
    utahe_send(port, GROUP_VERBOSITY, 0, verbosity, sizeof verbosity);
    utahe_restart(e.verbosity_request_timer, e.verbosity_request_timer_gtick, VERBOSITY_MS);
    sent = true;
  }
  if (!sent && ran_out(e.name_request_timer, e.name_request_timer_gtick)) {
    static const BYTE names[1] = {0};
    utahe_send(port, GROUP_NAMES, 13, names, sizeof names);
    utahe_restart(e.name_request_timer, e.name_request_timer_gtick, NAMES_MS);
    sent = true;
  }
  if (!sent && ran_out(port.request_timer, port.request_timer_gtick)) {
    // Walks the registered output list one output per poll, so with 40 outputs and nothing else to
    // send a full round takes about 40 s.
    const MEMIDX output =
        port.oplist_handle < IPR_NOT_REGISTERED ? router_output_next(port.oplist_handle, port.router_index) : UTAHE_NONE;
    WORD number = 0;
    WORD level = 0;
    if (output == UTAHE_NONE) {
      REPORT_ERROR(RPT_INFO, "No dest defined on UTAH port");
    } else if (number_and_level(port, TRUE, output, &number, &level)) {
      utahe_status_query(port, number, level);
      sent = true;
    }
    // Restarted also when there was no output or no usable number; a timer left at zero or below
    // would end the polling.
    utahe_restart(port.request_timer, port.request_timer_gtick, POLL_MS);
  }
  // Starts the poll timer when it is at 0, its value when no poll has been scheduled.
  if (!sent && port.request_timer == 0) utahe_restart(port.request_timer, port.request_timer_gtick, POLL_MS);
  return TRUE;
}
