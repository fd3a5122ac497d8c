// The name-query part of the I/O template: labels written by drivers, best, styled,
// preferred and specified names, and the number and level a name encodes. Built by
// rnamei.cpp and rnameo.cpp. Internal to the router area.
#pragma once

#include <cstdlib>

#include "router/rname_impl.h"

namespace routerio::names {

constexpr WORD kLevelBuffer = 5;

// ---- Labels written by drivers ----

// One driver label: never over a configured label; an empty text clears the label
// and its device flag (a clear of a non-empty label is a change, so displays drop it).
template <class Record>
void driver_label(Record* p, const char* text, char* stored, DWORD cfg, DWORD dev, bool may_write, bool* changed,
                  bool* written) {
  if (!text || (p->flags & cfg)) return;
  // A clear is handled before may_write is looked at, so a driver of any priority can clear a
  // label that is not configured. It leaves *written alone, so the record keeps its priority.
  if (!*text) {
    if (stored[0]) *changed = true;
    stored[0] = '\0';
    p->flags &= ~dev;
    return;
  }
  if (!may_write) return;
  if (strncmp(stored, text, kLabelMax) != 0) *changed = true;
  strncopy2(stored, text, kLabelMax);
  p->flags |= dev;
  *written = true;
}

template <bool O>
void changed_to_tally(MEMIDX io_index) {
  router_hooks._tally_queue_change_list_update(io_index, Io<O>::kTallyType, __FILE__, __LINE__);
}

template <bool O>
BOOL name_conditionally2(MEMIDX io_index, const char* short_label, const char* long_label, WORD priority) {
  bool changed = false, written = false;
  {
    auto io = IO_AT(O, io_index);
    if (!io) return FALSE;
    auto* p = io.get();
    // A lower number outranks a higher one, and 0 means no owner. On a record of priority 3,
    // writers with 2 or 3 may write while 4 and 0 are refused; a record at 0 takes any writer. It
    // is worked out once, so both labels get the same answer.
    const bool may_write = p->priority == 0 || (priority != 0 && priority <= p->priority);
    driver_label(p, short_label, p->short_name, RIO_FLAG_SHORT_CFG, RIO_FLAG_SHORT_DEV, may_write, &changed,
                 &written);
    driver_label(p, long_label, p->long_name, RIO_FLAG_LONG_CFG, RIO_FLAG_LONG_DEV, may_write, &changed, &written);
    // Only a text that was stored moves the priority; a clear or a refused write leaves it.
    if (written) p->priority = priority;
  }
  // The record's lock ended with the block above, so the tally queue is reached without it.
  if (changed) changed_to_tally<O>(io_index);
  return changed ? TRUE : FALSE;
}

// The text of a label write by length: nothing in the first `length` characters clears.
inline const char* text_by_length(const char* text, WORD length) {
  // Null leaves the label as it is, while a length of 0 or a leading NUL gives the empty text that
  // driver_label takes as a clear.
  if (!text) return nullptr;
  return (length == 0 || strnlen(text, length) == 0) ? "" : text;
}

template <bool O>
BOOL label_conditionally(MEMIDX io_index, const char* short_text, WORD short_length, const char* long_text,
                         WORD long_length) {
  bool changed = false, written = false;
  {
    auto io = IO_AT(O, io_index);
    if (!io) return FALSE;
    auto* p = io.get();
    // No priority is compared or stored here; only a configured label holds a driver off.
    driver_label(p, text_by_length(short_text, short_length), p->short_name, RIO_FLAG_SHORT_CFG,
                 RIO_FLAG_SHORT_DEV, true, &changed, &written);
    driver_label(p, text_by_length(long_text, long_length), p->long_name, RIO_FLAG_LONG_CFG, RIO_FLAG_LONG_DEV,
                 true, &changed, &written);
  }
  if (changed) changed_to_tally<O>(io_index);
  return changed ? TRUE : FALSE;
}

template <bool O>
void set_name(MEMIDX io_index, const char* short_label, const char* long_label) {
  auto io = IO_AT(O, io_index);
  if (!io) return;
  // Unlike the driver writes above, this replaces a configured label too, leaves the flags and
  // priority as they are and queues nothing for tally. Null keeps a label, an empty text empties
  // it.
  if (short_label) strncopy2(io->short_name, short_label, kLabelMax);
  if (long_label) strncopy2(io->long_name, long_label, kLabelMax);
}

// ---- Reads ----

// The labels, styles and owner of a record, copied under its lock.
struct Labels {
  MEMIDX router = NONE;
  STYLE style_a = DS_LONG, style_b = DS_STYLEA;
  char short_name[ROUTER_LABEL_SIZE] = {};
  char long_name[ROUTER_LABEL_SIZE] = {};
};
template <bool O>
bool labels_of(MEMIDX io_index, Labels* out) {
  // Callers look up names and hand out texts from this copy after the lock has gone. For a missing
  // I/O the result is false and *out keeps its defaults.
  auto io = IO_AT(O, io_index);
  if (!io) return false;
  out->router = io->router;
  out->style_a = io->styleA;
  out->style_b = io->styleB;
  strncopy2(out->short_name, io->short_name, kLabelMax);
  strncopy2(out->long_name, io->long_name, kLabelMax);
  return true;
}

// The name of a type, whole (at most 20 characters), or with its level stripped.
template <bool O>
WORD name_of(MEMIDX router_index, MEMIDX io_index, WORD name_type, char* out, bool stripped) {
  // Cleared first, so a failed lookup reads as an empty text. The buffer needs room for the whole
  // name even when the level is stripped, because that happens in place.
  out[0] = '\0';
  WORD n = get_name<O>(router_index, out, kNameMax, name_type, io_index, __FILE__, __LINE__);
  if (stripped && n) {
    n = strip_levelname(out, static_cast<SHORT>(n));
    out[n] = '\0';
  }
  return n;
}

// The length counts characters without the terminator, so the buffer needs one byte more: 21 bytes
// for a length of 20. An empty text still leaves a valid empty string.
inline WORD give(char* buffer, WORD length, const char* text) {
  if (!buffer) return 0;
  if (!text || !*text) {
    buffer[0] = '\0';
    return 0;
  }
  return strncopy2(buffer, text, length);
}

template <bool O>
WORD source_name(MEMIDX router_index, char* buffer, WORD size, WORD name_type, MEMIDX io_index) {
  if (!buffer || size == 0) return 0;
  buffer[0] = '\0';
  MEMIDX owner = NONE;
  {
    auto io = IO_AT(O, io_index);
    if (io) owner = io->router;
  }
  if (owner != router_index) REPORT_ERROR(RPT_FATAL, "");
  char name[kNameBuffer] = {};
  if (name_of<O>(router_index, io_index, name_type, name, false) == 0) return 0;
  const WORD room = static_cast<WORD>(size - 1);
  // With size 12, router R1 and name SOURCE01, room is 11 and used is 2; the separator takes used
  // to 4 and 7 characters of the name fit, giving R1::SOURCE0 and a return of 11.
  WORD used = get_router_name(buffer, size, router_index);
  if (room - used > 1) {
    buffer[used++] = ':';
    buffer[used++] = ':';
    buffer[used] = '\0';
  }
  const WORD n = strncopy2(buffer + used, name, room - used);
  if (n == 0) {
    buffer[0] = '\0';
    return 0;
  }
  return static_cast<WORD>(used + n);
}

template <bool O>
WORD best_name(MEMIDX io_index, char* buffer, WORD size, STYLE* type) {
  const WORD length = size ? static_cast<WORD>(size - 1) : 0;
  Labels l;
  if (!labels_of<O>(io_index, &l)) return give(buffer, length, "");
  char name[kNameBuffer] = {};
  STYLE found = DS_LONG;
  // The order is long label, short label, type 1 name, type 0 name, and the first that is not
  // empty wins. The names keep their level here, where styled_text strips it. The lookups run only
  // when both labels are empty.
  const char* text = l.long_name;
  if (!*text) {
    found = DS_SHORT;
    text = l.short_name;
  }
  if (!*text && name_of<O>(l.router, io_index, 1, name, false)) {
    found = DS_SECONDARY;
    text = name;
  }
  if (!*text && name_of<O>(l.router, io_index, 0, name, false)) {
    found = DS_PRIMARY;
    text = name;
  }
  if (type && *text) *type = found;
  return give(buffer, length, text);
}

// The text of one style without fallback ("" when empty or not a name style).
template <bool O>
const char* styled_text(MEMIDX router_index, MEMIDX io_index, const Labels& l, STYLE style, char* name) {
  // The result points into l or into name, so both must outlive it, and the next call with the
  // same name buffer can overwrite a name returned before.
  switch (style) {
    case DS_PRIMARY:
      name_of<O>(router_index, io_index, 0, name, true);
      return name;
    case DS_SECONDARY:
      name_of<O>(router_index, io_index, 1, name, true);
      return name;
    case DS_SHORT:
      return l.short_name;
    case DS_LONG:
      return l.long_name;
    default:
      return "";
  }
}

template <bool O>
WORD styled_name(MEMIDX router_index, MEMIDX io_index, char* buffer, WORD length, STYLE style) {
  Labels l;
  if (!labels_of<O>(io_index, &l)) return give(buffer, length, "");
  char name[kNameBuffer] = {};
  return give(buffer, length, styled_text<O>(router_index, io_index, l, style, name));
}

template <bool O>
WORD styled_name2(MEMIDX router_index, MEMIDX io_index, char* buffer, WORD length, STYLE style) {
  // The search starts at the asked style and only goes down the chain: DS_SHORT falls back to the
  // secondary and primary names but never to the long label. A style outside the chain gives an
  // empty text.
  static constexpr STYLE chain[] = {DS_LONG, DS_SHORT, DS_SECONDARY, DS_PRIMARY};
  Labels l;
  if (!labels_of<O>(io_index, &l)) return give(buffer, length, "");
  const STYLE* start = std::find(std::begin(chain), std::end(chain), style);
  if (start == std::end(chain)) return give(buffer, length, "");
  char name[kNameBuffer] = {};
  for (const STYLE* s = start; s != std::end(chain); ++s) {
    const char* text = styled_text<O>(router_index, io_index, l, *s, name);
    if (*text) return give(buffer, length, text);
  }
  return give(buffer, length, "");
}

template <bool O>
WORD preferred_name(MEMIDX router_index, MEMIDX io_index, char* buffer, WORD length, STYLE* out, const STYLE* list,
                    WORD count) {
  if (count > 4) REPORT_ERROR(RPT_FATAL, "");
  Labels l;
  if (!labels_of<O>(io_index, &l)) return give(buffer, length, "");
  char name[kNameBuffer] = {};
  // A null list goes straight to the secondary name, which is also the last resort when every
  // listed style is empty.
  for (WORD i = 0; list && i < count; ++i) {
    const char* text = styled_text<O>(router_index, io_index, l, list[i], name);
    if (*text) {
      if (out) *out = list[i];
      return give(buffer, length, text);
    }
  }
  const char* device = styled_text<O>(router_index, io_index, l, DS_SECONDARY, name);
  // *out changes only when a text was found, so the caller can preset it.
  if (*device && out) *out = DS_SECONDARY;
  return give(buffer, length, device);
}

template <bool O>
WORD specified_name(MEMIDX router_index, MEMIDX io_index, char* buffer, WORD length, STYLE style, STYLE* out) {
  if (length == 0 || !buffer) return 0;
  buffer[0] = '\0';
  Labels l;
  if (!labels_of<O>(io_index, &l)) return 0;
  // kNoValue asks for the record's own style: style_b, unless that is DS_STYLEA, which refers to
  // style_a. The range test comes after, so a stored style is checked as well.
  if (style == kNoValue) style = l.style_b == DS_STYLEA ? l.style_a : l.style_b;
  if (style > DS_LONG) return 0;
  char name[kNameBuffer] = {};
  if (out) *out = style;
  return give(buffer, length, styled_text<O>(router_index, io_index, l, style, name));
}

// ---- Number and level ----

struct Split {
  WORD length = 0;  // of the whole name; 0 none
  bool bracketed = false;
  char name[kNameMax + 1] = {};
  char level[kLevelBuffer] = {};
};
template <bool O>
Split split_name(MEMIDX router_index, MEMIDX io_index, WORD name_type) {
  Split s;
  char whole[kNameBuffer] = {};
  s.length = name_of<O>(router_index, io_index, name_type, whole, false);
  s.bracketed = extract_levelname(s.name, sizeof s.name, s.level, sizeof s.level, whole) != FALSE;
  return s;
}
inline WORD decimal(const char* text) { return static_cast<WORD>(strtoul(text, nullptr, 10)); }

template <bool O>
int numeric_level(MEMIDX router_index, MEMIDX io_index, WORD name_type) {
  const Split s = split_name<O>(router_index, io_index, name_type);
  return s.length && s.bracketed && str_numeric(s.level) ? decimal(s.level) : -1;
}

template <bool O>
WORD name_and_numeric_level(MEMIDX router_index, MEMIDX io_index, char* name, WORD name_size, WORD name_type,
                            WORD* level) {
  if (level) *level = kNoValue;
  const Split s = split_name<O>(router_index, io_index, name_type);
  if (!s.length) return 0;
  if (name && name_size) strncopy2(name, s.name, name_size - 1);
  if (level && s.bracketed && str_numeric(s.level)) *level = decimal(s.level);
  // The length is that of the whole name with its level, not of the part copied to name.
  return s.length;
}

template <bool O>
WORD name_and_level(MEMIDX router_index, MEMIDX io_index, char* name, WORD name_size, char* level, WORD level_size,
                    WORD name_type) {
  const Split s = split_name<O>(router_index, io_index, name_type);
  if (!s.length) return 0;
  if (name && name_size) strncopy2(name, s.name, name_size - 1);
  if (level && level_size) strncopy2(level, s.level, level_size - 1);
  // 0 is no name, 1 a name without a level, 2 a name with one.
  return s.bracketed ? 2 : 1;
}

// TRUE when nothing was asked, else when everything asked for was found.
inline BOOL all_found(const WORD* number, bool number_found, const void* level, bool level_found) {
  if (!number && !level) return TRUE;
  // A part that was not asked for counts as found: with only number given, level_found has no
  // effect.
  return ((!number || number_found) && (!level || level_found)) ? TRUE : FALSE;
}

template <bool O>
BOOL numeric_and_level(MEMIDX router_index, MEMIDX io_index, WORD name_type, WORD* number, WORD* level) {
  if (number) *number = kNoValue;
  if (level) *level = kNoValue;
  const Split s = split_name<O>(router_index, io_index, name_type);
  bool number_found = false, level_found = false;
  // Here a number counts only in a name that has a level; a plain numeric name gives FALSE when a
  // number is asked for.
  if (s.length && s.bracketed) {
    if (str_numeric(s.level)) {
      level_found = true;
      if (level) *level = decimal(s.level);
    }
    if (str_numeric(s.name)) {
      number_found = true;
      if (number) *number = decimal(s.name);
    }
  }
  return all_found(number, number_found, level, level_found);
}

template <bool O>
BOOL numeric_and_levelname(MEMIDX router_index, MEMIDX io_index, WORD name_type, WORD* number, char* level,
                           WORD level_size) {
  if (number) *number = kNoValue;
  if (level && level_size) level[0] = '\0';
  const Split s = split_name<O>(router_index, io_index, name_type);
  bool number_found = false;
  if (s.length && s.bracketed && level && level_size) strncopy2(level, s.level, level_size - 1);
  if (s.length && str_numeric(s.name)) {
    number_found = true;
    if (number) *number = decimal(s.name);
  }
  const bool level_found = level && level_size && level[0];
  // A level buffer of size 0 is passed as null and so counts as not asked for.
  return all_found(number, number_found, level && level_size ? level : nullptr, level_found);
}

template <bool O>
WORD numeric_and_level2(MEMIDX router_index, MEMIDX io_index, WORD name_type, WORD* number, WORD* level) {
  if (number) *number = kNoValue;
  if (level) *level = kNoValue;
  const Split s = split_name<O>(router_index, io_index, name_type);
  // The value 1 marks a number and 2 a level, so a name with both gives 3. The bits are set even
  // when the matching pointer is null.
  WORD bits = 0;
  if (str_numeric(s.level)) {
    bits |= 2;
    if (level) *level = decimal(s.level);
  }
  if (str_numeric(s.name)) {
    bits |= 1;
    if (number) *number = decimal(s.name);
  }
  return bits;
}

template <bool O>
BOOL long_number(MEMIDX router_index, MEMIDX io_index, WORD name_type, DWORD* number) {
  char whole[kNameBuffer] = {};
  // The whole name, level included, has to pass as hexadecimal, but only its first 8 digits are
  // read, as many as a DWORD holds. 1A2B gives 6699.
  if (!name_of<O>(router_index, io_index, name_type, whole, false) || !str_hex(whole)) return FALSE;
  char first[9] = {};
  strncopy2(first, whole, 8);
  if (number) *number = static_cast<DWORD>(strtoul(first, nullptr, 16));
  return TRUE;
}

// ---- The project file's reader ----

// Every I/O that belongs to a router and has a label, in index order.
template <bool O>
void items(QMV_EACH_ITEM each, void* ctx) {
  for (WORD i = 0; array_scan2(Io<O>::array(), &i); ++i) {
    Labels l;
    WORD priority = 0;
    {
      auto io = IO_AT(O, i);
      if (!io || io->router == NONE || (!io->short_name[0] && !io->long_name[0])) continue;
      priority = io->priority;
    }
    // The record was unlocked after the test above, so it may be gone by now and is then skipped;
    // the labels handed on are those of this second read.
    if (!labels_of<O>(i, &l)) continue;
    char device[kNameBuffer] = {}, router_name[kNameBuffer] = {};
    name_of<O>(l.router, i, 1, device, false);
    get_router_name(router_name, sizeof router_name, l.router);
    const QMV_ITEM item{.device_name = device, .short_name = l.short_name, .long_name = l.long_name,
                        .router_name = router_name, .output = O ? TRUE : FALSE, .priority = priority,
                        .style_a = l.style_a, .style_b = l.style_b};
    // The item points to buffers of this pass, so the callee must copy whatever it keeps. The
    // record lock taken above is no longer held during the call.
    each(&item, ctx);
  }
}

}  // namespace routerio::names
