// Signals: the record, the name table, the links to router inputs, the DS record and
// its rebuilt text (see signals.h).
#include "tally/signals.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "config/cfg_save.h"
#include "memory/array.h"
#include "memory/memmap.h"
#include "memory/nametbl.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "router/rdefine.h"
#include "router/rname.h"
#include "router/router_internal.h"
#include "router/routerio.h"
#include "router/routerio_tally.h"
#include "router/rxpt.h"
#include "tally/trace.h"
#include "tally/trace_internal.h"

// signal_find and get_signal_index refuse to work while this handle is NONE, so signal_init has to
// succeed before a signal can be made or found by name.
HASH_HDL ht_signal_names = 0xFFFF;
const SIGNAL_CFG_CALLS signal_cfg_calls_default = {.store = _cfg_store, .remove = cfg_delete};
// _signal_create stores and deletes its configuration text through these two pointers. The table
// is not const, so other calls can stand in for the defaults.
SIGNAL_CFG_CALLS signal_cfg_calls = signal_cfg_calls_default;

namespace {

using trace_detail::NONE;

constexpr WORD kTypeKindProgram = 0;
constexpr WORD kTypeKindPreset = 1;
constexpr WORD kPredefField = 95;   // name and long name of a "_PREDEF" source
constexpr WORD kPredefShort = 15;   // style and priority fields
constexpr WORD kRemoveMinimum = 32; // smallest buffer signal_message_remove writes into
constexpr WORD kMessageSourceDriver = 4;
constexpr WORD kMessageSourceRemove = 6;

// The whole-operation lock: the router array's gate, shared with the signals.
#define SIGNAL_LOCK() trace_detail::RouterGate signal_lock_
// The handle tests false when the index names no element, and the code here checks that before it
// uses the record.
#define SIGNAL_AT(index) ROUTER_ELEMENT(SIGNAL, atp_signal, (index))
#define INPUT_AT(index) ROUTER_ELEMENT(ROUTER_INPUT, atp_router_input, (index))
#define OUTPUT_AT(index) ROUTER_ELEMENT(ROUTER_OUTPUT, atp_router_output, (index))

// The snapshot slot (not locked, as its users are serialised by the caller).
struct Snapshot {
  MEMIDX router = NONE;
  MEMIDX output = NONE;
  SIGNAL_TYPE type = SIGT_NULL;
  // Compared without regard to order: signal_copy_compare looks each current input up in this
  // list.
  std::vector<MEMIDX> inputs;
};
// There is one slot for the whole program, so a second signal_copy replaces the first before it
// can be compared.
Snapshot old_signal;

bool signals_empty(const char* text) { return text == nullptr || text[0] == '\0'; }

// The name table keeps a name cut to SIGNAL_NAME_MAX characters and cuts every name it
// is asked about the same way, so a longer name would find the signal whose name is its
// first characters. Such a name names no signal: every lookup refuses it.
bool name_too_long(const char* signal_name) {
  // Reading one character past the limit is enough to decide, so a very long text is not scanned
  // to its end. A name of exactly SIGNAL_NAME_MAX characters is accepted.
  return signal_name != nullptr && strnlen(signal_name, SIGNAL_NAME_MAX + 1u) > SIGNAL_NAME_MAX;
}

// Cuts the text to size - 1 characters and ends it with a NUL: with size 4, "CAM12" becomes "CAM".
// A size of 0 leaves dst untouched, as not even the NUL would fit.
void copy_bounded(char* dst, const char* src, size_t size) {
  if (size == 0) return;
  const size_t n = std::min(strlen(src), size - 1);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

// References of one kind of a signal, in queue order.
std::vector<MEMIDX> references_of(MEMIDX signal_index, REFERENCE_TYPE type) {
  // The result is a copy of the indexes, so a caller may change the signal's queue while it goes
  // through them. An unknown signal gives an empty list, the same as a signal without such
  // references.
  std::vector<MEMIDX> out;
  WORD start = NONE;
  {
    auto s = SIGNAL_AT(signal_index);
    if (!s) return out;
    start = s->reference.start;
  }
  router_detail::queue_walk(start, [&](WORD, WORD ref_index) {
    const REFERENCE ref = router_detail::reference_read(ref_index);
    if (ref.type == type) out.push_back(ref.index);
  });
  return out;
}

bool has_reference(MEMIDX signal_index, MEMIDX index, REFERENCE_TYPE type) {
  const auto refs = references_of(signal_index, type);
  return std::find(refs.begin(), refs.end(), index) != refs.end();
}

// FALSE means either that the signal does not exist or that the reference could not be appended.
BOOL append_reference(MEMIDX signal_index, MEMIDX index, REFERENCE_TYPE type) {
  auto s = SIGNAL_AT(signal_index);
  return s ? router_detail::reference_append(&s->reference, index, type) : FALSE;
}

// Makes the input a destination of the signal: an earlier signal's reference to it
// goes, and the signal lists the input once.
void link_input(MEMIDX signal_index, MEMIDX input_index) {
  // The input is looked up before anything changes, so an unknown input leaves both signals as
  // they were.
  MEMIDX previous = NONE;
  {
    auto in = INPUT_AT(input_index);
    if (!in) return;
    previous = in->source;
  }
  // Skipped when the input already belongs to this signal, since disconnecting would drop the very
  // reference that is to stay.
  if (previous != NONE && previous != signal_index) signal_destination_disconnect(previous, input_index);
  {
    auto in = INPUT_AT(input_index);
    if (!in) return;
    in->source = signal_index;
  }
  // signal_copy_compare and the pair count of the rebuilt text rely on an input being listed once,
  // so linking the same input again adds nothing.
  if (!has_reference(signal_index, input_index, REF_ROUTER_INPUT))
    append_reference(signal_index, input_index, REF_ROUTER_INPUT);
}

// A source as the signal may keep it: a router that exists, and none of its outputs or
// one of them. An index kept past its router's removal (a driver's or an expression's,
// read before the removal) names no router, or an output of another one: the signal
// gets no source rather than a record of another router.
void source_checked(MEMIDX* router_index, MEMIDX* output_index) {
  bool known = false;
  if (*router_index != NONE) {
    auto r = ROUTER_ELEMENT(ROUTER, atp_router, *router_index);
    known = static_cast<bool>(r);
  }
  // Both go together, so an output is not kept without its router.
  if (!known) {
    *router_index = *output_index = NONE;
    return;
  }
  // The router survives a wrong output: router 3 with an output that belongs to router 5 becomes
  // router 3 with no output.
  if (*output_index != NONE && router_output_host(*output_index) != *router_index) *output_index = NONE;
}

// Sets the signal's source and keeps its links to it: the source router and output
// each list the signal (a REF_SIGNAL reference), as for a DS record, so that the
// router's or the output's destruction clears the source. The links of an earlier
// source go.
void set_source(MEMIDX signal_index, MEMIDX router_index, MEMIDX output_index) {
  // This comes before the comparison with the old source, so that the links below are made for the
  // indexes the record really keeps.
  source_checked(&router_index, &output_index);
  MEMIDX old_router = NONE, old_output = NONE;
  {
    auto s = SIGNAL_AT(signal_index);
    if (!s) return;
    old_router = s->router;
    old_output = s->output;
    s->router = router_index;
    s->output = output_index;
  }
  bool linked = true;
  // Each half is relinked only when it changed, so repeating a call adds no second reference.
  // Going from router 3, output 7 to router 3, output 9 drops the link of output 7, adds one to
  // output 9 and leaves router 3 alone.
  if (old_output != output_index) {
    if (old_output != NONE) router_output_reference_delete(old_output, signal_index, REF_SIGNAL);
    if (output_index != NONE && !router_output_reference_insert(output_index, signal_index, REF_SIGNAL))
      linked = false;
  }
  if (old_router != router_index) {
    if (old_router != NONE) router_reference_delete(old_router, signal_index, REF_SIGNAL);
    if (router_index != NONE && !router_reference_insert(router_index, signal_index, REF_SIGNAL)) linked = false;
  }
  if (linked) return;
  // No reference element was free: a source its router or output does not list would
  // outlive them, so the signal keeps none.
  REPORT_ERROR(RPT_WARNING, "");
  // Both links are taken out, also a router link that was kept from the earlier source, because
  // the record is about to name neither.
  if (output_index != NONE) router_output_reference_delete(output_index, signal_index, REF_SIGNAL);
  if (router_index != NONE) router_reference_delete(router_index, signal_index, REF_SIGNAL);
  auto s = SIGNAL_AT(signal_index);
  if (s) s->router = s->output = NONE;
}

// An I/O by device name, then configured name.
MEMIDX find_output_by_names(MEMIDX router_index, const char* name) {
  // The last argument selects the name: 1 for the device name, 0 for the configured one. When one
  // text is the device name of one output and the configured name of another, the device name
  // wins.
  MEMIDX o = get_router_output_index(router_index, name, 1);
  return o != NONE ? o : get_router_output_index(router_index, name, 0);
}
MEMIDX find_input_by_names(MEMIDX router_index, const char* name) {
  MEMIDX i = get_router_input_index(router_index, name, 1);
  return i != NONE ? i : get_router_input_index(router_index, name, 0);
}
// The destination input, created under its device name when absent.
MEMIDX destination_input(MEMIDX router_index, const char* name) {
  // An input known by its configured name is used as it is, so no second input is made under that
  // text.
  const MEMIDX i = find_input_by_names(router_index, name);
  return i != NONE ? i : create_router_input(router_index, name, 1, CM_CREATE_NEW, NONE);
}

// A router of a DS record: found, or made as an implicit null router. FALSE when it
// cannot be had or set up.
bool ds_router(const char* name, MEMIDX* router_index) {
  const RETVAL rv = get_router_index(name, router_index);
  if (rv == RETVAL_FAIL) return false;
  // Only a router made by this very call is set up; one that was found keeps the setup it has.
  if (rv == RETVAL_CREATED) {
    return router_setup(*router_index, ROUTER_IO_CAPACITY, ROUTER_IO_CAPACITY, NULL_ROUTER, ROUTER_INTERFACE_NONE,
                        ROUTER_PORT_CLEARED, 0xFFFFFFFF, 0xFFFFFFFF, FALSE, name[0] == '*', FALSE, "") != FALSE;
  }
  return true;
}

// Reads the fields of a DS body, each bounded by the content length.
class DsReader {
 public:
  // The reader keeps a pointer to the body and copies nothing here, so the body has to outlive it.
  DsReader(const char* body, WORD length) : body_(body), length_(length) {}
  // The next NUL-ended text; null when the body has ended or the text's NUL is not
  // inside it.
  const char* text(std::string* out) {
    if (at_ >= length_) return nullptr;
    const char* start = body_ + at_;
    // The search stops at the content length, so a text without its NUL is refused instead of
    // being read on into whatever follows the body.
    const void* nul = memchr(start, '\0', length_ - at_);
    if (nul == nullptr) return nullptr;
    const WORD n = static_cast<WORD>(static_cast<const char*>(nul) - start);
    out->assign(start, n);
    // The extra 1 steps over the NUL: reading "AB" from position 0 leaves the position at 3.
    at_ = static_cast<WORD>(at_ + n + 1);
    return start;
  }
  bool ended() const { return at_ >= length_; }
  bool character(char* c) {
    if (at_ >= length_) return false;
    *c = body_[at_++];
    return true;
  }
  // Takes exactly three digits of either case, so the value is at most 4095. "01f" gives 0, then
  // 1, then 1 * 16 + 15 = 31. The position moves only after all three proved to be digits.
  bool hex3(WORD* value) {
    // The position does not pass the length and the subtraction is done in int, so the difference
    // cannot wrap.
    if (length_ - at_ < 3) return false;
    WORD v = 0;
    for (int i = 0; i < 3; ++i) {
      const char c = body_[at_ + i];
      int d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else return false;
      v = static_cast<WORD>(v * 16 + d);
    }
    at_ = static_cast<WORD>(at_ + 3);
    *value = v;
    return true;
  }
  WORD at() const { return at_; }

 private:
  const char* body_;
  WORD length_;
  WORD at_ = 0;
};

// The fields as read, before their meaning is checked: type is the raw character, and an empty
// srouter or soutput later marks the record as a deletion. length stays 0 unless the parse reached
// the end.
struct DsRecord {
  std::string name;
  char type = 0;
  std::string srouter, soutput;
  std::vector<std::pair<std::string, std::string>> pairs;
  WORD length = 0;
};

// Splits and checks a DS body. FALSE for a record that is refused before anything
// changes (a field past the content, a pair name too long).
bool ds_parse(const char* body, WORD content_length, DsRecord* rec) {
  // The layout is name, type character, three hex digits of pair count, source router, source
  // output, then the pairs; texts end in a NUL. "CAM1", '1', "001", "R1", "OUT3", "R2", "IN5"
  // takes 5 + 1 + 3 + 3 + 5 + 3 + 4 = 24 bytes.
  DsReader r(body, content_length);
  WORD count = 0;
  if (!r.text(&rec->name) || !r.character(&rec->type) || !r.hex3(&count)) return false;
  // A body that ends before its source fields names no source (and deletes).
  if (!r.ended() && !r.text(&rec->srouter)) return false;
  if (!r.ended() && !r.text(&rec->soutput)) return false;
  // A pair name that is too long does not stop the loop, so rec->length still covers the whole
  // record although it is refused. A missing field returns at once and leaves the length at 0.
  bool failed = false;
  for (WORD i = 0; i < count; ++i) {
    std::string router, input;
    if (!r.text(&router) || !r.text(&input)) return false;  // more pairs asked for than held
    if (router.size() > SIGNAL_DEST_NAME_MAX || input.size() > SIGNAL_DEST_NAME_MAX) {
      REPORT_ERROR(RPT_WARNING, rec->name.c_str());
      failed = true;
    }
    rec->pairs.emplace_back(std::move(router), std::move(input));
  }
  rec->length = r.at();
  return !failed;
}

// Takes the signal's on-air bit back, when it owns one.
void release_onair(MEMIDX signal_index) {
  // The bit is read first and handed back as the argument, because signal_onair_reference_delete
  // gives a bit up only when it matches the one in the record.
  WORD bit = NONE;
  {
    auto s = SIGNAL_AT(signal_index);
    if (!s) return;
    bit = s->onair;
  }
  if (bit != NONE) signal_onair_reference_delete(signal_index, bit);
}

// The name of an I/O: configured, else device name.
WORD io_name(bool output, MEMIDX router_index, MEMIDX io_index, char* buffer, WORD size) {
  // A size below 2 has no room for a character and its NUL, so the buffer is not written at all.
  // In the other cases without a name the buffer is made empty.
  if (size < 2) return 0;
  WORD n = output ? get_router_output_name(router_index, buffer, size - 1, 0, io_index)
                  : get_router_input_name(router_index, buffer, size - 1, 0, io_index);
  if (n == 0)
    n = output ? get_router_output_name(router_index, buffer, size - 1, 1, io_index)
               : get_router_input_name(router_index, buffer, size - 1, 1, io_index);
  if (n == 0) buffer[0] = '\0';
  return n;
}

// Appends text (with its NUL when nul) within the buffer; false when it did not fit.
struct Writer {
  // `at` does not go beyond size, and a put that does not fit leaves the buffer exactly full. With
  // size 10 and at 8, putting 5 bytes copies 2, moves at to 10 and returns false; each later put
  // then fails at once.
  char* buffer;
  WORD size;
  WORD at = 0;
  bool put(const char* text, WORD n) {
    if (at >= size) return false;
    const WORD room = static_cast<WORD>(size - at);
    const WORD take = std::min(n, room);
    memcpy(buffer + at, text, take);
    at = static_cast<WORD>(at + take);
    return take == n;
  }
  bool text(const char* t) { return put(t, static_cast<WORD>(strlen(t) + 1)); }
};

}  // namespace

// ---- Start-up, lookup and names ----

BOOL signal_init() {
  ht_signal_names = hash_signal_setup();
  return ht_signal_names != NONE ? TRUE : FALSE;
}

// Resets the fields without giving anything back: the queue start is overwritten, not walked. It
// therefore suits a slot just assigned, while a signal in use has to go through signal_remove.
void clear_signal(MEMIDX signal_index) {
  auto s = SIGNAL_AT(signal_index);
  if (!s) return;
  s->gblnet_cfginfo = GBLNET_CFGINFO{0, 0};
  s->flags = 0;
  s->router = s->output = NONE;
  s->onair = NONE;
  s->name_loc = NONE;
  s->type = SIGT_NULL;
  s->reference = QUEUE_START{NONE, NONE};
  // A parsed DS record is at least five bytes long, so length 0 matches none and the first record
  // of a new signal counts as changed.
  s->msg_copy.length = 0;
}

BOOLEAN signal_insert(HASH_HDL handle, const char* name, WORD signal_index) {
  // The location is what leads from the signal back to its name and to its table entry, so an
  // insert that yields none counts as failed even if the table reported success.
  NAME_LOC loc = NONE;
  const BOOL ok = hash_signal_insert(handle, name, signal_index, &loc);
  auto s = SIGNAL_AT(signal_index);
  if (s) s->name_loc = loc;
  return (ok && loc != NONE) ? TRUE : FALSE;
}

// The table entry is reached through name_loc in the record, so this has to run while the signal's
// slot still exists.
BOOL signal_delete_by_index(HASH_HDL handle, WORD signal_index) {
  auto s = SIGNAL_AT(signal_index);
  if (!s || s->name_loc == NONE) return FALSE;
  return hash_signal_delete_by_index(handle, &s->name_loc);
}

// Looks up without creating, takes no lock itself and leaves *signal_index alone on failure. The
// index pointer may be null when only the existence matters.
RETVAL signal_find(const char* signal_name, MEMIDX* signal_index) {
  if (signals_empty(signal_name) || ht_signal_names == NONE || name_too_long(signal_name)) return RETVAL_FAIL;
  WORD index = NONE;
  if (!hash_signal_get_index(ht_signal_names, signal_name, &index)) return RETVAL_FAIL;
  if (signal_index) *signal_index = index;
  return RETVAL_FOUND;
}

// Finds the signal or makes an empty one. The three results matter to callers: signal_disconnect
// does nothing for a signal just created, and _signal_create takes down only a found one.
RETVAL get_signal_index(const char* signal_name, MEMIDX* signal_index) {
  if (name_too_long(signal_name)) {
    REPORT_ERROR(RPT_WARNING, signal_name);
    return RETVAL_FAIL;
  }
  // Callers such as signal_connect already hold this lock when they get here, so the code depends
  // on the gate letting the same thread in again.
  SIGNAL_LOCK();
  if (signal_find(signal_name, signal_index) == RETVAL_FOUND) return RETVAL_FOUND;
  // signal_find also fails for an empty name and a missing table, so those two cases are sorted
  // out before a slot is taken.
  if (signals_empty(signal_name) || ht_signal_names == NONE) {
    REPORT_ERROR(RPT_WARNING, "");
    return RETVAL_FAIL;
  }
  const MEMIDX index = array_element_assign(atp_signal);
  if (index == NONE) {
    REPORT_ERROR(RPT_WARNING, "");
    return RETVAL_FAIL;
  }
  clear_signal(index);
  if (!signal_insert(ht_signal_names, signal_name, index)) {
    // Without this the slot would stay taken by a signal that no name leads to.
    array_element_delete(atp_signal, index, __FILE__, __LINE__);
    REPORT_ERROR(RPT_WARNING, "");
    return RETVAL_FAIL;
  }
  if (signal_index) *signal_index = index;
  return RETVAL_CREATED;
}

WORD get_signal_name2(char* name, WORD name_length, MEMIDX signal_index) {
  if (name == nullptr || name_length == 0) return 0;
  // Emptied first, so that each later return of 0 leaves a valid empty text.
  name[0] = '\0';
  SIGNAL_LOCK();
  NAME_LOC loc = NONE;
  {
    auto s = SIGNAL_AT(signal_index);
    if (!s) return 0;
    loc = s->name_loc;
  }
  if (loc == NONE || ht_signal_names == NONE) return 0;
  // The whole name goes into a local buffer and is then cut to the caller's size. The returned
  // length is that of the cut text.
  char full[64] = "";
  hash_signal_get_name(ht_signal_names, full, sizeof full - 1, loc);
  full[sizeof full - 1] = '\0';
  copy_bounded(name, full, name_length);
  return static_cast<WORD>(strlen(name));
}

BOOL get_signal_name(char* name, WORD name_length, MEMIDX signal_index) {
  return get_signal_name2(name, name_length, signal_index) > 0 ? TRUE : FALSE;
}

namespace {
// One field of a signal, or `none` for an unknown signal.
template <class T, class Read>
T signal_field(MEMIDX signal_index, T none, Read read) {
  // The value is copied out while the lock is held, so the caller gets a plain value and no hold
  // on the record.
  SIGNAL_LOCK();
  auto s = SIGNAL_AT(signal_index);
  return s ? read(*s.get()) : none;
}
}  // namespace

// NONE stands both for an unknown signal and for one without a source; a caller that must tell
// them apart needs another check.
MEMIDX signal_router(MEMIDX signal_index) {
  return signal_field<MEMIDX>(signal_index, NONE, [](const SIGNAL& s) { return s.router; });
}
MEMIDX signal_output(MEMIDX signal_index) {
  return signal_field<MEMIDX>(signal_index, NONE, [](const SIGNAL& s) { return s.output; });
}
SIGNAL_TYPE signal_type(MEMIDX signal_index) {
  return signal_field<SIGNAL_TYPE>(signal_index, SIGT_NULL, [](const SIGNAL& s) { return s.type; });
}
WORD signal_onair_bit(MEMIDX signal_index) {
  return signal_field<WORD>(signal_index, NONE, [](const SIGNAL& s) { return s.onair; });
}
DWORD signal_flags(MEMIDX signal_index) {
  return signal_field<DWORD>(signal_index, 0, [](const SIGNAL& s) { return s.flags; });
}

// Returns how many indexes were copied, in queue order. A result equal to size can mean that there
// are more.
WORD signal_destinations(MEMIDX signal_index, MEMIDX* inputs, WORD size) {
  SIGNAL_LOCK();
  const auto refs = references_of(signal_index, REF_ROUTER_INPUT);
  const WORD n = static_cast<WORD>(std::min<size_t>(refs.size(), size));
  std::copy_n(refs.begin(), n, inputs);
  return n;
}

// ---- Connect and disconnect ----

void signal_source_disconnect(MEMIDX signal_index) {
  SIGNAL_LOCK();
  set_source(signal_index, NONE, NONE);
}

void signal_destination_disconnect(MEMIDX signal_index, MEMIDX router_input) {
  if (signal_index == NONE) {
    REPORT_ERROR(RPT_SOFTWARE, "null signal");
    return;
  }
  SIGNAL_LOCK();
  // Works in two passes: the walk takes the references out and notes their inputs, and the input
  // records are updated afterwards. A router_input of NONE selects all destinations.
  std::vector<MEMIDX> freed;
  {
    auto s = SIGNAL_AT(signal_index);
    if (!s) return;
    router_detail::reference_walk(&s->reference, [&](const REFERENCE& ref) {
      if (ref.type != REF_ROUTER_INPUT || (router_input != NONE && ref.index != router_input)) return false;
      freed.push_back(ref.index);
      return true;
    });
  }
  for (MEMIDX input : freed) {
    auto in = INPUT_AT(input);
    // An input that meanwhile names another signal as its source keeps it.
    if (in && in->source == signal_index) in->source = NONE;
  }
}

void signal_onair_reference_delete(MEMIDX signal_index, WORD onair) {
  SIGNAL_LOCK();
  SIGNAL_TYPE type = SIGT_NULL;
  // The type and the bit are copied and the field is cleared before onair_output_delete runs. If
  // that call leads back here for the same bit, it finds nothing owned and returns.
  WORD owned = NONE;
  {
    auto s = SIGNAL_AT(signal_index);
    if (!s) return;
    router_detail::reference_walk(&s->reference,
                                  [&](const REFERENCE& ref) { return ref.type == REF_ONAIR && ref.index == onair; });
    type = s->type;
    owned = s->onair;
    s->onair = NONE;
  }
  // Only a bit the signal owns goes back.
  if (owned == NONE || owned != onair) return;
  // The type selects the kind the bit was assigned under in _signal_create, so it has to be
  // unchanged since then.
  if (type == SIGT_PROGRAM) onair_output_delete(kTypeKindProgram, onair, signal_index);
  else if (type == SIGT_PRESET) onair_output_delete(kTypeKindPreset, onair, signal_index);
}

// Takes the record itself, not its index, and does not look for an equal reference already in the
// queue.
BOOL signal_reference_insert(SIGNAL* spt, MEMIDX index, WORD type) {
  if (spt == nullptr) return FALSE;
  SIGNAL_LOCK();
  return router_detail::reference_append(&spt->reference, index, static_cast<REFERENCE_TYPE>(type));
}

BOOL signal_reference_find(MEMIDX signal_index, MEMIDX* input_index) {
  SIGNAL_LOCK();
  const auto refs = references_of(signal_index, REF_ROUTER_INPUT);
  if (refs.empty()) return FALSE;
  // With several destinations this is the last one in queue order.
  if (input_index) *input_index = refs.back();
  return TRUE;
}

void signal_connect(const char* signal_name, const char* srouter, const char* soutput, WORD, const char* drouter,
                    const char* dinput, WORD) {
  SIGNAL_LOCK();
  MEMIDX sig = NONE, sr = NONE, dr = NONE;
  // The signal is made before the routers are looked up, so it exists, without links, even when a
  // name below is unknown.
  if (get_signal_index(signal_name, &sig) == RETVAL_FAIL) return;
  if (signals_empty(srouter) || signals_empty(drouter) || !find_router_index(srouter, &sr) || !find_router_index(drouter, &dr)) return;
  if (signals_empty(soutput) || signals_empty(dinput)) return;
  // The source output has to exist already, whereas the destination input is created when absent.
  const MEMIDX out = find_output_by_names(sr, soutput);
  if (out == NONE) return;
  const MEMIDX in = destination_input(dr, dinput);
  if (in == NONE) return;
  link_input(sig, in);
  set_source(sig, sr, out);
}

// Can be called in steps. A call with a signal name starts over and stores the signal, router and
// output through the three pointers; later calls with a null name take them from there and add one
// destination each.
void signal_connect2(const char* signal_name, const char* srouter, const char* soutput, const char* drouter,
                     const char* dinput, BOOL, MEMIDX* signal_index, MEMIDX* srouter_index, MEMIDX* output_index) {
  if (!signal_index || !srouter_index || !output_index) return;
  SIGNAL_LOCK();
  if (signal_name != nullptr) {
    MEMIDX sig = NONE;
    if (get_signal_index(signal_name, &sig) == RETVAL_FAIL) return;
    *signal_index = sig;
    // All earlier destinations go, so the signal ends up with just those added from this call on.
    signal_destination_disconnect(sig, NONE);
    MEMIDX sr = NONE;
    if (signals_empty(srouter) || !find_router_index(srouter, &sr)) return;
    *srouter_index = sr;
    MEMIDX out = signals_empty(soutput) ? NONE : find_output_by_names(sr, soutput);
    // Unlike signal_connect, a named source output that is absent is created. An empty name
    // creates nothing and gives a source without an output.
    if (out == NONE && !signals_empty(soutput))
      out = create_router_output(sr, soutput, 1, OPT_MIXER, CT_PREDEFINED, CM_CREATE_NEW, NONE);
    *output_index = out;
  }
  if (signals_empty(drouter) || signals_empty(dinput) || *signal_index == NONE) return;
  MEMIDX dr = NONE;
  if (!find_router_index(drouter, &dr)) return;
  const MEMIDX in = destination_input(dr, dinput);
  if (in == NONE) return;
  link_input(*signal_index, in);
  set_source(*signal_index, *srouter_index, *output_index);
}

void signal_connect_by_index(const char* signal_name, MEMIDX srouter_index, MEMIDX output_index, MEMIDX input_index) {
  SIGNAL_LOCK();
  MEMIDX sig = NONE;
  if (get_signal_index(signal_name, &sig) == RETVAL_FAIL) return;
  // The indexes need no check here: link_input ignores an unknown input, and set_source drops a
  // router or output that no longer fits.
  link_input(sig, input_index);
  set_source(sig, srouter_index, output_index);
}

void signal_disconnect(const char* signal_name, const char* drouter, const char* dinput, WORD dname_type) {
  SIGNAL_LOCK();
  MEMIDX sig = NONE;
  const RETVAL rv = get_signal_index(signal_name, &sig);
  if (rv != RETVAL_FOUND) return;  // a new signal stays empty
  // Stays NONE when either destination name is empty, which disconnects all destinations. A
  // destination that is named but unknown returns before the source is touched.
  MEMIDX input = NONE;
  if (!signals_empty(drouter) && !signals_empty(dinput)) {
    MEMIDX dr = NONE;
    if (!find_router_index(drouter, &dr)) return;
    input = get_router_input_index(dr, dinput, dname_type);
    if (input == NONE) return;
  }
  signal_source_disconnect(sig);
  signal_destination_disconnect(sig, input);
}

void signal_disconnect_by_index(const char* signal_name, MEMIDX input_index) {
  SIGNAL_LOCK();
  MEMIDX sig = NONE;
  if (get_signal_index(signal_name, &sig) != RETVAL_FOUND) return;
  signal_source_disconnect(sig);
  // An input_index of NONE disconnects all destinations.
  signal_destination_disconnect(sig, input_index);
}

void signal_remove(MEMIDX signal_index) {
  SIGNAL_LOCK();
  {
    auto s = SIGNAL_AT(signal_index);
    if (!s) return;
  }
  // The order matters. The source, the destinations and the on-air bit are found through the
  // record and its references, so they are released first; the name goes next, through name_loc,
  // and the slot last.
  set_source(signal_index, NONE, NONE);
  signal_destination_disconnect(signal_index, NONE);
  release_onair(signal_index);
  {
    auto s = SIGNAL_AT(signal_index);
    // Answering true for each reference empties the queue, so no element stays tied to a slot that
    // is about to be reused.
    if (s) router_detail::reference_walk(&s->reference, [](const REFERENCE&) { return true; });
  }
  if (ht_signal_names != NONE) signal_delete_by_index(ht_signal_names, signal_index);
  array_element_delete(atp_signal, signal_index, __FILE__, __LINE__);
}

// Creates the signal when absent and returns the flags as they were; 0xFFFFFFFF reports failure.
// With flags 5, mask 4 and value 0, the flags become 1 and 5 is returned.
DWORD signal_flag_update(const char* signal_name, DWORD mask, DWORD value) {
  SIGNAL_LOCK();
  MEMIDX sig = NONE;
  if (get_signal_index(signal_name, &sig) == RETVAL_FAIL) return 0xFFFFFFFF;
  auto s = SIGNAL_AT(sig);
  if (!s) return 0xFFFFFFFF;
  const DWORD old = s->flags;
  s->flags = (s->flags & ~mask) | value;
  return old;
}

void signal_cleanup(const char* signal_name) {
  SIGNAL_LOCK();
  MEMIDX sig = NONE;
  if (get_signal_index(signal_name, &sig) == RETVAL_FAIL) return;
  bool unused = false;
  {
    auto s = SIGNAL_AT(sig);
    // A name that was unknown is created by the lookup above, is unused by this test and is
    // removed again at once.
    unused = s && s->output == NONE && s->reference.start == NONE;
  }
  if (unused) signal_remove(sig);
}

// ---- "_PREDEF" source ----

MEMIDX signal_source_create(const char* source_router, const char* source_name) {
  // NONE for other routers tells _signal_create to use the source names as they stand in the
  // record.
  if (source_router == nullptr || strcmp(source_router, default_router_name) != 0) return NONE;
  if (default_router_index == NONE) {
    REPORT_ERROR(RPT_FATAL, "");
    return NONE;
  }
  // name, long name, style A, style B, priority; each cut to its buffer.
  std::string fields[5];
  // One less than each buffer, which leaves room for the NUL.
  const size_t limits[5] = {kPredefField - 1, kPredefField - 1, kPredefShort - 1, kPredefShort - 1, kPredefShort - 1};
  const char* p = source_name ? source_name : "";
  for (int f = 0; f < 5; ++f) {
    const char* comma = strchr(p, ',');
    const size_t n = comma ? static_cast<size_t>(comma - p) : strlen(p);
    // The text is cut to its limit but p moves over the whole field, so a long field does not
    // spill into the next. "CAM1,Camera 1,A,B,5" gives the five fields in order; fields missing at
    // the end stay empty.
    fields[f].assign(p, std::min(n, limits[f]));
    p += n;
    if (*p == ',') ++p;
  }
  const std::string& name = fields[0];
  SIGNAL_LOCK();
  const MEMIDX out = create_router_output(default_router_index, name.c_str(), 1, OPT_SWITCH, CT_PREDEFINED,
                                          CM_CREATE_NEW, NONE);
  if (out == NONE) return NONE;
  const MEMIDX in = create_router_input(default_router_index, name.c_str(), 1, CM_CREATE_NEW, NONE);
  // The output alone is enough for the signal's source, so a failed input does not undo it.
  if (in == NONE) return out;
  std::string names = name;
  names.push_back('\0');
  _router_write_names(default_router_index, out, 1, TRUE, FALSE, 1, names.c_str(), __FILE__, __LINE__);
  // An input that already has a configured name keeps it.
  if (!router_input_name_configured(default_router_index, in)) {
    const int priority = atoi(fields[4].c_str());
    char sn[400];
    // The %c conversions with 0 put NULs inside the text, so its length has to come from the
    // return value; strlen would stop at the first one. Priority 5 is written as "05", an empty
    // priority as "00" and an empty style as a space.
    const int n = snprintf(sn, sizeof sn, "%s%c%s%c%02x%c%c%s%c%s%c", default_router_name, 0, name.c_str(), 0,
                           priority & 0xFF, fields[2].empty() ? ' ' : fields[2][0],
                           fields[3].empty() ? ' ' : fields[3][0], name.c_str(), 0, fields[1].c_str(), 0);
    if (n > 0 && n < static_cast<int>(sizeof sn)) router_input_name(sn, nullptr, static_cast<WORD>(n), 1, 255);
  }
  return out;
}

// ---- DS records ----

BOOL _signal_create(char* message_buffer, WORD* message_length, WORD messsage_content_length, WORD message_source,
                    WORD) {
  if (message_buffer == nullptr) return FALSE;
  DsRecord rec;
  const bool parsed = ds_parse(message_buffer, messsage_content_length, &rec);
  // Set even for a refused record: the full length when only a pair name was too long, 0 when the
  // body was cut short.
  if (message_length) *message_length = rec.length;
  if (!parsed) return FALSE;
  // With this flag off the record is checked for form and reported as accepted, but nothing is
  // made or stored.
  if (!debug_flag[1]) return TRUE;
  // Tested here because a longer name would otherwise fail inside get_signal_index, after the type
  // had been accepted.
  if (rec.name.size() > SIGNAL_NAME_MAX) {
    REPORT_ERROR(RPT_WARNING, rec.name.c_str());
    return FALSE;
  }
  SIGNAL_TYPE type;
  switch (rec.type) {
    case '0': type = SIGT_OFFAIR; break;
    case '1': type = SIGT_PROGRAM; break;
    case '2': type = SIGT_PRESET; break;
    default: return FALSE;
  }
  SIGNAL_LOCK();
  MEMIDX sig = NONE;
  // A name not yet known is created here, also for a deletion, which then removes it again. rv
  // remembers whether there was an earlier signal to take down.
  const RETVAL rv = get_signal_index(rec.name.c_str(), &sig);
  if (rv == RETVAL_FAIL) return FALSE;
  const WORD length = rec.length;
  const bool deleting = rec.srouter.empty() || rec.soutput.empty();
  // Text from message sources 4, 5 and 6 is not written to the configuration again, nor is a
  // record equal to the one the signal already has.
  if (!deleting && message_source != kMessageSourceDriver && message_source != 5 &&
      message_source != kMessageSourceRemove) {
    bool same = false;
    {
      auto s = SIGNAL_AT(sig);
      // msg_copy.length is the record's full length, while the text may hold just its first part.
      // The size test before memcmp keeps the comparison inside the copy, and a record too long
      // for it counts as changed.
      same = s && s->msg_copy.length == length && length <= SIGNAL_MSG_COPY_SIZE &&
             memcmp(s->msg_copy.text, message_buffer, length) == 0;
    }
    if (!same) signal_cfg_calls.store(SIGNAL_MESSAGE_TYPE, message_buffer, length, message_source, __FILE__, __LINE__);
  }
  if (deleting) {
    // Runs before signal_remove, while the index still names the signal.
    router_signal_process_delete(sig);
    signal_remove(sig);
    signal_cfg_calls.remove(SIGNAL_MESSAGE_TYPE, message_buffer, length);
    return TRUE;
  }
  const MEMIDX predef = signal_source_create(rec.srouter.c_str(), rec.soutput.c_str());
  if (predef != NONE) {
    // The record's output field may be a comma list, which is no output name. Putting the created
    // output's device name in its place lets find_router_output below find it.
    rec.srouter = default_router_name;
    char device[64];
    if (get_router_output_name(default_router_index, device, sizeof device - 1, 1, predef) > 0) rec.soutput = device;
  }
  if (rv == RETVAL_FOUND) {
    // The old signal is taken down whole, so no link, on-air bit or destination of the earlier
    // record survives. This has to follow the comparison with msg_copy, which goes with the
    // signal, and sig may be a different index afterwards.
    signal_remove(sig);
    if (get_signal_index(rec.name.c_str(), &sig) == RETVAL_FAIL) return FALSE;
  }
  router_signal_process_start();
  {
    auto s = SIGNAL_AT(sig);
    if (!s) return FALSE;
    const WORD kept = std::min<WORD>(length, SIGNAL_MSG_COPY_SIZE);
    memcpy(s->msg_copy.text, message_buffer, kept);
    // The full length is kept even when the text was cut, which is how a later comparison
    // recognises an incomplete copy.
    s->msg_copy.length = length;
    s->type = type;
  }
  bool failed = false;
  MEMIDX sr = NONE, out = NONE;
  if (!ds_router(rec.srouter.c_str(), &sr)) {
    REPORT_ERROR(RPT_SYSTEM, "");
    failed = true;
  }
  if (!failed) {
    out = find_router_output(sr, rec.soutput.c_str(), TRUE, FALSE);
    if (out == NONE) {
      REPORT_ERROR(RPT_SYSTEM, "");
      failed = true;
    } else {
      set_source(sig, sr, out);
    }
  }
  // Off-air signals own no bit. Failing to get one does not fail the record: the signal then
  // exists without a bit.
  if (!failed && (type == SIGT_PROGRAM || type == SIGT_PRESET)) {
    WORD bit = NONE;
    if (onair_output_assign(type == SIGT_PROGRAM ? kTypeKindProgram : kTypeKindPreset, &bit, sig) && bit != NONE) {
      {
        auto s = SIGNAL_AT(sig);
        if (s) s->onair = bit;
      }
      // The bit is kept in two places, in the onair field and as a reference;
      // signal_onair_reference_delete clears both.
      append_reference(sig, bit, REF_ONAIR);
    }
    router_output_set_status_required(out, TRUE);
  }
  for (const auto& [router_name, input_name] : rec.pairs) {
    MEMIDX dr = NONE;
    if (!ds_router(router_name.c_str(), &dr)) {
      REPORT_ERROR(RPT_INFO, "");
      failed = true;
      continue;
    }
    // After a failure the later pairs still have their routers looked up or made, but no further
    // input is linked.
    if (failed) {
      REPORT_ERROR(RPT_SYSTEM, "");
      continue;
    }
    const MEMIDX in = find_router_input(dr, input_name.c_str(), TRUE, FALSE);
    if (in == NONE) {
      REPORT_ERROR(RPT_INFO, "");
      failed = true;
      continue;
    }
    // Takes the input away from whichever signal had it before. A pair given twice in the record
    // is listed once.
    link_input(sig, in);
    router_signal_process_create(dr, in);
  }
  if (failed) {
    // One bad pair refuses the whole record: removing the signal also undoes the links of the
    // pairs that succeeded.
    signal_remove(sig);
    router_signal_process_error();
    return FALSE;
  }
  router_signal_process_end();
  return TRUE;
}

// Makes the record that deletes a signal. Given a buffer, it writes the text there and leaves
// running it to the caller; without one it runs the text at once through _signal_create.
void signal_message_remove(char* name, char* message_buffer, WORD message_buffer_length) {
  const char* n = name ? name : "";
  if (message_buffer != nullptr && message_buffer_length < kRemoveMinimum) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  char own[1000];
  char* buffer = message_buffer ? message_buffer : own;
  const WORD size = message_buffer ? message_buffer_length : static_cast<WORD>(sizeof own);
  // The name and its NUL are followed by type '0', count "000" and four NULs, 13 bytes for "CAM1".
  // The first two of those NULs are the empty source router and output, which make _signal_create
  // delete.
  const int len = snprintf(buffer, size, "%s%c%d%03x%c%c%c%c", n, 0, 0, 0, 0, 0, 0, 0);
  // A text that did not fit is not run, since its cut name could be that of another signal.
  if (message_buffer == nullptr && len > 0 && len < size)
    _signal_create(own, nullptr, static_cast<WORD>(len), kMessageSourceRemove, 255);
}

// ---- Rebuilt text, dump and snapshot ----

WORD build_signal_definition_message(DEVIDX io_index, char* buffer, WORD buffersize) {
  if (buffer == nullptr || buffersize == 0) return 0;
  Writer w{buffer, buffersize};
  w.put("DS", 2);
  // Returning this length, with just the "DS" in the buffer, tells the caller that the signal has
  // no definition to write.
  const WORD head = w.at;
  const MEMIDX sig = memidx_from_devidx(io_index);
  SIGNAL_LOCK();
  char name[SIGNAL_NAME_MAX + 1];
  if (!get_signal_name(name, sizeof name, sig)) return head;
  MEMIDX router = NONE, output = NONE;
  SIGNAL_TYPE type = SIGT_NULL;
  bool has_refs = false;
  {
    auto s = SIGNAL_AT(sig);
    if (!s) return head;
    router = s->router;
    output = s->output;
    type = s->type;
    // Any reference counts here, so a signal that has an on-air bit but no destination is still
    // written, with a count of 0.
    has_refs = s->reference.start != NONE;
  }
  char rname[ROUTER_NAME_MAX + 1] = "", oname[64] = "";
  if (router == NONE || output == NONE || !has_refs) return head;
  get_router_name(rname, sizeof rname, router);
  if (io_name(true, router, output, oname, sizeof oname) == 0) return head;
  // A signal made by connect operations has no DS type: it is written as off air.
  const char type_char = type == SIGT_PROGRAM ? '1' : type == SIGT_PRESET ? '2' : '0';
  const auto inputs = references_of(sig, REF_ROUTER_INPUT);
  char count[8];
  // The mask keeps the count to the three digits that the reader takes: a program signal with two
  // inputs gives "1002".
  snprintf(count, sizeof count, "%c%03x", type_char, static_cast<unsigned>(inputs.size() & 0xFFF));
  // The chain stops at the first field that does not fit. The buffer is full by then, so the first
  // put of the loop below fails too and ends it.
  w.text(name) && w.put(count, 4) && w.text(rname) && w.text(oname);
  for (MEMIDX in : inputs) {
    const MEMIDX host = router_input_host(in);
    char drouter[ROUTER_NAME_MAX + 1] = "", dinput[64] = "";
    get_router_name(drouter, sizeof drouter, host);
    io_name(false, host, in, dinput, sizeof dinput);
    if (!w.text(drouter) || !w.text(dinput)) break;
  }
  return w.at;
}

void dump_signals() {
  SIGNAL_LOCK();
  for (WORD sig = 0; array_scan2(atp_signal, &sig); ++sig) {
    dbg_printf("\n\n%03d: signal ", sig);
    char name[SIGNAL_NAME_MAX + 1];
    MEMIDX router = NONE, output = NONE;
    SIGNAL_TYPE type = SIGT_NULL;
    WORD onair = NONE, start = NONE;
    {
      // The values are copied out of the record first, and the printing and name lookups below
      // work from the copies.
      auto s = SIGNAL_AT(sig);
      if (!s) continue;
      router = s->router;
      output = s->output;
      type = s->type;
      onair = s->onair;
      start = s->reference.start;
    }
    if (get_signal_name(name, sizeof name, sig)) dbg_printf("%s type %d", name, type);
    if (router == NONE || output == NONE) {
      dbg_printf("\nNo source");
    } else {
      char rname[ROUTER_NAME_MAX + 1];
      if (get_router_name(rname, sizeof rname, router) == 0) {
        dbg_printf("\nUnknown source router");
      } else {
        dbg_printf("\noutput ");
        dbg_printf("%s::", rname);
        char oname[64];
        if (get_router_output_name(router, oname, sizeof oname - 1, 0, output) > 0) dbg_printf("%s", oname);
        else dbg_printf("\nUnknown source router output");
      }
    }
    if (start == NONE) {
      dbg_printf("\nNo signal references");
      continue;
    }
    // Shows each reference in queue order, with a separate text for an input whose router or name
    // can no longer be found.
    router_detail::queue_walk(start, [&](WORD, WORD ref_index) {
      const REFERENCE ref = router_detail::reference_read(ref_index);
      if (ref.type == REF_ROUTER_INPUT) {
        const MEMIDX host = router_input_host(ref.index);
        char rname[ROUTER_NAME_MAX + 1], iname[64];
        if (host == NONE) {
          dbg_printf("\nNULL reference");
        } else if (get_router_name(rname, sizeof rname, host) == 0) {
          dbg_printf("\nUnknown router");
        } else {
          dbg_printf("\ninput ");
          dbg_printf("%s::", rname);
          if (get_router_input_name(host, iname, sizeof iname - 1, 0, ref.index) > 0) dbg_printf("%s", iname);
          else dbg_printf("Unknown router input");
        }
      } else if (ref.type == REF_ONAIR) {
        dbg_printf("\nOnair reference bit %d", onair);
      } else {
        dbg_printf("\nunknown reference type %d", ref.type);
      }
    });
  }
}

void signal_copy(MEMIDX signal_index) {
  SIGNAL_LOCK();
  auto s = SIGNAL_AT(signal_index);
  if (!s) return;
  old_signal.router = s->router;
  old_signal.output = s->output;
  old_signal.type = s->type;
  // Replaces the earlier list as a whole. For an unknown signal the function has already returned,
  // and the old snapshot stays.
  old_signal.inputs = references_of(signal_index, REF_ROUTER_INPUT);
}

BOOL signal_copy_compare(MEMIDX signal_index) {
  SIGNAL_LOCK();
  MEMIDX router = NONE, output = NONE;
  {
    auto s = SIGNAL_AT(signal_index);
    // A signal without references compares as different, even to a snapshot that had none.
    if (!s || s->reference.start == NONE) return FALSE;
    router = s->router;
    output = s->output;
  }
  if (router != old_signal.router || output != old_signal.output) return FALSE;
  const auto inputs = references_of(signal_index, REF_ROUTER_INPUT);
  // Equal sizes plus each current input being in the snapshot mean the same set, because
  // link_input lists an input once. The order may differ.
  if (inputs.size() != old_signal.inputs.size()) return FALSE;
  for (MEMIDX in : inputs)
    if (std::find(old_signal.inputs.begin(), old_signal.inputs.end(), in) == old_signal.inputs.end()) return FALSE;
  return TRUE;
}

// Drops just the input list; the router, output and type stay until the next signal_copy.
void signal_copy_delete() { old_signal.inputs.clear(); }

// ---- The project file's reader ----

void qmv_signals(QMV_EACH_SIGNAL each, void* ctx) {
  if (each == nullptr) return;
  // Held during the callbacks too, so a slow callback keeps other threads out of the signals and
  // the router array for that time.
  SIGNAL_LOCK();
  for (WORD sig = 0; array_scan2(atp_signal, &sig); ++sig) {
    char name[SIGNAL_NAME_MAX + 1];
    if (!get_signal_name(name, sizeof name, sig)) continue;
    MEMIDX router = NONE, output = NONE;
    SIGNAL_TYPE type = SIGT_NULL;
    DWORD flags = 0;
    {
      auto s = SIGNAL_AT(sig);
      if (!s) continue;
      router = s->router;
      output = s->output;
      type = s->type;
      flags = s->flags;
    }
    char rname[ROUTER_NAME_MAX + 1] = "", oname[ROUTER_NAME_MAX + 1] = "";
    // The origin counts only when both names can be read; otherwise the item carries null for
    // both. The names are device names, as are those of the inputs below.
    const bool origin = router != NONE && output != NONE && get_router_name(rname, sizeof rname, router) > 0 &&
                        get_router_output_name(router, oname, sizeof oname - 1, 1, output) > 0;
    // The project file's type codes; a signal made only by connect operations keeps 0.
    const WORD code = type == SIGT_OFFAIR ? 16 : type == SIGT_PROGRAM ? 17 : type == SIGT_PRESET ? 18 : 0;
    struct End {
      char router[ROUTER_NAME_MAX + 1];
      char input[ROUTER_NAME_MAX + 1];
    };
    std::vector<End> ends;
    for (MEMIDX in : references_of(sig, REF_ROUTER_INPUT)) {
      End e{};
      const MEMIDX host = router_input_host(in);
      // Inputs without a router or a device name are left out, so the item may hold fewer ends
      // than the signal has references.
      if (host == NONE || get_router_name(e.router, sizeof e.router, host) == 0 ||
          get_router_input_name(host, e.input, sizeof e.input - 1, 1, in) == 0)
        continue;
      ends.push_back(e);
    }
    // Built after ends is complete, because the views point into its elements and a growing vector
    // would move them.
    std::vector<QMV_SIGNAL_END> views;
    for (const End& e : ends) views.push_back({e.router, e.input});
    const QMV_SIGNAL item{name,
                          code,
                          static_cast<WORD>(flags & SIGNAL_FLAG_REMOTE),
                          origin ? rname : nullptr,
                          origin ? oname : nullptr,
                          views.data(),
                          static_cast<WORD>(views.size())};
    // The item points to local buffers that are gone after this round, so the callback has to copy
    // whatever it wants to keep.
    each(&item, ctx);
  }
}
