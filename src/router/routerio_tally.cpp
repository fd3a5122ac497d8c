// Router inputs and outputs, second half (see routerio_tally.h): one template body,
// built for inputs (IsOutput false) and outputs (IsOutput true).
#include "router/routerio_tally.h"

#include <cstring>

#include "comm/comm_change.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/strutil.h"
#include "router/rinfo.h"
#include "router/router.h"
#include "router/router_hooks.h"
#include "router/router_internal.h"
#include "router/routerio.h"

// Keeps per-record tally-object queues, flags and names for router inputs and outputs, and a bit
// matrix of tally areas for outputs. The exported functions further down mostly pick the input or
// output build of a shared template and pass their arguments on. New tally objects are appended to
// a record's update queue; a shift turns that queue into the iterate queue, which the caller then
// walks and unlinks node by node. Objects queued after a shift stay out of the iterate queue until
// the next shift. Records are reached through an element handle, which can be empty and is tested
// before a field is read.
const BYTE router_tta_bitlookup[8] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80};

namespace routerio_tally {

using router_detail::NONE;

// These are indexes into debug_flag; where output is chosen further, the bits of
// debug_output_verbosity decide it.
constexpr WORD kTallyQueueDebugFlag = 71;
constexpr WORD kTallyQueueCheckFlag = 111;
constexpr WORD kGblnetDebugFlag = 34;
// Index into a record's tally_queue pair. The exported walk and dump functions pass the same 0 and
// 1 as literals for queue_type, so the values here and there must stay in step.
constexpr WORD kIterateQueue = 0;
constexpr WORD kUpdateQueue = 1;
// The Length constants exclude the terminator, so their arrays are declared one larger; the two
// Buffer constants are whole array sizes.
constexpr WORD kFullNameLength = 44;
constexpr WORD kObjectNameLength = 40;
constexpr WORD kDumpObjectNameLength = 100;
constexpr WORD kReportNameLength = 20;
constexpr WORD kDumpNameBuffer = 22;
constexpr WORD kIoNameBuffer = 32;
// dump_step prints an entry with a type above this as plain numbers and does not ask the hooks for
// its name.
constexpr BYTE kLastObjectType = TOOBJ_BTN;
// The part of flags that router_keysource hands back to its caller.
constexpr DWORD kKeySourceBits = 0x3;

// The primary template has no body: both values of O are covered by the specializations below.
// They must offer the same members, because the shared templates reach them through Io<O>.
template <bool O>
struct Io;

template <>
struct Io<false> {
  using Record = ROUTER_INPUT;
  static WORD array() { return atp_router_input; }
  static const char* trace_prefix() { return "TQRI"; }
  static const char* trace_label() { return "TQRIN"; }
  static char report_letter() { return 'S'; }
  static const char* dump_title() { return "\n\ndumping router Inputs"; }
  static WORD name(MEMIDX r, char* b, WORD l, WORD t, MEMIDX io) { return get_router_input_name(r, b, l, t, io); }
};

template <>
struct Io<true> {
  using Record = ROUTER_OUTPUT;
  static WORD array() { return atp_router_output; }
  static const char* trace_prefix() { return "TQRO"; }
  static const char* trace_label() { return "TQROP"; }
  static char report_letter() { return 'D'; }
  static const char* dump_title() { return "\n\ndumping router Outputs"; }
  static WORD name(MEMIDX r, char* b, WORD l, WORD t, MEMIDX io) { return get_router_output_name(r, b, l, t, io); }
};

template <bool O>
using Element = router_detail::Element<typename Io<O>::Record>;
// A macro, so that __FILE__ and __LINE__ name the place of use. The handle lives until its scope
// ends, which is why some functions open an inner block around it.
#define IO_ELEMENT(O, index) Element<O>(Io<O>::array(), (index), __FILE__, __LINE__)

// The owning router of a record in use, else none.
template <bool O>
MEMIDX host(MEMIDX io_index) {
  // NONE stands for two cases here: no such record, or a record that has no router.
  auto io = IO_ELEMENT(O, io_index);
  return io ? io->router : NONE;
}

// ---- Names ----

// Name of type 1 (device), else of type 0 (configured) when fallback is set; at most
// length characters into a buffer of length + 1. 0 when none.
template <bool O>
WORD io_name(MEMIDX router_index, MEMIDX io_index, char* buffer, WORD length, bool fallback) {
  buffer[0] = '\0';
  WORD n = Io<O>::name(router_index, buffer, length, 1, io_index);
  // The second call runs when the device name came back with length 0, so a device name wins over
  // a configured one.
  if (n == 0 && fallback) n = Io<O>::name(router_index, buffer, length, 0, io_index);
  return n;
}

// The best name: long name, short name, device name, configured name.
template <bool O>
WORD best_name(MEMIDX router_index, MEMIDX io_index, char* buffer, WORD length) {
  buffer[0] = '\0';
  {
    auto io = IO_ELEMENT(O, io_index);
    if (!io) return 0;
    if (io->long_name[0]) return strncopy2(buffer, io->long_name, length);
    if (io->short_name[0]) return strncopy2(buffer, io->short_name, length);
  }
  return io_name<O>(router_index, io_index, buffer, length, true);
}

template <bool O>
char* full_name(MEMIDX router_index, MEMIDX io_index, char* buffer, WORD buflen) {
  if (!buffer || buflen == 0) return buffer;
  auto io = IO_ELEMENT(O, io_index);
  const WORD n = get_router_name(buffer, buflen, router_index);
  if (n == 0) return buffer;
  // Characters left after the router name, with one kept for the terminator. With buflen 45 and a
  // 10-character router name, room is 34; the "::" takes 2, so the io name may have 32 characters,
  // and its terminator lands on the last byte, index 44.
  const WORD room = static_cast<WORD>(buflen - 1 - n);
  if (room <= 2) return buffer;
  MySnprintf(buffer + n, buflen - n, "::");
  io_name<O>(router_index, io_index, buffer + n + 2, static_cast<WORD>(room - 2), true);
  return buffer;
}

template <bool O>
const char* full_name2(MEMIDX io_index, char* buffer, WORD buflen, bool best) {
  if (!buffer || buflen == 0) return "";
  buffer[0] = '\0';
  auto io = IO_ELEMENT(O, io_index);
  if (!io || io->router == NONE) return "";
  const MEMIDX router_index = io->router;
  const WORD n = get_router_name(buffer, buflen, router_index);
  if (n == 0) return "";
  const WORD room = static_cast<WORD>(buflen - 1 - n);
  if (room <= 2) return "";
  MySnprintf(buffer + n, buflen - n, "::");
  char* rest = buffer + n + 2;
  const WORD length = static_cast<WORD>(room - 2);
  // Both paths can end at the configured name; best merely tries the record's long and short names
  // first.
  const WORD found = best ? best_name<O>(router_index, io_index, rest, length)
                          : io_name<O>(router_index, io_index, rest, length, true);
  return found ? buffer : "";
}

template <bool O>
char* name_dump(char* buffer, WORD buffer_size, MEMIDX router_index, MEMIDX io_index) {
  if (!buffer || buffer_size == 0) return buffer;
  buffer[0] = '\0';
  auto io = IO_ELEMENT(O, io_index);
  const WORD n = router_index == NONE ? 0 : get_router_name(buffer, buffer_size, router_index);
  const WORD room = static_cast<WORD>(buffer_size - 1 - n);
  if (room <= 2) return buffer;
  MySnprintf(buffer + n, buffer_size - n, "::");
  io_name<O>(router_index, io_index, buffer + n + 2, static_cast<WORD>(room - 2), false);
  return buffer;
}

// ---- Tally-object queues ----

inline const char* type_name(BYTE type) { return router_hooks.tally_queue_type_name(type); }

template <bool O>
BOOL queue(MEMIDX io_index, DEVIDX object_index, TALLY_OBJECT_TYPE type) {
  auto io = IO_ELEMENT(O, io_index);
  if (!io) return FALSE;
  // The names are built just when one of the two trace forms will print them, which spares the
  // lookups in normal running.
  if (debug_flag[kTallyQueueDebugFlag] && (debug_output_verbosity & (0x8 | 0x2))) {
    char full[kFullNameLength + 1];
    char object[kObjectNameLength + 1];
    full_name<O>(io->router, io_index, full, sizeof full);
    router_hooks._tally_output_object_name(object_index, type, object, sizeof object, __FILE__, __LINE__);
    if (debug_output_verbosity & 0x8)
      dbg_printf(O ? "\n%s:%04d:%-15s:%03d:%s %s#0x%x:%s into update queue "
                   : "\n%s:%04d:%-15s:%03d:%s %s#0x%x:%s intIO_indexo update queue ",
                 Io<O>::trace_prefix(), __LINE__, "", io_index, full, type_name(type),
                 static_cast<unsigned>(object_index), object);
    if (debug_output_verbosity & 0x2)
      dbg_printf("\n%s(%d,%s) Queue TOObj %s#0x%x:%s into update queue ", Io<O>::trace_label(), io_index, full,
                 type_name(type), static_cast<unsigned>(object_index), object);
  }
  TALLY_QUEUE entry{type, object_index, 0};
  QUEUE_START& update = io->tally_queue[kUpdateQueue];
  // update.end is passed twice: by value as the node to append after, and by address, with the
  // start, so that the call can update both ends of the queue.
  const BOOL queued = _queueTally_after(&entry, update.end, &update.start, &update.end, __FILE__, __LINE__);
  // Optional self-check: searches for the entry just appended. Verbosity bit 0x1 raises a miss
  // from a software report to a fatal one.
  if (debug_flag[kTallyQueueCheckFlag] && !queueTally_search(&entry, update.start)) {
    if (debug_output_verbosity & 0x1)
      REPORT_ERROR(RPT_FATAL, "");
    else
      REPORT_ERROR(RPT_SOFTWARE, "Item missing from tally queue");
  }
  return queued;
}

template <bool O>
BOOL object_queued(MEMIDX io_index, DEVIDX object_index, TALLY_OBJECT_TYPE type) {
  auto io = IO_ELEMENT(O, io_index);
  if (!io || io->tally_queue[kUpdateQueue].start == NONE) return FALSE;
  TALLY_QUEUE entry{type, object_index, 0};
  return queueTally_search(&entry, io->tally_queue[kUpdateQueue].start);
}

// Unlinks every node of the queue (the caller holds the queue gate when it must).
inline void free_queue(QUEUE_START& q) {
  while (q.start != NONE) {
    // Each successful unlink moves q.start on, which ends the loop. The break on failure matters:
    // the start would otherwise stay the same and the loop would never finish.
    if (!_unqueueTally(nullptr, q.start, &q.start, &q.end, __FILE__, __LINE__)) break;
  }
}

template <bool O>
MEMIDX shift(MEMIDX io_index) {
  auto io = IO_ELEMENT(O, io_index);
  if (!io) return io_index;
  queueTally_lockw();
  QUEUE_START& iterate = io->tally_queue[kIterateQueue];
  QUEUE_START& update = io->tally_queue[kUpdateQueue];
  // Leftovers of the previous walk go first; overwriting the start and end below would leave their
  // nodes linked to no queue.
  free_queue(iterate);
  // Copies just the start and end indexes; the nodes stay where they are. The update queue must
  // then be emptied, or both queues would own the same nodes. This happens under the write lock,
  // so nobody who takes that lock sees the state in between.
  iterate = update;
  update = {NONE, NONE};
  io->tq_state = TRUE;
  queueTally_unlockw();
  return io_index;
}

template <bool O>
void unqueue(MEMIDX io_index, WORD qindex) {
  auto io = IO_ELEMENT(O, io_index);
  if (!io || qindex == NONE) return;
  QUEUE_START& iterate = io->tally_queue[kIterateQueue];
  _unqueueTally(nullptr, qindex, &iterate.start, &iterate.end, __FILE__, __LINE__);
}

// Reads one node of the record's queue (the first for qindex none); FALSE when there
// is none to read. A node linked to itself is a FATAL report.
template <class Record>
bool read_node(Record* p, WORD queue_type, WORD qindex, WORD* next, TALLY_QUEUE* entry) {
  // Any nonzero queue_type selects the update queue. A given qindex is used as it is, and
  // queue_type then has no effect.
  const WORD node = qindex == NONE ? p->tally_queue[queue_type ? 1 : 0].start : qindex;
  if (node == NONE) return false;
  *next = queueTally_forward(entry, node);
  // Following such a link would repeat the same node for ever. The entry has been read by now, so
  // the function still returns true.
  if (*next != NONE && *next == node) REPORT_ERROR(RPT_FATAL, "");
  return true;
}

template <bool O>
BOOL next_step(WORD queue_type, MEMIDX io_index, WORD qindex, WORD* next, DEVIDX* tooindex,
               TALLY_OBJECT_TYPE* tootype) {
  WORD n = NONE;
  TALLY_QUEUE entry{TOOBJ_NULL, DEVIDX_NONE, 0};
  bool read = false;
  {
    auto io = IO_ELEMENT(O, io_index);
    if (io) read = read_node(io.get(), queue_type, qindex, &n, &entry);
  }
  if (!read) entry = {TOOBJ_NULL, DEVIDX_NONE, 0};
  if (next) *next = n;
  if (tooindex) *tooindex = entry.index;
  if (tootype) *tootype = entry.type;
  // With qindex NONE, FALSE means an empty queue or no record. With a qindex the result is TRUE
  // even if the record is missing, and the entry is then TOOBJ_NULL with DEVIDX_NONE, so callers
  // must check the type too.
  return (read || qindex != NONE) ? TRUE : FALSE;
}

template <bool O>
WORD dump_step(WORD queue_type, MEMIDX io_index, WORD qindex, char* buffer, WORD buflen) {
  WORD n = NONE;
  TALLY_QUEUE entry{TOOBJ_NULL, DEVIDX_NONE, 0};
  bool read = false;
  {
    auto io = IO_ELEMENT(O, io_index);
    if (io && io->router != NONE) read = read_node(io.get(), queue_type, qindex, &n, &entry);
  }
  // Tested after the read, so a caller without a buffer can still step through the queue.
  if (!buffer || buflen == 0) return n;
  buffer[0] = '\0';
  if (!read) return n;
  if (entry.type > kLastObjectType) {
    MySnprintf(buffer, buflen, "%d:%d", entry.type, static_cast<int>(entry.index));
  } else {
    char object[kDumpObjectNameLength + 1];
    router_hooks._tally_output_object_name(entry.index, entry.type, object, sizeof object, __FILE__, __LINE__);
    MySnprintf(buffer, buflen, "%s:%s", type_name(entry.type), object);
  }
  return n;
}

template <class Record>
void release_queues(Record* p) {
  if (!p) return;
  queueTally_lockw();
  free_queue(p->tally_queue[kIterateQueue]);
  free_queue(p->tally_queue[kUpdateQueue]);
  queueTally_unlockw();
}

// ---- Flags ----

template <bool O>
BOOL flag_set(MEMIDX io_index, DWORD mask) {
  auto io = IO_ELEMENT(O, io_index);
  // A missing record gives the same FALSE as a clear flag.
  return (io && (io->flags & mask)) ? TRUE : FALSE;
}

template <bool O>
void set_status_required(MEMIDX io_index, BOOL set) {
  // The flag can be raised here but not lowered: a call with FALSE changes nothing.
  if (!set) return;
  auto io = IO_ELEMENT(O, io_index);
  if (!io) return;
  const MEMIDX router = io->router;
  const bool trace = O && debug_flag[kGblnetDebugFlag] && (debug_output_verbosity & 0x80);
  if (trace) dbg_printf("\nrouter_IO_set_status_required ridx=%d op=%d ", router, io_index);
  // The event goes out on the change from clear to set, so repeated calls do not send it again. It
  // is also limited to routers that are neither defined locally nor on the network.
  if (!(io->flags & RIO_FLAG_STATUS_REQUIRED)) {
    if (trace) dbg_printf("(new) ");
    if (!router_locally_defined(router) && !router_on_network(router)) {
      if (trace) dbg_printf("(outstsreq) ");
      router_hooks.gblnet_event(GBLEVT_OUTPUT_STSREQ, router, io_index);
    }
  }
  io->flags |= RIO_FLAG_STATUS_REQUIRED;
}

// ---- Dumps and reports ----

template <bool O>
void dump_table() {
  dbg_printf("%s", Io<O>::dump_title());
  // array_scan2 gets the address of i and can move it to the next record; ++i then steps past the
  // one just printed.
  for (WORD i = 0; array_scan2(Io<O>::array(), &i); ++i) {
    auto io = IO_ELEMENT(O, i);
    if (!io) continue;
    char router_name[kDumpNameBuffer] = {};
    char name[kDumpNameBuffer] = {};
    const MEMIDX router = io->router;
    const bool has_router = router != NONE && get_router_name(router_name, sizeof router_name, router) != 0;
    // The two calls count differently: get_router_name takes the whole buffer size, while the io
    // name call takes a length without the terminator, hence the minus one. Type 0 alone is asked
    // for, so a record with just a device name prints as "<IO?>".
    const bool has_name = router != NONE && Io<O>::name(router, name, sizeof name - 1, 0, i) != 0;
    dbg_printf("\n%03d: I/O %s::", i, has_router ? router_name : "<ROUTER?>");
    dbg_printf("%s ", has_name ? name : "<IO?>");
    dbg_printf("pri%d ", io->priority);
    // if constexpr drops this branch from the output build, so ROUTER_OUTPUT does not need a
    // source member.
    if constexpr (!O) {
      if (io->source == NONE) {
        dbg_printf("NO SIGNAL ");
      } else {
        char signal[kDumpNameBuffer] = {};
        const bool has_signal = router_hooks.get_signal_name(signal, sizeof signal, io->source) && signal[0];
        dbg_printf("signal %s ", has_signal ? signal : "<SIGNAL?>");
      }
    }
  }
}

template <bool O>
WORD report(MEMIDX io_index, char* buffer, WORD buffersize) {
  if (!buffer || buffersize < 2) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  buffer[0] = Io<O>::report_letter();
  buffer[1] = 'N';
  if (buffersize > 2) buffer[2] = '\0';
  auto io = IO_ELEMENT(O, io_index);
  if (!io || io->router == NONE) return 2;
  char router_name[kReportNameLength + 1] = {};
  char name[kIoNameBuffer] = {};
  if (get_router_name(router_name, sizeof router_name, io->router) == 0) return 2;
  // The order is the reverse of io_name: configured name first, device name second.
  if (Io<O>::name(io->router, name, kReportNameLength, 0, io_index) == 0 &&
      Io<O>::name(io->router, name, kReportNameLength, 1, io_index) == 0)
    return 2;
  // The body holds NULs: each field is written in turn, bounded by the room left.
  WORD used = 2;
  // Text that does not fit is cut to the room left, and later fields are then dropped. used never
  // passes buffersize, so the subtraction for room cannot go below zero.
  auto put = [&](const char* text, bool nul) {
    if (used >= buffersize) return;
    const size_t room = buffersize - used;
    const size_t len = strnlen(text, room);
    memcpy(buffer + used, text, len);
    used = static_cast<WORD>(used + len);
    if (nul && used < buffersize) buffer[used++] = '\0';
  };
  char number[12];
  put(router_name, true);
  put(name, true);
  // Fixed-width hex needs no NUL after it. For an input with router "A", name "B", priority 1,
  // styles 2 and 3, empty short and long names and name priorities 1 and 2, the parts are "SN",
  // "A" NUL, "B" NUL, "0123", NUL, NUL, "0102": 2+2+2+4+1+1+4 = 16 bytes, which is the value
  // returned.
  MySnprintf(number, sizeof number, "%02x%01x%01x", io->priority, static_cast<unsigned>(io->styleA),
             static_cast<unsigned>(io->styleB));
  put(number, false);
  put(io->short_name, true);
  put(io->long_name, true);
  MySnprintf(number, sizeof number, "%02x%02x", io->name_priority[0], io->name_priority[1]);
  put(number, false);
  // A report that fills the buffer exactly gets no closing terminator.
  if (used < buffersize) buffer[used] = '\0';
  return used;
}

}  // namespace routerio_tally

namespace rt = routerio_tally;

// ---- Tally-object queues ----

BOOL router_input_tally_queue(MEMIDX io_index, DEVIDX tally_object_index, TALLY_OBJECT_TYPE tootype) {
  return rt::queue<false>(io_index, tally_object_index, tootype);
}
BOOL router_output_tally_queue(MEMIDX io_index, DEVIDX tally_object_index, TALLY_OBJECT_TYPE tootype) {
  return rt::queue<true>(io_index, tally_object_index, tootype);
}
BOOL router_input_tally_object_queued(MEMIDX io_index, DEVIDX tooindex, TALLY_OBJECT_TYPE tootype) {
  return rt::object_queued<false>(io_index, tooindex, tootype);
}
BOOL router_output_tally_object_queued(MEMIDX io_index, DEVIDX tooindex, TALLY_OBJECT_TYPE tootype) {
  return rt::object_queued<true>(io_index, tooindex, tootype);
}
MEMIDX router_input_tally_queue_shift(MEMIDX io_index) { return rt::shift<false>(io_index); }
MEMIDX router_output_tally_queue_shift(MEMIDX io_index) { return rt::shift<true>(io_index); }
void router_input_tally_unqueue(MEMIDX io_index, WORD qindex) { rt::unqueue<false>(io_index, qindex); }
void router_output_tally_unqueue(MEMIDX io_index, WORD qindex) { rt::unqueue<true>(io_index, qindex); }
BOOL router_input_tally_next(WORD queue_type, MEMIDX io_index, WORD qindex, WORD* next, DEVIDX* tooindex,
                             TALLY_OBJECT_TYPE* tootype) {
  return rt::next_step<false>(queue_type, io_index, qindex, next, tooindex, tootype);
}
// The walk function for outputs; router_input_tally_next is its counterpart for inputs.
BOOL router_IO_tally_next(WORD queue_type, MEMIDX io_index, WORD qindex, WORD* next, DEVIDX* tooindex,
                          TALLY_OBJECT_TYPE* tootype) {
  return rt::next_step<true>(queue_type, io_index, qindex, next, tooindex, tootype);
}
BOOL router_input_tally_iterate_next(MEMIDX io_index, WORD qindex, WORD* next, DEVIDX* tooindex,
                                     TALLY_OBJECT_TYPE* tootype) {
  return router_input_tally_next(0, io_index, qindex, next, tooindex, tootype);
}
BOOL router_output_tally_iterate_next(MEMIDX io_index, WORD qindex, WORD* next, DEVIDX* tooindex,
                                      TALLY_OBJECT_TYPE* tootype) {
  return router_IO_tally_next(0, io_index, qindex, next, tooindex, tootype);
}
BOOL router_input_tally_update_next(MEMIDX io_index, WORD qindex, WORD* next, DEVIDX* tooindex,
                                    TALLY_OBJECT_TYPE* tootype) {
  return router_input_tally_next(1, io_index, qindex, next, tooindex, tootype);
}
BOOL router_output_tally_update_next(MEMIDX io_index, WORD qindex, WORD* next, DEVIDX* tooindex,
                                     TALLY_OBJECT_TYPE* tootype) {
  return router_IO_tally_next(1, io_index, qindex, next, tooindex, tootype);
}
// Reads the input queues, whereas router_IO_tally_next reads the output queues. Outputs are dumped
// through router_output_tally_dump.
WORD router_IO_tally_dump(WORD queue_type, MEMIDX io_index, WORD qindex, char* buffer, WORD buflen) {
  return rt::dump_step<false>(queue_type, io_index, qindex, buffer, buflen);
}
WORD router_output_tally_dump(WORD queue_type, MEMIDX io_index, WORD qindex, char* buffer, WORD buflen) {
  return rt::dump_step<true>(queue_type, io_index, qindex, buffer, buflen);
}
WORD router_input_tally_iterate_dump(MEMIDX io_index, WORD qindex, char* buffer, WORD buflen) {
  return router_IO_tally_dump(0, io_index, qindex, buffer, buflen);
}
WORD router_input_tally_update_dump(MEMIDX io_index, WORD qindex, char* buffer, WORD buflen) {
  return router_IO_tally_dump(1, io_index, qindex, buffer, buflen);
}
WORD router_output_tally_iterate_dump(MEMIDX io_index, WORD qindex, char* buffer, WORD buflen) {
  return router_output_tally_dump(0, io_index, qindex, buffer, buflen);
}
WORD router_output_tally_update_dump(MEMIDX io_index, WORD qindex, char* buffer, WORD buflen) {
  return router_output_tally_dump(1, io_index, qindex, buffer, buflen);
}
// The input index is passed on unchanged as the button to evaluate.
void router_input_tally_queue_button_evaluate(MEMIDX io_index) { comm_single_button_evaluate(io_index); }
// An output is no switcher button: nothing to evaluate.
void router_output_tally_queue_button_evaluate(MEMIDX) {}
void router_input_tally_queues_release(ROUTER_INPUT* input) { rt::release_queues(input); }
void router_output_tally_queues_release(ROUTER_OUTPUT* output) { rt::release_queues(output); }

// ---- Tally areas ----

namespace {

// Bit 3 of flags must follow the count; a disagreement is reported and ignored.
void tally_area_consistency(const ROUTER_OUTPUT* p, const char* message) {
  const bool flagged = (p->flags & RIO_FLAG_TALLY_AREA) != 0;
  if (flagged != (p->tally_type_count != 0)) REPORT_ERROR(RPT_WARNING, message);
}

// The caller must pass an area and a type that lie within the array. Type 10 is in byte 10 / 8 =
// 1, and its bit is router_tta_bitlookup[10 & 7], entry 2, which is 0x04.
BYTE& tally_area_byte(ROUTER_OUTPUT* p, WORD tally_area, WORD tally_type) {
  return p->tally_type_assignment[tally_area][tally_type / 8];
}

}  // namespace

// TRUE means the bit was newly set. A bit that is already set returns FALSE before the count is
// touched, so tally_type_count stays equal to the number of set bits over all areas of the output.
BOOL router_output_tally_area_set(MEMIDX io_index, WORD tally_area, WORD tally_type) {
  auto io = ROUTER_ELEMENT(ROUTER_OUTPUT, atp_router_output, io_index);
  if (!io) return FALSE;
  tally_area_consistency(io.get(), "Tally area asssignment error");
  BYTE& byte = tally_area_byte(io.get(), tally_area, tally_type);
  const BYTE bit = router_tta_bitlookup[tally_type & 7];
  if (byte & bit) return FALSE;
  byte |= bit;
  // Going over the maximum is reported, but the bit and the higher count stay.
  if (++io->tally_type_count > ROUTER_TALLY_TYPE_MAX_COUNT) REPORT_ERROR(RPT_WARNING, "Tally area asssignment error");
  io->flags |= RIO_FLAG_TALLY_AREA;
  return TRUE;
}

BOOL router_output_tally_area_get(MEMIDX io_index, WORD tally_area, WORD tally_type) {
  auto io = ROUTER_ELEMENT(ROUTER_OUTPUT, atp_router_output, io_index);
  if (!io) return FALSE;
  return (tally_area_byte(io.get(), tally_area, tally_type) & router_tta_bitlookup[tally_type & 7]) ? TRUE : FALSE;
}

// Mirror of the set call: TRUE means a set bit was cleared, FALSE that it was clear already or
// there is no record.
BOOL router_output_tally_area_clear(MEMIDX io_index, WORD tally_area, WORD tally_type) {
  auto io = ROUTER_ELEMENT(ROUTER_OUTPUT, atp_router_output, io_index);
  if (!io) return FALSE;
  tally_area_consistency(io.get(), "Tally area de-asssignment error");
  BYTE& byte = tally_area_byte(io.get(), tally_area, tally_type);
  const BYTE bit = router_tta_bitlookup[tally_type & 7];
  if (!(byte & bit)) return FALSE;
  byte = static_cast<BYTE>(byte & ~bit);
  // Testing for zero before the decrement keeps the count from wrapping round. The flag goes away
  // with the last bit, which keeps it in step with the count.
  if (io->tally_type_count == 0) {
    REPORT_ERROR(RPT_WARNING, "Tally area de-asssignment error");
  } else if (--io->tally_type_count == 0) {
    io->flags &= ~RIO_FLAG_TALLY_AREA;
  }
  return TRUE;
}

BOOL router_output_tally_area_check(MEMIDX io_index) {
  auto io = ROUTER_ELEMENT(ROUTER_OUTPUT, atp_router_output, io_index);
  if (!io) return FALSE;
  tally_area_consistency(io.get(), "Tally area check error");
  return io->tally_type_count != 0 ? TRUE : FALSE;
}

// ---- Flags, host and signal ----

MEMIDX router_input_host(MEMIDX io_index) { return rt::host<false>(io_index); }
MEMIDX router_output_host(MEMIDX io_index) { return rt::host<true>(io_index); }
WORD router_output_host_model(MEMIDX io_index) {
  // The gate is taken before the host lookup and held until router_model has returned, so one lock
  // spans both steps.
  auto gate = ROUTER_ARRAY_LOCK(atp_router);
  return router_model(rt::host<true>(io_index));
}
PPORT router_output_host_pport(MEMIDX io_index) {
  auto gate = ROUTER_ARRAY_LOCK(atp_router);
  return router_physical_port(rt::host<true>(io_index));
}
BOOL router_input_status_required(MEMIDX io_index) {
  return rt::flag_set<false>(io_index, RIO_FLAG_STATUS_REQUIRED);
}
BOOL router_output_status_required(MEMIDX io_index) {
  return rt::flag_set<true>(io_index, RIO_FLAG_STATUS_REQUIRED);
}
void router_input_set_status_required(MEMIDX io_index, BOOL set) { rt::set_status_required<false>(io_index, set); }
void router_output_set_status_required(MEMIDX output_index, BOOL set) {
  rt::set_status_required<true>(output_index, set);
}
BOOL router_input_is_salvo(MEMIDX io_index) { return rt::flag_set<false>(io_index, RIO_FLAG_SALVO); }
BOOL router_output_is_salvo(MEMIDX io_index) { return rt::flag_set<true>(io_index, RIO_FLAG_SALVO); }

// Replaces the flag bits chosen by mask and returns the old low two bits, or 0 without a record.
// With flags 0x6, mask 0x3 and value 0x1 it returns 2 and leaves 0x5. Bits of value outside mask
// are ignored; a wider mask also changes bits that the result does not show.
DWORD router_keysource(MEMIDX input_index, WORD mask, WORD value) {
  auto io = ROUTER_ELEMENT(ROUTER_INPUT, atp_router_input, input_index);
  if (!io) return 0;
  const DWORD before = io->flags & rt::kKeySourceBits;
  io->flags = (io->flags & ~static_cast<DWORD>(mask)) | (static_cast<DWORD>(value) & mask);
  return before;
}

MEMIDX router_input_signal(MEMIDX input_index) {
  auto io = ROUTER_ELEMENT(ROUTER_INPUT, atp_router_input, input_index);
  // NONE means either no record or an input without a signal; dump_table prints the latter as "NO
  // SIGNAL".
  return io ? io->source : rt::NONE;
}

// ---- Names, dumps and reports ----

char* router_full_input_name(MEMIDX router_index, MEMIDX io_index, char* buffer, WORD buflen) {
  return rt::full_name<false>(router_index, io_index, buffer, buflen);
}
char* router_full_output_name(MEMIDX router_index, MEMIDX io_index, char* buffer, WORD buflen) {
  return rt::full_name<true>(router_index, io_index, buffer, buflen);
}
const char* router_full_input_name2(MEMIDX io_index, char* buffer, WORD buflen, BOOL best) {
  return rt::full_name2<false>(io_index, buffer, buflen, best != FALSE);
}
const char* router_full_output_name2(MEMIDX io_index, char* buffer, WORD buflen, BOOL best) {
  return rt::full_name2<true>(io_index, buffer, buflen, best != FALSE);
}
char* router_input_name_dump(char* buffer, WORD buffer_size, MEMIDX router_index, MEMIDX io_index) {
  return rt::name_dump<false>(buffer, buffer_size, router_index, io_index);
}
char* router_output_name_dump(char* buffer, WORD buffer_size, MEMIDX router_index, MEMIDX io_index) {
  return rt::name_dump<true>(buffer, buffer_size, router_index, io_index);
}
void dump_router_inputs() { rt::dump_table<false>(); }
void dump_router_outputs() { rt::dump_table<true>(); }
WORD build_router_input_report(MEMIDX io_index, char* buffer, WORD buffersize) {
  return rt::report<false>(io_index, buffer, buffersize);
}
WORD build_router_output_report(MEMIDX io_index, char* buffer, WORD buffersize) {
  return rt::report<true>(io_index, buffer, buffersize);
}
