// The SMS-7000 indexed protocol driver (see sms7ndx.h).
#include "drivers/layered/sms7ndx.h"

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "comm/comm_port.h"
#include "comm/serial/comasync.h"
#include "comm/serial/serlib.h"
#include "comm/tcpip/comtcpip.h"
#include "drivers/layered/layered_hooks.h"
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
#include "tally/tally.h"
#include "tally/variable.h"

// Runs the indexed dialect of the SMS-7000 conversation on the native protocol's channel task,
// where routers name destinations and sources by hex index instead of by name. The two builds plug
// in their own send step, reply step and after-reset step; replies are classified by keyword,
// parsed into plain structures, then applied to the router as crosspoints or labels. Per-slot
// countdowns link the two directions: replies and new outputs arm them, and the polls count them
// down and send the name requests. Per-slot arrays take a slot number, the shared channel tables a
// channel number. sms7ndxa_init has to run before either build is set up, because it alone fills
// the channel pool.
BYTE sms7ndxa_event[256];
WORD sms7ndx_lportfreelist[SMS7NDX_SLOTS];
WORD sms7ndx_lporttop = 0;
WORD sms7ndx_qa_bus_mark[SMS7NDX_SLOTS];
// Polls left until the destination names are requested; 0 means no request is pending. The request
// goes out on the poll that brings the count to 0, so 1 means the next poll.
int sms7ndx_next_dstname_req[SMS7NDX_SLOTS];
// The same countdown for the source names, except that it is armed again from the build's name
// request time whenever a request goes out.
int sms7ndx_next_srcname_req[SMS7NDX_SLOTS];
// Flag bits taken from "KB\tF" replies and not yet sent back to the router; 0 makes the poll ask
// for the flags instead.
DWORD sms7ndx_next_bkf_req[SMS7NDX_SLOTS];
BOOL sms7ndx_take_msg_TA = FALSE;
BYTE sms7ndx_qa_bus_prefix = '#';
WORD sms7ndxa_polltime = SMS7_POLLTIME_DEFAULT;
WORD sms7ndxe_polltime = SMS7_POLLTIME_DEFAULT;
// Counted in polls, not in ms: the gap between repeated source name requests. 0 leaves only the
// requests that a reset, a flag or a new source asks for.
WORD sms7ndxa_namereqtime = 0;
WORD sms7ndxe_namereqtime = 0;
WORD sms7ndxa_device_no[SMS7_LPORTS_SERIAL];
WORD sms7ndxe_device_no[SMS7_LPORTS_TCP] = {SMS7NDX_SLOT_NONE, SMS7NDX_SLOT_NONE};

// ---- Classifier ----

namespace {

using M = SMS7NDX_MSG;

struct Sms7ndxKeywords {
  const char* prefix;
  SMS7NDX_MSG type;
};
// The first matching prefix wins. No entry is a prefix of another, so the order is free; a new
// keyword that begins like an existing one has to stand before it. Several enumerators carry other
// codes than the text they stand for: "JQ" yields MSG_DQ and "ER\t93\tTJ" yields MSG_ER_43_TD.
constexpr Sms7ndxKeywords SMS7NDX_KEYWORDS[] = {
    {"AQ\t", M::MSG_AQ},
    {"JQ\t", M::MSG_DQ},
    {"NQ\tD\t", M::MSG_NQID},
    {"NQ\tS\t", M::MSG_NQIS},
    {"ER\t00\tQA\t", M::MSG_ER_00_QA},
    {"ER\t00\tQJ\t", M::MSG_ER_00_QD},
    {"ER\t00\tTA\t", M::MSG_ER_00_TA},
    {"ER\t43\tTA\t", M::MSG_ER_43_TA},
    {"ER\t00\tTJ\t", M::MSG_ER_00_TD},
    {"ER\t93\tTJ\t", M::MSG_ER_43_TD},
    {"ER\t01\tMC\t", M::MSG_ER_01_MC},
    {"ER\t92\tQJ\t", M::MSG_ER_42},
    {"ER\t92\tTJ\t", M::MSG_ER_42_TA},
    {"ER\t80\tQA\t", M::MSG_ER_80_QA},
    {"ER\t05\tBK\t", M::MSG_ER_05_BK},
    {"ER\tB1\tTJ\t", M::MSG_ER_B1_TA},
    {"ER\t00\tBK\t", M::MSG_ER_00_BK},
    {"KB\tE\tON\t", M::MSG_KB_E_ON},
    {"KB\tI\t", M::MSG_KB_I_xx},
    {"KB\tF\t", M::MSG_KB_F_xxxx},
};

// SMS7_FAMILY works with plain WORD types, so the enumerator is narrowed here and
// sms7ndx_reply_act casts it back.
WORD classify_indexed(const char* text, const char** data_ptr) {
  return static_cast<WORD>(sms7ndx_classify(text, data_ptr));
}

}  // namespace

// On a match data_ptr points behind the keyword's last TAB, at the first data field, which is
// where the parsers expect to start. Without a match it stays at the beginning of the text, and
// MSG_OTHER makes sms7ndx_reply_act ask for a link reset.
SMS7NDX_MSG sms7ndx_classify(const char* text, const char** data_ptr) {
  for (const Sms7ndxKeywords& k : SMS7NDX_KEYWORDS) {
    const size_t n = strlen(k.prefix);
    if (strncmp(text, k.prefix, n) == 0) {
      *data_ptr = text + n;
      return k.type;
    }
  }
  *data_ptr = text;
  return M::MSG_OTHER;
}

const SMS7_FAMILY sms7ndx_family = {
    .tag = "7NDX",
    .unknown = "\nsms7ndx: unknown message [%s]",
    .watchdog = "SMS7NDX",
    .led_serial = RM_SMS7NDXA,
    .led_tcp = RM_SMS7NDXE,
    .event = sms7ndxa_event,
    .classify = classify_indexed,
    .msg_none = static_cast<WORD>(M::MSG_NONE),
    .msg_other = static_cast<WORD>(M::MSG_OTHER),
};

// The free list holds slot numbers 0 to 3; `first` turns a slot into its channel in the tables
// shared with the native protocol.
const SMS7_POOL sms7ndx_pool = {
    .freelist = sms7ndx_lportfreelist,
    .top = &sms7ndx_lporttop,
    .first = SMS7NDX_FIRST_CHANNEL,
    .tag = "7NDX",
};

// The transport is the native protocol's serial one. The three step pointers must stay set, since
// a null step falls back to the native protocol's requests and replies.
const SMS7_BUILD sms7ndxa_build = {
    .name = "7ndxa",
    .transport = &sms7000a_transport,
    .tcp = FALSE,
    .second_message = "BK\tI\t0\t",
    .device_no = sms7ndxa_device_no,
    .logical_ports = SMS7_LPORTS_SERIAL,
    .polltime = &sms7ndxa_polltime,
    .reset_sole_link = FALSE,
    .send_step = sms7ndx_send_step,
    .reply_act = sms7ndx_reply_act,
    .after_reset = sms7ndx_after_reset,
};

const SMS7_BUILD sms7ndxe_build = {
    .name = "7ndxe",
    .transport = &sms7000e_transport,
    .tcp = TRUE,
    .second_message = "BK\tI\t15\t",
    .device_no = sms7ndxe_device_no,
    .logical_ports = SMS7_LPORTS_TCP,
    .polltime = &sms7ndxe_polltime,
    .reset_sole_link = TRUE,
    .send_step = sms7ndx_send_step,
    .reply_act = sms7ndx_reply_act,
    .after_reset = sms7ndx_after_reset,
};

namespace {

constexpr MEMIDX SMS7NDX_NONE = 0xFFFF;
constexpr DWORD SMS7NDX_REPLY_WAIT_MS = 500;
constexpr DWORD SMS7NDX_REQUEST_WRITE_MS = 0;  // the transport's 250 ms
constexpr DWORD SMS7NDX_TAKE_WRITE_MS = 500;
constexpr WORD SMS7NDX_LEVELS = 32;
constexpr size_t SMS7NDX_LEVEL_NAME = 25;
constexpr WORD IGNORED_MAX = 40;
constexpr WORD LEVELS_MAX = 9;

// The task step of the first status request (steps after it are status requests too).
constexpr WORD TX_QD = 3;

// Reset codes of the trace.
enum : int { RESET_SEND = 926, RESET_NAMES = 986, RESET_STATUS = 1084, RESET_OTHER = 1312 };

BOOL trace_on(WORD device_no) {
  return debug_flag[SMS7_FLAG_ENET_TRAFFIC] || sms7000_logical_port[device_no] == debug_channel;
}

void sms7ndx_trace_reset(WORD device_no, int code) {
  if (trace_on(device_no)) dbg_printf("\n7NDXapl(%d): reset %d ", sms7000_logical_port[device_no], code);
}

// Guards the per-slot arrays: a channel of the native protocol has no slot here.
bool is_slot_channel(WORD device_no) {
  return device_no >= SMS7NDX_FIRST_CHANNEL && device_no < SMS7NDX_FIRST_CHANNEL + SMS7NDX_SLOTS;
}

WORD* namereqtime_of(const SMS7_BUILD* b) { return b == &sms7ndxe_build ? &sms7ndxe_namereqtime : &sms7ndxa_namereqtime; }

// "%03u" of a hex index + 1.
void index_name(char* dst, size_t size, const char* hex) {
  // The router counts from 0 and device names from 1, so "000f" becomes 15 and then "016". Three
  // digits are a minimum, not a limit: "03e7" gives "1000".
  const DWORD index = static_cast<DWORD>(ascii_hex_to_long(hex, 8)) & 0xFFFF;
  MySnprintf(dst, size, "%03u", static_cast<unsigned>(index + 1));
}

// The number formed by a name's leading decimal digits.
DWORD leading_number(const char* name) {
  // "016[3]" gives 16 because the scan stops at the bracket; a name that starts with no digit
  // gives 0, which sms7ndx_take_event relies on to refuse it. The mask keeps the number within the
  // 16 bits of an index.
  DWORD n = 0;
  for (; *name >= '0' && *name <= '9'; ++name) n = (n * 10 + static_cast<DWORD>(*name - '0')) & 0xFFFF;
  return n;
}

// One field of at most `maxlen` - 1 characters followed by TAB (or, when `last`, by
// anything): where the next field begins, null when the TAB is missing.
const char* sms7ndx_field(const char* p, char* out, WORD maxlen, bool last) {
  // `out` needs room for `maxlen` bytes including the NUL. A field too long for it leaves the scan
  // on a character other than TAB, so it is reported as missing its TAB instead of shifting the
  // fields after it.
  const char* q = sms7_get_string(p, out, maxlen);
  if (last) return q;
  return *q == '\t' ? q + 1 : nullptr;
}

// Count and TAB of a reply header: where the records begin, null when malformed or
// above 31.
const char* count_field(const char* p, WORD* count) {
  const char* q = sms7_get_word(p, count);
  // The upper limit is what keeps the record loop of sms7ndx_status_parse inside the 31 entries of
  // SMS7_REPLY, as that loop checks nothing but the count.
  if (*q != '\t' || *count > SMS7_ENTRIES_MAX) return nullptr;
  return q + 1;
}

const char* full_request(WORD device_no, BOOL* qa_next) {
  return sms7_full_request("QJ\t", sms7ndx_qa_bus_mark[sms7ndx_slot(device_no)], qa_next);
}

// One poll does at most one job, in order of urgency: output control, destination names, source
// names, then the 8-step cycle. An earlier job returns before poll_counter moves, so it delays the
// cycle without skipping a step.
COMERR poll_step(WORD device_no) {
  SMS7_CHANNEL& ch = sms7000_channel[device_no];
  SMS7_TASK_STATE& t = ch.t;
  const WORD slot = sms7ndx_slot(device_no);
  // A nonzero result ends the poll with COMERR_OK, so the task goes on to read replies before
  // anything else is requested.
  if (sms7ndx_output_ctrl_check(sms7000_logical_port[device_no], ch.device_index, ch.oplist_handle) != 0)
    return COMERR_OK;
  // The decrement is part of the condition: the count drops by one per poll and only reaching 0
  // sends. The destination request is not armed again here.
  if (sms7ndx_next_dstname_req[slot] != 0 && --sms7ndx_next_dstname_req[slot] == 0)
    return sms7_send_text(device_no, "QN\tID\t", SMS7NDX_REQUEST_WRITE_MS);
  if (sms7ndx_next_srcname_req[slot] != 0 && --sms7ndx_next_srcname_req[slot] == 0) {
    // With a name request time of 0 the countdown stays at 0 and the request is not repeated; with
    // 100 it goes out again on the 100th countdown step.
    sms7ndx_next_srcname_req[slot] = *namereqtime_of(ch.build);
    return sms7_send_text(device_no, "QN\tIS\t", SMS7NDX_REQUEST_WRITE_MS);
  }
  ++t.poll_counter;
  // An empty last_dst marks a general request, for which sms7ndx_reply_act sets a longer wait
  // after a status reply. It is cleared before every step of the cycle and filled only by the
  // per-destination request.
  t.last_dst[0] = '\0';
  // Step 0 asks for one destination, 4 sends "BK\tE\tON\t", 6 handles the flags and 1, 2, 3, 5 and
  // 7 ask for the full status. With the per-destination requests disabled, step 0 becomes a full
  // request too. When the WORD counter wraps, the cycle continues unbroken, as 65536 is a multiple
  // of 8.
  const WORD k = t.poll_counter % 8;
  if (k == 0 && !debug_flag[SMS7_FLAG_REQUEST_DISABLE]) {
    char name[SMS7_NAME_MAX + 1] = {};
    // A router without output names gets a full request instead. It alternates through
    // scan_qa_next, so the QJ/QA turn of the ordinary polls is not disturbed.
    if (!sms7_next_destination(t, name))
      return sms7_send_text(device_no, full_request(device_no, &t.scan_qa_next), SMS7NDX_REQUEST_WRITE_MS);
    // The name is kept whole, while the request carries a QA-bus name without its prefix, or an
    // index: "016" is asked for as "QJ\t000f\t".
    MySnprintf(t.last_dst, sizeof t.last_dst, "%s", name);
    char text[24];
    if (static_cast<BYTE>(name[0]) == sms7ndx_qa_bus_prefix)
      MySnprintf(text, sizeof text, "QA\t%.8s\t", name + 1);
    else
      MySnprintf(text, sizeof text, "QJ\t%04x\t", static_cast<unsigned>((leading_number(name) - 1) & 0xFFFF));
    return sms7_send_text(device_no, text, SMS7NDX_REQUEST_WRITE_MS);
  }
  if (k == 4) return sms7_send_text(device_no, "BK\tE\tON\t", SMS7NDX_REQUEST_WRITE_MS);
  if (k == 6) {
    // With nothing gathered the poll asks for the router's flags. Otherwise the gathered bits are
    // sent, so flags 0x04 and 0x10 go out together as "BK\tf\t0014\t".
    if (sms7ndx_next_bkf_req[slot] == 0) return sms7_send_text(device_no, "BK\tF\t", SMS7NDX_REQUEST_WRITE_MS);
    char text[24];
    MySnprintf(text, sizeof text, "BK\tf\t%04x\t", static_cast<unsigned>(sms7ndx_next_bkf_req[slot] & 0xFFFF));
    // Cleared before the send and whatever its result, so each gathered value is sent once.
    sms7ndx_next_bkf_req[slot] = 0;
    return sms7_send_text(device_no, text, SMS7NDX_REQUEST_WRITE_MS);
  }
  return sms7_send_text(device_no, full_request(device_no, &t.poll_qa_next), SMS7NDX_REQUEST_WRITE_MS);
}

// Labels one existing input or output by device name and sends the label on.
WORD sms7ndx_label_one(MEMIDX router_index, const char* device, const char* label, BOOL outputs) {
  const WORD length = static_cast<WORD>(strnlen(label, SMS7_NAME_MAX));
  if (outputs) {
    // A look-up only: a name for an output the router does not have is dropped and counts as 0.
    // That is why sms7ndx_io_event asks for the names again once an output has been created.
    const MEMIDX o = get_router_output_index(router_index, device, 1);
    if (o == SMS7NDX_NONE) return 0;
    set_router_output_label_conditionally(o, label, length, label, length);
    layered_hooks._vidiru_IO_name_update(TRUE, router_index, o, label, length, label, length, __FILE__, __LINE__);
  } else {
    const MEMIDX i = get_router_input_index(router_index, device, 1);
    if (i == SMS7NDX_NONE) return 0;
    set_router_input_label_conditionally(i, label, length, label, length);
    layered_hooks._vidiru_IO_name_update(FALSE, router_index, i, label, length, label, length, __FILE__, __LINE__);
  }
  return 1;
}

BOOL sms7ndx_io_event(MEMIDX router_index, MEMIDX io_index, WORD event) {
  // Event 1 is the creation of an output; nothing else needs action here.
  if (event != 1) return FALSE;
  const WORD d = sms7ndx_channel_of_router(router_index);
  if (d == SMS7NDX_CHANNEL_NONE) return FALSE;
  char name[SMS7_NAME_MAX] = {};
  // The size passed leaves the last byte of the zeroed buffer untouched, so the name ends in a NUL
  // even at full length.
  if (get_router_output_name(router_index, name, sizeof name - 1, 1, io_index) == 0 || name[0] == '\0') return FALSE;
  const WORD slot = sms7ndx_slot(d);
  // A QA-bus output switches the QA requests on for the slot. Any other output restarts the
  // destination name countdown, so a run of outputs created between two polls costs a single
  // request.
  if (static_cast<BYTE>(name[0]) == sms7ndx_qa_bus_prefix)
    sms7ndx_qa_bus_mark[slot] = 1;
  else
    sms7ndx_next_dstname_req[slot] = SMS7NDX_NAMEREQ_SOON;
  return TRUE;
}

void sms7ndx_variable_hdlr(SYSVAR_TYPE type, const char* str, WORD* polltime, WORD* namereqtime) {
  const DWORD value = static_cast<DWORD>(strtoul(str ? str : "", nullptr, 10)) & 0xFFFF;
  if (type == SV_SMS7NDXA_POLLTIME || type == SV_SMS7NDXE_POLLTIME) {
    // Only steps of 20 ms are stored: 75 becomes 60, while 19 and 101 leave the poll time as it
    // was.
    if (value >= 20 && value <= 100) {
      const WORD v = static_cast<WORD>(value / 20 * 20);
      // The serial handler's setting reaches the TCP build too (the TCP row of the
      // same name is never reached).
      if (type == SV_SMS7NDXA_POLLTIME) sms7ndxe_polltime = v;
      *polltime = v;
    }
  } else if (type == SV_SMS7NDX_TAKEMSG) {
    // Only the exact texts "TA" and "TJ" change the setting; anything else, null included, leaves
    // it alone.
    if (str && strcmp(str, "TA") == 0) sms7ndx_take_msg_TA = TRUE;
    if (str && strcmp(str, "TJ") == 0) sms7ndx_take_msg_TA = FALSE;
  } else if (type == SV_SMS7NDX_NAMEREQTIME) {
    // 0 is accepted and turns the repeated source name requests off. The TCP build's time follows
    // whichever handler is called, whereas the serial build's changes only through its own.
    if (value <= 65000) {
      sms7ndxe_namereqtime = static_cast<WORD>(value);
      *namereqtime = static_cast<WORD>(value);
    }
  } else {
    REPORT_ERROR(RPT_FATAL, "");
  }
  // The read-back follows every call, so a refused value shows up as the old setting.
  sysvar_printf(type, "SMS7NDX polltime=%d, namereqtime=%d", *polltime, *namereqtime);
}

}  // namespace

// ---- Replies ----

BOOL sms7ndx_status_parse(const char* text, SMS7NDX_MSG type, SMS7_REPLY* reply) {
  // An "AQ" record is a single source name; a "JQ" record has six fields, of which the third
  // (source index) and the fourth (level bitmap) are used. For example
  // "0002\t1\tx\tx\t0004\t00000003\tx\tx" gives destination "003" and one entry with source "005"
  // and levels "00000003".
  const bool aq = type == M::MSG_AQ;
  *reply = SMS7_REPLY{};
  if (!text) return FALSE;
  char name[SMS7_NAME_MAX + 1];
  const char* p = sms7ndx_field(text, name, SMS7_NAME_MAX, false);
  if (!p) return FALSE;
  // The prefix puts QA-bus names in the form the router's device names have, so both kinds of
  // destination go through the same update path.
  if (aq)
    MySnprintf(reply->destination, sizeof reply->destination, "%c%s", sms7ndx_qa_bus_prefix, name);
  else
    index_name(reply->destination, sizeof reply->destination, name);
  WORD count = 0;
  p = count_field(p, &count);
  if (!p) return FALSE;
  reply->count = count;
  WORD read = 0;
  DWORD combined = 0;
  while (read < count) {
    SMS7_REPLY_ENTRY& e = reply->entry[read];
    if (aq) {
      p = sms7ndx_field(p, name, SMS7_NAME_MAX, true);
      MySnprintf(e.source, sizeof e.source, "%c%s", sms7ndx_qa_bus_prefix, name);
      e.levels[0] = '\0';
    } else {
      char unused[IGNORED_MAX + 1];
      char levels[LEVELS_MAX + 1];
      // The first missing TAB ends the parse. `entries` is still 0 then, since it is stored only
      // after the loop, although `count` already holds the number promised.
      if (!(p = sms7ndx_field(p, unused, IGNORED_MAX, false)) || !(p = sms7ndx_field(p, unused, IGNORED_MAX, false)) ||
          !(p = sms7ndx_field(p, name, SMS7_NAME_MAX, false)) || !(p = sms7ndx_field(p, levels, LEVELS_MAX, false)) ||
          !(p = sms7ndx_field(p, unused, IGNORED_MAX, false)))
        return TRUE;  // a malformed record: no crosspoint of the message is applied
      p = sms7ndx_field(p, unused, IGNORED_MAX, true);
      index_name(e.source, sizeof e.source, name);
      MySnprintf(e.levels, sizeof e.levels, "%.8s", levels);
      combined |= static_cast<DWORD>(ascii_hex_to_long(e.levels, 8));
    }
    ++read;
    // A text that ends early is no error: the entries read so far count, and `entries` is then
    // smaller than `count`.
    if (*p == '\0') break;
    ++p;  // the separator before the next record
  }
  reply->entries = read;
  reply->combined = combined;
  return TRUE;
}

// A record is name, index, an ignored field and the level bitmap. Unlike a status reply, a
// malformed record only ends the list. The structure is not cleared beforehand, so nothing at or
// beyond `entries` may be read.
BOOL sms7ndx_names_parse(const char* text, SMS7NDX_NAMES* names) {
  names->count = 0;
  names->entries = 0;
  if (!text) return FALSE;
  WORD count = 0;
  const char* p = count_field(text, &count);
  if (!p) return FALSE;
  names->count = count;
  WORD read = 0;
  while (read < count) {
    SMS7NDX_NAME& e = names->entry[read];
    char index[SMS7_NAME_MAX + 1];
    char unused[IGNORED_MAX + 1];
    char levels[LEVELS_MAX + 1];
    if (!(p = sms7ndx_field(p, e.name, SMS7_NAME_MAX, false)) || !(p = sms7ndx_field(p, index, SMS7_NAME_MAX, false)) ||
        !(p = sms7ndx_field(p, unused, IGNORED_MAX, false)))
      break;  // the records before stay
    p = sms7ndx_field(p, levels, LEVELS_MAX, true);
    index_name(e.device, sizeof e.device, index);
    e.levels = static_cast<DWORD>(ascii_hex_to_long(levels, 8));
    ++read;
    if (*p == '\0') break;
    ++p;
  }
  names->entries = read;
  return TRUE;
}

// Labels the plain device and the device of each level bit: index "000f" with levels 5 tries
// "016", "016[1]" and "016[3]". The result counts only those the router has, at most 3 here.
WORD sms7ndx_names_apply(MEMIDX router_index, const SMS7NDX_NAMES& names, BOOL outputs) {
  WORD labelled = 0;
  for (WORD r = 0; r < names.entries; ++r) {
    const SMS7NDX_NAME& e = names.entry[r];
    labelled = static_cast<WORD>(labelled + sms7ndx_label_one(router_index, e.device, e.name, outputs));
    for (WORD b = 0; b < SMS7NDX_LEVELS; ++b) {
      if (!(e.levels & (1u << b))) continue;
      char device[SMS7NDX_LEVEL_NAME];
      sms7_level_name(device, e.device, static_cast<WORD>(b + 1));
      labelled = static_cast<WORD>(labelled + sms7ndx_label_one(router_index, device, e.name, outputs));
    }
  }
  return labelled;
}

void sms7ndx_flags(WORD slot, const char* text) {
  // The slot indexes the countdown arrays directly, so an unknown one is dropped first.
  if (slot >= SMS7NDX_SLOTS) return;
  const DWORD flags = static_cast<DWORD>(ascii_hex_to_long(text ? text : "", 4)) & 0xFFFF;
  // A count of 1 sends the request on the next poll. When both bits are set the destination
  // request goes first and returns, which leaves the source request to the poll after it. Bits
  // other than 0x04 and 0x10 are neither acted on nor sent back.
  if (flags & 0x04) {
    sms7ndx_next_dstname_req[slot] = 1;
    sms7ndx_next_bkf_req[slot] += 0x04;
  }
  if (flags & 0x10) {
    sms7ndx_next_srcname_req[slot] = 1;
    sms7ndx_next_bkf_req[slot] += 0x10;
  }
}

WORD sms7ndx_status_apply(WORD device_no, const SMS7_REPLY& reply, char seq_flag) {
  if (!is_slot_channel(device_no)) return 0;
  return sms7_reply_apply(device_no, reply, seq_flag, sms7ndx_router_update);
}

// ---- Router callbacks ----

DWORD sms7ndx_status_update(WORD logical_port, MEMIDX device_index, const char* oname, const char* iname) {
  // Passing this family's take callback is what makes a take caused by the new status go out in
  // the indexed format.
  return sms7_status_update(logical_port, device_index, oname, iname, sms7ndx_take_event);
}

WORD sms7ndx_router_update(WORD logical_port, MEMIDX router_index, const char* output_name, const char* input_name,
                           const char* ascii_levels, DWORD levelbits) {
  const WORD d = sms7ndx_channel_of_router(router_index);
  const DWORD levels = static_cast<DWORD>(ascii_hex_to_long(ascii_levels ? ascii_levels : "", 8));
  // A source the router does not know yet asks for the source names soon.
  auto report = [&](const char* oname, const char* iname) {
    // One look-up when the input is known (the usual case); created when new.
    if (create_router_input(router_index, iname, 1, CM_CREATE_NONE, SMS7NDX_NONE) == SMS7NDX_NONE) {
      // Armed before the input exists, but sent by a later poll. By the time the names arrive the
      // input has been created and sms7ndx_label_one can find it.
      if (d != SMS7NDX_CHANNEL_NONE) sms7ndx_next_srcname_req[sms7ndx_slot(d)] = SMS7NDX_NAMEREQ_SOON;
      // Created before the crosspoint is reported, so that the status update can refer to it. This
      // happens even when no channel serves the router.
      create_router_input(router_index, iname, 1, CM_CREATE_NEW, SMS7NDX_NONE);
    }
    sms7ndx_status_update(logical_port, router_index, oname, iname);
  };
  WORD reported = 0;
  // A status on a single level stands for the whole crosspoint as well. Levels "00000004" with
  // levelbits 4 report "016" on "005" and then "016[3]" on "005[3]", 2 in all; with levelbits 3
  // only the levelled ones are reported.
  if (std::popcount(levelbits) <= 1) {
    report(output_name, input_name);
    ++reported;
  }
  for (WORD n = 0; n < SMS7NDX_LEVELS; ++n) {
    if (!(levels & (1u << n))) continue;
    char oname[SMS7NDX_LEVEL_NAME];
    char iname[SMS7NDX_LEVEL_NAME];
    sms7_level_name(oname, output_name, static_cast<WORD>(n + 1));
    sms7_level_name(iname, input_name, static_cast<WORD>(n + 1));
    report(oname, iname);
    ++reported;
  }
  return reported;
}

DWORD sms7ndx_output_ctrl_check(WORD logical_port, MEMIDX device_index, WORD oplist_handle) {
  return sms7_output_ctrl_check(logical_port, device_index, oplist_handle, sms7ndx_take_event);
}

void sms7ndx_take_event(COMTAKE_EVENT, WORD, MEMIDX router_index, MEMIDX output_index, WORD num_input,
                        MEMIDX* input_list) {
  // The slot is found by its router: two TCP routers may share a logical port, and a
  // take must reach the router it is for.
  const WORD d = sms7ndx_channel_of_router(router_index);
  const bool trace = d != SMS7NDX_CHANNEL_NONE && trace_on(d);
  if (trace) dbg_printf("\nsms7take_take_exec... ");
  if (d == SMS7NDX_CHANNEL_NONE) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  // Without a channel task nobody holds the conversation, so the take is dropped.
  if (sms7000_channel[d].task_no == TASK_NONE) return;
  char oname[SMS7_NAME_MAX] = {};
  char iname[SMS7_NAME_MAX] = {};
  WORD level = 0xFFFF;
  // Only levels 1-32 have a bit in the level mask.
  if (!sms7_take_names(router_index, output_index, num_input, input_list, 1, SMS7NDX_LEVELS, trace, oname, iname, &level))
    return;
  // The range passed to sms7_take_names keeps the shift between 0 and 31: level 1 gives 00000001,
  // level 32 gives 80000000.
  const DWORD mask = 1u << (level - 1);
  char text[80];
  if (sms7ndx_take_msg_TA) {
    MySnprintf(text, sizeof text, "TA\t%s\t1\t%s\t%08x", oname, iname, static_cast<unsigned>(mask));
  } else {
    // An index is the name's number minus 1: a name without a number of 1 or more
    // names no index of the router.
    const DWORD onum = leading_number(oname);
    const DWORD inum = leading_number(iname);
    if (onum < 1 || inum < 1) {
      if (trace) dbg_printf("(fail3): check [level] in output control bus or control string ");
      return;
    }
    // Output "016", input "005" and level 3 give "TJ\t000f\t1\t0004\t00000004". The "TA" form
    // above sends the names as they stand, so it needs no number in them.
    MySnprintf(text, sizeof text, "TJ\t%04x\t1\t%04x\t%08x", static_cast<unsigned>(onum - 1),
               static_cast<unsigned>(inum - 1), static_cast<unsigned>(mask));
  }
  if (trace) dbg_printf("(Sending take)");
  sms7_send_text(d, text, SMS7NDX_TAKE_WRITE_MS);
}

// ---- The task's steps ----

WORD sms7ndx_channel_of_router(MEMIDX router_index) {
  return sms7_channel_of_router(sms7ndx_pool, router_index);
}

void sms7ndx_after_reset(WORD device_no) {
  const WORD slot = sms7ndx_slot(device_no);
  // A new conversation asks for both name lists again and overrides countdowns already running.
  // Flag bits still waiting in sms7ndx_next_bkf_req are kept.
  sms7ndx_next_dstname_req[slot] = SMS7NDX_NAMEREQ_START;
  sms7ndx_next_srcname_req[slot] = SMS7NDX_NAMEREQ_START;
}

void sms7ndx_send_step(WORD device_no) {
  SMS7_TASK_STATE& t = sms7000_channel[device_no].t;
  // The shared step works through the start-up sequence first and calls poll_step only after that,
  // so no name request or take from a poll precedes the first status request.
  const COMERR e =
      sms7_send_step(device_no, "QJ\t", sms7ndx_qa_bus_mark[sms7ndx_slot(device_no)], poll_step, SMS7NDX_REQUEST_WRITE_MS);
  if (e != COMERR_OK) {
    sms7ndx_trace_reset(device_no, RESET_SEND);
    t.task_state = 0;
  } else {
    // Replies are read even if the poll sent nothing, as it does after output control has acted.
    t.task_state = 2;
  }
}

bool sms7ndx_reply_act(WORD device_no, const RX_MSG_INFO& m) {
  SMS7_CHANNEL& ch = sms7000_channel[device_no];
  SMS7_TASK_STATE& t = ch.t;
  const bool trace = trace_on(device_no);
  // Status and names are only expected once the first "QJ\t" has gone out. Earlier ones do not
  // belong to this conversation and reset the link.
  const bool after_status_request = t.last_send_step >= TX_QD;
  switch (static_cast<M>(m.type)) {
    case M::MSG_DQ:
    case M::MSG_AQ: {
      if (!after_status_request) {
        sms7ndx_trace_reset(device_no, RESET_STATUS);
        return false;
      }
      SMS7_REPLY reply;
      // A reply that cannot be parsed is ignored without a reset, and the conversation goes on.
      if (sms7ndx_status_parse(m.data_ptr, static_cast<M>(m.type), &reply))
        sms7ndx_status_apply(device_no, reply, m.seq_flag);
      // A general request can bring one reply after another, so the task waits up to 500 ms for
      // the next one. After a per-destination request the wait stays as the task set it.
      if (t.last_dst[0] == '\0') t.wait = SMS7NDX_REPLY_WAIT_MS;
      return true;
    }
    case M::MSG_NQID:
    case M::MSG_NQIS: {
      if (!after_status_request) {
        sms7ndx_trace_reset(device_no, RESET_NAMES);
        return false;
      }
      SMS7NDX_NAMES names;
      // "NQ\tD" lists destinations and so labels outputs; "NQ\tS" labels inputs.
      if (sms7ndx_names_parse(m.data_ptr, &names))
        sms7ndx_names_apply(ch.device_index, names, static_cast<M>(m.type) == M::MSG_NQID ? TRUE : FALSE);
      return true;
    }
    case M::MSG_ER_00_QA:
    case M::MSG_ER_00_QD:
      t.dst_status_done = TRUE;
      return true;
    case M::MSG_KB_F_xxxx:
      sms7ndx_flags(sms7ndx_slot(device_no), m.data_ptr);
      return true;
    case M::MSG_ER_00_TA:
    case M::MSG_ER_00_TD:
      // Take results are only traced. The crosspoint itself changes when a status reply reports
      // it.
      if (trace) dbg_printf("\n7NDX AP: rx'd ER00TJ take response ");
      return true;
    case M::MSG_ER_43_TA:
    case M::MSG_ER_43_TD:
      if (trace) dbg_printf("\n7NDX AP: rx'd er93 (bad src) ");
      return true;
    case M::MSG_ER_01_MC:
      if (trace) dbg_printf("\n7NDX AP: rx'd ER01MC take response ");
      return true;
    // Expected answers that need no action. They are listed so that they do not fall into the
    // default case, which resets the link.
    case M::MSG_KB_E_ON:
    case M::MSG_KB_I_xx:
    case M::MSG_ER_00_BK:
    case M::MSG_ER_42:
    case M::MSG_ER_42_TA:
    case M::MSG_ER_80_QA:
    case M::MSG_ER_05_BK:
    case M::MSG_ER_B1_TA:
      return true;
    default:
      sms7ndx_trace_reset(device_no, RESET_OTHER);
      return false;
  }
}

// ---- Driver-table operations ----

BOOL sms7ndxa_init() {
  // Fills the pool and clears the slot state for both builds; sms7ndxe_init adds only its own port
  // map and transport, so this has to come first.
  sms7_pool_init(sms7ndx_pool);
  for (WORD s = 0; s < SMS7NDX_SLOTS; ++s) {
    sms7ndx_next_dstname_req[s] = 0;
    sms7ndx_next_srcname_req[s] = 0;
    sms7ndx_next_bkf_req[s] = 0;
    sms7ndx_qa_bus_mark[s] = 0;
  }
  for (WORD& s : sms7ndxa_device_no) s = SMS7NDX_SLOT_NONE;
  return sms7000a_transport_init();
}

BOOL sms7ndxe_init() {
  for (WORD& s : sms7ndxe_device_no) s = SMS7NDX_SLOT_NONE;
  return sms7000e_transport_init();
}

BOOL sms7ndxa_setup(LPORT logical_port, DWORD, DWORD, const char*, WORD, DEVIDX device_index, BOOL first_device) {
  // A serial port carries one link and one router, so further routers on the same logical port are
  // refused. The TCP set-up ignores the flag and gives each router its own channel.
  if (!first_device) return FALSE;
  for (WORD s = 0; s < SMS7NDX_SLOTS; ++s)
    if (sms7000_logical_port[sms7ndx_channel(s)] == logical_port) REPORT_ERROR(RPT_WARNING, "7NDX port already set up");
  return sms7_serial_setup(sms7ndx_pool, sms7ndxa_build, logical_port, memidx_from_devidx(device_index));
}

BOOL sms7ndxe_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char*, WORD,
                    DEVIDX device_index, BOOL) {
  // The format is not used: the link always goes to port 12345.
  return sms7_tcp_setup(sms7ndx_pool, sms7ndxe_build, logical_port, memidx_from_devidx(device_index), device_address1,
                        device_address2, "", "");
}

BOOL sms7ndxa_remove(LPORT, DEVIDX device_index, BOOL) { return sms7_remove(sms7ndx_pool, device_index); }
BOOL sms7ndxe_remove(LPORT, DEVIDX device_index, BOOL) { return sms7_remove(sms7ndx_pool, device_index); }

BOOL sms7ndxa_init_fnc(PPORT, MEMIDX router_index, MEMIDX io_index, WORD event) {
  // Both builds share the handler, because the channel is found by router and not by port.
  return sms7ndx_io_event(router_index, io_index, event);
}
BOOL sms7ndxe_init_fnc(PPORT, MEMIDX router_index, MEMIDX io_index, WORD event) {
  return sms7ndx_io_event(router_index, io_index, event);
}

// ---- System variables ----

void sms7ndxa_variable_hdlr(SYSVAR_TYPE type, const char* str) {
  sms7ndx_variable_hdlr(type, str, &sms7ndxa_polltime, &sms7ndxa_namereqtime);
}

void sms7ndxe_variable_hdlr(SYSVAR_TYPE type, const char* str) {
  sms7ndx_variable_hdlr(type, str, &sms7ndxe_polltime, &sms7ndxe_namereqtime);
}
