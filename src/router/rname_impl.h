// The names part of the I/O template: name messages, driver label writes and name
// queries, one body built by rnamei.cpp (inputs) and rnameo.cpp (outputs). Internal to
// the router area.
//
// Locks: a record is read and written under its element lock. Notices, name-table
// reads, local-name writes and redirect targets are reached only after that lock is
// given back, so the router array (taken by the notices and lookups) is never waited
// for while an I/O element is held.
#pragma once

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "comm/comm_model.h"
#include "memory/arraysize.h"
#include "router/rdefine.h"
#include "router/rname.h"
#include "router/routerio_impl.h"

namespace routerio::names {

constexpr WORD kNameMax = 20;
constexpr WORD kLabelMax = ROUTER_LABEL_SIZE - 1;
constexpr WORD kNameBodyMax = 208;
constexpr WORD kLocalBodyMax = 125;
// With both names at their full 20 characters the delete body takes 21 + 21 + 2 + 1 + 1 + 1 + 1 =
// 48 bytes, so a buffer of this size holds it whole.
constexpr WORD kRemoveBufferMin = 51;
constexpr WORD kWorkBuffer = 1000;
constexpr WORD kMessageProcessFlag = 1;
constexpr WORD kRedirectDebugFlag = 59;
constexpr WORD kNoValue = 65535;
constexpr WORD kRemoveSource = 6;
constexpr WORD kRemovePriority = 255;

// Event codes and store types of one build.
struct Build {
  // kBuild fills these by position and they all have the same type, so a changed order here
  // compiles without complaint but sends the wrong events or store types. Keep both initialisers
  // in step with it.
  WORD name_change, override_change, name_delete, name_update, style_a, style_b, refresh;
  WORD mtype_define, mtype_name, mtype_local, mtype_redirect;
};
template <bool O>
constexpr Build kBuild = O ? Build{RIOE_OUTPUT_NAME_CHANGE, RIOE_OUTPUT_OVERRIDE_CHANGE, RIOE_OUTPUT_NAME_DELETE,
                                   RIOE_OUTPUT_NAME_UPDATE, RIOE_OUTPUT_STYLEA_CHANGE, RIOE_OUTPUT_STYLEB_CHANGE,
                                   RIOE_OUTPUT_NAME_REFRESH, CFG_MTYPE_RO, CFG_MTYPE_DN, CFG_MTYPE_LDN,
                                   CFG_MTYPE_PRO}
                           : Build{RIOE_INPUT_NAME_CHANGE, RIOE_INPUT_OVERRIDE_CHANGE, RIOE_INPUT_NAME_DELETE,
                                   RIOE_INPUT_NAME_UPDATE, RIOE_INPUT_STYLEA_CHANGE, RIOE_INPUT_STYLEB_CHANGE,
                                   RIOE_INPUT_NAME_REFRESH, CFG_MTYPE_RI, CFG_MTYPE_SN, CFG_MTYPE_LSN,
                                   CFG_MTYPE_PRI};

// ---- Constant tables ----

struct StyleLetter {
  const char* letter;
  STYLE value;
};
// Read in both directions, by style_of and style_code. Letters must be upper case here, because
// style_of raises its input before comparing.
inline constexpr StyleLetter display_styles[] = {
    {"0", DS_PRIMARY},          {"1", DS_SECONDARY},        {"2", DS_SHORT},
    {"3", DS_LONG},             {"A", DS_STYLEA},           {"B", DS_STYLEB},
    {"C", STYLE(6)},            {"D", STYLE(7)},            {"E", STYLE(8)},
    {"F", STYLE(9)},            {"G", STYLE(10)},           {"H", STYLE(11)},
    {"I", STYLE(12)},           {"J", DS_TLYAREA8},
};
// The position is the digit used in the RO message ('0' is OPT_SIGPROC, '1' is OPT_SWITCH), so the
// order of this table and the next is part of the message format.
inline constexpr OUTPUT_TYPE output_types[] = {OPT_SIGPROC, OPT_SWITCH, OPT_MIXER};
inline constexpr CONTROL_TYPE control_types[] = {CT_PREDEFINED, CT_DISCRETE, CT_ENCODED, CT_FOLLOW};

// The style of the first character (any case), or 65535.
inline WORD style_of(const char* text) {
  // Text after the first character is ignored: "a1" becomes 'A' and gives DS_STYLEA. A null or
  // empty text counts as no style, which name_core turns into its defaults.
  if (!text || !*text) return kNoValue;
  const char c = static_cast<char>(toupper(static_cast<unsigned char>(*text)));
  for (const auto& s : display_styles)
    if (s.letter[0] == c) return s.value;
  return kNoValue;
}
inline const char* style_code(WORD style) {
  for (const auto& s : display_styles)
    if (s.value == style) return s.letter;
  return "0";
}
template <class T, size_t N>
WORD letter_value(const T (&table)[N], char letter) {
  // The subtraction ends up unsigned, so a character below '0' wraps to a huge number and one
  // comparison rejects both ends. For a three-entry table '2' gives the last entry and '3' gives
  // 65535.
  const unsigned i = static_cast<unsigned char>(letter) - '0';
  return i < N ? static_cast<WORD>(table[i]) : kNoValue;
}

// ---- Body parsing ----

// Value of up to n hexadecimal characters (stops at the first other character).
inline WORD hex_value(const char* text, int n) {
  // Works on fields without a terminating NUL, hence the limit n. "1F" gives 1 * 16 + 15 = 31; a
  // null text or one that starts with another character gives 0, the same as a written zero.
  WORD v = 0;
  for (int i = 0; text && i < n && isxdigit(static_cast<unsigned char>(text[i])); ++i) {
    const char c = static_cast<char>(tolower(static_cast<unsigned char>(text[i])));
    v = static_cast<WORD>(v * 16 + (c <= '9' ? c - '0' : c - 'a' + 10));
  }
  return v;
}

// Walks the fields of a message body; every field must end within the content length.
class Body {
 public:
  // A null message gets length 0, so a field that needs bytes fails. pos_ never passes length_,
  // which keeps every length_ - pos_ below from going negative. Returned fields point into the
  // message, which must outlive them.
  Body(const char* message, WORD content_length) : p_(message), length_(message ? content_length : 0) {}
  // A NUL-terminated field of at most limit characters.
  const char* text(WORD limit) {
    if (!ok_) return nullptr;
    // The NUL is searched for only inside the remaining content. "R1" plus its NUL at position 0
    // gives n = 2 and moves the position to 3; a field whose NUL lies beyond the content fails
    // even if its text is short.
    const void* nul = memchr(p_ + pos_, 0, length_ - pos_);
    const size_t n = nul ? static_cast<size_t>(static_cast<const char*>(nul) - (p_ + pos_)) : 0;
    if (!nul || n > limit) return fail();
    const char* field = p_ + pos_;
    pos_ = static_cast<WORD>(pos_ + n + 1);
    return field;
  }
  // A fixed field of n characters.
  const char* fixed(WORD n) {
    // The returned characters have no NUL after them; the next field follows directly. Read them
    // by index or through hex_value with the same count, not as a string.
    if (!ok_ || length_ - pos_ < n) return fail();
    const char* field = p_ + pos_;
    pos_ = static_cast<WORD>(pos_ + n);
    return field;
  }
  // Lets a caller test for an optional trailing field without tripping the failure state that
  // fixed would set.
  bool more(WORD n) const { return ok_ && length_ - pos_ >= n; }
  bool ok() const { return ok_; }
  WORD pos() const { return pos_; }

 private:
  const char* fail() {
    // Failure sticks: later reads also return null, so a handler can read all its fields in a row
    // and test ok() once before it uses any of them.
    ok_ = false;
    return nullptr;
  }
  const char* p_;
  WORD length_;
  WORD pos_ = 0;
  bool ok_ = true;
};

inline BOOL store(WORD mtype, const char* message, WORD length, WORD source) {
  return router_define_calls.store(mtype, message, length, source, __FILE__, __LINE__);
}

// ---- Notices ----

template <bool O>
void notify(MEMIDX router_index, MEMIDX io_index, WORD event) {
  // Held until the function returns, so also during init_fnc. The router's element lock ends with
  // the inner block: the callback and port are copied out so that init_fnc does not run with the
  // router element locked.
  auto gate = ROUTER_ARRAY_LOCK(atp_router);
  ROUTER_INIT_FNC init_fnc = nullptr;
  PPORT port{};
  {
    auto r = ROUTER_AT(router_index);
    if (!r) return;
    init_fnc = r->init_fnc;
    port = r->port;
  }
  if (init_fnc) init_fnc(port, router_index, io_index, event);
}

template <bool O>
void style_change(MEMIDX router_index, MEMIDX io_index, BOOL style_a, BOOL style_b) {
  if (style_a) notify<O>(router_index, io_index, kBuild<O>.style_a);
  if (style_b) notify<O>(router_index, io_index, kBuild<O>.style_b);
}

inline void calc_post() { router_hooks._tally_calc_post(1, __FILE__, __LINE__); }

// ---- Shared checks ----

inline bool same(const char* a, const char* b) { return strcmp(a ? a : "", b ? b : "") == 0; }

// The checks of the cores: a WARNING naming the offending text, FALSE.
inline bool names_fit(const char* router_name, const char* io_name, const char* label1, const char* label2) {
  // Stops at the first text that does not fit. Message handlers have already bounded these lengths
  // through Body; the test matters for callers that reach the cores with strings of their own. An
  // empty I/O name passes, an empty router name does not.
  const char* bad = nullptr;
  if (empty(router_name)) {
    bad = "";
  } else if (strlen(router_name) > kNameMax) {
    dbf_printf("\nrouter name size %d", static_cast<int>(strlen(router_name)));
    bad = router_name;
  } else if (io_name && strlen(io_name) > kNameMax) {
    bad = io_name;
  } else if (label1 && strlen(label1) > kLabelMax) {
    bad = label1;
  } else if (label2 && strlen(label2) > kLabelMax) {
    bad = label2;
  }
  if (!bad) return true;
  REPORT_ERROR(RPT_WARNING, bad);
  return false;
}

// ---- Acceptance ----

inline bool priority_wins(WORD n, WORD o) {
  // A lower number is stronger and 0 means none. New 5 beats stored 10, and equal values win so
  // that a source can update its own label; new 10 loses to stored 5. No priority wins only where
  // none is stored.
  if (n == 0) return o == 0;
  return o == 0 || n <= o;
}

template <bool O>
WORD name_accept(MEMIDX, MEMIDX io_index, const char* short_priority, const char* long_priority) {
  // A missing priority counts as 0, so that label is writable only while its stored priority is 0.
  // The two labels are judged apart: one may be accepted while the other is kept.
  const WORD ns = short_priority ? hex_value(short_priority, 2) : 0;
  const WORD nl = long_priority ? hex_value(long_priority, 2) : 0;
  auto io = IO_AT(O, io_index);
  if (!io) return 0;
  WORD bits = 0;
  if (priority_wins(ns, io->name_priority[0])) bits |= 1;
  if (priority_wins(nl, io->name_priority[1])) bits |= 2;
  return bits;
}

// ---- SN / DN ----

template <bool O>
BOOL name_core(const char* router_name, const char* io_name, const char* priority, const char* style_a,
               const char* style_b, const char* short_in, const char* long_in, const char* short_priority,
               const char* long_priority, BOOL* change, BOOL* deleted) {
  // Cleared before the first early return, so a caller that stores the message on change does not
  // store a refused one.
  if (change) *change = FALSE;
  if (deleted) *deleted = FALSE;
  const char* short_label = short_in ? short_in : "";
  const char* long_label = long_in ? long_in : "";
  if (*short_label || *long_label) {
    // A label that only repeats the I/O's name counts as no label. For I/O "IN1", short "IN1" with
    // an empty long label blanks both; short "IN1" with long "Camera" keeps both, since the long
    // one adds something.
    const bool s_is_name = same(short_label, io_name);
    const bool l_is_name = same(long_label, io_name);
    if ((s_is_name && (l_is_name || !*long_label)) || (!*short_label && l_is_name)) short_label = long_label = "";
  }
  // With processing switched off the message counts as handled, but change stays FALSE, so
  // name_message does not store it.
  if (!debug_flag[kMessageProcessFlag]) return TRUE;
  if (!names_fit(router_name, io_name, short_label, long_label)) return FALSE;
  const WORD prio = hex_value(priority, 2);
  MEMIDX router_index = NONE;
  if (get_router_index(router_name, &router_index) == RETVAL_FAIL) return FALSE;
  // A message with no label and priority 0 is a delete, so find is told not to create an I/O
  // merely to empty it; an unknown one then ends as FALSE.
  const bool create = *short_label || *long_label || prio != 0;
  const MEMIDX io_index = find<O>(router_index, io_name, create, O ? TRUE : FALSE, DEVIDX_NONE, TOOBJ_NULL);
  if (io_index == NONE) return FALSE;
  // Called before the block below because it takes the I/O's element lock itself and gives it back
  // on return.
  const WORD accept = name_accept<O>(router_index, io_index, short_priority, long_priority);
  const WORD sp = short_priority ? hex_value(short_priority, 2) : 0;
  const WORD lp = long_priority ? hex_value(long_priority, 2) : 0;

  bool difference = false, override_change = false, flag_change = false, is_delete = false;
  BOOL a_change = FALSE, b_change = FALSE;
  {
    auto io = IO_AT(O, io_index);
    if (!io) return FALSE;
    auto* p = io.get();
    // A missing or unknown style letter falls back to DS_LONG for A and DS_STYLEA for B, the same
    // pair that a delete puts back.
    const WORD sa = style_of(style_a), sb = style_of(style_b);
    const STYLE new_a = sa == kNoValue ? DS_LONG : STYLE(sa);
    const STYLE new_b = sb == kNoValue ? DS_STYLEA : STYLE(sb);
    const DWORD before = p->flags;
    auto label_flags = [&](WORD bit, const char* text, DWORD cfg, DWORD dev) {
      // A configured label replaces the device's claim on it, so the two flags are not left set
      // together. An empty text drops only the configured flag, after which drivers may write the
      // label again.
      if (!(accept & bit)) return;
      if (!*text) {
        p->flags &= ~cfg;
      } else {
        p->flags |= cfg;
        p->flags &= ~dev;
      }
    };
    label_flags(1, short_label, RIO_FLAG_SHORT_CFG, RIO_FLAG_SHORT_DEV);
    label_flags(2, long_label, RIO_FLAG_LONG_CFG, RIO_FLAG_LONG_DEV);
    // The mask 0x4F00000 covers the four label source flags and the local flag but leaves out the
    // redirect bits 0x1000000 and 0x2000000.
    flag_change = ((before ^ p->flags) & RIO_NAME_SOURCE_MASK) != 0;
    auto label_text = [&](WORD bit, const char* text, char* stored) {
      if (!(accept & bit)) return;
      // Compared before the copy, as the old text is gone afterwards. A new text sets
      // override_change as well as difference; a new priority below sets difference alone.
      if (strncmp(stored, text, kLabelMax) != 0) difference = override_change = true;
      strncopy2(stored, text, kLabelMax);
    };
    label_text(1, short_label, p->short_name);
    label_text(2, long_label, p->long_name);
    auto label_priority = [&](WORD bit, WORD value, WORD* stored) {
      if (!(accept & bit)) return;
      // 255 is kept as 0, so after it the label has no owner: the next message is accepted with
      // any priority or with none.
      if (value == 255) value = 0;
      if (*stored != value) difference = true;
      *stored = value;
    };
    label_priority(1, sp, &p->name_priority[0]);
    label_priority(2, lp, &p->name_priority[1]);
    // A delete counts as a difference even when the record was already blank, so name_message
    // stores every accepted delete.
    if (!*short_label && !*long_label && prio == 0) {
      p->styleA = DS_LONG;
      p->styleB = DS_STYLEA;
      p->priority = 0;
      difference = is_delete = true;
    } else {
      if (p->priority != prio || p->router != router_index) difference = true;
      a_change = p->styleA != new_a ? TRUE : FALSE;
      b_change = p->styleB != new_b ? TRUE : FALSE;
      if (a_change || b_change) difference = true;
      p->priority = prio;
      p->styleA = new_a;
      p->styleB = new_b;
      p->router = router_index;
    }
  }
  if (flag_change) {
    notify<O>(router_index, io_index, kBuild<O>.name_change);
    calc_post();
  }
  // Sent for each processed message, changed or not, unlike the other notices here, which depend
  // on what differed.
  notify<O>(router_index, io_index, is_delete ? kBuild<O>.name_delete : kBuild<O>.name_update);
  if (difference) calc_post();
  if (override_change) notify<O>(router_index, io_index, kBuild<O>.override_change);
  style_change<O>(router_index, io_index, a_change, b_change);
  // A change of priority or router alone is not enough: it posts a recalculation above, but
  // displays and communication devices are told only when labels, their sources or the styles
  // changed.
  if (a_change || b_change || override_change || flag_change) {
    router_hooks._tally_queue_change_list_update2(io_index, Io<O>::kTallyType, __FILE__, __LINE__);
    comm_new_device(router_index, io_index, O ? TRUE : FALSE);
  }
  if (deleted) *deleted = is_delete ? TRUE : FALSE;
  if (change) *change = difference ? TRUE : FALSE;
  // FALSE also means that nothing differed, not just that the message failed. name_message passes
  // this result on, so its callers cannot tell the two apart.
  return difference ? TRUE : FALSE;
}

template <bool O>
BOOL name_message(char* message, WORD* message_length, WORD content_length, WORD source, WORD priority) {
  Body body(message, content_length);
  const char* router_name = body.text(kNameMax);
  const char* io_name = body.text(kNameMax);
  const char* prio = body.fixed(2);
  const char* style_a = body.fixed(1);
  const char* style_b = body.fixed(1);
  const char* short_label = body.text(kLabelMax);
  const char* long_label = body.text(kLabelMax);
  // Must come before any use of the fields, which are null after a failed read. The size limit is
  // tested here, before the optional label priorities are read, so those do not count towards it.
  if (!body.ok() || body.pos() > kNameBodyMax) {
    REPORT_ERROR(RPT_WARNING, "<SN/DN> message string too long");
    return FALSE;
  }
  // Messages may end after the long label. Each priority is read only if two more bytes are there;
  // a missing one stays null and name_accept treats it as 0.
  const char* short_priority = body.more(2) ? body.fixed(2) : nullptr;
  const char* long_priority = body.more(2) ? body.fixed(2) : nullptr;
  const WORD length = body.pos();
  // Set before the acceptance check, so a message refused there still reports its parsed length.
  if (message_length) *message_length = length;
  if (!router_hooks.gcfload_message_check(kBuild<O>.mtype_name, message, length, source, priority)) return FALSE;
  BOOL change = FALSE;
  const BOOL result = name_core<O>(router_name, io_name, prio, style_a, style_b, short_label, long_label,
                                   short_priority, long_priority, &change, nullptr);
  // The message is stored as received, with a label equal to the I/O's name still in it; name_core
  // blanks it again whenever the stored message is read back.
  if (change) store(kBuild<O>.mtype_name, message, length, source);
  return result;
}

// The delete body of the index key "router\0io\0".
template <bool O>
void name_remove(char* key, char* buffer, WORD buffer_length) {
  if (!key) return;
  const char* router_name = key;
  // The I/O name starts right after the router name's NUL, so the key must hold two terminated
  // strings back to back.
  const char* io_name = key + strlen(key) + 1;
  std::string body(router_name);
  body.push_back('\0');
  body.append(io_name);
  body.push_back('\0');
  // Priority "00" and the two empty labels at the end are what name_core recognises as a delete.
  // The two style characters only fill their fixed places, because a delete sets the default
  // styles.
  body.append("00");
  body.append("0");
  body.append("0");
  body.push_back('\0');
  body.push_back('\0');
  if (buffer) {
    // The report does not end the call: the copy below still runs, cut to the buffer's length.
    if (buffer_length < kRemoveBufferMin) REPORT_ERROR(RPT_FATAL, "");
    memcpy(buffer, body.data(), std::min<size_t>(body.size(), buffer_length));
    return;
  }
  char work[kWorkBuffer] = {};
  const size_t n = std::min<size_t>(body.size(), sizeof work);
  memcpy(work, body.data(), n);
  // Goes through the same path as a received delete, so it passes the same acceptance check, sends
  // the same notices and is stored the same way.
  name_message<O>(work, nullptr, static_cast<WORD>(n), kRemoveSource, kRemovePriority);
}

// ---- RI / RO ----

template <bool O>
BOOL define_message(char* message, WORD* message_length, WORD content_length, WORD source, WORD) {
  Body body(message, content_length);
  const char* router_name = body.text(kNameMax);
  const char* io_name = body.text(kNameMax);
  const char* device_name = body.text(kNameMax);
  // Only the output message carries the two type characters; for inputs types stays null and is
  // not read.
  const char* types = O ? body.fixed(2) : nullptr;
  if (!body.ok() || empty(router_name)) {
    REPORT_ERROR(RPT_WARNING, "");
    return FALSE;
  }
  const WORD length = body.pos();
  if (message_length) *message_length = length;
  if (!debug_flag[kMessageProcessFlag]) return TRUE;
  MEMIDX router_index = NONE;
  if (get_router_index(router_name, &router_index) == RETVAL_FAIL) {
    REPORT_ERROR(RPT_WARNING, "");
    return FALSE;
  }
  // Looked up by I/O name first, then by device name, to learn before the creation below whether
  // the I/O exists already.
  MEMIDX known = index_by_name<O>(router_index, io_name, 0, TOOBJ_NULL, DEVIDX_NONE);
  if (known == NONE) known = index_by_name<O>(router_index, device_name, 1, TOOBJ_NULL, DEVIDX_NONE);
  if (known == NONE) store(kBuild<O>.mtype_define, message, length, source);
  OUTPUT_TYPE output_type = OPT_NULL;
  CONTROL_TYPE control_type = CT_NULL;
  if constexpr (O) {
    output_type = OUTPUT_TYPE(letter_value(output_types, types[0]));
    control_type = CONTROL_TYPE(letter_value(control_types, types[1]));
    bool differs = false;
    // A known output is stored again only when one of its types differs. This and the store for an
    // unknown I/O exclude each other, so a message is stored at most once. The inner block gives
    // the element back before the store.
    if (known != NONE) {
      auto io = IO_AT(O, known);
      differs = io && (io->output_type != output_type || io->control_type != control_type);
    }
    if (differs) store(kBuild<O>.mtype_define, message, length, source);
  }
  MEMIDX io_index = create<O>(router_index, io_name, 0, OPT_NULL, CT_NULL, CM_CREATE_NEW, NONE, DEVIDX_NONE, TOOBJ_NULL);
  if (io_index == NONE) return FALSE;
  if (!empty(device_name)) {
    // The driver was offered the element at its creation, before its device name was in:
    // a driver that reads the name at the offer found none. When this record brings the
    // name and the driver has already answered, the element is offered once more. (An
    // output the driver left unaccepted is offered again by the name's attachment
    // itself; an input is told of once, at its creation, and its answer is not kept, so
    // every input counts as answered.)
    bool answered = true;
    if constexpr (O) {
      auto io = IO_AT(O, io_index);
      answered = io && (io->flags & RIO_FLAG_ACCEPTED);
    }
    // The element is given back before the name table is read (the lock order).
    const bool offer_again =
        answered && index_by_name<O>(router_index, device_name, 1, TOOBJ_NULL, DEVIDX_NONE) == NONE;
    // Attaches the device name to the I/O made above. offer_again had to be worked out before this
    // call, since afterwards the name lookup would find the name. The index returned here is the
    // one the rest of the function writes to.
    const MEMIDX named = create<O>(router_index, device_name, 1, OPT_NULL, CT_NULL, CM_CREATE_EXISTING, io_index,
                                   DEVIDX_NONE, TOOBJ_NULL);
    if (named == NONE) return FALSE;
    if (offer_again && named == io_index) notify<O>(router_index, io_index, O ? RIOE_OUTPUT_NEW : RIOE_INPUT_NEW);
    io_index = named;
  }
  // The creations above were given null types, so the types from the message reach the record only
  // here. For a known I/O this also overwrites the old ones.
  auto io = IO_AT(O, io_index);
  if (!io) return FALSE;
  io->flags |= RIO_FLAG_DEFINED;
  io->router = router_index;
  if constexpr (O) {
    io->output_type = output_type;
    io->control_type = control_type;
  }
  return TRUE;
}

// ---- LSN / LDN ----

template <bool O>
WORD local_accept(MEMIDX, MEMIDX io_index, const char* priority, const char* function) {
  const WORD n = priority ? hex_value(priority, 2) : 0;
  dbg_printf("\n%s iodx=%d newp=0x%x oldp=0x%x accept=0x%x ", function, io_index, n, 0, 1);
  return 1;
}

template <bool O>
BOOL local_core(const char* router_name, const char* io_name, const char* area_text, const char* label_in,
                const char* priority, BOOL* change, BOOL* deleted) {
  if (change) *change = FALSE;
  if (deleted) *deleted = FALSE;
  const WORD area = hex_value(area_text, 2);
  // Areas count from 1 in the message and from 0 in the tables: "03" becomes 3 here and index 2 in
  // rlocal_set. The text is hexadecimal, so "10" means 16.
  if (area == 0 || area > name_tally_area_count || area > RLOCAL_AREA_MAX) return FALSE;
  if (!debug_flag[kMessageProcessFlag]) return TRUE;
  const char* label = label_in ? label_in : "";
  if (!names_fit(router_name, io_name, label, nullptr)) return FALSE;
  MEMIDX router_index = NONE;
  if (get_router_index(router_name, &router_index) == RETVAL_FAIL) return FALSE;
  const MEMIDX io_index = find<O>(router_index, io_name, TRUE, O ? TRUE : FALSE, DEVIDX_NONE, TOOBJ_NULL);
  if (io_index == NONE) return FALSE;
  const WORD accept = local_accept<O>(router_index, io_index, priority, O ? "router_output_local_name_accept"
                                                                          : "router_input_local_name_accept");
  (void)accept;
  bool flag_change = false, name_sources = false;
  {
    auto io = IO_AT(O, io_index);
    if (!io) return FALSE;
    const DWORD before = io->flags;
    if (*label)
      io->flags |= RIO_FLAG_LOCAL;
    else
      io->flags &= ~RIO_FLAG_LOCAL;
    flag_change = ((before ^ io->flags) & RIO_FLAG_LOCAL) != 0;
    // Only the local flag was touched and it lies inside the mask, so this always equals
    // flag_change here.
    name_sources = ((before ^ io->flags) & RIO_NAME_SOURCE_MASK) != 0;
  }
  // Runs between two separate holds of the element, because rlocal_set locks the same I/O itself.
  // The record is then fetched again, as it may have gone in between.
  const bool override_change = rlocal_set(O ? TRUE : FALSE, static_cast<WORD>(area - 1), io_index, label) != FALSE;
  bool difference = override_change, is_delete = false, update = false;
  {
    auto io = IO_AT(O, io_index);
    if (!io) return FALSE;
    // An empty local label deletes the name only if the I/O has no short or long label either. If
    // it has one, neither a delete nor an update notice goes out, and the loss of the local text
    // is told by the notices further down.
    if (!*label && !io->short_name[0] && !io->long_name[0]) {
      io->styleA = DS_LONG;
      io->styleB = DS_STYLEA;
      io->priority = 0;
      difference = is_delete = true;
    } else if (*label) {
      if (io->router != router_index) difference = true;
      io->router = router_index;
      update = true;
    }
  }
  if (is_delete) notify<O>(router_index, io_index, kBuild<O>.name_delete);
  if (update) notify<O>(router_index, io_index, kBuild<O>.name_update);
  if (name_sources) notify<O>(router_index, io_index, kBuild<O>.name_change);
  if (name_sources || difference) calc_post();
  if (override_change) notify<O>(router_index, io_index, kBuild<O>.override_change);
  if (override_change || flag_change) {
    router_hooks._tally_queue_change_list_update2(io_index, Io<O>::kTallyType, __FILE__, __LINE__);
    notify<O>(router_index, io_index, kBuild<O>.refresh);
  }
  if (deleted) *deleted = is_delete ? TRUE : FALSE;
  if (change) *change = difference ? TRUE : FALSE;
  // TRUE means processed, whether or not anything differed; name_core returns the difference
  // instead.
  return TRUE;
}

template <bool O>
BOOL local_message(char* message, WORD* message_length, WORD content_length, WORD source, WORD priority) {
  Body body(message, content_length);
  const char* router_name = body.text(kNameMax);
  const char* io_name = body.text(kNameMax);
  const char* area = body.fixed(2);
  const char* label = body.text(kLabelMax);
  if (!body.ok() || body.pos() > kLocalBodyMax) {
    REPORT_ERROR(RPT_WARNING, "<LSN/LDN> message string too long");
    return FALSE;
  }
  // Only the local pointer is moved to an empty text. The message itself stays as it was, and that
  // is what gets stored below.
  if (*label && same(label, io_name)) label = "";
  const WORD length = body.pos();
  if (message_length) *message_length = length;
  if (!router_hooks.gcfload_message_check(kBuild<O>.mtype_local, message, length, source, priority)) return FALSE;
  BOOL change = FALSE;
  const BOOL result = local_core<O>(router_name, io_name, area, label, nullptr, &change, nullptr);
  if (change) store(kBuild<O>.mtype_local, message, length, source);
  return result;
}

// ---- PRI / PRO ----

// The label a redirect gives: the target's label (long: long, else short), else the
// target's name as written. FALSE when the router or the target is not known.
template <bool O>
bool redirect_target(const char* text, bool long_label, char* out) {
  char router_name[kNameMax + 1] = {};
  char io_name[kNameMax + 1] = {};
  // The text names a router and an I/O on it. Without a router part there is no target, and the
  // caller keeps the label it has.
  if (!extract_resource_device(router_name, text, sizeof router_name)) return false;
  extract_resource_IO(io_name, text, sizeof io_name);
  MEMIDX router_index = NONE;
  if (get_router_index(router_name, &router_index) == RETVAL_FAIL) return false;
  // All name lookups are finished before the target's element is locked, in keeping with the lock
  // order given at the top.
  MEMIDX target = index_by_name<O>(router_index, io_name, 0, TOOBJ_NULL, DEVIDX_NONE);
  if (target == NONE) target = index_by_name<O>(router_index, io_name, 1, TOOBJ_NULL, DEVIDX_NONE);
  if (debug_flag[kRedirectDebugFlag]) dbg_printf("\nredirect %s router %d target %d", text, router_index, target);
  if (target == NONE) return false;
  auto t = IO_AT(O, target);
  if (!t) return false;
  // For a long label, a target with long "" and short "CAM1" gives "CAM1"; with both empty the I/O
  // name from the redirect text is used. A short redirect does not fall back to the long label.
  const char* label = long_label && t->long_name[0] ? t->long_name : t->short_name;
  strncopy2(out, *label ? label : io_name, kLabelMax);
  return true;
}

template <bool O>
void name_redirect(MEMIDX, MEMIDX io_index) {
  char short_redirect[ROUTER_LABEL_SIZE] = {}, long_redirect[ROUTER_LABEL_SIZE] = {};
  DWORD flags = 0;
  {
    // The redirect texts are copied so the element can be given back before redirect_target, which
    // locks the target and reads name tables. A target may even be this same I/O.
    auto io = IO_AT(O, io_index);
    if (!io) return;
    flags = io->flags;
    strncopy2(short_redirect, io->short_redirect, kLabelMax);
    strncopy2(long_redirect, io->long_redirect, kLabelMax);
  }
  char label[ROUTER_LABEL_SIZE] = {};
  // The label is a copy made now: a later change of the target's label shows here only when
  // name_redirect runs again. An unknown target leaves the present label in place.
  if ((flags & RIO_FLAG_SHORT_REDIRECT) && redirect_target<O>(short_redirect, false, label)) {
    auto io = IO_AT(O, io_index);
    if (io) strncopy2(io->short_name, label, kLabelMax);
  }
  if ((flags & RIO_FLAG_LONG_REDIRECT) && redirect_target<O>(long_redirect, true, label)) {
    auto io = IO_AT(O, io_index);
    if (io) strncopy2(io->long_name, label, kLabelMax);
  }
}

inline BOOL input_reentry(MEMIDX io_index, BOOL write, BOOL value, BOOL* change) {
  if (change) *change = FALSE;
  auto io = IO_AT(false, io_index);
  if (!io) return FALSE;
  const DWORD before = io->flags;
  if (write) {
    if (value)
      io->flags |= RIO_FLAG_REENTRY;
    else
      io->flags &= ~RIO_FLAG_REENTRY;
    if (change) *change = before != io->flags ? TRUE : FALSE;
    dbg_printf("\nrouter_input_reentry ipidx=%d flgs=0x%02x", io_index, static_cast<unsigned>(io->flags));
  }
  // Gives the mark as it was before a write, so a caller that sets it learns the former state
  // without a separate read.
  return (before & RIO_FLAG_REENTRY) ? TRUE : FALSE;
}

template <bool O>
BOOL redirect_message(char* message, WORD* message_length, WORD content_length, WORD source, WORD) {
  Body body(message, content_length);
  const char* mask_text = body.fixed(1);
  // Read only to step over its character; the value is not used, but without this call every later
  // field would start one byte early.
  body.fixed(1);
  const char* router_name = body.text(kNameMax);
  const char* io_name = body.text(kNameMax);
  const char* short_redirect = body.text(kLabelMax);
  const char* long_redirect = body.text(kLabelMax);
  const char* styles = body.fixed(2);
  const char* reentry_text = body.fixed(1);
  if (!body.ok()) {
    REPORT_ERROR(RPT_WARNING, "<PRIO> message string too long");
    return FALSE;
  }
  const WORD length = body.pos();
  if (message_length) *message_length = length;
  // Bit 1 says that the redirect fields apply, bit 2 that the re-entry field applies. "1" leaves
  // the mark alone, "2" leaves the redirects alone, "3" sets both.
  const WORD mask = hex_value(mask_text, 1);
  const WORD reentry = hex_value(reentry_text, 1);
  MEMIDX router_index = NONE;
  // An unknown router counts as handled: nothing is created, changed or stored, and no report is
  // made.
  if (get_router_index(router_name, &router_index) == RETVAL_FAIL) return TRUE;
  const MEMIDX io_index = find<O>(router_index, io_name, TRUE, FALSE, DEVIDX_NONE, TOOBJ_NULL);
  if (io_index == NONE) return FALSE;
  BOOL reentry_changed = FALSE;
  // Outputs carry no re-entry mark: the field is read and nothing is written with it.
  if constexpr (!O) {
    if (mask & 2) input_reentry(io_index, TRUE, reentry != 0 ? TRUE : FALSE, &reentry_changed);
  }
  bool redirect_changed = false;
  if (mask & 1) {
    {
      auto io = IO_AT(O, io_index);
      if (!io) return FALSE;
      auto* p = io.get();
      const DWORD before = p->flags;
      // Both redirects are cleared before the style check, so a message with bad style characters
      // removes the existing redirects as well as giving the warning.
      p->flags &= ~(RIO_FLAG_SHORT_REDIRECT | RIO_FLAG_LONG_REDIRECT);
      p->short_redirect[0] = p->long_redirect[0] = '\0';
      p->redirect_style[0] = p->redirect_style[1] = 0;
      const bool styles_ok = styles[0] >= '0' && styles[0] <= '4' && styles[1] >= '0' && styles[1] <= '4';
      if (!styles_ok) {
        REPORT_ERROR(RPT_WARNING, "");
      } else {
        auto apply = [&](char style, const char* text, char* stored, DWORD bit, WORD* style_out) {
          // Style '0' means no redirect for this label, and the cleared state from above stays.
          // With '2' and a text such as "RTR::IN5" the text is stored, the flag is set and the
          // style becomes 2; without "::" the text is kept but the flag stays off.
          if (style == '0') return;
          strncopy2(stored, text, kLabelMax);
          if (strstr(stored, "::")) {
            p->flags |= bit;
            *style_out = static_cast<WORD>(style - '0');
          }
        };
        apply(styles[0], short_redirect, p->short_redirect, RIO_FLAG_SHORT_REDIRECT, &p->redirect_style[0]);
        apply(styles[1], long_redirect, p->long_redirect, RIO_FLAG_LONG_REDIRECT, &p->redirect_style[1]);
      }
      redirect_changed = before != p->flags;
    }
    // Called after the inner block has given the element back, because name_redirect locks it
    // again and then goes on to the target's.
    name_redirect<O>(router_index, io_index);
  }
  if ((reentry_changed || redirect_changed) && message_length)
    return store(kBuild<O>.mtype_redirect, message, length, source);
  return reentry_changed;
}

template <bool O>
BOOL name_configured(MEMIDX, MEMIDX io_index) {
  auto io = IO_AT(O, io_index);
  // Looks at the short label alone, whether it came from configuration or from the device; a long
  // label by itself does not count. An unknown I/O gives FALSE.
  return io && (io->flags & (RIO_FLAG_SHORT_CFG | RIO_FLAG_SHORT_DEV)) ? TRUE : FALSE;
}

}  // namespace routerio::names
