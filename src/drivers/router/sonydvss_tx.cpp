// The Sony DVS router driver's name records: the preferences, the record fields and the
// timer task (see sonydvss.h).
#include <strings.h>

#include <cctype>
#include <cstring>

#include "config/cfg_setup.h"
#include "drivers/router/sbus.h"
#include "drivers/router/sonydvss.h"
#include "drivers/router/sonyname.h"
#include "exec/handle.h"
#include "platform/dbgout.h"
#include "router/rinfo.h"

extern CRITICAL_SECTION cs_sonyname;

BYTE PacketCounter = 0;
BYTE MaxPacket = 160;
WORD sony_tx_interval = 40;
BYTE out_buffer[SONY_RECORD_SIZE];
BOOL SonyTxOptionIOAlternate = TRUE, SonyTxOptionBackground = TRUE, SonyTxOptionCFDuring = TRUE,
     SonyTxOptionCFEnding = TRUE, SonyTxOptionForeground = TRUE, SonyTxOptionGroupIncrement = FALSE,
     SonyTxOptionIOIncrement = TRUE, SonyTxOptionNoTX = FALSE, SonyTxOptionPacketIncrement = FALSE,
     SonyTxOptionUnusedNames = TRUE, SonyTxOptionCFDefault = TRUE, SonyTxOptionTest = TRUE;

namespace {

constexpr WORD kSonydvssTxDebugFlag = 18;       // "2 - Sony debug"
constexpr WORD kNullNamesOffFlag = 29;  // "D - SBUS null names off"
constexpr DWORD kIdleMs = 250;
constexpr DWORD kRetryMs = 1;  // after a refused record: the next poll frees the link
constexpr DWORD kPauseSliceMs = 250;
constexpr BYTE kMaxPacketLimit = 160;
constexpr WORD kNameOffset = 8;
constexpr WORD kNameChars = 16;

bool sonydvss_tx_debug_on(WORD bit) { return debug_flag[kSonydvssTxDebugFlag] && (debug_output_verbosity & bit); }

struct Option {
  char letter;
  BOOL* flag;
  bool lower_too;  // the lower-case letter clears it
};
const Option kOptions[] = {
    {'A', &SonyTxOptionIOAlternate, true},     {'B', &SonyTxOptionBackground, true},
    {'C', &SonyTxOptionCFDuring, true},        {'E', &SonyTxOptionCFEnding, true},
    {'F', &SonyTxOptionForeground, true},      {'G', &SonyTxOptionGroupIncrement, true},
    {'I', &SonyTxOptionIOIncrement, true},     {'N', &SonyTxOptionNoTX, false},
    {'P', &SonyTxOptionPacketIncrement, true}, {'U', &SonyTxOptionUnusedNames, true},
    {'X', &SonyTxOptionCFDefault, true},
};

void all_options(BOOL value) {
  for (const Option& o : kOptions) *o.flag = value;
  SonyTxOptionTest = value;
}

void option_letter(char c) {
  if (c == 'R') {
    all_options(TRUE);
    SonyTxOptionNoTX = SonyTxOptionTest = SonyTxOptionCFEnding = SonyTxOptionGroupIncrement =
        SonyTxOptionCFDefault = FALSE;
    return;
  }
  if (c == 'T') {
    all_options(TRUE);
    SonyTxOptionPacketIncrement = SonyTxOptionGroupIncrement = SonyTxOptionUnusedNames = SonyTxOptionNoTX = FALSE;
    return;
  }
  for (const Option& o : kOptions) {
    if (c == o.letter)
      *o.flag = TRUE;
    else if (o.lower_too && c == o.letter + ('a' - 'A'))
      *o.flag = FALSE;
  }
}

// After a keyword and its separator: a decimal number ended by ';' or the end. *at moves
// past the digits.
bool number_at(const char* s, size_t* at, DWORD* value) {
  size_t i = *at;
  DWORD v = 0;
  bool digits = false;
  while (isdigit(static_cast<unsigned char>(s[i]))) {
    if (v < 100000) v = v * 10 + static_cast<DWORD>(s[i] - '0');
    digits = true;
    ++i;
  }
  *at = i;
  if (!digits || (s[i] != ';' && s[i] != '\0')) return false;
  *value = v;
  return true;
}

bool keyword_at(const char* s, size_t* at, const char* keyword) {
  const size_t n = strlen(keyword);
  if (strncasecmp(s + *at, keyword, n) != 0) return false;
  *at += n;
  if (s[*at]) ++*at;  // the separator
  return true;
}

// ---- The record kept while the link refuses it ----

enum class Kind { kNone, kForeground, kBackground };
struct Pending {
  Kind kind = Kind::kNone;
  BYTE command = 0;
  BYTE data[SONY_RECORD_DATA] = {};
  // Foreground: the side, for the changed-name count. Background: what the cycle does
  // once the record is out.
  bool output = false;
  bool empty = false;
  bool last = false;
  WORD io = 0;
  DWORD generation = 0;
};
Pending pending;
DWORD lists_generation = 0;

// The record's data bytes after the label: a printable byte as itself (after a byte in
// hex with a comma first), any other in hex, comma-separated but for the first.
void record_print(const char* label, const BYTE* data) {
  dbg_printf("\n%s", label);
  bool after_hex = false;
  for (WORD i = 0; i < SONY_RECORD_DATA; ++i) {
    const BYTE b = data[i];
    if (isprint(b)) {
      dbg_printf(after_hex ? ",%c" : "%c", b);
      after_hex = false;
    } else {
      dbg_printf(i ? ",%02x" : "%02x", b);
      after_hex = true;
    }
  }
}

// Fills out_buffer for I/O `io` (0-based) with the name (zero-filled); the command.
BYTE record_build(bool dest, WORD io, bool first, const char* name) {
  memset(out_buffer, 0, sizeof out_buffer);
  out_buffer[0] = 0x1B;
  out_buffer[1] = sony_target_device;
  out_buffer[2] = TxGetPacketNumber();
  const BYTE command = static_cast<BYTE>(0x0C | TxGetContinueFlag());
  out_buffer[3] = TxGetGroupNumber();
  out_buffer[4] = 1;
  out_buffer[5] = dest ? 1 : 0;
  out_buffer[6] = TxGetUpperIONumber(first, 1, io);
  out_buffer[7] = TxGetLowerIONumber(first, 1, io);
  if (name) strncpy(reinterpret_cast<char*>(out_buffer + kNameOffset), name, kNameChars);
  return command;
}

bool send(BYTE command, const BYTE* data) {
  return SBusSend(sonydvss_logical_port, command, SONY_RECORD_DATA, data) != FALSE;
}

// ---- The cycles ----

struct Cycle {
  WORD* counter;
  WORD* count;
  WORD* length;
  WORD* names;
  WORD* list;
  WORD* list_get;
  WORD* list_put;
  BYTE* refresh;
  BYTE (*events)[4];
};
Cycle cycle_of(bool dest) {
  if (dest)
    return {&DestNameCounter,    &DestNameMessageCount, &DestNameMessageLength, SonyDestName,
            SonyDestNameList,    &SonyDestNameListGet,  &SonyDestNameListPut,   SonyDestNameRefreshBitmap,
            SonyDestNameEvent};
  return {&SourceNameCounter,  &SourceNameMessageCount, &SourceNameMessageLength, SonySourceName,
          SonySourceNameList,  &SonySourceNameListGet,  &SonySourceNameListPut,   SonySourceNameRefreshBitmap,
          SonySourceNameEvent};
}

// The cycle moves on after its record left (or when there was none to send); the
// round's pause when the next I/O was marked for refresh.
void cycle_advance(bool dest, bool last, TXSTATE* state, DWORD* pause) {
  const Cycle c = cycle_of(dest);
  *c.count = static_cast<WORD>(*c.count + 1 >= *c.length ? 0 : *c.count + 1);
  const WORD limit = extended_table ? SONY_IO_MAX : SONY_IO_MAX / 2;
  const WORD next = static_cast<WORD>((*c.counter + 1) % limit);
  if ((c.refresh[next >> 3] >> (next & 7)) & 1) {
    *c.counter = next;
    c.refresh[next >> 3] = static_cast<BYTE>(c.refresh[next >> 3] & ~(1u << (next & 7)));
    *pause = 0;
  } else if (SonyTxOptionUnusedNames || *c.list_put == 0) {
    *c.counter = next;
  } else {
    *c.list_get = static_cast<WORD>(*c.list_get + 1 >= *c.list_put ? 0 : *c.list_get + 1);
    *c.counter = c.list[*c.list_get];
  }
  *state = TxGetState(*state, last ? TRUE : FALSE);
}

void commit(const Pending& p, TXSTATE* state, DWORD* pause) {
  if (p.kind == Kind::kForeground) {
    if (p.output)
      ++SonyDestNameEvent[DestNameCounter % SONY_IO_MAX][2];
    else
      ++SonySourceNameEvent[SourceNameCounter % SONY_IO_MAX][2];
    return;
  }
  if (p.kind != Kind::kBackground) return;
  if (p.generation != lists_generation) return;  // the lists were rebuilt meanwhile
  BYTE(*events)[4] = p.output ? SonyDestNameEvent : SonySourceNameEvent;
  ++events[p.io % SONY_IO_MAX][p.empty ? 1 : 0];
  cycle_advance(p.output, p.last, state, pause);
}

// Sends the record or keeps it for the next round.
void offer(const Pending& p, TXSTATE* state, DWORD* pause) {
  if (send(p.command, p.data)) {
    commit(p, state, pause);
    pending.kind = Kind::kNone;
  } else {
    pending = p;
    *pause = kRetryMs;
  }
}

Pending make(Kind kind, BYTE command, bool output) {
  Pending p;
  p.kind = kind;
  p.command = command;
  memcpy(p.data, out_buffer, SONY_RECORD_DATA);
  p.output = output;
  p.generation = lists_generation;
  return p;
}

void background(TXSTATE* state, DWORD* pause) {
  const bool dest = *state == SNYTXS_OUTPUT;
  const Cycle c = cycle_of(dest);
  if (*c.length == 0) {
    *state = TxGetState(*state, TRUE);
    return;
  }
  const bool last = *c.count + 1 == *c.length;
  const WORD io = static_cast<WORD>(*c.counter % SONY_IO_MAX);
  if (sonydvss_tx_debug_on(0x01))
    dbg_printf(dest ? "\nSonyDstIO=%d MsgCnt=%d MsgLen=%d " : "\nSonySrcIO=%d MsgCnt=%d MsgLen=%d ", io, *c.count,
               *c.length);
  const WORD handle = c.names[io];
  const bool first = io + 1 == 1;
  if (handle) {
    char name[SONY_NAMES_SIZE] = {};
    sonyname_retrieve(handle, name, sizeof name);
    const BYTE command = record_build(dest, io, first, name);
    if (sonydvss_tx_debug_on(0x02)) record_print(dest ? "SBUS:TX2 " : "SBUS:TX4 ", out_buffer);
    Pending p = make(Kind::kBackground, command, dest);
    p.io = io;
    p.last = last;
    offer(p, state, pause);
  } else if (SonyTxOptionUnusedNames && !debug_flag[kNullNamesOffFlag]) {
    const BYTE command = record_build(dest, io, first, nullptr);
    if (sonydvss_tx_debug_on(0x04)) record_print(dest ? "SBUS:TX3 " : "SBUS:TX5 ", out_buffer);
    Pending p = make(Kind::kBackground, command, dest);
    p.io = io;
    p.last = last;
    p.empty = true;
    offer(p, state, pause);
  } else {
    cycle_advance(dest, last, state, pause);
  }
}

}  // namespace

// ---- Preferences ----

void sonydvss_prefs_process(MEMIDX router_index) {
  char prefs[SONY_PREFS_SIZE] = "";
  router_prefs_retrieve(router_index, prefs, sizeof prefs);
  size_t i = 0;
  while (prefs[i]) {
    DWORD v = 0;
    if (keyword_at(prefs, &i, "TxTime")) {
      if (number_at(prefs, &i, &v)) sony_tx_interval = static_cast<WORD>(v > 0xFFFF ? 0xFFFF : v);
    } else if (keyword_at(prefs, &i, "MaxPacket")) {
      if (number_at(prefs, &i, &v)) MaxPacket = static_cast<BYTE>(v < 1 ? 1 : v > kMaxPacketLimit ? kMaxPacketLimit : v);
    } else if (keyword_at(prefs, &i, "TxOption")) {
      for (; prefs[i] && prefs[i] != ';'; ++i) option_letter(prefs[i]);
    } else {
      ++i;
    }
  }
  dbg_printf("\nSonyTXPrefs=%s ", prefs);
}

// ---- Record fields ----

BYTE TxGetPacketNumber() {
  if (PacketCounter == 0)
    PacketCounter = 1;
  else if (++PacketCounter > MaxPacket)
    PacketCounter = 1;
  return SonyTxOptionPacketIncrement ? PacketCounter : 1;
}

BYTE TxGetContinueFlag() {
  if (SonyTxOptionPacketIncrement) return PacketCounter == MaxPacket ? 0 : 0x40;
  return SonyTxOptionCFDefault ? 0x40 : 0;
}

BYTE TxGetGroupNumber() { return 1; }

BYTE TxGetUpperIONumber(BOOL, WORD, WORD IONumber) {
  return SonyTxOptionIOIncrement ? static_cast<BYTE>((IONumber + 1) >> 8) : 0;
}

BYTE TxGetLowerIONumber(BOOL FirstRecord, WORD, WORD IONumber) {
  if (SonyTxOptionIOIncrement) return static_cast<BYTE>((IONumber + 1) & 0xFF);
  return FirstRecord ? 1 : 0;
}

BYTE TxGetUpperDstNumber(WORD StartingIO) {
  return TxGetUpperIONumber(DestNameCounter + 1 == StartingIO, StartingIO, DestNameCounter);
}
BYTE TxGetLowerDstNumber(WORD StartingIO) {
  return TxGetLowerIONumber(DestNameCounter + 1 == StartingIO, StartingIO, DestNameCounter);
}
BYTE TxGetUpperSrcNumber(WORD StartingIO) {
  return TxGetUpperIONumber(SourceNameCounter + 1 == StartingIO, StartingIO, SourceNameCounter);
}
BYTE TxGetLowerSrcNumber(WORD StartingIO) {
  return TxGetLowerIONumber(SourceNameCounter + 1 == StartingIO, StartingIO, SourceNameCounter);
}

TXSTATE TxGetState(TXSTATE state, BOOL LastRecord) {
  if (SonyTxOptionIOAlternate || LastRecord) return state == SNYTXS_OUTPUT ? SNYTXS_INPUT : SNYTXS_OUTPUT;
  return state;
}

void sonydvss_tx_reset() {
  PacketCounter = 0;
  MaxPacket = kMaxPacketLimit;
  sony_tx_interval = 40;
  all_options(TRUE);
  SonyTxOptionGroupIncrement = SonyTxOptionNoTX = SonyTxOptionPacketIncrement = FALSE;
  memset(out_buffer, 0, sizeof out_buffer);
  pending = Pending{};
}

void sonydvss_tx_lists_rebuilt() { ++lists_generation; }

// ---- Timer task ----

BOOL sonydvss_timer_round(TXSTATE* state) {
  EnterCriticalSection(&cs_sonyname);
  if (!sony_target_device || GlobalNameChange || GlobalXptChange || !sonydvss_tables_complete()) {
    LeaveCriticalSection(&cs_sonyname);
    return FALSE;
  }
  DWORD pause = sony_tx_interval;
  const MEMIDX router = sony_router_index;
  if (pending.kind != Kind::kNone) {
    // A refused record goes before anything new.
    const Pending p = pending;
    if (p.kind == Kind::kBackground && p.generation != lists_generation)
      pending.kind = Kind::kNone;
    else
      offer(p, state, &pause);
  } else {
    char name[SONY_NAMES_SIZE] = {};
    WORD io = 0;
    BOOL output = FALSE;
    if (sonyname_change_retrieve(router, &io, name, sizeof name, &output)) {
      if (SonyTxOptionForeground) {
        const BYTE command = record_build(output != FALSE, io, io + 1 == 1, name);
        if (sonydvss_tx_debug_on(0x01)) record_print("SBUS:TX1 ", out_buffer);
        offer(make(Kind::kForeground, command, output != FALSE), state, &pause);
      }
    } else if (SonyTxOptionBackground) {
      background(state, &pause);
    }
  }
  sonyname_delete_check(router);
  // In slices, so that a removal never waits out a long record pause ("TxTime") and
  // the task's end is not overdue.
  const LPORT port = sonydvss_logical_port < SONY_PORTS ? sonydvss_logical_port : 0;
  do {
    const DWORD step = pause < kPauseSliceMs ? pause : kPauseSliceMs;
    sonydvss_time.pause(step);
    pause -= step;
  } while (pause && !sonydvss_stopping[port]);
  LeaveCriticalSection(&cs_sonyname);
  return TRUE;
}

DWORD sonydvss_timer_task(void* user) {
  const LPORT port = static_cast<LPORT>(reinterpret_cast<uintptr_t>(user));
  _cfg_setup_wait(__FILE__, __LINE__);
  TXSTATE state = SNYTXS_OUTPUT;
  for (;;) {
    // Once removal has begun no round runs: each would take the name lock again, and
    // the receive task, which removal ends first, needs that lock to finish its round.
    if (sonydvss_stopping[port] || !sonydvss_timer_round(&state)) sonydvss_time.pause(kIdleMs);
    if (exec_task_return(timer_task_no[port])) break;
  }
  return 0;
}
