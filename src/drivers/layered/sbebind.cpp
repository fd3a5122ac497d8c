// Sony SBE router binding: the Router's outputs and inputs of an SBE router bound to the
// device's destinations and sources by device name, crosspoints from the extended-
// crosspoint table and from the device's reports, the eight tally groups as the input
// lists of tally-bus outputs, labels from the device's names (stored as "PD" records
// and re-applied at configuration load), and the retries of I/O the tables do not know
// yet.
//
// Driver words (output / input): 0 kind bits (sbeappl.h); 1 crosspoint index + 1;
// 2 level index + 1 (physical: 1-based level number + 1; tally bus: level + 1 or 0);
// 3 type index + 1; 4 device number + 1 (physical: physical number + 1).
//
// Sound limits: a tally group reads at most its own 16 tally bytes (presence bits past
// them are ignored), and a tally column's source list holds 256 characters, names that
// do not fit being left out whole.
#include <cstdio>
#include <cstring>

#include "comm/comm_private.h"
#include "config/cfg_save.h"
#include "drivers/layered/layered_time.h"
#include "drivers/layered/sbeappl.h"
#include "exec/exec.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "queue/queuedw.h"
#include "router/rinfo.h"
#include "router/rname.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/rxpt.h"
#include "tally/tally.h"

namespace {

constexpr DWORD FORMS_ALL = 0xFFFFFFFF;
constexpr WORD SBEBIND_CURSOR_NONE = 8;
constexpr WORD SBEBIND_NAME_CHARS = 20;
constexpr size_t TALLY_LIST_CHARS = 256;
constexpr DWORD NEWIO_GIVE_UP_MS = 60000;
constexpr WORD RECORD_SOURCE = 10;
constexpr WORD LABEL_CHARS = 81;

bool sbebind_trace(WORD bits) { return sbe_trace(bits); }

WORD out_word(MEMIDX o, WORD w) {
  WORD v = 0;
  router_output_info_get(o, w, &v);
  return v;
}
WORD in_word(MEMIDX i, WORD w) {
  WORD v = 0;
  router_input_info_get(i, w, &v);
  return v;
}

// Splits "<column>[<level>]" with spaces trimmed off both parts.
void sbebind_extract_levelname(const char* text, char* column, size_t column_size, char* level, size_t level_size) {
  const char* open = strchr(text, '[');
  const size_t column_len = open ? static_cast<size_t>(open - text) : strlen(text);
  auto trimmed = [](const char* from, size_t len, char* out, size_t size) {
    while (len && *from == ' ') {
      ++from;
      --len;
    }
    while (len && from[len - 1] == ' ') --len;
    const size_t n = len < size - 1 ? len : size - 1;
    memcpy(out, from, n);
    out[n] = '\0';
  };
  trimmed(text, column_len, column, column_size);
  level[0] = '\0';
  if (open) {
    const char* close = strchr(open, ']');
    trimmed(open + 1, close ? static_cast<size_t>(close - open - 1) : strlen(open + 1), level, level_size);
  }
}

BYTE single_level(BYTE bits) {
  for (BYTE n = 0; n < 8; ++n)
    if (bits == (1u << n)) return n;
  return 0xFF;
}

// Appends text to out (bounded).
size_t put_text(char* out, size_t at, size_t size, const char* text) {
  while (*text && at + 1 < size) out[at++] = *text++;
  out[at] = '\0';
  return at;
}

// "<type><number in three digits>" (and "[<level>]" when level_name is given) after an
// optional prefix character: the device-name forms, built without the formatter since
// they are made for every crosspoint.
void device_name(char* out, size_t size, char prefix, const char* type_name, WORD number, const char* level_name) {
  size_t at = 0;
  if (prefix && size > 1) out[at++] = prefix;
  out[at] = '\0';
  at = put_text(out, at, size, type_name);
  char digits[8];
  const WORD n = static_cast<WORD>(number % 1000);
  digits[0] = static_cast<char>('0' + n / 100);
  digits[1] = static_cast<char>('0' + n / 10 % 10);
  digits[2] = static_cast<char>('0' + n % 10);
  digits[3] = '\0';
  if (number >= 1000) MySnprintf(digits, sizeof digits, "%03d", number);
  at = put_text(out, at, size, digits);
  if (level_name) {
    at = put_text(out, at, size, "[");
    at = put_text(out, at, size, level_name);
    put_text(out, at, size, "]");
  }
}

// Sets the destination's names (and their '$' forms) on `level` to the source: the
// names with the level's name always, the names without level when the destination
// has a single level.
BOOL set_crosspoint(WORD port, MEMIDX router, WORD dst, WORD src, BYTE level, BOOL single, DWORD forms = FORMS_ALL) {
  BYTE dtype = 0;
  BYTE stype = 0;
  WORD dnumber = 0;
  WORD snumber = 0;
  if (!SBEd_dst_tn_find(port, dst, &dtype, &dnumber, nullptr) || !SBEd_src_tn_find(port, src, &stype, &snumber)) {
    if (sbebind_trace(0x01)) dbg_printf("\nSBE: xpt names not found dst=%u src=%u ", dst, src);
    return FALSE;
  }
  char dtype_name[SBE_NAME_CHARS + 1];
  char stype_name[SBE_NAME_CHARS + 1];
  char level_name[SBE_NAME_CHARS + 1];
  SBEd_type_name(port, dtype, dtype_name);
  SBEd_type_name(port, stype, stype_name);
  SBEd_level_name(port, level, level_name);
  BOOL changed = FALSE;
  char out[40];
  char in[40];
  if (single && (forms & 0x30000u)) {
    device_name(in, sizeof in, 0, stype_name, snumber, nullptr);
    if (forms & 0x10000u) {
      device_name(out, sizeof out, 0, dtype_name, dnumber, nullptr);
      changed |= router_replace_name_list_by_output_name(router, out, in, FALSE);
    }
    if (forms & 0x20000u) {
      device_name(out, sizeof out, SBEd_confirm_bus_prefix, dtype_name, dnumber, nullptr);
      changed |= router_replace_name_list_by_output_name(router, out, in, FALSE);
    }
  }
  const DWORD levelled = (1u << level) | (1u << (8 + level));
  if (level_name[0] && (forms & levelled)) {
    device_name(in, sizeof in, 0, stype_name, snumber, level_name);
    if (forms & (1u << level)) {
      device_name(out, sizeof out, 0, dtype_name, dnumber, level_name);
      changed |= router_replace_name_list_by_output_name(router, out, in, FALSE);
    }
    if (forms & (1u << (8 + level))) {
      device_name(out, sizeof out, SBEd_confirm_bus_prefix, dtype_name, dnumber, level_name);
      changed |= router_replace_name_list_by_output_name(router, out, in, FALSE);
    }
  }
  return changed;
}

BOOL crosspoint_area_ok(WORD port) {
  if (SBEd_port_ctrl[port]._TableDataNew[0][SBE_OFS_XPT_AREA] != 0xFF) {
    REPORT_ERROR(RPT_WARNING, "");
    return FALSE;
  }
  return TRUE;
}

// Builds and stores the name record "SONY-SBE\0<router>\0<O|I><name>\0<short>\0<long>\0".
void store_record(WORD port, char kind, const char* device_name, const char* short_label, const char* long_label) {
  char message[COMM_PRIVATE_INFO_SIZE + 80] = {};
  const int head = snprintf(message, 80, "%s%c%s%c%c%s%c", "SONY-SBE", 0, SBEd_port_ctrl[port].router_name, 0, kind,
                            device_name, 0);
  if (head <= 0 || head >= 80) return;
  // The info field: short label, NUL, long label, NUL, within its 64 bytes.
  char* info = message + head;
  const size_t s = strnlen(short_label, COMM_PRIVATE_INFO_SIZE - 2);
  const size_t l = strnlen(long_label, COMM_PRIVATE_INFO_SIZE - 2 - s);
  memcpy(info, short_label, s);
  memcpy(info + s + 1, long_label, l);
  cfg_store(COMM_MSGTYPE_PD, message, static_cast<WORD>(head + COMM_PRIVATE_INFO_SIZE), RECORD_SOURCE);
}

BOOL sbebind_label_one(WORD port, BOOL output, MEMIDX io, const char* device_name, const char* name, BYTE typemap) {
  const MEMIDX router = SBEd_port_ctrl[port].router_index;
  char current_short[LABEL_CHARS + 1] = "";
  char current_long[LABEL_CHARS + 1] = "";
  if (output) {
    get_router_styled_output_name(router, io, current_short, LABEL_CHARS, DS_SHORT);
    get_router_styled_output_name(router, io, current_long, LABEL_CHARS, DS_LONG);
  } else {
    get_router_styled_input_name(router, io, current_short, LABEL_CHARS, DS_SHORT);
    get_router_styled_input_name(router, io, current_long, LABEL_CHARS, DS_LONG);
  }
  const char* new_short = (typemap & 1) ? name : current_short;
  const char* new_long = (typemap & 2) ? name : current_long;
  const WORD ls = static_cast<WORD>(strlen(new_short));
  const WORD ll = static_cast<WORD>(strlen(new_long));
  const BOOL changed = output ? set_router_output_label_conditionally(io, new_short, ls, new_long, ll)
                              : set_router_input_label_conditionally(io, new_short, ls, new_long, ll);
  store_record(port, output ? 'O' : 'I', device_name, new_short, new_long);
  return changed;
}

BOOL set_name1(WORD port, BOOL output, WORD xpt, const char* text, BYTE typemap) {
  if (port >= SBE_PORTS) return FALSE;
  char name[LABEL_CHARS + 1];
  MySnprintf(name, sizeof name, "%s", text ? text : "");
  BYTE type = 0;
  WORD number = 0;
  if (!(output ? SBEd_dst_tn_find(port, xpt, &type, &number, nullptr) : SBEd_src_tn_find(port, xpt, &type, &number)))
    return FALSE;
  const MEMIDX router = SBEd_port_ctrl[port].router_index;
  char type_name[SBE_NAME_CHARS + 1];
  SBEd_type_name(port, type, type_name);
  const BYTE levels = SBEd_port_ctrl[port]._TableDataNew[1][SBE_OFS_16LEVEL] ? 16 : 8;
  BOOL changed = FALSE;
  for (int l = 0; l <= levels; ++l) {
    char device_name[40];
    if (l < levels) {
      char level_name[SBE_NAME_CHARS + 1];
      SBEd_level_name(port, static_cast<BYTE>(l), level_name);
      if (!level_name[0]) continue;
      MySnprintf(device_name, sizeof device_name, "%s%03d[%s]", type_name, number, level_name);
    } else {
      MySnprintf(device_name, sizeof device_name, "%s%03d", type_name, number);
    }
    for (int confirm = 0; confirm < (output ? 2 : 1); ++confirm) {
      char full[44];
      MySnprintf(full, sizeof full, confirm ? "$%s" : "%s", device_name);
      const MEMIDX io = output ? get_router_output_index(router, full, 1) : get_router_input_index(router, full, 1);
      if (io == 0xFFFF) continue;
      changed |= sbebind_label_one(port, output, io, full, name, typemap);
    }
  }
  return changed;
}

// ---- New-I/O queue ----

BOOL newio_head(WORD port, DWORD* entry) {
  const QUEUE_START& q = SBEd_port_ctrl[port].new_io_queue;
  if (q.start == 0xFFFF) return FALSE;
  queueDW_forward(entry, q.start);
  return TRUE;
}

}  // namespace

// ---- Set-up ----

WORD SBEd_router_output_setup(WORD port, MEMIDX o, BOOL* created) {
  if (created) *created = FALSE;
  if (port >= SBE_PORTS) return 2;
  SBED_CTRL& c = SBEd_port_ctrl[port];
  char name[SBEBIND_NAME_CHARS + 1];
  SBEa_io_name(c.router_index, o, TRUE, name, sizeof name);
  if (!name[0]) return 1;
  const WORD word0 = out_word(o, 0);
  const size_t prefix_len = strlen(SBEd_tally_bus_prefix);
  if (prefix_len && strncmp(name, SBEd_tally_bus_prefix, prefix_len) == 0) {
    char column[SBEBIND_NAME_CHARS + 1];
    char level[SBEBIND_NAME_CHARS + 1];
    sbebind_extract_levelname(name + prefix_len, column, sizeof column, level, sizeof level);
    int group = -1;
    int col = -1;
    for (int g = 0; g < SBE_TALLY_GROUPS; ++g)
      for (int k = 0; k < 2; ++k)
        if (strcmp(column, SBEd_tally_dst_name[g][k]) == 0) {
          group = g;
          col = k;
        }
    if (group < 0) {
      if (sbebind_trace(0x02)) dbg_printf("\nSBEd: tally bus %s name format error ", name);
      return 1;
    }
    c.tally_bus[group][col] = o;
    if (level[0]) {
      SONY_LEVEL_INDEX l = 0;
      if (!SBEd_level_find(port, level, &l)) return 1;
      router_output_info_set(o, 2, static_cast<WORD>(l + 1));
    } else {
      router_output_info_set(o, 2, 0);
    }
    return 0;
  }
  SONY_MNEMONIC m;
  if (name[0] == SBEd_physical_io_prefix) {
    if (!(word0 & SBE_IO_PHYSICAL)) {
      REPORT_ERROR(RPT_SOFTWARE, "");
      return 2;
    }
    if (SBEd_extract_names(name, &m, __FILE__, __LINE__) != 7) {
      if (sbebind_trace(0x02)) dbg_printf("\nSBEd: physical name %s format error ", name);
      return 2;
    }
    const long level = strtol(m.level_name, nullptr, 10);
    if (level <= 0 || level > 16) {
      REPORT_ERROR(RPT_WARNING, "");
      if (sbebind_trace(0x02)) dbg_printf("\nSBEd: physical level %s format error", m.level_name);
      return 2;
    }
    router_output_info_set(o, 2, static_cast<WORD>(level + 1));
    router_output_info_set(o, 4, static_cast<WORD>(m.number + 1));
    return 0;
  }
  const char* plain = name[0] == SBEd_confirm_bus_prefix ? name + 1 : name;
  const WORD flags = SBEd_extract_names(plain, &m, __FILE__, __LINE__);
  if ((flags & 6) != 6) {
    if (sbebind_trace(0x02)) dbg_printf("\nSBEd: name %s format error ", plain);
    return 1;
  }
  SONY_TYPE_INDEX type = 0;
  if (!SBEd_type_find(port, m.type_name, &type)) {
    if (sbebind_trace(0x02)) dbg_printf("\nSBEd: type name %s not found ", m.type_name);
    return 1;
  }
  SONY_XPT_TABLE_INDEX xpt = 0;
  if (!SBEd_dst_find1(port, type, m.number, &xpt, __FILE__, __LINE__)) {
    if (sbebind_trace(0x02)) dbg_printf("\nSBEd: type/number %s-%d not found ", m.type_name, m.number);
    return 1;
  }
  if (created && out_word(o, 1) == 0) *created = TRUE;
  router_output_info_set(o, 1, static_cast<WORD>(xpt + 1));
  router_output_info_set(o, 3, static_cast<WORD>(type + 1));
  router_output_info_set(o, 4, static_cast<WORD>(m.number + 1));
  const BOOL confirm = name[0] == SBEd_confirm_bus_prefix;
  if (flags & 1) {
    SONY_LEVEL_INDEX l = 0;
    if (!SBEd_level_find(port, m.level_name, &l)) return 1;
    router_output_info_set(o, 2, static_cast<WORD>(l + 1));
    if (l < SBE_XPT_LEVELS && xpt < SBE_RECORDS) c.dest_forms[xpt] |= 1u << (l + (confirm ? 8 : 0));
    return 0;
  }
  BYTE bits = 0;
  SBEd_dst_tn_find(port, xpt, nullptr, nullptr, &bits);
  if (bits == 0) return 1;
  const BYTE n = single_level(bits);
  if (n == 0xFF) {
    if (sbebind_trace(0)) dbg_printf("\nSBEd: output %s has mulitple levels: give a level specifier [x]", name);
    return 2;
  }
  router_output_info_set(o, 2, static_cast<WORD>(n + 1));
  if (xpt < SBE_RECORDS) c.dest_forms[xpt] |= confirm ? 0x20000u : 0x10000u;
  return 0;
}

WORD SBEd_router_input_setup(WORD port, MEMIDX i, BOOL* created) {
  if (created) *created = FALSE;
  if (port >= SBE_PORTS) return 2;
  SBED_CTRL& c = SBEd_port_ctrl[port];
  char name[SBEBIND_NAME_CHARS + 1];
  SBEa_io_name(c.router_index, i, FALSE, name, sizeof name);
  if (!name[0]) return 1;
  SONY_MNEMONIC m;
  if (name[0] == SBEd_physical_io_prefix) {
    if (!(in_word(i, 0) & SBE_IO_PHYSICAL)) {
      REPORT_ERROR(RPT_SOFTWARE, "");
      return 2;
    }
    if (SBEd_extract_names(name, &m, __FILE__, __LINE__) != 7) return 2;
    const long level = strtol(m.level_name, nullptr, 10);
    if (level <= 0 || level > 16) {
      REPORT_ERROR(RPT_WARNING, "");
      return 2;
    }
    router_input_info_set(i, 2, static_cast<WORD>(level + 1));
    router_input_info_set(i, 4, static_cast<WORD>(m.number + 1));
    return 0;
  }
  const WORD flags = SBEd_extract_names(name, &m, __FILE__, __LINE__);
  if ((flags & 6) != 6) return 1;
  SONY_TYPE_INDEX type = 0;
  if (!SBEd_type_find(port, m.type_name, &type)) return 1;
  SONY_XPT_TABLE_INDEX xpt = 0;
  if (!SBEd_src_find1(port, type, m.number, &xpt, __FILE__, __LINE__)) return 1;
  if (created && in_word(i, 1) == 0) *created = TRUE;
  router_input_info_set(i, 1, static_cast<WORD>(xpt + 1));
  router_input_info_set(i, 3, static_cast<WORD>(type + 1));
  router_input_info_set(i, 4, static_cast<WORD>(m.number + 1));
  return 0;
}

namespace {

// A pass with crosspoint changes only (no name change, no reset): the bindings stand,
// so each set crosspoint-change bit sets the names of its destination on its level,
// and only those (the outputs of unchanged destinations are not visited).
BOOL crosspoint_changes_apply(WORD port) {
  SBED_CTRL& c = SBEd_port_ctrl[port];
  if (c._TableDataNew[0][SBE_OFS_XPT_AREA] != 0xFF) return FALSE;
  BOOL changed = FALSE;
  for (WORD page = 0; page < SBE_PAGES; ++page)
    for (BYTE level = 0; level < SBE_XPT_LEVELS; ++level)
      for (WORD k = 0; k < 64; ++k) {
        if ((k & 7) == 0) {
          DDWORD word = 0;
          memcpy(&word, &c._DestChanged[page][level][k], 8);
          if (word == 0) {
            k = static_cast<WORD>(k + 7);
            continue;
          }
        }
        BYTE& bits = c._DestChanged[page][level][k];
        if (!bits) continue;
        const BYTE set = bits;
        bits = 0;
        for (WORD b = 0; b < 8; ++b) {
          if (!(set & (1u << b))) continue;
          const WORD dest = static_cast<WORD>(k * 8 + b);
          const WORD d = static_cast<WORD>(page * SBE_RECORDS_PER_PAGE + dest);
          const WORD entry = SBEd_ext_xpt_get(port, page, level, dest);
          BYTE levels = 0;
          const DWORD forms = c.dest_forms[d];
          if (entry == 0 || forms == 0 || !SBEd_dst_tn_find(port, d, nullptr, nullptr, &levels) ||
              !(levels & (1u << level)))
            continue;
          changed |= set_crosspoint(port, c.router_index, d, static_cast<WORD>(entry - 1), level,
                                    single_level(levels) != 0xFF, forms);
        }
      }
  return changed;
}

}  // namespace

BOOL SBEd_router_bind(WORD port, BOOL names_changed, BOOL reset) {
  SBED_CTRL& c = SBEd_port_ctrl[port];
  // A crosspoint change of a bound output is applied too (its change bits say which).
  const BOOL crosspoints = c.CrosspointsChanged;
  if (crosspoints && !names_changed && !reset) return crosspoint_changes_apply(port);
  const MEMIDX router = c.router_index;
  BOOL changed = FALSE;
  const WORD out_user = router_output_list_register(router);
  if (out_user < SBEBIND_CURSOR_NONE) {
    for (MEMIDX o = router_output_list_scan(out_user, router, TRUE); o != 0xFFFF;
         o = router_output_list_scan(out_user, router, FALSE)) {
      BOOL created = FALSE;
      // A newly bound output takes its crosspoint from the table whatever its change bit.
      if (SBEd_router_output_setup(port, o, &created) == 0 && (names_changed || created || crosspoints))
        changed |= SBEd_router_output_update(port, o, created);
    }
    router_output_list_unregister(out_user, router);
  }
  const WORD in_user = router_input_list_register(router);
  if (in_user < SBEBIND_CURSOR_NONE) {
    for (MEMIDX i = router_input_list_scan(in_user, router, TRUE); i != 0xFFFF;
         i = router_input_list_scan(in_user, router, FALSE)) {
      BOOL created = FALSE;
      if (SBEd_router_input_setup(port, i, &created) == 0 && (reset || names_changed || created))
        _SBEa_request_description(port, i, FALSE, __FILE__, __LINE__);
    }
    router_input_list_unregister(in_user, router);
  }
  return changed;
}

// ---- Crosspoints ----

BOOL SBEd_router_output_update(WORD port, MEMIDX o, BOOL refresh) {
  if (port >= SBE_PORTS) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return FALSE;
  }
  SBED_CTRL& c = SBEd_port_ctrl[port];
  const WORD word0 = out_word(o, 0);
  const BOOL physical = (word0 & SBE_IO_PHYSICAL) != 0;
  if ((physical ? out_word(o, 4) : out_word(o, 1)) == 0) SBEd_router_output_setup(port, o, nullptr);
  if (physical) return FALSE;
  BOOL tally_bus = FALSE;
  for (const auto& g : c.tally_bus)
    if (g[0] == o || g[1] == o) tally_bus = TRUE;
  if (tally_bus || (word0 & SBE_IO_TALLY)) {
    SBEd_tally_table_update(port);
    return FALSE;
  }
  const WORD word1 = out_word(o, 1);
  if (word1 == 0) {
    char text[48];
    MySnprintf(text, sizeof text, "o/p %d update: o/p not set up", o);
    REPORT_ERROR(RPT_WARNING, text);
    return FALSE;
  }
  const WORD d = static_cast<WORD>(word1 - 1);
  if (d / SBE_RECORDS_PER_PAGE > 1) {
    REPORT_ERROR(RPT_WARNING, "");
    return FALSE;
  }
  if (!crosspoint_area_ok(port)) return FALSE;
  BYTE bits = 0;
  SBEd_dst_tn_find(port, d, nullptr, nullptr, &bits);
  if (bits == 0) {
    if (sbebind_trace(0)) dbg_printf("\nSBE: no levels assigned on dest: dstidx=%d ", d);
    return FALSE;
  }
  BYTE level = 0xFF;
  const WORD word2 = out_word(o, 2);
  if (word2) {
    if (word2 - 1 < 8 && (bits & (1u << (word2 - 1)))) level = static_cast<BYTE>(word2 - 1);
    else REPORT_ERROR(RPT_WARNING, "");
  } else {
    level = single_level(bits);
  }
  if (level >= SBE_XPT_LEVELS) {
    if (sbebind_trace(0)) dbg_printf("\nSBE: opidx=%d dst level uknown dstidx=%d ", o, d);
    return FALSE;
  }
  const WORD page = static_cast<WORD>(d / SBE_RECORDS_PER_PAGE);
  const WORD dest = static_cast<WORD>(d % SBE_RECORDS_PER_PAGE);
  if (!SBEd_dest_changed_take(port, page, level, dest) && !refresh) return FALSE;
  const WORD entry = SBEd_ext_xpt_get(port, page, level, dest);
  if (entry == 0) return FALSE;
  // The names bound to outputs (every output binds before it is updated).
  return set_crosspoint(port, c.router_index, d, static_cast<WORD>(entry - 1), level, single_level(bits) != 0xFF,
                        d < SBE_RECORDS ? c.dest_forms[d] : FORMS_ALL);
}

BOOL SBEd_router_output_update2(WORD port, WORD dst, WORD src, BYTE level_bits) {
  if (port >= SBE_PORTS || !crosspoint_area_ok(port)) return FALSE;
  SBED_CTRL& c = SBEd_port_ctrl[port];
  BYTE bits = 0;
  if (!SBEd_dst_tn_find(port, dst, nullptr, nullptr, &bits) || bits == 0) return FALSE;
  BOOL changed = FALSE;
  for (BYTE l = 0; l < SBE_XPT_LEVELS; ++l) {
    if (!(bits & level_bits & (1u << l))) continue;
    changed |= set_crosspoint(port, c.router_index, dst, src, l, single_level(bits) != 0xFF);
    if (dst / SBE_RECORDS_PER_PAGE < SBE_PAGES)
      SBEd_ext_xpt_set(port, static_cast<WORD>(dst / SBE_RECORDS_PER_PAGE), l,
                       static_cast<WORD>(dst % SBE_RECORDS_PER_PAGE), static_cast<WORD>(src + 1));
  }
  return changed;
}

BOOL SBEd_router_output_update3(WORD port, WORD dst, WORD src, BYTE level_bits) {
  if (port >= SBE_PORTS) return FALSE;
  const MEMIDX router = SBEd_port_ctrl[port].router_index;
  BOOL changed = FALSE;
  for (int n = 0; n < 8; ++n) {
    if (!(level_bits & (1u << n))) continue;
    char out[24];
    char in[24];
    MySnprintf(out, sizeof out, "%c%03d[%d]", SBEd_physical_io_prefix, dst, n + 1);
    MySnprintf(in, sizeof in, "%c%03d[%d]", SBEd_physical_io_prefix, src, n + 1);
    changed |= router_replace_name_list_by_output_name(router, out, in, FALSE);
  }
  return changed;
}

// ---- Labels ----

BOOL SBEd_set_router_output_name1(WORD port, WORD xpt_index, const char* name, BYTE typemap) {
  return set_name1(port, TRUE, xpt_index, name, typemap);
}

BOOL SBEd_set_router_input_name1(WORD port, WORD xpt_index, const char* name, BYTE typemap) {
  return set_name1(port, FALSE, xpt_index, name, typemap);
}

void SBEd_storage(const char* device_name, const char* record_name, const char* info) {
  if (!device_name || !record_name || !info) return;
  WORD port = SBE_PORTS;
  for (WORD p = 0; p < SBE_PORTS; ++p)
    if (SBEd_port_ctrl[p].router_index != 0xFFFF && strcmp(SBEd_port_ctrl[p].router_name, device_name) == 0) port = p;
  if (port == SBE_PORTS) return;
  const MEMIDX router = SBEd_port_ctrl[port].router_index;
  // The info field: short label, NUL, long label within its 64 bytes.
  const char* short_label = info;
  const size_t s = strnlen(info, COMM_PRIVATE_INFO_SIZE);
  char long_copy[COMM_PRIVATE_INFO_SIZE + 1] = "";
  if (s + 1 < COMM_PRIVATE_INFO_SIZE) {
    const size_t l = strnlen(info + s + 1, COMM_PRIVATE_INFO_SIZE - (s + 1));
    memcpy(long_copy, info + s + 1, l);
    long_copy[l] = '\0';
  }
  const char* name = record_name + 1;
  BOOL changed = FALSE;
  if (record_name[0] == 'O') {
    MEMIDX o = get_router_output_index(router, name, 1);
    if (o == 0xFFFF) o = get_router_output_index(router, name, 0);
    if (o == 0xFFFF) {
      o = create_router_output(router, name, 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, 0xFFFF);
      if (o != 0xFFFF) router_output_set_status_required(o, TRUE);
    }
    if (o != 0xFFFF)
      changed = set_router_output_label_conditionally(o, short_label, static_cast<WORD>(s), long_copy,
                                                      static_cast<WORD>(strlen(long_copy)));
  } else if (record_name[0] == 'I') {
    MEMIDX i = get_router_input_index(router, name, 1);
    if (i == 0xFFFF) i = get_router_input_index(router, name, 0);
    if (i == 0xFFFF) i = create_router_input(router, name, 1, CM_CREATE_NEW, 0xFFFF);
    if (i != 0xFFFF)
      changed = set_router_input_label_conditionally(i, short_label, static_cast<WORD>(s), long_copy,
                                                     static_cast<WORD>(strlen(long_copy)));
  } else {
    REPORT_ERROR(RPT_SOFTWARE, "");
  }
  if (changed) _tally_calc_post(1, __FILE__, __LINE__);
}

// ---- Tally groups ----

void SBEd_tally_table_update(WORD port) {
  for (WORD g = 0; g < SBE_TALLY_GROUPS; ++g) SBEd_tally_group_update(port, g);
}

void SBEd_tally_group_update(WORD port, WORD g) {
  if (port >= SBE_PORTS || g >= SBE_TALLY_GROUPS) return;
  SBED_CTRL& c = SBEd_port_ctrl[port];
  if (c.router_index == 0xFFFF) {
    if (sbebind_trace(0)) dbg_printf("\nSBEd: Tally router not set up ");
    return;
  }
  const DWORD base = g < 4 ? SBE_OFS_TALLY1 + g * 32u : SBE_OFS_TALLY2 + (g - 4u) * 32u;
  for (int col = 0; col < 2; ++col) {
    const MEMIDX o = c.tally_bus[g][col];
    if (o == 0xFFFF) continue;
    const WORD word2 = out_word(o, 2);
    char level_name[SBE_NAME_CHARS + 1] = "";
    if (word2) SBEd_level_name(port, static_cast<BYTE>(word2 - 1), level_name);
    char list[TALLY_LIST_CHARS + 1] = "";
    size_t used = 0;
    for (WORD page = 0; page < SBE_PAGES; ++page) {
      const BYTE* t = c._TableDataNew[page] + base;
      WORD next = 0;  // tally bytes taken
      for (WORD i = 0; i < 16; ++i)
        for (WORD j = 0; j < 8; ++j) {
          if (!(t[i] & (1u << j))) continue;
          if (next >= 16) continue;  // past the group's own tally bytes
          const BYTE tb = t[16 + next++];
          for (WORD k = 0; k < 4; ++k) {
            if (!(tb & (1u << (2 * k + col)))) continue;
            const WORD xpt = static_cast<WORD>(page * SBE_RECORDS_PER_PAGE + i * 32 + j * 4 + k);
            BYTE type = 0;
            WORD number = 0;
            if (!SBEd_src_tn_find(port, xpt, &type, &number)) continue;
            char type_name[SBE_NAME_CHARS + 1];
            SBEd_type_name(port, type, type_name);
            char name[40];
            if (level_name[0]) MySnprintf(name, sizeof name, "%s%03d[%s]", type_name, number, level_name);
            else MySnprintf(name, sizeof name, "%s%03d", type_name, number);
            const size_t need = strlen(name) + (used ? 1 : 0);
            if (used + need > TALLY_LIST_CHARS) continue;  // does not fit: left out whole
            if (used) list[used++] = ',';
            memcpy(list + used, name, strlen(name) + 1);
            used += strlen(name);
          }
        }
    }
    router_replace_name_list(c.router_index, o, list);
  }
}

// ---- New I/O ----

void _SBEd_newio_process_request(WORD port, MEMIDX io_index, BOOL output, const char*, int) {
  if (port >= SBE_PORTS) return;
  SBED_CTRL& c = SBEd_port_ctrl[port];
  c.new_io_timer = static_cast<LONG>(layered_ms(NEWIO_GIVE_UP_MS));
  exec_elapsed_time(&c.new_io_gtick);
  const DWORD entry = (output ? 0x10000u : 0u) + io_index;
  _queueDW_after(entry, c.new_io_queue.end, &c.new_io_queue.start, &c.new_io_queue.end, __FILE__, __LINE__);
  if (c.task_no != TASK_NONE) {
    MAILBOX_DATA zero{};
    exec_mailbox_post(zero, &c.task_rdy);
  }
  if (sbebind_trace(0x20)) dbg_printf("\nSBEd: new %s %u ", output ? "o/p" : "i/p", io_index);
}

BOOL SBEd_newio_found(WORD port, DWORD* entry) { return port < SBE_PORTS && newio_head(port, entry); }

BOOL SBEd_newio_done(WORD port) {
  if (port >= SBE_PORTS) return FALSE;
  QUEUE_START& q = SBEd_port_ctrl[port].new_io_queue;
  return q.start != 0xFFFF && _unqueueDW(nullptr, q.start, &q.start, &q.end, __FILE__, __LINE__);
}

BOOL SBEd_newio_not_ready(WORD port) {
  if (port >= SBE_PORTS) return FALSE;
  QUEUE_START& q = SBEd_port_ctrl[port].new_io_queue;
  if (q.start == 0xFFFF || q.start == q.end) return q.start != 0xFFFF;
  const WORD node = q.start;
  DWORD entry = 0;
  queueDW_unlink(&entry, node, &q.start, &q.end);
  return queueDW_link_after(node, q.end, &q.start, &q.end);
}

BOOL SBEd_newio_retrieve(WORD port, DWORD* entry) {
  if (port >= SBE_PORTS) return FALSE;
  QUEUE_START& q = SBEd_port_ctrl[port].new_io_queue;
  return q.start != 0xFFFF && _unqueueDW(entry, q.start, &q.start, &q.end, __FILE__, __LINE__);
}

void SBEd_newio_check(WORD port) {
  if (port >= SBE_PORTS) return;
  SBED_CTRL& c = SBEd_port_ctrl[port];
  if (c.new_io_timer > 0) {
    c.new_io_timer -= exec_elapsed_time(&c.new_io_gtick);
    if (c.new_io_timer <= 0) {
      c.new_io_timer = 0;
      if (sbebind_trace(0x20)) dbg_printf("\nSBEd: newio queue timed out ");
      while (SBEd_newio_done(port)) {
      }
      return;
    }
  }
  BOOL changed = FALSE;
  DWORD entry = 0;
  while (SBEd_newio_found(port, &entry)) {
    const MEMIDX io = static_cast<MEMIDX>(entry & 0xFFFF);
    const BOOL output = (entry >> 16) != 0;
    rws_lockw(&c.rws_SBEd);
    const WORD r = output ? SBEd_router_output_setup(port, io, nullptr) : SBEd_router_input_setup(port, io, nullptr);
    if (r == 0) {
      if (output) changed |= SBEd_router_output_update(port, io, TRUE);
      else _SBEa_request_description(port, io, FALSE, __FILE__, __LINE__);
    }
    rws_unlockw(&c.rws_SBEd);
    if (r == 1) {
      SBEd_newio_not_ready(port);
      REPORT_ERROR(RPT_WARNING, output ? "New O/P setup fail, try later" : "New I/P setup fail, try later");
      break;
    }
    SBEd_newio_done(port);
  }
  if (changed) _tally_calc_post(1, __FILE__, __LINE__);
}
