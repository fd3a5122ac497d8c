// The K-Frame XML reader: a scanner working in place in the receive buffer, the
// element and attribute vocabulary, the interpretation of each element by its depth
// and ancestors into the record's tables, the value pool, table completeness and the
// end-of-call hand-over of the collected changes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "drivers/switcher/kframe.h"
#include "drivers/switcher/switcher_hooks.h"
#include "memory/array.h"
#include "memory/memmap.h"
#include "platform/dbgout.h"

// The position of a name here is its TN_ code, because kframe_xml_lookup returns the index it
// stopped at. A name added or moved must be matched in the TN_ enumeration, or elements are read
// as others. The closing nullptr stops the lookup at TN_NULL, the code for an unknown name.
const char* const kframe_tag_names[TN_NULL + 1] = {
    "LogSrc", "VSrc", "Name", "EngSrc", "VPE_ID", "OUT_ID", "BNC_V", "BNC_K", "PKey", "Panel", "OLED", "Menu",
    "KType", "Input", "Output", "ETP", "Protocol", "ProtocolVersion", "AppName", "AppVersion", "Suite",
    "Authentication", "Version", "Manufacturer", "Model", "SystemVersion", "TallySubscription", "Configuration",
    "Type", "ConfigTypes", "ME", "eDPM", "SuiteConfig", "RName", "EngineeringSourceMap", "LogicalSourceMap",
    "VPEInputContribution", "VPE", "VPEOutputContribution", "OutputTally", "SetComplete", "Heartbeat", "notfound",
    "Heartbeat-Request", "Authentication-Request", "TallySubscription-Request", "Configuration-Request",
    "EngineeringSourceMap-Request", "LogicalSourceMap-Request", "VPEOutputMap-Request", "VPEInputMap-Request",
    "OutputTallyMap-Request", nullptr};

// Ordered like the TA_ codes in the same way. An attribute not listed gets TA_notfound; it still
// takes one of the tag's attribute slots but is not looked up by the interpreters.
const char* const kframe_tag_attributes[TA_notfound + 1] = {
    "ID", "Type", "Name", "SType", "Num", "Suite", "OutNum", "LogSrc", "Method", "NumInputs", "NumOutputs",
    "NumVPE", "Acquired", nullptr};

namespace {

// Item bits of the entry in hand.
constexpr WORD kframe_xml_item_all_eng = 0x1F;
// Bit i stands for item e[i] of the entry, so an EngSrc entry has five bits (0x1F) and a LogSrc
// entry eleven (0x7FF).
constexpr WORD kframe_xml_item_all_log = 0x7FF;

bool kframe_xml_debug(WORD bit) { return debug_flag[KFRAME_DEBUG_FLAG] && (debug_output_verbosity & bit) != 0; }

// The signed comparison makes bytes from 0x80 up negative, so they count as blanks along with the
// control characters. Between tags and at the start of a value they are passed over silently.
bool kframe_xml_space(BYTE c) { return static_cast<signed char>(c) <= 32; }
// A hyphen is not a name character. A tag such as "Heartbeat-Request" therefore stops after
// "Heartbeat", meets the "-" where an attribute should start and is handled as malformed, that is
// as an unknown element.
bool kframe_xml_name_char(BYTE c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

short kframe_xml_lookup(const char* const* table, short end, const char* text, int length) {
  for (short i = 0; i < end && table[i] != nullptr; ++i) {
    // The text is not terminated, so the length is compared first. This also keeps "VPE" from
    // matching "VPE_ID". Case is ignored.
    if (static_cast<int>(strlen(table[i])) == length && strncasecmp(table[i], text, length) == 0) return i;
  }
  return end;
}

// Decimal number of the leading digits; 0 for a text that is not a number.
int kframe_xml_number(const char* text) {
  int n = 0;
  // Nine digits at most keep the result within an int. "12abc" gives 12, while "-5" and "" give 0,
  // which the range checks of the callers treat as out of range where numbering starts at 1.
  for (int i = 0; text[i] >= '0' && text[i] <= '9' && i < 9; ++i) n = n * 10 + (text[i] - '0');
  return n;
}

int kframe_xml_attr(const KFRAME_CALL& c, short code) {
  for (int i = 0; i < c.attr_count; ++i)
    if (c.attr_code[i] == code) return i;
  return -1;
}
// A missing attribute gives nullptr, while one that is present but empty or too long gives "". The
// callers rely on the difference. The text lies in the call's own storage and is overwritten when
// the next tag is read.
const char* kframe_xml_attr_text(const KFRAME_CALL& c, short code) {
  const int i = kframe_xml_attr(c, code);
  return i < 0 ? nullptr : c.attr_value[i];
}

// ---- Value pool ----

const char* kframe_xml_pool_text(const KFRM_PORT& p, short index) {
  // Offset 0 means "no text" throughout the tables, which is why clearing a table with zeros also
  // clears its names. The caller gets an empty string and need not test for null.
  if (p.pool == nullptr || index <= 0 || index >= KFRAME_POOL_SIZE) return "";
  return reinterpret_cast<const char*>(p.pool) + index;
}

// Stores `text` for `item` in the part [min, end) with next free offset `next`. TRUE
// when the item changed (the caller sets its change bit).
bool kframe_xml_store(KFRM_PORT& p, short& item, const char* text, WORD& next, WORD end, const char* part) {
  if (p.pool == nullptr) return false;
  if (item > 0 && item < KFRAME_POOL_SIZE) {
    const char* old = kframe_xml_pool_text(p, item);
    // An unchanged text keeps its offset and uses no pool space. This matters because a changed
    // text is appended and the old one is not freed until a full update sets the part back to its
    // start.
    if (old[0] != '\0' && strcmp(old, text) == 0) return false;
  }
  // An empty text turns the item to 0 but reports no change, so it sets no change bit by itself.
  if (text[0] == '\0') {
    item = 0;
    return false;
  }
  const size_t length = strlen(text);
  // Two limits apply: more than 65 bytes must remain in the part, and the text with its terminator
  // must fit. On overflow the item keeps the offset it had and the caller sees no change.
  if (next < end - 65 && next + length + 1 <= end) {
    memcpy(p.pool + next, text, length + 1);
    item = static_cast<short>(next);
    next = static_cast<WORD>(next + length + 1);
    if (kframe_xml_debug(2)) dbg_printf("\nKFRM XML add to %s value pool - %d, %s", part, item, text);
    return true;
  }
  if (kframe_xml_debug(2)) dbg_printf("\nKFRM XML %s value pool overflow - %s", part, text);
  return false;
}
bool kframe_xml_store_config(KFRM_PORT& p, short& item, const char* text) {
  return kframe_xml_store(p, item, text, p.xml_pool_index_config, p.xml_pool_size_config, "configuration");
}
bool kframe_xml_store_tally(KFRM_PORT& p, short& item, const char* text) {
  return kframe_xml_store(p, item, text, p.xml_pool_index_tally, p.xml_pool_size_tally, "tally");
}
// A number or flag item; TRUE when it changed.
bool kframe_xml_set(short& item, int value) {
  if (item == value) return false;
  item = static_cast<short>(value);
  return true;
}

// ---- Skips, full updates ----

void kframe_xml_skip(KFRM_PORT& p) {
  // Called before the element's depth is counted, so skip_depth is the level of the element
  // itself. kframe_xml_close lifts the skip when the depth returns to that value; a self-closing
  // element has no closing tag that could lift it.
  KFRAME_CALL& c = p.call;
  // A self-closing element has no content to skip.
  if (c.type == KFRAME_TT_SELFCLOSED) return;
  c.skip_depth = c.depth;
  ++c.skipped;
  if (c.skipped == 1 && kframe_xml_debug(1)) dbg_printf("\nKFRM skipping unrecognized tag - level %d", c.depth);
}

// Prepares for a complete new configuration. The six tables must be cleared together with the pool
// index, since their offsets point into the space that is about to be written again. The tables
// stay marked incomplete until the closing ETP tag.
void kframe_xml_config_full(KFRM_PORT& p) {
  KFRAME_CALL& c = p.call;
  memset(p.ConfigTypesMEInput, 0, sizeof p.ConfigTypesMEInput);
  memset(p.ConfigTypesMEOutput, 0, sizeof p.ConfigTypesMEOutput);
  memset(p.ConfigTypeseDPMInput, 0, sizeof p.ConfigTypeseDPMInput);
  memset(p.ConfigTypeseDPMOutput, 0, sizeof p.ConfigTypeseDPMOutput);
  memset(p.SuiteConfigName, 0, sizeof p.SuiteConfigName);
  memset(p.SuiteConfigVPE, 0, sizeof p.SuiteConfigVPE);
  c.changes |= KFRAME_CONFIG_TABLES;
  c.pending |= KFRAME_CONFIG_TABLES;
  p.tally_complete &= ~KFRAME_CONFIG_TABLES;
  p.xml_pool_index_config = p.xml_pool_min_config;
  // With the limits at 0, kframe_xml_depth4 skips the named inputs until the ME or eDPM element
  // has given its NumInputs. The VPE limit starts at 8 instead, so VPEs are accepted even when
  // NumVPE is missing.
  p.MaxMEInput = p.MaxeDPMInput = p.MaxMEOutput = p.MaxeDPMOutput = 0;
  p.MaxSuiteConfigVPE[0] = p.MaxSuiteConfigVPE[1] = 8;
  if (kframe_xml_debug(1)) dbg_printf("\nKFRM - full update expected - %s", kframe_tag_names[TN_Configuration]);
}

// Clears one tally table ahead of its new contents. The pairs 0x0100/0x0200, 0x0400/0x0800 and, in
// the default case, 0x1000/0x2000 are the same table for suite 1 and suite 2, so p.suite must
// already be set by the enclosing element.
void kframe_xml_tally_full(KFRM_PORT& p, UINT bit) {
  KFRAME_CALL& c = p.call;
  const int s = p.suite;
  switch (bit) {
    case 0x0040: memset(p.EngSrc, 0, sizeof p.EngSrc); break;
    case 0x0080: memset(p.OutputTally, 0, sizeof p.OutputTally); break;
    case 0x0100: case 0x0200:
      memset(p.VPEOutputContribution[s], 0, sizeof p.VPEOutputContribution[s]);
      memset(p.VPEOutputContributionOutput[s], 0, sizeof p.VPEOutputContributionOutput[s]);
      break;
    case 0x0400: case 0x0800:
      memset(p.VPEInputContribution[s], 0, sizeof p.VPEInputContribution[s]);
      memset(p.VPEInputContributionInput[s], 0, sizeof p.VPEInputContributionInput[s]);
      break;
    default: memset(p.LogSrc[s], 0, sizeof p.LogSrc[s]); break;
  }
  c.changes |= bit;
  c.pending |= bit;
  c.expected_id = 0;
  // True when no other tally table has changed in this call. A first full EngSrc gives 0x0040 ==
  // 0x0040 and restarts the pool; a following OutputTally gives 0x00C0 against 0x0080 and appends.
  // Since the tally tables share this pool part, the restart marks them incomplete and leaves just
  // the configuration bits.
  if ((c.changes & KFRAME_TALLY_TABLES) == bit) {
    p.tally_complete &= KFRAME_CONFIG_TABLES;
    p.xml_pool_index_tally = p.xml_pool_min_tally;
    p.xml_pool_index_tally_base = p.xml_pool_min_tally;
    if (kframe_xml_debug(2)) dbg_printf("\nKFRM: reset tally value pool at line %d", __LINE__);
  }
}

// Checks the order of a full update for the debug output alone: a gap is reported but the entry is
// accepted, and counting goes on from the number received. A negative expected_id turns the check
// off.
void kframe_xml_expect(KFRAME_CALL& c, int id, const char* what) {
  if (c.expected_id < 0) return;
  if (id != c.expected_id && kframe_xml_debug(0x80))
    dbg_printf("\nKFRM: %s ID received, expected %d, %d", what, c.expected_id, id);
  c.expected_id = id + 1;
}

// ---- Interpretation by depth ----

void kframe_xml_depth1(KFRM_PORT& p) {
  KFRAME_CALL& c = p.call;
  const short t = c.tag[1];
  switch (t) {
    case TN_Authentication:
      if (kframe_xml_debug(0x20)) dbg_printf("\nKFRM[%02d]: AuthenicationResp received ", p.port);
      break;
    case TN_Configuration: case TN_EngineeringSourceMap: case TN_OutputTally: break;
    case TN_LogicalSourceMap: case TN_VPEInputContribution: case TN_VPEOutputContribution: {
      const char* s = kframe_xml_attr_text(c, TA_Suite);
      const int n = s ? kframe_xml_number(s) : 1;
      if (n < 1 || n > 2) {
        kframe_xml_skip(p);
        return;
      }
      p.suite = n - 1;
      break;
    }
    case TN_SetComplete:
      // The end of a set counts only when no table is missing. Otherwise set_complete stays unset
      // and kframe_call_end hands nothing over.
      if ((p.tally_complete & KFRAME_ALL_TABLES) == KFRAME_ALL_TABLES) {
        c.set_complete = TRUE;
        switcher_hooks.gblnet_startup_event(SWITCHER_GLBEV_DRSDONE, RM_KFRAME, p.port);
        // The first complete set after a pool restart fixes the base, the space one full set of
        // tally texts takes. Later sets leave it alone, so kframe_call_end can compare the
        // remaining space with it.
        if (p.xml_pool_index_tally_base == p.xml_pool_min_tally) p.xml_pool_index_tally_base = p.xml_pool_index_tally;
        // Ends the request for all tally data that kframe_call_end started by setting 8.
        if (p.tx_cycle == 8) p.tx_cycle = 2;
      }
      break;
    case TN_Heartbeat:
      c.result |= KFRAME_RX_HEARTBEAT;
      if (kframe_xml_debug(0x20)) dbg_printf("\nKFRM[%02d]: Heartbeat received ", p.port);
      break;
    default:
      kframe_xml_skip(p);
      return;
  }
  // A table can be marked complete only if its full update began inside this element. Without the
  // reset, bits left from an earlier answer of the same call could pass the mask in
  // kframe_xml_answer_close.
  c.pending = 0;
}

// Selects the suite for the VPE elements below it and takes over its name and VPE count. Without a
// Suite attribute it falls back to index 0 and leaves the name and count as they are.
void kframe_xml_suite_config(KFRM_PORT& p) {
  KFRAME_CALL& c = p.call;
  const char* s = kframe_xml_attr_text(c, TA_Suite);
  if (s == nullptr) {
    p.suite = 0;
    return;
  }
  const int n = kframe_xml_number(s);
  if (n < 1 || n > 2) {
    kframe_xml_skip(p);
    return;
  }
  p.suite = n - 1;
  const char* vpes = kframe_xml_attr_text(c, TA_NumVPE);
  int count = vpes ? kframe_xml_number(vpes) : 8;
  // The tables are walked with at most 8 VPEs per suite, so a larger count is cut: NumVPE "12" is
  // stored as 8, and the VPEs numbered 9 to 12 are skipped in kframe_xml_suite_vpe.
  if (count > 8) {
    if (kframe_xml_debug(1)) dbg_printf("\nKFRM: %d VPEs not supported, limiting to %d VPEs on suite %d", count, 8, n);
    count = 8;
  }
  p.MaxSuiteConfigVPE[p.suite] = count;
  const char* name = kframe_xml_attr_text(c, TA_Name);
  if (name == nullptr) {
    if (p.SuiteConfigName[p.suite] != 0) c.changes |= 0x0010;
    p.SuiteConfigName[p.suite] = 0;
  } else if (kframe_xml_store_config(p, p.SuiteConfigName[p.suite], name)) {
    c.changes |= 0x0010;
  }
}

// Opens a source entry by its "ID" (1 to `last`): the entry index, or false with the
// element skipped.
bool kframe_xml_entry_open(KFRM_PORT& p, int last, const char* what) {
  KFRAME_CALL& c = p.call;
  const char* id = kframe_xml_attr_text(c, TA_ID);
  const int n = id ? kframe_xml_number(id) : 0;
  if (n < 1 || n > last) {
    // The -1 keeps kframe_xml_depth3 and kframe_xml_entry_close from touching the entry that was
    // open before.
    p.entry_id = -1;
    kframe_xml_skip(p);
    return false;
  }
  p.entry_id = n - 1;
  // Starts the record of which items this entry brings. kframe_xml_entry_close zeroes the ones
  // whose bit is still clear, so the code that fills an item must also set its bit.
  c.item_map = 0;
  kframe_xml_expect(c, p.entry_id, what);
  return true;
}

// Fills items 0 ("Def" flag) and 1 (name offset) from the attributes; items 2 to 4 follow from the
// child elements in kframe_xml_eng_item. A missing Type leaves bit 0 clear, so the closing tag
// resets the flag.
void kframe_xml_eng_src(KFRM_PORT& p) {
  KFRAME_CALL& c = p.call;
  if (!kframe_xml_entry_open(p, 512, "EngSrc")) return;
  short* e = p.EngSrc[p.entry_id];
  bool changed = false;
  if (const char* type = kframe_xml_attr_text(c, TA_Type)) {
    changed |= kframe_xml_set(e[0], strcasecmp(type, "Def") == 0 ? 1 : 0);
    c.item_map |= 0x1;
  }
  if (const char* name = kframe_xml_attr_text(c, TA_Name)) {
    changed |= kframe_xml_store_tally(p, e[1], name);
    c.item_map |= 0x2;
  } else {
    changed |= kframe_xml_set(e[1], 0);
  }
  if (changed) c.changes |= 0x0040;
}

// Sets only item 0 here; the other ten come from the child elements through kframe_xml_log_item.
// Shifting 0x1000 by the suite index gives 0x1000 for suite 1 and 0x2000 for suite 2.
void kframe_xml_log_src(KFRM_PORT& p) {
  KFRAME_CALL& c = p.call;
  if (!kframe_xml_entry_open(p, 1024, "LogSrc")) return;
  if (const char* type = kframe_xml_attr_text(c, TA_Type)) {
    if (kframe_xml_set(p.LogSrc[p.suite][p.entry_id][0], strcasecmp(type, "Def") == 0 ? 1 : 0))
      c.changes |= 0x1000u << p.suite;
    c.item_map |= 0x1;
  }
}

// A contribution VPE: the slot of the configured VPE of that name.
void kframe_xml_contribution(KFRM_PORT& p, bool output) {
  KFRAME_CALL& c = p.call;
  const int s = p.suite;
  const char* name = kframe_xml_attr_text(c, TA_Name);
  int slot = -1;
  // The slot comes from the names in the configuration, so that must have been read first; a name
  // not found there skips the VPE. The comparison is case-sensitive.
  for (int v = 0; name != nullptr && v < p.MaxSuiteConfigVPE[s] && v < 8; ++v) {
    const char* configured = kframe_xml_pool_text(p, p.SuiteConfigVPE[s][v][1]);
    if (configured[0] != '\0' && strcmp(configured, name) == 0) {
      slot = v;
      break;
    }
  }
  if (slot < 0) {
    kframe_xml_skip(p);
    return;
  }
  // Sets up the state the child elements build on: the VPE they belong to, the next free input or
  // output slot, and no output open yet.
  p.vpe_in_hand = slot;
  p.slot_count = 0;
  p.output_in_hand = -1;
  short* e = output ? p.VPEOutputContribution[s][slot] : p.VPEInputContribution[s][slot];
  bool changed = kframe_xml_store_tally(p, e[0], name);
  if (const char* acquired = kframe_xml_attr_text(c, TA_Acquired))
    changed |= kframe_xml_set(e[1], strcasecmp(acquired, "True") == 0 ? 1 : 0);
  if (changed) c.changes |= (output ? 0x0100u : 0x0400u) << s;
}

void kframe_xml_output(KFRM_PORT& p) {
  KFRAME_CALL& c = p.call;
  const char* num = kframe_xml_attr_text(c, TA_OutNum);
  // The element is left unskipped here; its children are accepted and ignored by
  // kframe_xml_depth3.
  if (num == nullptr) return;
  const int n = kframe_xml_number(num);
  if (n < 1 || n > 128) {
    kframe_xml_skip(p);
    return;
  }
  kframe_xml_expect(c, n - 1, "OutputTally");
  short* e = p.OutputTally[n - 1];
  const char* suite = kframe_xml_attr_text(c, TA_Suite);
  const char* log = kframe_xml_attr_text(c, TA_LogSrc);
  const char* name = kframe_xml_attr_text(c, TA_Name);
  const int sn = suite ? kframe_xml_number(suite) : 0;
  const int ln = log ? kframe_xml_number(log) : 0;
  // Numbers out of range are stored as 0 instead of rejecting the output. Suite "3" with LogSrc
  // "40" gives e[2] = 0 and e[3] = 40.
  bool changed = kframe_xml_set(e[2], sn >= 1 && sn <= 2 ? sn : 0);
  changed |= kframe_xml_set(e[3], ln >= 1 && ln <= 1024 ? ln : 0);
  if (name != nullptr)
    changed |= kframe_xml_store_tally(p, e[1], name);
  else
    changed |= kframe_xml_set(e[1], 0);
  if (changed) {
    e[0] = 1;
    c.changes |= 0x0080;
  }
}

void kframe_xml_depth2(KFRM_PORT& p) {
  KFRAME_CALL& c = p.call;
  const short t1 = c.tag[1], t2 = c.tag[2];
  // The text of the Type element decides between a full update, which clears the table first, and
  // a partial one, which changes just the entries sent. It has to come before the entries, since
  // clearing would wipe those already read.
  const bool full = t2 == TN_Type && strcasecmp(c.value, "Full") == 0;
  switch (t1) {
    case TN_Authentication:
      // These children are known but carry nothing that is kept; returning avoids counting them as
      // unrecognized.
      if (t2 == TN_Protocol || t2 == TN_Version || t2 == TN_Manufacturer || t2 == TN_Model ||
          t2 == TN_SystemVersion)
        return;
      break;
    case TN_Configuration:
      if (t2 == TN_ConfigTypes) return;
      if (t2 == TN_Type) {
        if (full) kframe_xml_config_full(p);
        return;
      }
      if (t2 == TN_SuiteConfig) return kframe_xml_suite_config(p);
      break;
    case TN_EngineeringSourceMap:
      if (t2 == TN_EngSrc) return kframe_xml_eng_src(p);
      if (t2 == TN_Type) {
        if (full) kframe_xml_tally_full(p, 0x0040);
        return;
      }
      break;
    case TN_LogicalSourceMap:
      if (t2 == TN_LogSrc) return kframe_xml_log_src(p);
      if (t2 == TN_Type) {
        if (full) kframe_xml_tally_full(p, 0x1000u << p.suite);
        return;
      }
      break;
    case TN_VPEInputContribution:
    case TN_VPEOutputContribution: {
      const bool output = t1 == TN_VPEOutputContribution;
      if (t2 == TN_VPE) return kframe_xml_contribution(p, output);
      if (t2 == TN_Type) {
        if (full) kframe_xml_tally_full(p, (output ? 0x0100u : 0x0400u) << p.suite);
        return;
      }
      break;
    }
    case TN_OutputTally:
      if (t2 == TN_Output) return kframe_xml_output(p);
      if (t2 == TN_Type) {
        if (full) kframe_xml_tally_full(p, 0x0080);
        return;
      }
      break;
    default: break;
  }
  // Reached by the breaks above, that is by a child that does not belong under this parent.
  kframe_xml_skip(p);
}

void kframe_xml_log_item(KFRM_PORT& p) {
  KFRAME_CALL& c = p.call;
  short* e = p.LogSrc[p.suite][p.entry_id];
  bool changed = false;
  // Stores a number and, next to it, whether SType is "Log". For VSrc the number is item 1 with
  // bit 0x2 and the flag item 2 with bit 0x4. If SType is missing, the second bit stays clear and
  // the flag is reset at the closing tag.
  const auto source = [&](int number_item, WORD bit) {
    changed |= kframe_xml_set(e[number_item], kframe_xml_number(c.value));
    c.item_map |= bit;
    if (const char* stype = kframe_xml_attr_text(c, TA_SType)) {
      changed |= kframe_xml_set(e[number_item + 1], strcasecmp(stype, "Log") == 0 ? 1 : 0);
      c.item_map |= static_cast<WORD>(bit << 1);
    }
  };
  const auto text = [&](int item) {
    changed |= kframe_xml_store_tally(p, e[item], c.value);
    // The bit follows from the item number: Panel is item 6 and sets 0x40.
    c.item_map |= static_cast<WORD>(1u << item);
  };
  switch (c.tag[3]) {
    case TN_VSrc: source(1, 0x2); break;
    case TN_PKey: source(3, 0x8); break;
    case TN_Name:
      // Consecutive entries with the same name share one pool text. Only the directly preceding
      // name is remembered, and an offset of 0 means there is none to share.
      if (c.last_name_index != 0 && strcmp(c.value, c.last_name) == 0) {
        changed |= kframe_xml_set(e[5], c.last_name_index);
      } else {
        changed |= kframe_xml_store_tally(p, e[5], c.value);
        snprintf(c.last_name, sizeof c.last_name, "%s", c.value);
        c.last_name_index = e[5];
      }
      c.item_map |= 0x20;
      break;
    case TN_Panel: text(6); break;
    case TN_OLED: text(7); break;
    case TN_Menu: text(8); break;
    case TN_VPE_ID: text(9); break;
    case TN_OUT_ID: text(10); break;
    default: kframe_xml_skip(p); return;
  }
  if (changed) c.changes |= 0x1000u << p.suite;
}

void kframe_xml_eng_item(KFRM_PORT& p) {
  KFRAME_CALL& c = p.call;
  short* e = p.EngSrc[p.entry_id];
  bool changed = false;
  switch (c.tag[3]) {
    case TN_BNC_V: changed = kframe_xml_set(e[2], kframe_xml_number(c.value)); c.item_map |= 0x4; break;
    case TN_BNC_K: changed = kframe_xml_set(e[3], kframe_xml_number(c.value)); c.item_map |= 0x8; break;
    case TN_KType:
      // Anything but "Linear" is stored as 0, the same value as a missing KType.
      changed = kframe_xml_set(e[4], strcasecmp(c.value, "Linear") == 0 ? 1 : 0);
      c.item_map |= 0x10;
      break;
    default: kframe_xml_skip(p); return;
  }
  if (changed) c.changes |= 0x0040;
}

// Takes the number of inputs and outputs for the ME or eDPM type. The input limit must be known
// before the Input elements below, because kframe_xml_depth4 checks their Num against it.
void kframe_xml_config_types(KFRM_PORT& p) {
  KFRAME_CALL& c = p.call;
  int* inputs = nullptr;
  int* outputs = nullptr;
  if (c.tag[3] == TN_ME) {
    inputs = &p.MaxMEInput;
    outputs = &p.MaxMEOutput;
  } else if (c.tag[3] == TN_eDPM) {
    inputs = &p.MaxeDPMInput;
    outputs = &p.MaxeDPMOutput;
  } else {
    kframe_xml_skip(p);
    return;
  }
  if (const char* n = kframe_xml_attr_text(c, TA_NumInputs)) {
    // A number outside 1 to 32 becomes the maximum, so "0" and "40" both give 32. The outputs are
    // treated alike with 8.
    const int v = kframe_xml_number(n);
    *inputs = v >= 1 && v <= 32 ? v : 32;
  }
  if (const char* n = kframe_xml_attr_text(c, TA_NumOutputs)) {
    const int v = kframe_xml_number(n);
    *outputs = v >= 1 && v <= 8 ? v : 8;
  }
}

// Selects the VPE whose Name and RName follow at depth 4. Without a Num attribute the first VPE is
// used and its type is left alone.
void kframe_xml_suite_vpe(KFRM_PORT& p) {
  KFRAME_CALL& c = p.call;
  if (c.tag[3] != TN_VPE) {
    kframe_xml_skip(p);
    return;
  }
  const char* num = kframe_xml_attr_text(c, TA_Num);
  if (num == nullptr) {
    p.vpe_in_hand = 0;
    return;
  }
  const int n = kframe_xml_number(num);
  if (n < 1 || n > p.MaxSuiteConfigVPE[p.suite] || n > 8) {
    kframe_xml_skip(p);
    return;
  }
  p.vpe_in_hand = n - 1;
  const char* type = kframe_xml_attr_text(c, TA_Type);
  // The flag is 1 for "ME" and 0 for another or missing type. It later decides which list of input
  // names kframe_xml_depth4 searches for this VPE.
  if (kframe_xml_set(p.SuiteConfigVPE[p.suite][p.vpe_in_hand][0], type && strcasecmp(type, "ME") == 0 ? 1 : 0))
    c.changes |= 0x0020;
}

// Inputs and outputs have no number of their own here: they take slots in the order they arrive,
// counted from the opening VPE tag. Up to 32 inputs and 16 outputs are stored.
void kframe_xml_contribution_item(KFRM_PORT& p, bool output) {
  KFRAME_CALL& c = p.call;
  const int s = p.suite, v = p.vpe_in_hand;
  const char* name = kframe_xml_attr_text(c, TA_Name);
  if (!output) {
    if (c.tag[3] != TN_Input) {
      kframe_xml_skip(p);
      return;
    }
    if (p.slot_count >= 32) return;
    short* e = p.VPEInputContributionInput[s][v][p.slot_count++];
    bool changed = name ? kframe_xml_store_tally(p, e[0], name) : kframe_xml_set(e[0], 0);
    changed |= kframe_xml_set(e[1], kframe_xml_number(c.value));
    if (changed) c.changes |= 0x0400u << s;
    return;
  }
  if (c.tag[3] != TN_Output || p.slot_count >= 16) {
    kframe_xml_skip(p);
    return;
  }
  p.output_in_hand = p.slot_count++;
  short* e = p.VPEOutputContributionOutput[s][v][p.output_in_hand];
  if (name)
    kframe_xml_store_tally(p, e[1], name);
  else
    e[1] = 0;
  // An output row has 34 items: the in-use flag, the name offset and 32 inputs from item 2 on.
  // Clearing the inputs removes those of the previous update, as the new list may be shorter.
  for (int i = 2; i < 34; ++i) e[i] = 0;
  e[0] = 1;
  // The bit is set without comparing old and new contents, because the row has just been cleared
  // for refilling.
  c.changes |= 0x0100u << s;
  p.output_input_count = 0;
}

// Finds the handler from both ancestors, since the same tag name occurs under different parents:
// VPE, for example, leads to the input or the output contribution depending on the tag at level 1.
void kframe_xml_depth3(KFRM_PORT& p) {
  const short t1 = p.call.tag[1], t2 = p.call.tag[2];
  if (t2 == TN_LogSrc && t1 == TN_LogicalSourceMap && p.entry_id >= 0) return kframe_xml_log_item(p);
  if (t2 == TN_EngSrc && t1 == TN_EngineeringSourceMap && p.entry_id >= 0) return kframe_xml_eng_item(p);
  if (t2 == TN_Output && t1 == TN_OutputTally) return;
  if (t2 == TN_ConfigTypes && t1 == TN_Configuration) return kframe_xml_config_types(p);
  if (t2 == TN_SuiteConfig && t1 == TN_Configuration) return kframe_xml_suite_vpe(p);
  if (t2 == TN_VPE && t1 == TN_VPEInputContribution) return kframe_xml_contribution_item(p, false);
  if (t2 == TN_VPE && t1 == TN_VPEOutputContribution) return kframe_xml_contribution_item(p, true);
  kframe_xml_skip(p);
}

// Handles the innermost level: names of the ME and eDPM connections, names of the configured VPEs,
// and the inputs that feed an output.
void kframe_xml_depth4(KFRM_PORT& p) {
  KFRAME_CALL& c = p.call;
  const short t1 = c.tag[1], t2 = c.tag[2], t3 = c.tag[3], t4 = c.tag[4];
  const char* num = kframe_xml_attr_text(c, TA_Num);
  const int n = num ? kframe_xml_number(num) : 0;
  if (t1 == TN_Configuration && t2 == TN_ConfigTypes && (t3 == TN_ME || t3 == TN_eDPM)) {
    const bool me = t3 == TN_ME;
    if (t4 != TN_Input && t4 != TN_Output) return kframe_xml_skip(p);
    if (num == nullptr) return;
    const bool input = t4 == TN_Input;
    // Inputs are limited by the count the configuration announced, outputs by the fixed table size
    // of 8. Num "1" goes to table[0].
    const int limit = input ? (me ? p.MaxMEInput : p.MaxeDPMInput) : 8;
    if (n < 1 || n > limit) return kframe_xml_skip(p);
    short* table = input ? (me ? p.ConfigTypesMEInput : p.ConfigTypeseDPMInput)
                         : (me ? p.ConfigTypesMEOutput : p.ConfigTypeseDPMOutput);
    const UINT bit = input ? (me ? 0x0001 : 0x0004) : (me ? 0x0002 : 0x0008);
    if (kframe_xml_store_config(p, table[n - 1], c.value)) c.changes |= bit;
    return;
  }
  if (t1 == TN_Configuration && t2 == TN_SuiteConfig && t3 == TN_VPE) {
    short* e = p.SuiteConfigVPE[p.suite][p.vpe_in_hand];
    if (t4 == TN_Name) {
      if (kframe_xml_store_config(p, e[1], c.value)) c.changes |= 0x0020;
    } else if (t4 == TN_RName) {
      if (kframe_xml_store_config(p, e[2], c.value)) c.changes |= 0x0020;
    } else {
      kframe_xml_skip(p);
    }
    return;
  }
  if (t1 == TN_VPEOutputContribution && t2 == TN_VPE && t3 == TN_Output && p.output_in_hand >= 0) {
    if (t4 != TN_Input) return kframe_xml_skip(p);
    const int s = p.suite, v = p.vpe_in_hand;
    // The VPE's type flag chooses the list in which the input name is searched, so the
    // configuration of this suite must already be in the tables.
    const bool me = p.SuiteConfigVPE[s][v][0] == 1;
    const int count = me ? p.MaxMEInput : p.MaxeDPMInput;
    const short* names = me ? p.ConfigTypesMEInput : p.ConfigTypeseDPMInput;
    if (p.output_input_count >= count || p.output_input_count >= 32) return;
    // Stores the input's configured number, not its name: a match at names[4] gives 5. Without a
    // match 0 is stored and the position is still used up, so the following inputs keep their
    // places.
    int found = 0;
    for (int i = 0; i < count && i < 32; ++i) {
      const char* known = kframe_xml_pool_text(p, names[i]);
      if (known[0] != '\0' && strcasecmp(known, c.value) == 0) {
        found = i + 1;
        break;
      }
    }
    // The offset of 2 steps over the flag and the name. With the count below 32 the last position
    // written is item 33.
    p.VPEOutputContributionOutput[s][v][p.output_in_hand][p.output_input_count + 2] = static_cast<short>(found);
    ++p.output_input_count;
    return;
  }
  kframe_xml_skip(p);
}

// Routes an element by its depth, before the depth is raised for its content. A root other than
// ETP is skipped with everything below it.
void kframe_xml_interpret(KFRM_PORT& p) {
  KFRAME_CALL& c = p.call;
  c.element_read = TRUE;
  switch (c.depth) {
    case 0:
      if (c.tag[0] != TN_ETP) kframe_xml_skip(p);
      break;
    case 1: kframe_xml_depth1(p); break;
    case 2: kframe_xml_depth2(p); break;
    case 3: kframe_xml_depth3(p); break;
    default: kframe_xml_depth4(p); break;
  }
}

// ---- Closing tags ----

UINT kframe_xml_answer_bits(const KFRM_PORT& p, short name) {
  switch (name) {
    case TN_Configuration: return KFRAME_CONFIG_TABLES;
    case TN_EngineeringSourceMap: return 0x0040;
    case TN_LogicalSourceMap: return 0x1000u << p.suite;
    case TN_VPEInputContribution: return 0x0400u << p.suite;
    case TN_VPEOutputContribution: return 0x0100u << p.suite;
    case TN_OutputTally: return 0x0080;
    default: return 0;
  }
}

void kframe_xml_answer_close(KFRM_PORT& p) {
  KFRAME_CALL& c = p.call;
  // At the closing ETP tag, tag[2] holds the answer's name: its closing tag was read at depth 2,
  // and kframe_xml_tag records closing tags too. After </Configuration> and </ETP> it is
  // TN_Configuration. The mask with pending limits completion to a full update; a partial one
  // changes nothing here.
  const UINT bits = kframe_xml_answer_bits(p, c.tag[2]) & c.pending;
  if (bits != 0) {
    p.tally_complete |= bits;
    if (kframe_xml_debug(1)) dbg_printf("\nKFRM - full update completed - %s", kframe_tag_names[c.tag[2]]);
  }
  kframe_status_tables(p);
  if (c.skipped > 1 && kframe_xml_debug(1)) dbg_printf("\nKFRM skipped %d unrecognized tags", c.skipped);
  c.skipped = 0;
}

// Runs when an EngSrc or LogSrc entry ends and zeroes the items it did not bring, so an entry
// replaces its predecessor completely. With Type, VSrc with SType, and Name the map is 0x27, and
// items 3, 4 and 6 to 10 are cleared.
void kframe_xml_entry_close(KFRM_PORT& p) {
  KFRAME_CALL& c = p.call;
  if (p.entry_id < 0) return;
  short* e = nullptr;
  int items = 0;
  UINT bit = 0;
  if (c.tag[2] == TN_EngSrc && c.tag[1] == TN_EngineeringSourceMap) {
    e = p.EngSrc[p.entry_id];
    items = 5;
    bit = 0x0040;
  } else if (c.tag[2] == TN_LogSrc && c.tag[1] == TN_LogicalSourceMap) {
    e = p.LogSrc[p.suite][p.entry_id];
    items = 11;
    bit = 0x1000u << p.suite;
  } else {
    return;
  }
  for (int i = 0; i < items; ++i) {
    if ((c.item_map & (1u << i)) == 0 && e[i] != 0) {
      e[i] = 0;
      c.changes |= bit;
    }
  }
  // Marks the items as seen, so that a further close before the next entry opens finds nothing to
  // clear.
  c.item_map = static_cast<WORD>(items == 5 ? kframe_xml_item_all_eng : kframe_xml_item_all_log);
}

// Takes back one level and runs the work due at the end of an entry or an answer. After a nesting
// error the depth is still counted down, but no entry is tidied and no table completed until the
// call state is set up anew.
void kframe_xml_close(KFRM_PORT& p, short code) {
  KFRAME_CALL& c = p.call;
  if (c.depth == 0) {
    c.nesting_error = TRUE;
    if (kframe_xml_debug(1)) dbg_printf("\nKFRM unexpected closing tag - %s", code < TN_NULL ? kframe_tag_names[code] : "?");
    return;
  }
  --c.depth;
  // After the decrement this is the level at which the element was opened. Levels from
  // KFRAME_DEPTHS on were not recorded and cannot be compared.
  if (c.depth < KFRAME_DEPTHS && c.tag[c.depth] != code) {
    c.nesting_error = TRUE;
    if (kframe_xml_debug(1))
      dbg_printf("\nKFRM opening/closing tags do not match - %s", code < TN_NULL ? kframe_tag_names[code] : "?");
  }
  // Has to come before the test of skip_depth below, which would otherwise still see the skip that
  // this tag ends.
  if (c.depth == c.skip_depth) c.skip_depth = -1;
  if (c.nesting_error) return;
  c.result |= KFRAME_RX_CLOSED;
  if (c.tag[0] != TN_ETP) return;
  if (c.depth == 0) kframe_xml_answer_close(p);
  if (c.depth == 2 && c.skip_depth < 0) kframe_xml_entry_close(p);
}

// Reports the start event for opening and closing tags alike, including unknown names; the listed
// tags do not raise it.
void kframe_xml_tag_event(short code) {
  switch (code) {
    case TN_ETP: case TN_Protocol: case TN_Authentication: case TN_VPEInputContribution:
    case TN_VPEOutputContribution: case TN_SetComplete: case TN_Heartbeat: return;
    default: switcher_hooks.gblnet_startup_event(SWITCHER_GLBEV_DRSTART, 0, 0);
  }
}

// ---- Scanner ----

enum KFRAME_XML_ITEM { KFRAME_XML_DONE, KFRAME_XML_INCOMPLETE, KFRAME_XML_STRAY };

struct KFRAME_XML_CURSOR {
  const BYTE* b;
  int end;
  int pos;
  bool at_end() const { return pos >= end; }
  void skip_space() { while (pos < end && kframe_xml_space(b[pos])) ++pos; }
  int skip_name() {
    const int start = pos;
    while (pos < end && kframe_xml_name_char(b[pos])) ++pos;
    return pos - start;
  }
  // Past the tag's ">"; false when the buffer ends first.
  bool to_tag_end(bool& self_closing) {
    // The flag follows the last character before ">", so a "/" earlier in the tag does not count.
    while (pos < end && b[pos] != '>') {
      self_closing = b[pos] == '/';
      ++pos;
    }
    if (pos >= end) return false;
    ++pos;
    return true;
  }
};

// One tag from its "<" (at cur.pos - 1).
KFRAME_XML_ITEM kframe_xml_tag(KFRM_PORT& p, KFRAME_XML_CURSOR& cur) {
  KFRAME_CALL& c = p.call;
  c.type = KFRAME_TT_OPEN;
  c.attr_count = 0;
  c.value[0] = '\0';
  if (cur.b[cur.pos] == '/') {
    c.type = KFRAME_TT_CLOSE;
    ++cur.pos;
  }
  cur.skip_space();
  const int name_start = cur.pos;
  const int name_length = cur.skip_name();
  // A name that reaches the end of the buffer may go on in the next bytes, so it is not looked up
  // yet.
  if (cur.at_end()) return KFRAME_XML_INCOMPLETE;
  short code = kframe_tag_index(reinterpret_cast<const char*>(cur.b) + name_start, name_length);
  bool malformed = name_length == 0;
  bool abandoned = false;
  bool ended = false;
  while (!malformed && !ended) {
    cur.skip_space();
    if (cur.at_end()) return KFRAME_XML_INCOMPLETE;
    const BYTE ch = cur.b[cur.pos];
    if (ch == '>') {
      ++cur.pos;
      ended = true;
      break;
    }
    if (ch == '/') {
      if (c.type == KFRAME_TT_OPEN) c.type = KFRAME_TT_SELFCLOSED;
      ++cur.pos;
      continue;
    }
    if (c.attr_count >= KFRAME_ATTRIBUTES) {
      abandoned = true;
      break;
    }
    const int attr_start = cur.pos;
    const int attr_length = cur.skip_name();
    if (attr_length == 0) {
      malformed = true;
      break;
    }
    cur.skip_space();
    if (cur.at_end()) return KFRAME_XML_INCOMPLETE;
    if (cur.b[cur.pos] != '=') continue;  // no "=" and value: takes no slot
    ++cur.pos;
    cur.skip_space();
    if (cur.at_end()) return KFRAME_XML_INCOMPLETE;
    if (cur.b[cur.pos] != '"') {
      malformed = true;
      break;
    }
    const int value_start = ++cur.pos;
    while (cur.pos < cur.end && cur.b[cur.pos] != '"') ++cur.pos;
    if (cur.at_end()) return KFRAME_XML_INCOMPLETE;
    const int value_length = cur.pos - value_start;
    ++cur.pos;
    const int slot = c.attr_count++;
    c.attr_code[slot] = kframe_attribute_index(reinterpret_cast<const char*>(cur.b) + attr_start, attr_length);
    // A value that does not fit counts as empty, not as cut off. The attribute remains present: an
    // overlong ID reads as 0 and the entry is skipped.
    if (value_length >= 1 && value_length < KFRAME_VALUE_SIZE)
      kframe_decode_value(c.attr_value[slot], reinterpret_cast<const char*>(cur.b) + value_start, value_length);
    else
      c.attr_value[slot][0] = '\0';
  }
  if (malformed) {
    // A character the grammar does not cover: the tag counts as an unknown element and
    // the scan resumes after its ">".
    bool self_closing = false;
    if (!cur.to_tag_end(self_closing)) return KFRAME_XML_INCOMPLETE;
    if (self_closing && c.type == KFRAME_TT_OPEN) c.type = KFRAME_TT_SELFCLOSED;
    code = TN_NULL;
    c.attr_count = 0;
  }
  // The element is interpreted together with its text, so it waits until the next "<" has arrived;
  // the position stays on that "<" for the next tag. Leading blanks are dropped, trailing ones
  // remain part of the value.
  if (!abandoned && c.type == KFRAME_TT_OPEN) {
    cur.skip_space();
    const int value_start = cur.pos;
    while (cur.pos < cur.end && cur.b[cur.pos] != '<') ++cur.pos;
    if (cur.at_end()) return KFRAME_XML_INCOMPLETE;
    const int value_length = cur.pos - value_start;
    if (value_length >= 1 && value_length < KFRAME_VALUE_SIZE)
      kframe_decode_value(c.value, reinterpret_cast<const char*>(cur.b) + value_start, value_length);
  }
  // The tag is complete: the element name counts from here.
  if (code < TN_notfound) ++c.counts[code];
  // Closing tags are recorded as well, one level below their element. kframe_xml_answer_close
  // depends on this.
  if (c.depth < KFRAME_DEPTHS) {
    c.tag[c.depth] = code;
    kframe_xml_tag_event(code);
  }
  if (abandoned) {
    // More than six attributes: the rest is read as stray bytes, nothing opens.
    if (kframe_xml_debug(1)) dbg_printf("\nKFRM too many attributes - %s", code < TN_NULL ? kframe_tag_names[code] : "?");
    return KFRAME_XML_STRAY;
  }
  if (c.type == KFRAME_TT_CLOSE) {
    kframe_xml_close(p, code);
    return KFRAME_XML_DONE;
  }
  // Inside a skipped element the tags are counted but not interpreted. The depth below is still
  // raised, with or without a skip or a pool, or the closing tags would no longer match.
  if (c.skip_depth >= 0) {
    ++c.skipped;
  } else if (c.depth <= 4) {
    if (p.pool != nullptr) kframe_xml_interpret(p);
  }
  if (c.type == KFRAME_TT_OPEN) ++c.depth;
  return KFRAME_XML_DONE;
}

}  // namespace

// The text need not be terminated. TN_NULL is returned for an unknown name.
short kframe_tag_index(const char* text, int length) { return kframe_xml_lookup(kframe_tag_names, TN_NULL, text, length); }
short kframe_attribute_index(const char* text, int length) {
  return kframe_xml_lookup(kframe_tag_attributes, TA_notfound, text, length);
}

// Copies a value and replaces the five predefined XML entities: "A&amp;B" becomes "A&B". An
// unknown entity, such as a numeric one, is left out. The target must hold KFRAME_VALUE_SIZE bytes
// and is terminated in each case.
void kframe_decode_value(char* dst, const char* src, int length) {
  static const char* const names[5] = {"quot", "amp", "apos", "lt", "gt"};
  static const char chars[5] = {'"', '&', '\'', '<', '>'};
  int out = 0;
  for (int i = 0; i < length && out < KFRAME_VALUE_SIZE - 1;) {
    if (src[i] != '&') {
      dst[out++] = src[i++];
      continue;
    }
    int semi = i + 1;
    while (semi < length && src[semi] != ';') ++semi;
    if (semi >= length) break;  // no ";": the rest is dropped
    const int n = semi - i - 1;
    for (int k = 0; k < 5; ++k) {
      if (static_cast<int>(strlen(names[k])) == n && strncmp(src + i + 1, names[k], n) == 0) {
        dst[out++] = chars[k];
        break;
      }
    }
    i = semi + 1;
  }
  dst[out] = '\0';
}

// Returns the record to the state before the first configuration. The pool bytes are not cleared;
// with zero offsets in the tables nothing refers to them.
void kframe_reader_reset(KFRM_PORT& p) {
  memset(p.ConfigTypesMEInput, 0, sizeof p.ConfigTypesMEInput);
  memset(p.ConfigTypesMEOutput, 0, sizeof p.ConfigTypesMEOutput);
  memset(p.ConfigTypeseDPMInput, 0, sizeof p.ConfigTypeseDPMInput);
  memset(p.ConfigTypeseDPMOutput, 0, sizeof p.ConfigTypeseDPMOutput);
  memset(p.SuiteConfigName, 0, sizeof p.SuiteConfigName);
  memset(p.SuiteConfigVPE, 0, sizeof p.SuiteConfigVPE);
  memset(p.EngSrc, 0, sizeof p.EngSrc);
  memset(p.LogSrc, 0, sizeof p.LogSrc);
  memset(p.VPEOutputContribution, 0, sizeof p.VPEOutputContribution);
  memset(p.VPEOutputContributionOutput, 0, sizeof p.VPEOutputContributionOutput);
  memset(p.VPEInputContribution, 0, sizeof p.VPEInputContribution);
  memset(p.VPEInputContributionInput, 0, sizeof p.VPEInputContributionInput);
  memset(p.OutputTally, 0, sizeof p.OutputTally);
  p.MaxMEInput = p.MaxeDPMInput = p.MaxMEOutput = p.MaxeDPMOutput = 0;
  // Unlike a full update, which sets 8, this leaves no VPE slot to match until a configuration has
  // arrived.
  p.MaxSuiteConfigVPE[0] = p.MaxSuiteConfigVPE[1] = 0;
  p.xml_pool_index_config = p.xml_pool_min_config = KFRAME_POOL_MIN_CONFIG;
  p.xml_pool_size_config = KFRAME_POOL_SIZE_CONFIG;
  // A base equal to the start means that no complete set has been measured yet.
  p.xml_pool_index_tally = p.xml_pool_min_tally = p.xml_pool_index_tally_base = KFRAME_POOL_MIN_TALLY;
  p.xml_pool_size_tally = KFRAME_POOL_SIZE;
  p.tally_complete = p.tally_request = 0;
  p.tally_changes_inprogress = FALSE;
  p.suite = 0;
  p.entry_id = -1;
  p.vpe_in_hand = p.slot_count = p.output_input_count = 0;
  p.output_in_hand = -1;
  p.rx_used = 0;
  p.call = KFRAME_CALL{};
}

// Begins a call with nothing changed, no element open and an empty buffer. The tables and their
// completeness are kept from call to call. The zero byte makes offset 0 an empty text when the
// pool is read directly.
void kframe_call_start(KFRM_PORT& p) {
  p.call = KFRAME_CALL{};
  if (p.pool != nullptr) p.pool[0] = 0;
  p.rx_used = 0;
}

// Works through the bytes received so far and moves an unfinished item to the front of the buffer.
// Depth, open tags and changes live in p.call, so a document may arrive in several pieces within a
// call.
void kframe_xml_scan(KFRM_PORT& p) {
  KFRAME_XML_CURSOR cur{p.rx_buffer, p.rx_used, 0};
  int keep = -1;
  while (true) {
    // Taken before the blanks, so an item that has to wait is kept together with them.
    const int item = cur.pos;
    cur.skip_space();
    if (cur.at_end()) break;
    const BYTE ch = cur.b[cur.pos++];
    // A single last byte is kept whatever it is, since kframe_xml_tag reads the byte after "<"
    // without a check of its own.
    if (cur.at_end()) {
      keep = item;
      break;
    }
    if (ch != '<') {
      if (ch > 31 && kframe_xml_debug(1)) dbg_printf("\nKFRM unused XML char - %c", ch);
      continue;
    }
    const KFRAME_XML_ITEM r = kframe_xml_tag(p, cur);
    if (r != KFRAME_XML_INCOMPLETE) continue;
    // An item further back still gains room when it is moved to the front; one at position 0 of a
    // full buffer cannot.
    if (item == 0 && p.rx_used >= KFRAME_RX_SIZE) {
      // An item as long as the buffer can never complete: dropped, the scan resumes
      // at the next "<".
      if (kframe_xml_debug(1)) dbg_printf("\nKFRM item longer than the receive buffer dropped");
      // If blanks came before the "<", the search finds the same item again without them, and it
      // is then kept at its shorter length.
      cur.pos = 1;
      while (cur.pos < cur.end && cur.b[cur.pos] != '<') ++cur.pos;
      continue;
    }
    keep = item;
    break;
  }
  if (keep < 0) {
    p.rx_used = 0;
  } else {
    const int length = p.rx_used - keep;
    // The two ranges can overlap, which memcpy does not allow. New bytes are expected behind
    // rx_used.
    memmove(p.rx_buffer, p.rx_buffer + keep, length);
    p.rx_used = static_cast<WORD>(length);
  }
}

void kframe_status_tables(const KFRM_PORT& p) {
  snprintf(kframe_info[2], KFRAME_INFO_SIZE, "Complete/incomplete tables: %04x/%04x", p.tally_complete & KFRAME_ALL_TABLES,
           ~p.tally_complete & KFRAME_ALL_TABLES);
}

void kframe_call_end(KFRM_PORT& p) {
  KFRAME_CALL& c = p.call;
  if (c.element_read) {
    if (kframe_xml_debug(1)) {
      // Listed in the order of the table bits: bit 6 (0x0040) is EngSrc, bit 13 (0x2000) the
      // LogSrc table of suite 2.
      static const char* const table_names[14] = {
          "ConfigTypesMEInput", "ConfigTypesMEOutput", "ConfigTypeseDPMInput", "ConfigTypeseDPMOutput",
          "SuiteConfigName", "SuiteConfigVPE", "EngSrc", "OutputTally", "VPEOutputContribution 1",
          "VPEOutputContribution 2", "VPEInputContribution 1", "VPEInputContribution 2", "TC_LogSrc 1", "TC_LogSrc 2"};
      for (int i = 0; i < 14; ++i)
        if ((p.tally_complete & (1u << i)) == 0) dbg_printf("\nKFRM table incomplete - %s", table_names[i]);
    }
    snprintf(kframe_info[0], KFRAME_INFO_SIZE, "Pool location - %08lxh",
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p.pool) & 0xFFFFFFFFu));
    snprintf(kframe_info[1], KFRAME_INFO_SIZE, "Pool config, tally use/size - %d/%d, %d/%d",
             p.xml_pool_index_config - p.xml_pool_min_config, p.xml_pool_size_config - p.xml_pool_min_config,
             p.xml_pool_index_tally - p.xml_pool_min_tally, p.xml_pool_size_tally - p.xml_pool_min_tally);
    kframe_status_tables(p);
  }
  const int config_left = p.xml_pool_size_config - p.xml_pool_index_config;
  const int tally_left = p.xml_pool_size_tally - p.xml_pool_index_tally;
  // Changed texts use up the pool, so all tally data is requested again while there is still room.
  // If a full set took 6000 bytes, the request starts once fewer than 6000 are left. Without a
  // measured base the tally side asks for nothing.
  if (config_left < 100 || tally_left < p.xml_pool_index_tally_base - p.xml_pool_min_tally) {
    p.tx_cycle = 8;
    if (kframe_xml_debug(2))
      dbg_printf("\nKFRM: remaining/base tally pool space is %d/%d - requesting all tally data", tally_left,
                 p.xml_pool_index_tally_base - p.xml_pool_min_tally);
  }
  // The changes go on only when SetComplete arrived in this call with the tables complete, so the
  // processing does not see a half-filled set. The lock on atp_router is held for the whole of it.
  if (c.set_complete && c.changes != 0) {
    _array_lockw(atp_router, __FILE__, __LINE__);
    kframe_tally_process(p, c.changes);
    _array_unlockw(atp_router, __FILE__, __LINE__);
  }
}
