// The LRC router driver (see hlrce.h).
#include "drivers/iprouter/hlrce.h"

#include <cstring>

#include <strings.h>

#include "comm/comled.h"
#include "drivers/iprouter/iprext.h"
#include "drivers/iprouter/iprouter_hooks.h"
#include "exec/exec.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/scan.h"
#include "platform/strutil.h"
#include "router/rinfo.h"
#include "router/rname.h"
#include "router/router.h"
#include "router/routerio.h"
#include "tally/variable.h"

// Milliseconds that one receive step waits, shared by all ports of this driver. option_pair keeps
// it between 20 and 250, and hlrce_normal reads it once per round, so a change takes effect from
// the next round on.
volatile DWORD hlrce_rx_timeout = 150;
volatile BOOL hlrce_take_direct = FALSE;
volatile BOOL hlrce_include_level_in_xpt_queries = FALSE;
volatile BOOL hlrce_include_level_in_name_queries = FALSE;
// Turns on two opposite conversions: router_level lowers a numeric level by one on the way out,
// and hlrce_adjust_levelname raises it by one on the way in. Device level "3" is therefore sent as
// "2", and a received "2" is looked up as "3".
volatile BOOL hlrce_apply_level_offset = FALSE;
// In report_level only IONLVL_EXCLUDE makes a difference; IONLVL_DEFAULT and IONLVL_INCLUDE both
// put the level into the names looked up.
volatile HLRCE_IONLVL hlrce_include_level_in_io_name = IONLVL_DEFAULT;

namespace {

constexpr MEMIDX HLRCE_NONE = 0xFFFF;
// Lies above ID_MAX, so no id accepted by the parser can be mistaken for "no id received".
constexpr DWORD ID_NONE = 0xFFFFFFFF;
constexpr DWORD ID_MAX = 0xFFFF;
constexpr LONG HLRCE_RESPONSE_MS = 250;
constexpr LONG FAST_POLL_MS = 40;
constexpr LONG SLOW_POLL_MS = 1000;
constexpr LONG STARTUP_MS = 240000;
constexpr LONG HLRCE_TAKE_TIMEOUT_MS = 500;
constexpr DWORD HLRCE_LED_MS = 6000;
constexpr WORD CTRL_DIRECT = 0x20;
constexpr WORD RX_NAME_MAX = 20;       // characters of a name received
constexpr WORD RX_LEVEL_MAX = 9;       // characters of a level received
constexpr WORD NAME_TEXT = 24;      // a name received and its NUL
constexpr WORD LEVEL_RX_TEXT = 12;  // a level received and its NUL
constexpr WORD DEVICE_TEXT = 48;    // a whole device name: name, "[", level, "]"
// The longest message: two names of a whole device name's length and their levels.
constexpr WORD HLRCE_TX_SIZE = 128;
// The text on the wire ends with a single backslash, the protocol's message end. cyclic_step sends
// it without arming the response timer, unlike the queries.
constexpr char KEEP_ALIVE[] = "~CONNECTION:MODE${$}\\";

// ---- Per-port protocol state ----

IprExtTables<HLRCE_PORT_EXT> hlrce_ext_tables;

void hlrce_ext_clear(HLRCE_PORT_EXT& e) {
  memset(&e, 0, sizeof e);
  // Zero would pass as a registered cursor, because every handle below IPR_NOT_REGISTERED is taken
  // as valid. The cleared record must therefore be given the marker explicitly, or hlrce_remove
  // would give back a cursor that was never taken.
  e.oplist2_handle = IPR_NOT_REGISTERED;
}

bool hlrce_debug() { return iprframe_debug() || debug_flag[HLRCE_FLAG_TAKE_DEBUG]; }
bool hlrce_debug_v(DWORD bits) { return debug_flag[IPR_FLAG_ENET_TRAFFIC] && (debug_output_verbosity & bits); }
bool hlrce_simulate() { return debug_flag[IPR_FLAG_SIMULATE]; }

bool hlrce_is_letter(BYTE c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool hlrce_is_digit(BYTE c) { return c >= '0' && c <= '9'; }

// Appends at most `max` characters in all to a NUL-ended text of `size` bytes.
void append(char* text, WORD size, WORD max, BYTE c) {
  const size_t n = strlen(text);
  // Characters beyond the limit are dropped silently, so an overlong name is cut rather than
  // rejected. The second test keeps room for the NUL whatever limit the caller passes.
  if (n < max && n + 1 < size) {
    text[n] = static_cast<char>(c);
    text[n + 1] = '\0';
  }
}

void copy(char* dst, WORD size, const char* src) { strncopy2(dst, src, static_cast<WORD>(size - 1)); }

// The numeric form of a name as the router writes it: leading zeros removed.
const char* without_zeros(const char* name) {
  while (*name == '0') ++name;
  // The result points into the caller's text, so it is valid only as long as that buffer is.
  return name;
}

// The level as the router numbers it: with the offset on, a numeric level but "0" one lower.
const char* router_level(char* buffer, WORD length, const char* level) {
  // Text levels and "0" go out unchanged. For a changed level the result points into buffer,
  // otherwise to the level passed in, so both must outlive its use.
  if (hlrce_apply_level_offset && str_numeric(level)) {
    const DWORD value = n_atol(level, 10);
    if (value != 0) {
      MySnprintf(buffer, length, "%lu", static_cast<unsigned long>(value - 1));
      return buffer;
    }
  }
  return level;
}

// Declared ahead because the take walk and the report update hand it to the frame as the callback
// for takes.
void hlrce_driver_take_event(COMTAKE_EVENT event, WORD logical_port, MEMIDX router_index, MEMIDX output_index, WORD num_input,
                MEMIDX* input_list);

void hlrce_send_text(IPR_PORT& port, const char* text) { iprframe_send(port, text, static_cast<WORD>(strlen(text))); }

// Name and level of an output (input): 0 no device name, 1 a name, 2 a name and a level.
WORD get_output_and_level(IPR_PORT& port, MEMIDX index, char* name, WORD name_length, char* level,
                          WORD level_length) {
  // Both texts are emptied first, so they are valid strings for the caller even when the lookup
  // fills in neither of them.
  name[0] = level[0] = '\0';
  return get_router_output_name_and_level(port.router_index, index, name, name_length, level, level_length, 1);
}
WORD get_input_and_level(IPR_PORT& port, MEMIDX index, char* name, WORD name_length, char* level,
                         WORD level_length) {
  name[0] = level[0] = '\0';
  return get_router_input_name_and_level(port.router_index, index, name, name_length, level, level_length, 1);
}

// ---- Queries ----

// The crosspoint query of an output; FALSE when it has no device name.
bool xpoint_query(IPR_PORT& port, MEMIDX output) {
  char name[NAME_TEXT];
  char level[HLRCE_LEVEL_TEXT];
  const WORD found = get_output_and_level(port, output, name, sizeof name, level, sizeof level);
  if (found == 0) return false;
  char adjusted[HLRCE_LEVEL_TEXT];
  const char* lvl = router_level(adjusted, sizeof adjusted, level);
  const bool numeric = str_numeric(name) != FALSE;
  const char* id = numeric ? without_zeros(name) : name;
  const char type = numeric ? '#' : '$';
  char text[HLRCE_TX_SIZE];
  if (hlrce_include_level_in_xpt_queries && found == 2)
    MySnprintf(text, sizeof text, "~XPOINT?D%c{%s.%s}\\", type, id, lvl);
  else
    MySnprintf(text, sizeof text, "~XPOINT?D%c{%s}\\", type, id);
  hlrce_send_text(port, text);
  // Starts the wait that hlrce_tx_request_check counts down. Whatever message arrives next ends
  // it, not just the answer to this query.
  iprframe_arm_response(port);
  if (hlrce_debug()) dbg_printf("\nHLRCE: query new bus %s[%s] ", name, level);
  return true;
}

// The source (destination) name query of an input (output). A cyclic query keeps the
// level for the answer whether or not it is sent; a new input's only when it is sent.
// FALSE when nothing was sent.
bool name_query(IPR_PORT& port, bool destination, MEMIDX index, bool cyclic) {
  HLRCE_PORT_EXT& e = hlrce_port_ext(port);
  char name[NAME_TEXT];
  char level[HLRCE_LEVEL_TEXT];
  const WORD found = destination ? get_output_and_level(port, index, name, sizeof name, level, sizeof level)
                                 : get_input_and_level(port, index, name, sizeof name, level, sizeof level);
  if (found == 0) return false;
  char adjusted[HLRCE_LEVEL_TEXT];
  const char* lvl = router_level(adjusted, sizeof adjusted, level);
  const bool with_level = hlrce_include_level_in_name_queries && found == 2;
  // The answer may carry no level, and hlrce_update_name then falls back on this one. It is stored
  // as the router numbers it, because that method converts it back. There is one slot per port, so
  // a later query replaces the level of an earlier one.
  if (cyclic || with_level) copy(e.queried_level, sizeof e.queried_level, lvl);
  // The query addresses the object with I#, which takes a number, so a text name cannot be asked
  // for. Returning false lets hlrce_tx_request_check go on as if nothing had been sent.
  if (!str_numeric(name)) {
    if (hlrce_debug_v(0x1)) dbg_printf("\nHLRCE: Non-numeric input query disallowed on %s", name);
    return false;
  }
  const char* command = destination ? "DEST" : "SRC";
  char text[HLRCE_TX_SIZE];
  // With levels on and no offset, input "012[3]" becomes ~SRC?Q${NAME};I#{12.3}\. Here ${NAME} is
  // literal text of the request, not a value filled in.
  if (with_level)
    MySnprintf(text, sizeof text, "~%s?Q${NAME};I#{%s.%s}\\", command, without_zeros(name), lvl);
  else
    MySnprintf(text, sizeof text, "~%s?Q${NAME};I#{%s}\\", command, without_zeros(name));
  hlrce_send_text(port, text);
  iprframe_arm_response(port);
  return true;
}

// The next object of a list cursor; none (with the INFO report) when the list is empty.
MEMIDX next_of(IPR_PORT& port, WORD cursor, bool output) {
  // A cursor that could not be registered is treated like an empty list: the caller gets
  // HLRCE_NONE and skips its query for this step.
  const MEMIDX index = cursor < IPR_NOT_REGISTERED
                           ? (output ? router_output_next(cursor, port.router_index)
                                     : router_input_next(cursor, port.router_index))
                           : HLRCE_NONE;
  if (index == HLRCE_NONE) {
    REPORT_ERROR(RPT_INFO, output ? "No dest defined on HLRC port" : "No input defined on HLRC port");
    if (hlrce_debug()) dbg_printf(output ? "\nhlrce: no destn's defined" : "\nhlrce: no inputs's defined");
  }
  return index;
}

void cyclic_step(IPR_PORT& port, WORD step) {
  HLRCE_PORT_EXT& e = hlrce_port_ext(port);
  // One step is sent per expiry of the request timer, so a full round of four takes about 160 ms
  // during fast polling and 4 s afterwards. Each round covers one output's crosspoint, one input
  // name and one output name, so refreshing a whole router takes as many rounds as it has objects.
  switch (step) {
    case 0:
      hlrce_send_text(port, KEEP_ALIVE);
      break;
    case 1:
      if (const MEMIDX o = next_of(port, port.oplist_handle, true); o != HLRCE_NONE) xpoint_query(port, o);
      break;
    case 2:
      if (const MEMIDX i = next_of(port, port.iplist_handle, false); i != HLRCE_NONE) name_query(port, false, i, true);
      break;
    default:
      // Output names walk the list with a cursor of their own. If they shared the crosspoint
      // cursor, each round would advance it twice and each kind of query would skip outputs. It is
      // registered at first use and given back in hlrce_remove.
      if (e.oplist2_handle == IPR_NOT_REGISTERED) e.oplist2_handle = router_output_list_register(port.router_index);
      if (const MEMIDX o = next_of(port, e.oplist2_handle, true); o != HLRCE_NONE) name_query(port, true, o, true);
      break;
  }
}

// Every controlled output router output control should look at now.
void hlrce_take_walk(IPR_PORT& port) {
  // Without a registered control cursor there is nothing to walk, so takes are not looked for on
  // this port.
  if (port.ctrl_oplist_handle >= IPR_NOT_REGISTERED) return;
  const BOOL direct = hlrce_take_direct;
  const WORD ctrlbits = direct ? CTRL_DIRECT : 0;
  // The first pass tells the cursor to start over, and the later ones continue until it returns
  // HLRCE_NONE. One call therefore visits the whole list rather than a single output.
  for (BOOL first = TRUE;; first = FALSE) {
    const MEMIDX output = router_ctrl_output_next2(port.ctrl_oplist_handle, port.router_index, first, direct);
    if (output == HLRCE_NONE) break;
    iprframe_output_update(port.port, port.router_index, output, 0, nullptr, ctrlbits, HLRCE_TAKE_TIMEOUT_MS, hlrce_driver_take_event);
  }
}

// ---- Reports and names ----

void hlrce_router_update(IPR_PORT& port, MEMIDX output, const char* input_name) {
  const DWORD result = iprframe_output_update(port.port, port.router_index, output, 1, input_name, CTRL_DIRECT,
                                              HLRCE_TAKE_TIMEOUT_MS, hlrce_driver_take_event);
  // Bit 0 of the result only sets a flag here. hlrce_take_check runs the take walk later, after
  // the receive step, so the walk never runs in the middle of parsing a message.
  if (result & 1) hlrce_port_ext(port).change_event = TRUE;
}

// Updates the output of that device name, when the router has one, from the input.
bool update_if_found(IPR_PORT& port, const char* output_name, const char* input_name) {
  const MEMIDX output = get_router_output_index(port.router_index, output_name, 1);
  if (hlrce_debug_v(0x1)) dbg_printf("%s,%s %s", output_name, input_name, output != HLRCE_NONE ? "o/p-found (4) " : "not found (5) ");
  if (output == HLRCE_NONE) return false;
  hlrce_router_update(port, output, input_name);
  return true;
}

// The level a report's names are formed with: none when the level is left out of the
// names or neither side gave one; the destination's, else the source's, adjusted.
const char* report_level(char* buffer, WORD length, const char* dstlvl, const char* srclvl) {
  if (hlrce_include_level_in_io_name == IONLVL_EXCLUDE || (!*dstlvl && !*srclvl)) return nullptr;
  // When both sides give a level, the destination's is used for both names and the source's is
  // ignored.
  return hlrce_adjust_levelname(buffer, length, *dstlvl ? dstlvl : srclvl);
}

void status_process1(IPR_PORT& port, const char* dstname, const char* srcname, const char* dstlvl,
                     const char* srclvl) {
  HLRCE_PORT_EXT& e = hlrce_port_ext(port);
  char adjusted[LEVEL_RX_TEXT];
  const char* level = report_level(adjusted, sizeof adjusted, dstlvl, srclvl);
  char output_name[DEVICE_TEXT];
  char input_name[DEVICE_TEXT];
  if (level) {
    MySnprintf(output_name, sizeof output_name, "%s[%s]", dstname, level);
    MySnprintf(input_name, sizeof input_name, "%s[%s]", srcname, level);
  } else {
    copy(output_name, sizeof output_name, dstname);
    copy(input_name, sizeof input_name, srcname);
  }
  // The names are first tried as formed above, which also serves routers whose device names have
  // no level.
  update_if_found(port, output_name, input_name);
  if (!*dstlvl && !*srclvl) {
    // A report without any level applies to each level the port knows. With "1" and "2" in the
    // pool, MON1 from CAM2 updates MON1[1] from CAM2[1] and MON1[2] from CAM2[2]. Pool entries
    // come from device names, so they already have the local numbering and are not adjusted.
    for (WORD l = 0; l < e.level_put; ++l) {
      MySnprintf(output_name, sizeof output_name, "%s[%s]", dstname, e.level_pool[l]);
      MySnprintf(input_name, sizeof input_name, "%s[%s]", srcname, e.level_pool[l]);
      update_if_found(port, output_name, input_name);
    }
  } else if (hlrce_debug_v(0x1)) {
    dbg_printf("\nXPOINT message output name %s not recognized - name case error ? ", output_name);
  }
}

void status_process2(IPR_PORT& port, DWORD dstid, DWORD srcid, const char* dstlvl, const char* srclvl) {
  HLRCE_PORT_EXT& e = hlrce_port_ext(port);
  if ((dstid == 0 || srcid == 0) && hlrce_debug())
    dbg_printf("\nHLRCE: illegal or null src or dst index received dst=%lu src=%lu dstlvl=%s srclvl=%s ",
               static_cast<unsigned long>(dstid), static_cast<unsigned long>(srcid), dstlvl, srclvl);
  char adjusted[LEVEL_RX_TEXT];
  const char* level = report_level(adjusted, sizeof adjusted, dstlvl, srclvl);
  const unsigned long dst = dstid;
  const unsigned long src = srcid;
  char output_name[DEVICE_TEXT];
  char input_name[DEVICE_TEXT];
  // Outputs are found with three digits or without leading zeros; inputs always have
  // three. From 100 on both forms are the same name.
  for (const bool padded : {true, false}) {
    // For dst 7, src 12 and level "2" the two passes try "007[2]" and "7[2]", both with input
    // "012[2]". For dst 100 or more the second pass would repeat the first one's updates.
    if (!padded && dst >= 100) break;
    if (level) {
      MySnprintf(output_name, sizeof output_name, padded ? "%03lu[%s]" : "%lu[%s]", dst, level);
      MySnprintf(input_name, sizeof input_name, "%03lu[%s]", src, level);
    } else {
      MySnprintf(output_name, sizeof output_name, padded ? "%03lu" : "%lu", dst);
      MySnprintf(input_name, sizeof input_name, "%03lu", src);
    }
    update_if_found(port, output_name, input_name);
    // The pool is used only when the message named no level. A level left out of the names by
    // IONLVL_EXCLUDE still counts as given here, so such a report stays with the plain name.
    if (*dstlvl || *srclvl) continue;
    for (WORD l = 0; l < e.level_put; ++l) {
      MySnprintf(output_name, sizeof output_name, padded ? "%03lu[%s]" : "%lu[%s]", dst, e.level_pool[l]);
      MySnprintf(input_name, sizeof input_name, "%03lu[%s]", src, e.level_pool[l]);
      update_if_found(port, output_name, input_name);
    }
  }
}

// Labels the input (output) of that device name, when the router has one, and tells
// the other units.
void label_if_found(IPR_PORT& port, bool output, const char* device, const char* name) {
  // Inputs and outputs have separate indexes, so the flag must choose the same side for the
  // lookup, the label and the update sent to the other units.
  const MEMIDX io = output ? get_router_output_index(port.router_index, device, 1)
                           : get_router_input_index(port.router_index, device, 1);
  if (io == HLRCE_NONE) {
    if (!output && hlrce_debug_v(0x1)) dbg_printf("\nHLRCE[%d] updIPName:iname %s not found ", port.port, device);
    return;
  }
  const WORD length = static_cast<WORD>(strlen(name));
  if (output)
    set_router_output_label_conditionally(io, name, length, name, length);
  else
    set_router_input_label_conditionally(io, name, length, name, length);
  iprouter_hooks._vidiru_IO_name_update(output ? TRUE : FALSE, port.router_index, io, name, length, name, length,
                                        __FILE__, __LINE__);
}

// A name received for an input (output) id: labels "%d[level]" and "%03d[level]" (or
// without a level) and the name's own device names on every level of the port.
void hlrce_update_name(IPR_PORT& port, bool output, DWORD id, const char* name, const char* lvlname) {
  HLRCE_PORT_EXT& e = hlrce_port_ext(port);
  // The level in the message wins over the one remembered from the query. Either is in the
  // router's numbering, and the adjustment below turns it into the device name's.
  const char* level = *lvlname ? lvlname : e.queried_level;
  char adjusted[LEVEL_RX_TEXT];
  if (*level) level = hlrce_adjust_levelname(adjusted, sizeof adjusted, level);
  const unsigned long number = id;
  char device[DEVICE_TEXT];
  // Id 7 with level "2" labels both "7[2]" and "007[2]", whichever of them exists. From 100 on the
  // two spellings are equal, so the second pass is left out.
  for (const bool padded : {false, true}) {
    if (padded && number >= 100) break;
    if (*level)
      MySnprintf(device, sizeof device, padded ? "%03lu[%s]" : "%lu[%s]", number, level);
    else
      MySnprintf(device, sizeof device, padded ? "%03lu" : "%lu", number);
    label_if_found(port, output, device, name);
  }
  // The remembered level serves one answer only; otherwise a later answer without a level would
  // take it over. It may be cleared only after the loop, because level can still point into this
  // buffer.
  e.queried_level[0] = '\0';
  // The router's name may itself be a device name, such as "CAM1[2]". That form is tried on every
  // pooled level, in addition to the numbered names above.
  for (WORD l = 0; l < e.level_put; ++l) {
    MySnprintf(device, sizeof device, "%s[%s]", name, e.level_pool[l]);
    label_if_found(port, output, device, name);
  }
}

// ---- The message parser ----

enum HLRCE_CMD : WORD {
  // The values are the row numbers of hlrce_message_name, since the parser stores the matching row
  // as the command. The enum and the table must be changed together.
  HLRCC_LOCK = 0, HLRCC_SRC = 1, HLRCC_XPOINT = 2, HLRCC_CHANNELS = 3, HLRCC_CONNECTION = 4,
  HLRCC_DBCHANGE = 5, HLRCC_DEST = 6, HLRCC_PROTECT = 7, HLRCC_PROTOCOL = 8, NUM_HLRCE_CMD = 9
};
struct Keyword {
  const char* name;
  WORD prefix;  // characters that recognise it
  // False ends the parsing of that message at its keyword; the rest is skipped up to the next "~".
  bool handled;
};
// Keywords with a common beginning must stand next to each other, because the parser only moves
// forward through the rows while keeping its count of matched characters. PROTECT and PROTOCOL
// need five characters, as they first differ at the fifth.
constexpr Keyword hlrce_message_name[NUM_HLRCE_CMD] = {
    {"LOCK", 1, false},       {"SRC", 1, true},     {"XPOINT", 1, true},   {"CHANNELS", 2, false},
    {"CONNECTION", 2, false}, {"DBCHANGE", 2, false}, {"DEST", 2, true},  {"PROTECT", 5, false},
    {"PROTOCOL", 5, false},
};

// A message runs through keyword, command type, field letter, data type, value and optional level
// to the terminator. A ";" goes back to RXP_FIDF for the next field, and a malformed byte goes
// back to RXP_IDLE.
enum RXP_STATE : WORD {
  RXP_IDLE = 0, RXP_KWF, RXP_CMDTF, RXP_FIDF, RXP_FIDG, RXP_DATAF, RXP_DATAG, RXP_LVLG, RXP_TERM, RXP_PROC
};
enum FIELD_TYPE : WORD { FT_NULL = 0, FT_SRCID, FT_DSTID, FT_SNAME, FT_DNAME };
// Only numeric ids and ASCII names are stored. A value marked "&" is read over up to its end, so
// its field stays unset while the rest of the message still counts.
enum DATA_TYPE : char { DT_NULL = 0, DT_NUMERIC = '#', DT_ASCII = '$', DT_UNICODE = '&' };

// One message as it is read.
struct Message {
  // The initial value matches no case in process, so a message without a recognised keyword
  // reports nothing.
  WORD cmd = NUM_HLRCE_CMD;
  char type = 0;
  FIELD_TYPE field = FT_NULL;
  DATA_TYPE data = DT_NULL;
  bool source_side = false;  // the field's value and level belong to the source
  char srcname[NAME_TEXT] = "";
  char dstname[NAME_TEXT] = "";
  char srclvl[LEVEL_RX_TEXT] = "";
  char dstlvl[LEVEL_RX_TEXT] = "";
  DWORD srcid = ID_NONE;
  DWORD dstid = ID_NONE;
};

// The complete message: what it reports, as result bits.
WORD process(IPR_PORT& port, const Message& m) {
  switch (m.cmd) {
    case HLRCC_SRC:
      // An answer without an id cannot be assigned to an input, so it changes no label. The result
      // bit is still returned, as it says that a message of this kind arrived.
      if (m.srcid != ID_NONE) {
        hlrce_update_name(port, false, m.srcid, m.srcname, m.srclvl);
        if (hlrce_debug()) dbg_printf("\nhlrce: SRCNAME msg processed ");
      } else if (hlrce_debug()) {
        dbg_printf("\nhlrce: SRCNAME msg not processed ");
      }
      return HLRCE_RX_SRC;
    case HLRCC_DEST:
      if (m.dstid != ID_NONE) {
        hlrce_update_name(port, true, m.dstid, m.dstname, m.dstlvl);
        if (hlrce_debug()) dbg_printf("\nhlrce: DSTNAME msg processed ");
      } else if (hlrce_debug()) {
        dbg_printf("\nhlrce: DSTNAME msg not processed ");
      }
      return HLRCE_RX_DEST;
    case HLRCC_XPOINT:
      // Only the "!" and "%" forms are taken as crosspoint reports. A take (":") or a query ("?")
      // that comes in has no effect on the router's state.
      if (m.type != '!' && m.type != '%') return 0;
      // Two names take precedence over two ids. A message that gives a name on one side and only a
      // number on the other fits neither branch and changes nothing.
      if (*m.dstname && *m.srcname) {
        status_process1(port, m.dstname, m.srcname, m.dstlvl, m.srclvl);
        if (hlrce_debug()) dbg_printf("\nhlrce: XPOINT msg processed (1)");
      } else if (m.dstid != ID_NONE && m.srcid != ID_NONE) {
        status_process2(port, m.dstid, m.srcid, m.dstlvl, m.srclvl);
        if (hlrce_debug()) dbg_printf("\nhlrce: XPOINT msg processed (2)");
      } else if (hlrce_debug()) {
        dbg_printf("\nhlrce: XPOINT msg not processed (2)");
      }
      return HLRCE_RX_XPOINT;
    default:
      return 0;
  }
}

}  // namespace

// ---- Protocol ----

HLRCE_PORT_EXT& hlrce_port_ext(IPR_PORT& port) { return hlrce_ext_tables.of(port, hlrce_ext_clear); }

// The parse state lives in local variables, so a message must lie whole within the given range; a
// part left at the end is forgotten. The driver table meets this by making the backslash the line
// end. Several messages in one range are handled in turn.
WORD hlrce_rx_message_process(IPR_PORT& port, const IPR_RXBUF& ring, UINT pos, UINT length) {
  WORD result = 0;
  WORD state = RXP_IDLE;
  WORD row = 0;
  WORD matched = 0;
  Message m;
  // The name and level the current field writes.
  const auto name_of = [&m]() -> char* { return m.source_side ? m.srcname : m.dstname; };
  const auto level_of = [&m]() -> char* { return m.source_side ? m.srclvl : m.dstlvl; };
  // Returns a reference, so the digit loop below builds the number directly in the message's
  // source or destination id.
  const auto id_of = [&m]() -> DWORD& { return m.source_side ? m.srcid : m.dstid; };
  for (UINT i = 0; i < length; ++i) {
    const BYTE c = rb_byte(ring, pos + i);
    switch (state) {
      case RXP_IDLE:
        // Bytes before a "~" are ignored, which is also how the parser recovers after a malformed
        // message. The message is reset here, so fields of an abandoned one cannot leak into the
        // next.
        if (c == '~') {
          result |= HLRCE_RX_START;
          m = Message{};
          row = 0;
          matched = 0;
          state = RXP_KWF;
        }
        break;
      case RXP_KWF:
        // The keyword is known by its first characters; a byte that differs moves on to
        // the next keyword and is compared again there.
        while (row < NUM_HLRCE_CMD) {
          const Keyword& k = hlrce_message_name[row];
          if (matched < strlen(k.name) && static_cast<BYTE>(k.name[matched]) == c) break;
          ++row;
        }
        if (row >= NUM_HLRCE_CMD) {
          state = RXP_IDLE;
          break;
        }
        // For "~DEST", D stops at DBCHANGE; E differs from its B and moves on to DEST, where the
        // second match reaches the prefix length. The remaining letters are passed over while
        // waiting for the type character.
        if (++matched >= hlrce_message_name[row].prefix) {
          m.cmd = row;
          state = hlrce_message_name[row].handled ? RXP_CMDTF : RXP_IDLE;
        }
        break;
      case RXP_CMDTF:
        if (c == ':' || c == '!' || c == '?' || c == '%') {
          m.type = static_cast<char>(c);
          m.field = FT_NULL;
          m.data = DT_NULL;
          state = RXP_FIDF;
        }
        break;
      case RXP_FIDF:
        if (c == 'S' || c == 'D' || c == 'I' || c == 'N') {
          const bool src_message = m.cmd == HLRCC_SRC;
          if (c == 'S')
            m.field = FT_SRCID;
          else if (c == 'D')
            m.field = FT_DSTID;
          else if (c == 'I')
            m.field = src_message ? FT_SRCID : FT_DSTID;
          else
            m.field = src_message ? FT_SNAME : FT_DNAME;
          m.source_side = m.field == FT_SRCID || m.field == FT_SNAME;
          state = RXP_FIDG;
        } else if (!hlrce_is_letter(c)) {
          state = RXP_IDLE;
        }
        break;
      case RXP_FIDG:
        if (c == '$') {
          m.data = DT_ASCII;
          // A field that occurs twice thus replaces the earlier name instead of being appended to
          // it.
          name_of()[0] = '\0';
          state = RXP_DATAF;
        } else if (c == '#') {
          m.data = DT_NUMERIC;
          state = RXP_DATAF;
        } else if (c == '&') {
          m.data = DT_UNICODE;
          state = RXP_DATAF;
        } else if (!hlrce_is_letter(c)) {
          state = RXP_IDLE;
        }
        break;
      case RXP_DATAF:
        if (c == '{') state = RXP_DATAG;
        break;
      case RXP_DATAG:
        if (c == '}' || c == '.') {
          // append lets one character more than the limit through, and this cuts the text to
          // RX_NAME_MAX. A received name of 25 characters is therefore kept as its first 20.
          if (m.data == DT_ASCII) name_of()[RX_NAME_MAX] = '\0';
          state = c == '}' ? RXP_TERM : RXP_LVLG;
          if (c == '.') level_of()[0] = '\0';
        } else if (m.data == DT_ASCII) {
          append(name_of(), NAME_TEXT, RX_NAME_MAX + 1, c);
        } else if (m.data == DT_NUMERIC && (m.field == FT_SRCID || m.field == FT_DSTID)) {
          // A number is digits and names one of 65,536 ids; anything else makes the
          // message malformed.
          DWORD& id = id_of();
          // The first digit starts from 0 in place of ID_NONE. The limit is checked at each digit:
          // 6553 followed by 5 gives 65535 and is kept, followed by 6 gives 65536 and drops the
          // message. As the old id is at most 65535, the product cannot overflow a DWORD.
          const DWORD value = (id == ID_NONE ? 0 : id) * 10 + static_cast<DWORD>(c - '0');
          if (!hlrce_is_digit(c) || value > ID_MAX) {
            state = RXP_IDLE;
            break;
          }
          id = value;
        }
        break;
      case RXP_LVLG:
        if (c == '}') {
          level_of()[RX_LEVEL_MAX] = '\0';
          state = RXP_TERM;
        } else {
          append(level_of(), LEVEL_RX_TEXT, RX_LEVEL_MAX + 1, c);
        }
        break;
      case RXP_TERM:
        if (c == ';') {
          m.field = FT_NULL;
          m.data = DT_NULL;
          state = RXP_FIDF;
        } else if (c == '\\') {
          result |= HLRCE_RX_END;
          // Nothing is applied before the closing backslash, so a message that breaks off or turns
          // out malformed changes no output and no label.
          result |= process(port, m);
          state = RXP_IDLE;
        } else {
          state = RXP_IDLE;
        }
        break;
      default:
        state = RXP_IDLE;
        break;
    }
  }
  // Every message ends what was awaited, the ones the driver does not read included.
  port.response_timer = 0;
  // The result is not needed; the call moves the time base, so that the next countdown starts from
  // here and not from an earlier reading.
  exec_elapsed_time(&port.response_timer_gtick);
  if (port.comled_handle < 256) comled_update(port.comled_handle, HLRCE_LED_MS);
  return result;
}

const char* hlrce_adjust_levelname(char* buffer, WORD length, const char* level_name) {
  // The counterpart of router_level: with the offset on, "2" becomes "3", while "0" and text
  // levels stay as they are. The result may be level_name itself, so callers must not assume that
  // buffer was filled.
  if (hlrce_apply_level_offset && str_numeric(level_name)) {
    const DWORD value = n_atol(level_name, LEVEL_RX_TEXT);
    if (value != 0) {
      MySnprintf(buffer, length, "%lu", static_cast<unsigned long>(value + 1));
      return buffer;
    }
  }
  return level_name;
}

void hlrce_level_create(IPR_PORT& port, MEMIDX output_index) {
  HLRCE_PORT_EXT& e = hlrce_port_ext(port);
  char name[NAME_TEXT];
  char level[HLRCE_LEVEL_TEXT];
  // Only outputs whose device name carries a level add to the pool; 0 and 1 mean no name or no
  // level.
  if (get_output_and_level(port, output_index, name, sizeof name, level, sizeof level) != 2) return;
  for (WORD l = 0; l < e.level_put; ++l)
    if (strcmp(e.level_pool[l], level) == 0) return;
  // Levels beyond the pool are reported and dropped. Outputs on such a level still take reports
  // that name the level, but reports without one do not reach them through the pool.
  if (e.level_put >= HLRCE_LEVEL_POOL) {
    char comment[64];
    MySnprintf(comment, sizeof comment, "HLRC level pool full: level %s ignored", level);
    REPORT_ERROR(RPT_WARNING, comment);
    return;
  }
  copy(e.level_pool[e.level_put++], HLRCE_LEVEL_TEXT, level);
}

// TRUE lets hlrce_normal go on to receive; FALSE makes it skip the receive for this round. The
// order sets the priority: takes first, then the wait for an answer, new objects and finally the
// cyclic queries.
BOOL hlrce_tx_request_check(IPR_PORT& port) {
  HLRCE_PORT_EXT& e = hlrce_port_ext(port);
  hlrce_take_walk(port);
  // A take uses up this round, so no query follows it directly. The flag is cleared here, and
  // queries resume in the next round.
  if (port.take_event) {
    port.take_event = FALSE;
    return TRUE;
  }
  if (port.response_timer > 0) {
    port.response_timer -= exec_elapsed_time(&port.response_timer_gtick);
    if (hlrce_debug_v(0x2)) dbg_printf("\nHLRCE[%d] rxtim=%ld ", port.port, static_cast<long>(port.response_timer));
    // A simulated router never answers, so in that mode an expired wait does not cost the round
    // its queries.
    if (port.response_timer <= 0 && !hlrce_simulate()) {
      // No answer: this cycle skips its receive; the connection stays.
      port.response_timer = 0;
      return FALSE;
    }
  }
  bool sent = false;
  // New outputs go before new inputs, and at most one object is taken per round. The queue is
  // therefore worked off gradually between receives.
  if (const MEMIDX output = iprframe_new_io(port, TRUE); output != HLRCE_NONE) {
    sent = xpoint_query(port, output);
  } else if (const MEMIDX input = iprframe_new_io(port, FALSE); input != HLRCE_NONE) {
    sent = name_query(port, false, input, false);
  }
  if (sent) {
    port.transmit_timer = 0;
    exec_elapsed_time(&port.transmit_timer_gtick);
  }
  // Counts down the 240 s after the task's start in which polling is fast, so that names and
  // crosspoints fill in quickly. The clamp to 0 makes the end of that period final until the next
  // task start.
  if (e.startup_timer > 0) {
    e.startup_timer -= exec_elapsed_time(&e.startup_timer_gtick);
    if (e.startup_timer < 0) e.startup_timer = 0;
  }
  const LONG restart = e.startup_timer > 0 ? FAST_POLL_MS : SLOW_POLL_MS;
  // A query just sent for a new object skips this block and restarts the interval below, which
  // puts the cyclic query off by a full period. With 40 ms set and 15 ms elapsed, 25 remain and
  // the round ends without a query.
  if (!sent && port.request_timer > 0) {
    port.request_timer -= exec_elapsed_time(&port.request_timer_gtick);
    if (port.request_timer > 0) return TRUE;
    const WORD step = static_cast<WORD>(port.tx_cycle % 4);
    ++port.tx_cycle;
    cyclic_step(port, step);
  }
  port.request_timer = restart;
  exec_elapsed_time(&port.request_timer_gtick);
  return TRUE;
}

namespace {

// ---- Task ----

void hlrce_take_check(IPR_PORT& port) {
  HLRCE_PORT_EXT& e = hlrce_port_ext(port);
  // With direct takes off the flag is left standing, so a change noted meanwhile is acted on once
  // the option is turned on.
  if (!e.change_event || !hlrce_take_direct) return;
  hlrce_take_walk(port);
  e.change_event = FALSE;
}

void hlrce_normal(IPR_PORT& port) {
  iprframe_init_fnc_check(port);
  if (!hlrce_tx_request_check(port)) return;
  const LONG timeout = static_cast<LONG>(hlrce_rx_timeout);
  UINT result = iprframe_message_receive(port, timeout, FALSE);
  hlrce_take_check(port);
  // Again while bytes are left, after the first call only while they keep coming or
  // messages keep ending.
  bool more = (result & IPR_RX_LEFT) != 0;
  // Testing port.run each time lets a stopping task leave even while the router keeps sending.
  while (more && port.run) {
    result = iprframe_message_receive(port, timeout, FALSE);
    hlrce_take_check(port);
    more = (result & IPR_RX_LEFT) && (result & (IPR_RX_BYTES | HLRCE_RX_START | HLRCE_RX_END));
  }
  if (hlrce_simulate() && port.request_timer == 0) {
    port.request_timer = hlrce_port_ext(port).startup_timer > 0 ? FAST_POLL_MS : SLOW_POLL_MS;
    exec_elapsed_time(&port.request_timer_gtick);
  }
}

// ---- Frame hooks ----

// Called at the task's start (state idle) and at every reset: the fast-poll period
// runs from the task's start only.
// The task serves one router from its start to its end: what a record kept of an
// earlier router (its level names) goes here too.
void hlrce_rx_start(IPR_PORT& port) {
  // A reset in mid-task keeps the level pool and the rest of the fast-poll period. Clearing the
  // pool there would lose levels that are collected only when outputs are created.
  if (port.task_state != TSKS_IDLE) return;
  HLRCE_PORT_EXT& e = hlrce_port_ext(port);
  hlrce_ext_clear(e);
  e.startup_timer = STARTUP_MS;
  exec_elapsed_time(&e.startup_timer_gtick);
}

WORD hlrce_rx_line(IPR_PORT& port, const IPR_RXBUF& ring, UINT pos, UINT length) {
  // The end bit is set for every line, malformed or unread ones included, so the receive loop in
  // hlrce_normal goes on to the data behind it.
  return static_cast<WORD>(hlrce_rx_message_process(port, ring, pos, length) | HLRCE_RX_END);
}

// This protocol addresses objects by device name, and its queries are sent from
// hlrce_tx_request_check. The number, new-object and poll hooks therefore have nothing to do.
BOOL hlrce_io_number(IPR_PORT&, BOOL, MEMIDX, WORD*, WORD*) { return FALSE; }
void hlrce_query_new(IPR_PORT&, BOOL, WORD, WORD) {}
void hlrce_poll(IPR_PORT&) {}

void hlrce_set_ports(IPR_PORT& port, const char* format) {
  iprframe_ports_from_format(port, format);
}

void hlrce_io_event(IPR_PORT& port, MEMIDX io_index, WORD event) {
  const BOOL output = event == RIOE_OUTPUT_NEW;
  // An object the queue does not accept adds no level to the pool either.
  if (!iprframe_queue_new_io(port, output, io_index)) return;
  if (output) hlrce_level_create(port, io_index);
}

BOOL hlrce_take(IPR_PORT& port, MEMIDX output_index, WORD num_input, const MEMIDX* input_list) {
  if (num_input == 0 || !input_list) return FALSE;
  char output[NAME_TEXT];
  char input[NAME_TEXT];
  char level[HLRCE_LEVEL_TEXT];
  char input_level[HLRCE_LEVEL_TEXT];
  const WORD found = get_output_and_level(port, output_index, output, sizeof output, level, sizeof level);
  if (found == 0) return FALSE;
  // The level sent is the input's.
  if (get_input_and_level(port, input_list[0], input, sizeof input, input_level, sizeof input_level) == 0)
    return FALSE;
  char adjusted[HLRCE_LEVEL_TEXT];
  // Takes carry the router's level numbering, as queries do.
  const char* lvl = router_level(adjusted, sizeof adjusted, input_level);
  const bool numeric = str_numeric(output) && str_numeric(input);
  const char* src = numeric ? without_zeros(input) : input;
  const char* dst = numeric ? without_zeros(output) : output;
  const char type = numeric ? '#' : '$';
  char text[HLRCE_TX_SIZE];
  // The output's name decides whether levels are sent at all, although the value sent is the
  // input's.
  if (found == 2)
    MySnprintf(text, sizeof text, "~XPOINT:S%c{%s.%s};D%c{%s.%s}\\", type, src, lvl, type, dst, lvl);
  else
    MySnprintf(text, sizeof text, "~XPOINT:S%c{%s};D%c{%s}\\", type, src, type, dst);
  hlrce_send_text(port, text);
  return TRUE;
}

void hlrce_driver_take_event(COMTAKE_EVENT event, WORD, MEMIDX router_index, MEMIDX output_index, WORD num_input,
                MEMIDX* input_list) {
  if (hlrce_debug())
    dbg_printf("\nHLRCE take evt=%d opidx=%d ipidx=%d", event, output_index,
               num_input && input_list ? input_list[0] : HLRCE_NONE);
  // The event passes through the frame with this driver's port records, whose driver table names
  // hlrce_take as the take operation.
  iprframe_take_event(hlrce_ports, event, router_index, output_index, num_input, input_list);
}

// "on" TRUE, "off" FALSE, anything else unchanged; the echo is the value then held.
void on_off(volatile BOOL& option, const char* value, const char* echo) {
  if (strcasecmp(value, "on") == 0)
    option = TRUE;
  else if (strcasecmp(value, "off") == 0)
    option = FALSE;
  glbvar_printf(echo, "%s", option ? "on" : "off");
}

void option_pair(const char* key, const char* value) {
  if (strcasecmp(key, "RxTimeout") == 0) {
    // A value that is not a number counts as 0 and so ends up at the lower bound: "abc" sets 20,
    // "100" sets 100 and "400" sets 250.
    DWORD ms = str_numeric(value) ? n_atol(value, 12) : 0;
    if (ms < 20) ms = 20;
    if (ms > 250) ms = 250;
    hlrce_rx_timeout = ms;
    glbvar_printf("_READVAR_HLRC_RXTMO", "%lu", static_cast<unsigned long>(ms));
  } else if (strcasecmp(key, "TakeDirect") == 0) {
    on_off(hlrce_take_direct, value, "_READVAR_TAKE_DIR");
  } else if (strcasecmp(key, "XptReqUsesLevel") == 0) {
    on_off(hlrce_include_level_in_xpt_queries, value, "_READVAR_HLRC_XPTRQLVL");
  } else if (strcasecmp(key, "NameReqUsesLevel") == 0) {
    on_off(hlrce_include_level_in_name_queries, value, "_READVAR_HLRC_NAMRQLVL");
  } else if (strcasecmp(key, "ApplyLevelOffset") == 0) {
    on_off(hlrce_apply_level_offset, value, "_READVAR_HLRC_LVLOFFSET");
  } else if (strcasecmp(key, "IONameUsesLevel") == 0) {
    if (strcasecmp(value, "on") == 0)
      hlrce_include_level_in_io_name = IONLVL_INCLUDE;
    else if (strcasecmp(value, "off") == 0)
      hlrce_include_level_in_io_name = IONLVL_EXCLUDE;
    else if (strcasecmp(value, "default") == 0)
      hlrce_include_level_in_io_name = IONLVL_DEFAULT;
    // The option is volatile, so it is read once; both comparisons below then judge the same
    // value.
    const HLRCE_IONLVL now = hlrce_include_level_in_io_name;
    glbvar_printf("_READVAR_HLRC_IONLVL", "%s",
                  now == IONLVL_INCLUDE ? "on" : now == IONLVL_EXCLUDE ? "off" : "default");
  }
}

}  // namespace

// The backslash as line end is what hands hlrce_rx_message_process whole messages, so it must stay
// in step with the parser. The transmit check is both listed here and called directly by
// hlrce_normal.
const IPR_DRIVER hlrce_driver = {
    .name = "HLRCE",
    .watchdog_name = "hlrce",
    .model = RM_HLRCE,
    .ports = 4,
    .ring_size = 4096,
    // A full ring without a backslash: emptied with "Buffer Overflow".
    .overflow_level = 4095,
    .default_ip_port = HLRCE_IP_PORT,
    .line_ends = "\\",
    .crlf_one_end = FALSE,
    .poll_ms = SLOW_POLL_MS,
    .response_ms = HLRCE_RESPONSE_MS,
    .reset_ms = 5000,
    .take_timeout_ms = HLRCE_TAKE_TIMEOUT_MS,
    .led_timeout_ms = 6000,
    .take_event = hlrce_driver_take_event,
    .rx_start = hlrce_rx_start,
    .rx_line = hlrce_rx_line,
    .io_number = hlrce_io_number,
    .query_new = hlrce_query_new,
    .poll = hlrce_poll,
    .take = hlrce_take,
    .set_ports = hlrce_set_ports,
    .drain_ms = 50,
    .outputs_only = FALSE,
    .keeps_response = TRUE,
    .tx_check = hlrce_tx_request_check,
    .reset = nullptr,
    .normal = hlrce_normal,
    .scan = nullptr,
    .io_event = hlrce_io_event,
    .inactive = nullptr,
};

IPR_DRIVER_STATE hlrce_ports = {.driver = &hlrce_driver, .port_ctrl = {}, .freelist = {}, .top = 0, .cs = {},
                                .initialised = FALSE};

BOOL hlrce_init() { return iprframe_init(hlrce_ports); }

BOOL hlrce_setup(LPORT, DWORD device_address1, DWORD device_address2, const char* format, WORD, DEVIDX device_index,
                 BOOL) {
  // The logical port, the model and the first-device flag are not used; the router index alone
  // identifies the record.
  return iprframe_setup(hlrce_ports, device_address1, device_address2, format, static_cast<MEMIDX>(device_index));
}

BOOL hlrce_remove(LPORT, DEVIDX device_index, BOOL) {
  const MEMIDX router = static_cast<MEMIDX>(device_index);
  // Looked up before the removal, because afterwards the record may no longer be found under this
  // router.
  IPR_PORT* p = iprframe_port_of_router(hlrce_ports, router);
  const BOOL result = iprframe_remove(hlrce_ports, router);
  // The protocol data is cleared only once the record has no task, since a task still running
  // could be using it.
  if (p && p->task_no == IPR_TASK_NONE) {
    // The frame gives the cursors and the watchdog user back; the level names and the
    // second cursor are the protocol's: left in the record they would serve the next
    // router, which would inherit this router's levels.
    HLRCE_PORT_EXT& e = hlrce_port_ext(*p);
    // The cursor must be given back before the clear, which overwrites its handle.
    if (e.oplist2_handle < IPR_NOT_REGISTERED) router_output_list_unregister(e.oplist2_handle, router);
    hlrce_ext_clear(e);
  }
  return result;
}

BOOL hlrce_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event) {
  return iprframe_init_fnc(hlrce_ports, physical_port, router_index, io_index, io_event);
}

void hlrce_take_event(COMTAKE_EVENT event, WORD logical_port, MEMIDX router_index, MEMIDX output_index,
                      WORD num_input, MEMIDX* input_list) {
  hlrce_driver_take_event(event, logical_port, router_index, output_index, num_input, input_list);
}

void hlrc_variable_hdlr(SYSVAR_TYPE type, const char* str) {
  if (type != SV_HLRC_PARAM || !str || !*str) return;
  const char* at = str;
  for (;;) {
    // Four bytes more than the 100 characters the scan accepts, so the NUL has its place.
    char key[104] = "";
    char value[104] = "";
    int used = 0;
    // Pairs are applied one at a time. In "TakeDirect=on;RxTimeout=100" the first is in force
    // before the second is read, and a malformed pair ends the loop without undoing those before
    // it.
    const UINT fields = my_sscanf(at, "%100s=%100s;%n", key, value, &used);
    if (fields < 2) return;
    option_pair(key, value);
    // The last pair needs no ";" after it: it has been applied by now, and only the search for a
    // further pair stops. Requiring used to be positive also keeps the loop from reading the same
    // text again.
    if (fields < 3 || used <= 0) return;
    at += used;
  }
}
