// The Horizon serial router driver (see horizona.h).
#include "drivers/serialrouter/horizona.h"

#include <cstdint>
#include <cstring>

#include "comm/comm_port.h"
#include "comm/serial/comasync.h"
#include "drivers/serialrouter/serialrouter_hooks.h"
#include "drivers/serialrouter/serialrouter_time.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "router/rname.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/rxpt.h"
#include "tally/tally.h"

// Drives a Horizon router over a serial line with one command in flight at a time: a source
// request (DIN), a take (TIN) or an SOS. horizon_task wakes on a reply, a queued take or a timeout
// and runs horizon_pass, which acts on comm_state: idle sends the next command, a finished reply
// is parsed and written to the Router as a crosspoint. Received characters go through
// horizon_receive, which checks the router's echo of the command, then frames the reply and posts
// rx_rdy. Both sides share the buffers and comm_state under state_lock. horizona_init has to run
// first, because it links the port records into horizon_state.
HORIZON_PORT horizon_port_ctrl[HORIZON_RECORDS];
BYTE horizona_event[HORIZON_EVENT_SIZE];

namespace {

constexpr BYTE HORIZON_CR = 0x0D;
constexpr BYTE HORIZON_LF = 0x0A;
constexpr WORD NAME_SIZE = 64;        // a device name or its parts
constexpr WORD HORIZON_TAKE_BODY_WORDS = 119;

// Relies on a core's index being its position in horizon_port_ctrl, the same order in which
// horizona_init fills horizon_state.ports.
HORIZON_PORT& horizon(SRCORE_PORT& p) { return horizon_port_ctrl[p.index]; }
HORIZON_PORT* horizon_record(LPORT lport) {
  SRCORE_PORT* p = srcore_port(horizon_state, lport);
  return p ? &horizon(*p) : nullptr;
}

bool horizon_is_digit(BYTE c) { return c >= '0' && c <= '9'; }
bool is_alnum(BYTE c) { return horizon_is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_blank(BYTE c) { return c == ' ' || c == '\t'; }

// comm_state is a command base plus a step, so this recovers the command by testing the highest
// base first. It holds as long as the bases ascend DIN, TIN, SOS and no step reaches the next
// base.
int base_of(int state) { return state >= COMS_SOS ? COMS_SOS : state >= COMS_TIN ? COMS_TIN : state >= COMS_DIN ? COMS_DIN : COMS_IDLE; }

// Echo check and reply framing (state_lock held).
void receive_locked(HORIZON_PORT& p, BYTE c) {
  // Until the whole command has come back, every received byte is taken as echo and compared with
  // tx_buf. This runs even after the command was given up, so a late echo is not mistaken for a
  // reply.
  if (p.tx_echo < p.tx_put1) {
    if (c != static_cast<BYTE>(p.tx_buf[p.tx_echo])) {
      p.comm_state = COMS_IDLE;
      // No mailbox post here: the task finds the idle state when its wait ends, and that timeout
      // is not counted because comm_state is already idle.
      p.tx_echo = p.tx_put1;  // the rest of the echo and the reply are not this command's
      return;
    }
    if (++p.tx_echo < p.tx_put1) return;
    // The echo is complete. If the command timed out meanwhile, comm_state is idle and the reply
    // that follows is ignored.
    const int base = base_of(p.comm_state);
    if (base != COMS_IDLE && p.comm_state == base + HZS_ECHO) {
      p.comm_state = base + HZS_LF;
      p.base_state = base;
    } else {
      p.comm_state = COMS_IDLE;
    }
    return;
  }
  // A finished reply is still waiting in rx_buf. A character after the prompt means the line is
  // out of step, so the reply is given up; horizon_tx_write later clears rx_put2.
  if (p.rx_put2 != 0) {
    p.comm_state = COMS_IDLE;
    return;
  }
  if (p.comm_state == COMS_IDLE) return;
  const int base = base_of(p.comm_state);
  switch (p.comm_state - base) {
    case HZS_LF:
      if (c == HORIZON_LF) {
        p.comm_state = base + HZS_LINE;
        p.rx_put1 = 0;
      } else {
        p.comm_state = COMS_IDLE;
      }
      return;
    case HZS_LINE:
      // The full test comes before the CR test, so the longest line accepted is HORIZON_LINE_SIZE
      // - 1 characters; a longer one drops the whole reply instead of being cut.
      if (p.rx_put1 >= HORIZON_LINE_SIZE) {
        p.comm_state = COMS_IDLE;
      } else if (c == HORIZON_CR) {
        p.comm_state = base + HZS_LF2;
      } else {
        p.rx_buf[p.rx_put1++] = c;
      }
      return;
    case HZS_LF2:
      p.comm_state = c == HORIZON_LF ? base + HZS_PROMPT : COMS_IDLE;
      return;
    case HZS_PROMPT:
      if (c == '>') {
        p.comm_state = base + HZS_DONE;
        // rx_put2 publishes the line length to the task. It is set together with the DONE state
        // under state_lock and before the post, so the woken task sees a complete reply.
        p.rx_put2 = p.rx_put1;
        srcore_count(horizon_state, SRE_RX_REPLY);
        exec_mailbox_post(MAILBOX_DATA{}, &p.core.rx_rdy);
      } else {
        p.comm_state = COMS_IDLE;
      }
      return;
    default:
      p.comm_state = COMS_IDLE;
      return;
  }
}

BOOL horizon_rx_char(SRCORE_PORT& core, BYTE c) {
  horizon_receive(horizon(core), c);
  return TRUE;
}

// Puts a record back to "nothing sent, nothing received". With refresh_count at 0, the first SOS
// goes out on the 32nd idle pass that finds no take.
void horizon_setup_extra(SRCORE_PORT& core, WORD) {
  HORIZON_PORT& p = horizon(core);
  std::lock_guard<std::mutex> hold(p.state_lock);
  p.comm_state = p.base_state = COMS_IDLE;
  p.tx_put1 = p.tx_echo = 0;
  p.rx_put1 = p.rx_put2 = 0;
  p.refresh_count = 0;
}

// The hooks and texts handed to the shared serial router core. Reply parsing, polling and takes
// are done by horizon_task's own passes, so parse, poll_request and take_command stay null.
const SRCORE_DRIVER horizon_driver = {
    .tag = "HRZ",
    .multiple_warning = "attempt to assign multiple Horizon routers on one port",
    .remove_warning = nullptr,
    .no_dest_text = "No dest defined on HORIZON port",
    .no_dest_level = RPT_WARNING,
    .non_numeric_text = "Horizon bus without level",
    .watchdog_name = "Horizon",
    .default_format = HORIZON_FORMAT,
    .records = HORIZON_RECORDS,
    .led_model = RM_HORIZONA,
    .lock_model = RM_HORIZONA,
    .ctrl_list = FALSE,
    .wait_config = FALSE,
    .task = horizon_task,
    .stack_size = [] { return static_cast<DWORD>(4000); },
    .interrupt = horizon_interrupt,
    .rx_char = horizon_rx_char,
    .rx_complete = nullptr,
    .tx_started = nullptr,
    .parse = nullptr,
    .status_update = nullptr,
    .poll_request = nullptr,
    .take_command = nullptr,
    .setup_extra = horizon_setup_extra,
    .remove_extra = nullptr,
};

// The text of `command` after `head` up to the first comma, and the text after the
// second comma up to the CR.
void command_parts(const char* command, const char* head, char* output, char* level) {
  // Both results start empty, so a caller can tell a missing part by its empty string. For "DIN
  // OUT5,,VIDEO\r" with head "DIN " the output is "OUT5" and the level "VIDEO"; "TIN
  // OUT5,CAM3,VIDEO\r" with head "TIN " gives the same two, the input between the commas being
  // skipped.
  output[0] = level[0] = '\0';
  const size_t n = strlen(head);
  if (strncmp(command, head, n) != 0) return;
  const char* at = command + n;
  const char* comma = strchr(at, ',');
  if (!comma) return;
  const size_t out_len = static_cast<size_t>(comma - at) < NAME_SIZE - 1 ? static_cast<size_t>(comma - at) : NAME_SIZE - 1;
  memcpy(output, at, out_len);
  output[out_len] = '\0';
  const char* second = strchr(comma + 1, ',');
  if (!second) return;
  const char* end = strchr(second + 1, '\r');
  size_t lvl_len = end ? static_cast<size_t>(end - (second + 1)) : strlen(second + 1);
  if (lvl_len > NAME_SIZE - 1) lvl_len = NAME_SIZE - 1;
  memcpy(level, second + 1, lvl_len);
  level[lvl_len] = '\0';
}

// The decimal value of a digit string, as the digits without leading zeros.
const char* significant(const char* digits) {
  while (*digits == '0') ++digits;
  // A string of zeros becomes the empty string, so "0" and "00" compare equal.
  return digits;
}

// The digits of a name in order (at most HORIZON_NUMBER_MAX).
void digits_of(const char* name, char* digits) {
  size_t n = 0;
  for (; *name && n < HORIZON_NUMBER_MAX; ++name)
    if (horizon_is_digit(static_cast<BYTE>(*name))) digits[n++] = *name;
  digits[n] = '\0';
}

// Records that `output` is now fed by `input`. The reply carries no level, so the input gets the
// level of the output that was asked about: "OUT5" and "CAM3" at "VIDEO" become "OUT5[VIDEO]" and
// "CAM3[VIDEO]".
void horizon_status_update(HORIZON_PORT& p, const char* output, const char* input, const char* level) {
  char output_name[2 * NAME_SIZE];
  char input_name[2 * NAME_SIZE];
  MySnprintf(output_name, sizeof output_name, "%s[%s]", output, level);
  MySnprintf(input_name, sizeof input_name, "%s[%s]", input, level);
  const MEMIDX router = p.core.device_index;
  const MEMIDX o = get_router_output_index(router, output_name, 1);
  // An output the Router doesn't know is dropped before the input is created, so a stray reply
  // adds no input names.
  if (o == SRCORE_NONE) return;
  create_router_input(router, input_name, 1, CM_CREATE_NEW, 0);
  srcore_count(horizon_state, SRE_XPT);
  // The tallies are recalculated only when the write reports a nonzero result.
  if (_router_write_names(router, o, 1, TRUE, FALSE, 1, input_name, __FILE__, __LINE__))
    _tally_calc_post(1, __FILE__, __LINE__);
}

// Parses the waiting reply against the command it answers (task, lock held by caller
// for the copy).
void reply_service(HORIZON_PORT& p, const char* head, BOOL need_level,
                   BOOL (*scan)(const BYTE*, WORD, char*, char*)) {
  char command[HORIZON_COMMAND_SIZE + 1];
  BYTE line[HORIZON_LINE_SIZE];
  WORD length = 0;
  {
    std::lock_guard<std::mutex> hold(p.state_lock);
    // Command and reply are copied out under the lock and the port is set idle at once; parsing
    // and the Router calls then run without state_lock, so the receive side is not held up.
    memcpy(command, p.tx_buf, sizeof p.tx_buf);
    // Ends the text at the length of this command; bytes left in tx_buf from a longer earlier one
    // lie behind the terminator.
    command[p.tx_put1 < HORIZON_COMMAND_SIZE ? p.tx_put1 : HORIZON_COMMAND_SIZE] = '\0';
    length = static_cast<WORD>(p.rx_put2);
    memcpy(line, p.rx_buf, length);
    p.rx_put2 = 0;
    p.comm_state = COMS_IDLE;
  }
  char output[NAME_SIZE];
  char level[NAME_SIZE];
  command_parts(command, head, output, level);
  if (need_level && level[0] == '\0') return;
  char expected[HORIZON_NUMBER_MAX + 1];
  digits_of(output, expected);
  char number[HORIZON_NUMBER_MAX + 1];
  char input[HORIZON_INPUT_NAME_MAX + 1];
  if (!scan(line, length, number, input)) return;
  // Guards against crediting a reply to the wrong output. The numbers are compared as text without
  // leading zeros: command "DIN OUT05,,VIDEO\r" gives "05", a reply starting "5 :" gives "5", and
  // both reduce to "5".
  if (strcmp(significant(number), significant(expected)) != 0) {
    REPORT_ERROR(RPT_WARNING, "HRZ: request/report output mismatch ");
    return;
  }
  horizon_status_update(p, output, input, level);
}

// The Horizon name and level name of a router output or input, split here: level
// names are whole words ("VIDEO"), longer than the Router's own level split keeps.
// 0 no device name, 1 no level, 2 both.
WORD io_name(BOOL output, MEMIDX router, MEMIDX io, char* name, char* level) {
  name[0] = level[0] = '\0';
  char whole[2 * NAME_SIZE] = "";
  const WORD length = output ? get_router_output_name(router, whole, sizeof whole - 1, 1, io)
                             : get_router_input_name(router, whole, sizeof whole - 1, 1, io);
  if (length == 0 || whole[0] == '\0') return 0;
  const size_t n = strlen(whole);
  // The last '[' counts, and only when the name ends in ']'. "OUT 5[VIDEO]" has n = 12 and the
  // bracket at 5, so the name is "OUT 5" and the level length 12 - 1 - 6 = 5, "VIDEO". Other
  // brackets stay part of the name.
  const char* open = strrchr(whole, '[');
  const bool bracketed = open && n >= 2 && whole[n - 1] == ']';
  const size_t name_len = bracketed ? static_cast<size_t>(open - whole) : n;
  const size_t keep = name_len < NAME_SIZE - 1 ? name_len : NAME_SIZE - 1;
  memcpy(name, whole, keep);
  name[keep] = '\0';
  if (!bracketed) return 1;
  size_t level_len = n - 1 - (name_len + 1);
  if (level_len > NAME_SIZE - 1) level_len = NAME_SIZE - 1;
  memcpy(level, open + 1, level_len);
  level[level_len] = '\0';
  return 2;
}

// Formats a command into the 40-byte buffer; a command that would not fit with its CR
// is not sent (a cut one has no CR), with a WARNING naming the output. `format` holds
// exactly three "%s".
BOOL send_formatted(HORIZON_PORT& p, int base, const char* output, const char* format, const char* a, const char* b,
                    const char* c) {
  char command[HORIZON_COMMAND_SIZE];
  // The whole command's length, not what the buffer kept of it.
  const size_t n = strlen(format) - 6 + strlen(a) + strlen(b) + strlen(c);
  if (n >= sizeof command) {
    char text[96];
    MySnprintf(text, sizeof text, "Horizon command too long for output %s", output);
    REPORT_ERROR(RPT_WARNING, text);
    return FALSE;
  }
  MySnprintf(command, sizeof command, format, a, b, c);
  return horizon_tx_write(p, command, base);
}

// The next output's source request.
void request_check(HORIZON_PORT& p) {
  // Each call asks the output list for its next output, so one that is skipped here, for want of a
  // level or for length, does not block the others.
  SRCORE_PORT& core = p.core;
  const MEMIDX output =
      core.oplist_handle < SRCORE_LIST_NONE ? router_output_next(core.oplist_handle, core.device_index) : SRCORE_NONE;
  if (output == SRCORE_NONE) {
    REPORT_ERROR(RPT_WARNING, "No dest defined on HORIZON port");
    return;
  }
  char name[NAME_SIZE];
  char level[NAME_SIZE];
  // The empty-level test is needed besides the return value: a name ending in "[]" returns 2 with
  // an empty level.
  if (io_name(TRUE, core.device_index, output, name, level) != 2 || level[0] == '\0') {
    REPORT_ERROR(RPT_WARNING, "Horizon bus without level");
    return;
  }
  // The last argument is empty just to fill the third "%s" that send_formatted counts on.
  send_formatted(p, COMS_DIN, name, "DIN %s,,%s%s\r", name, level, "");
}

// Returns TRUE even when nothing was sent: a take without usable names, or one that doesn't fit,
// is dropped and not queued again.
BOOL take_execute(HORIZON_PORT& p, MEMIDX router, MEMIDX output, MEMIDX input) {
  char out_name[NAME_SIZE];
  char out_level[NAME_SIZE];
  char in_name[NAME_SIZE];
  char in_level[NAME_SIZE];
  if (io_name(TRUE, router, output, out_name, out_level) == 0) return TRUE;
  if (io_name(FALSE, router, input, in_name, in_level) == 0) return TRUE;
  if (send_formatted(p, COMS_TIN, out_name, "TIN %s,%s,%s\r", out_name, in_name, out_level))
    srcore_count(horizon_state, SRE_TAKE);
  return TRUE;
}

// At most one queued take; TRUE when a take message was taken (the pass then sends no
// source request).
BOOL take_check(HORIZON_PORT& p) {
  WORD type = 0;
  WORD body[HORIZON_TAKE_BODY_WORDS] = {};
  // Polls without waiting, because the task's one blocking wait is on rx_rdy.
  // EXEC_RET_MAILBOX_FULL is the result that delivers a message; results other than that, empty
  // and timeout are reported as fatal.
  const RETURN_CODE r = exec_message_pend(p.core.main_task_no, &type, body, sizeof body, EXEC_PEND_POLL, nullptr);
  if (r == EXEC_RET_MAILBOX_EMPTY || r == EXEC_RET_TIMEOUT) return FALSE;
  if (r != EXEC_RET_MAILBOX_FULL) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  if (type != SRCORE_TAKE_MESSAGE) return FALSE;
  // The message is used up even if it names another router; returning TRUE ends the pass without a
  // request.
  if (body[0] != p.core.device_index) return TRUE;
  // Word 2, the input count, is skipped. The layout is the one horizona_take_request builds:
  // router, output, 1, input.
  take_execute(p, body[0], body[1], body[3]);
  return TRUE;
}

}  // namespace

SRCORE_STATE horizon_state = {.driver = &horizon_driver, .ports = {}, .freelist = {}, .top = 0,
                              .by_logical_port = {}, .events = horizona_event, .pool_lock = {}};

// ---- Driver-table operations ----

BOOL horizona_init() {
  for (WORD i = 0; i < HORIZON_RECORDS; ++i) horizon_state.ports[i] = &horizon_port_ctrl[i].core;
  return srcore_init(horizon_state);
}

BOOL horizona_setup(LPORT lport, DWORD, DWORD, const char*, WORD, DEVIDX device_index, BOOL first_device) {
  // Sampled before srcore_setup, which may claim the port. It limits the format change below to
  // the setup that first brings the port into service, so further devices on it leave the running
  // line alone.
  const BOOL served_before = srcore_port(horizon_state, lport) != nullptr;
  if (!srcore_setup(horizon_state, lport, HORIZON_FORMAT, RM_HORIZONA, device_index, first_device)) return FALSE;
  // The router's line is fixed, whatever format the port was given.
  if (!served_before && srcore_port(horizon_state, lport)) AsyncPortFormat(lport, HORIZON_FORMAT);
  return TRUE;
}

BOOL horizona_remove(LPORT lport, DEVIDX device_index, BOOL last_device) {
  return srcore_remove(horizon_state, lport, device_index, last_device);
}

// Only queues the take; horizon_task sends it on an idle pass, so it can't cut into a command
// already on the line. TRUE therefore doesn't mean the router has switched.
BOOL horizona_take_request(COMTAKE_EVENT event, MEMIDX router, MEMIDX output, MEMIDX count, MEMIDX* inputs) {
  if (event != CTE_REQUEST) return TRUE;
  if (count != 1 || !inputs) {
    REPORT_ERROR(RPT_WARNING, "Multiple-input takes not supported in Horizon router");
    return TRUE;
  }
  SRCORE_PORT* p = srcore_port_of_router(horizon_state, router);
  if (!p) {
    std_printf("\nHRZ: take request failed: port not set up");
    return FALSE;
  }
  WORD body[4] = {router, output, 1, inputs[0]};
  // The message goes in before the mailbox post, so the task woken by the post finds it. If a
  // command is still running, the take stays queued until the port is idle.
  exec_message_send(p->main_task_no, SRCORE_TAKE_MESSAGE, body, static_cast<WORD>(sizeof body));
  exec_mailbox_post(MAILBOX_DATA{}, &p->rx_rdy);
  return TRUE;
}

// ---- Task ----

DWORD horizon_task(void* ptr) {
  // The task argument is the port number itself carried in the pointer, not an address to read.
  const LPORT lport = static_cast<LPORT>(reinterpret_cast<uintptr_t>(ptr));
  HORIZON_PORT* p = horizon_record(lport);
  if (!p) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  do {
    LONG waited = 0;
    if (exec_mailbox_pend2(nullptr, &p->core.rx_rdy, serialrouter_ms(HORIZON_REPLY_WAIT_MS), &waited) ==
        EXEC_RET_TIMEOUT) {
      // No reply within the wait: the command is given up.
      std::lock_guard<std::mutex> hold(p->state_lock);
      if (p->comm_state != COMS_IDLE) srcore_count(horizon_state, SRE_REPLY_TIMEOUT);
      p->comm_state = COMS_IDLE;
    }
    LOCKW_LOGICAL_PORT(RM_HORIZONA, lport);
    horizon_pass(*p);
    UNLOCKW_LOGICAL_PORT(RM_HORIZONA, lport);
  } while (!exec_task_return(p->core.main_task_no));
  return 0;
}

void horizon_pass(HORIZON_PORT& p) {
  int state = COMS_IDLE;
  {
    // Takes a snapshot and lets go of the lock, because the functions called below lock state_lock
    // themselves. In the idle state no command is running, so the pass is free to start one.
    std::lock_guard<std::mutex> hold(p.state_lock);
    state = p.comm_state;
  }
  switch (state) {
    case COMS_IDLE:
      if (take_check(p)) return;
      // Takes go before polling. Of the idle passes without a take, the low five bits are zero on
      // every 32nd (counts 32, 64 and so on), which sends SOS; the other 31 request a source.
      if (++p.refresh_count & 0x1F) {
        request_check(p);
      } else {
        horizon_tx_write(p, "SOS 0\r", COMS_SOS);
      }
      return;
    case COMS_DIN + HZS_DONE:
      reply_service(p, "DIN ", TRUE, horizon_scan_source_reply);
      // Posts to itself so that the next pass, now idle, sends the next command at once instead of
      // sitting out the reply wait.
      exec_mailbox_post(MAILBOX_DATA{}, &p.core.rx_rdy);
      // Source replies keep the watchdog alive, whether or not their text could be used; take and
      // SOS replies do not.
      if (p.core.watchdog_handle < SRCORE_NONE)
        serialrouter_hooks.xover_watchdog_update(p.core.watchdog_handle, HORIZON_WATCHDOG_MS);
      return;
    case COMS_TIN + HZS_DONE:
      reply_service(p, "TIN ", FALSE, horizon_scan_take_reply);
      exec_mailbox_post(MAILBOX_DATA{}, &p.core.rx_rdy);
      return;
    case COMS_SOS + HZS_DONE: {
      // The SOS reply text is not looked at. Clearing rx_put2 matters, as a nonzero value makes
      // the receiver reject what follows.
      std::lock_guard<std::mutex> hold(p.state_lock);
      p.rx_put2 = 0;
      p.comm_state = COMS_IDLE;
      exec_mailbox_post(MAILBOX_DATA{}, &p.core.rx_rdy);
      return;
    }
    default:
      return;  // the command is still running
  }
}

// Starts a command; `base` tells the receiver and the next passes which one is running. The text
// must be 1 to HORIZON_COMMAND_SIZE - 1 characters long.
BOOL horizon_tx_write(HORIZON_PORT& p, const char* command, int base) {
  const size_t n = strlen(command);
  if (n == 0 || n >= HORIZON_COMMAND_SIZE) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  {
    // The expected echo and the state are set before the write, since the first echoed character
    // may arrive before srcore_tx_write returns.
    std::lock_guard<std::mutex> hold(p.state_lock);
    memcpy(p.tx_buf, command, n);
    p.tx_put1 = static_cast<int>(n);
    p.tx_echo = 0;
    p.comm_state = base;
    p.base_state = base;
    // A reply the task never took (a character followed it) belongs to no command now;
    // left waiting it would stop every later reply.
    p.rx_put1 = 0;
    p.rx_put2 = 0;
  }
  if (srcore_tx_write(horizon_state, p.core.logical_port, static_cast<WORD>(n), command)) return TRUE;
  // Nothing went out, so no echo is due. Left set, tx_put1 would make the receiver compare later
  // characters with a command that was never sent.
  std::lock_guard<std::mutex> hold(p.state_lock);
  p.comm_state = COMS_IDLE;
  p.tx_put1 = p.tx_echo = 0;
  return FALSE;
}

// ---- Events ----

void horizon_interrupt(WORD lport, WORD type, void*) { srcore_interrupt(horizon_state, lport, type); }

void horizon_receive(HORIZON_PORT& p, BYTE c) {
  std::lock_guard<std::mutex> hold(p.state_lock);
  receive_locked(p, c);
}

// ---- Reply scanners ----

namespace {

// One scanner for both reply forms. A source reply reads "<number> [blanks] : <name>";
// a take reply "<number> <blank> <name>". Blanks and punctuation inside the name are
// left out; it ends at its 21st character, or at "-" (and at ":" in a source reply).
BOOL scan_reply(const BYTE* line, WORD length, char* number, char* input, bool source) {
  enum { START, NUMBER, GAP, NAME_START, NAME };
  size_t nd = 0;
  size_t ni = 0;
  // Results are strings at all times: an empty line returns FALSE with both empty. As a source
  // reply, "012 : CAM 5" gives number "012" and name "CAM5"; as a take reply, "12 CAM 5" gives
  // "12" and "CAM5".
  number[0] = input[0] = '\0';
  int state = START;
  for (WORD i = 0; i < length; ++i) {
    const BYTE c = line[i];
    const bool colon = source && c == ':';
    switch (state) {
      // Text before the first digit is skipped, except "-" and, in a source reply, ":", which
      // reject the line.
      case START:
        if (horizon_is_digit(c)) {
          number[nd++] = static_cast<char>(c);
          state = NUMBER;
        } else if (colon || c == '-') {
          return FALSE;
        }
        break;
      case NUMBER:
        if (horizon_is_digit(c)) {
          if (nd >= HORIZON_NUMBER_MAX) return FALSE;
          number[nd++] = static_cast<char>(c);
        } else if (colon) {
          state = NAME_START;
        } else if (is_blank(c)) {
          // A take reply has no colon, so the blank itself leads to the name. A source reply must
          // still show its colon, and a letter or digit before it rejects the line.
          state = source ? GAP : NAME_START;
        } else {
          return FALSE;
        }
        break;
      case GAP:
        if (is_alnum(c)) return FALSE;
        if (colon) state = NAME_START;
        break;
      case NAME_START:
        if (is_alnum(c)) {
          input[ni++] = static_cast<char>(c);
          state = NAME;
        } else if (colon || c == '-') {
          return FALSE;
        }
        break;
      default:
        if (is_alnum(c)) {
          input[ni++] = static_cast<char>(c);
          // Setting i to the last index ends the loop after this round, so the terminators below
          // are still written. The input buffer needs HORIZON_INPUT_NAME_MAX + 1 bytes.
          if (ni >= HORIZON_INPUT_NAME_MAX) i = length - 1;
        } else if (colon || c == '-') {
          i = length - 1;
        }
        break;
    }
    number[nd] = '\0';
    input[ni] = '\0';
  }
  // A line that ends before the first character of a name is rejected, even if its number was
  // read.
  return state == NAME && ni > 0 ? TRUE : FALSE;
}

}  // namespace

BOOL horizon_scan_source_reply(const BYTE* line, WORD length, char* number, char* input) {
  return scan_reply(line, length, number, input, true);
}

BOOL horizon_scan_take_reply(const BYTE* line, WORD length, char* number, char* input) {
  return scan_reply(line, length, number, input, false);
}
