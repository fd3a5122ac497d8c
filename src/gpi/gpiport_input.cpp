// GPI input reads, the channel map and the inputs' tally-object queues (see
// gpiport.h).
#include <atomic>
#include <cstring>

#include "config/console/qmvumd.h"
#include "gpi/gpi_drivers.h"
#include "gpi/gpi_hooks.h"
#include "gpi/gpiport.h"
#include "gpi/gpiport_internal.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"

using namespace gpiport_detail;

namespace {

// One value with three uses: a queue start or end that holds no node, the "no next node" result of
// a step, and the cursor that asks for the head of a queue. A walk must therefore stop on it
// instead of passing it back in.
constexpr WORD kGpiportInputNone = 0xFFFF;
constexpr WORD kIterateQueue = 0;
constexpr WORD kUpdateQueue = 1;
constexpr WORD kMaskBits = 64;
// Highest type the dump prints by name; a type above it is printed as a number and is not handed
// to the name hooks.
constexpr TALLY_OBJECT_TYPE kLastObjectType = TOOBJ_BTN;
constexpr int kNoSearchFlag = 113;  // "1 - No TlyQue search"

// The channel map: one packed entry per channel, (port type << 16) | GPI port. A
// rebuild fills the next map of a small ring aside and publishes it with one pointer
// store, so a reader sees either the old map or the new one, never an entry half
// written. A reader holds a map for one read; the ring gives a map back for writing
// only after three more rebuilds (each a pass of the set-up decision apart).
struct ChannelMap {
  DWORD entry[GPI_CHANNELS];
};
constexpr int kMaps = 4;
ChannelMap maps[kMaps];
int next_map = 0;  // configuration task only
std::atomic<const ChannelMap*> channel_map{nullptr};

// Type 2 on port 3 packs to 0x00020003; readers take the type with >> 16 and the port with &
// 0xFFFF.
constexpr DWORD pack(GPIPORTTYPE type, WORD port) { return (static_cast<DWORD>(type) << 16) | port; }

// The map to fill next (never the one readers use now).
ChannelMap* map_aside() {
  ChannelMap* map = &maps[next_map];
  // The index moves on at the call, not at the publish, so each map taken must be filled and
  // published before the next is taken, or the distance between a map in use and the one being
  // written shrinks.
  next_map = (next_map + 1) % kMaps;
  return map;
}

// The release store pairs with the acquire loads in type_of and gpiport_channel: a reader that
// sees the new pointer also sees the entries written before it.
void publish(const ChannelMap* map) { channel_map.store(map, std::memory_order_release); }

// Every channel UNKNOWN on port 0 (the state before the first map).
void map_init() {
  ChannelMap* map = map_aside();
  for (DWORD& e : map->entry) e = pack(GPIPORTTYPE_UNKNOWN, 0);
  publish(map);
}

// Indexes the map without a range check, so callers must first have established channel < 10240.
// Before the first map is published it answers UNKNOWN, which driver_of turns into "no driver".
GPIPORTTYPE type_of(WORD channel) {
  const ChannelMap* map = channel_map.load(std::memory_order_acquire);
  return map ? static_cast<GPIPORTTYPE>(map->entry[channel] >> 16) : GPIPORTTYPE_UNKNOWN;
}

// The driver row of a port type; null for UNKNOWN, GPI and OTHER.
const GPI_DRIVER_OPS* driver_of(GPIPORTTYPE type) {
  // 5311 and 5311V share one driver row; the difference stays visible only in the port type.
  // Callers take a null row as "answer 0" (or do nothing, for the reset).
  switch (type) {
    case GPIPORTTYPE_5311:
    case GPIPORTTYPE_5311V: return &gpi_driver_ops[GPI_DRIVER_5311];
    case GPIPORTTYPE_5312: return &gpi_driver_ops[GPI_DRIVER_5312];
    case GPIPORTTYPE_ZOVIR: return &gpi_driver_ops[GPI_DRIVER_ZOVIR];
    default: return nullptr;
  }
}

// ---- Tally-object queues ----
// [0] the iteration queue, [1] the update queue, per input; nodes in the tally pool.
QUEUE_START tally_queue[GPI_CHANNELS][2];

// The object last found in or appended to each input's update queue, packed as
// (index << 8) | type, 0 for none. The update queue only grows until the input's
// shift, which clears the entry, so while it is set the object stands in the queue:
// a read by that object (every re-evaluation reads its inputs again) skips the
// tally engine's search of the whole queue.
std::atomic<DDWORD> last_registered[GPI_CHANNELS];

// Index 5 with type 3 gives 0x503. Keys of different objects stay distinct only while the type
// fits in the low 8 bits.
constexpr DDWORD registration_key(DEVIDX index, TALLY_OBJECT_TYPE type) {
  return (static_cast<DDWORD>(index) << 8) | type;
}

// A queue has both ends set or neither. One end alone means damaged links, and the callers then
// refuse to touch the queue.
bool queue_sound(const QUEUE_START& q) { return (q.start == kGpiportInputNone) == (q.end == kGpiportInputNone); }

bool input_checked(WORD gpi_input) {
  if (gpi_input < GPI_CHANNELS) return true;
  REPORT_ERROR(RPT_FATAL, "");
  return false;
}

void free_queue(QUEUE_START& q) {
  // Each unqueue is expected to move q.start on to the next node; a failed one ends the loop, so a
  // node that cannot be freed does not make it spin.
  while (q.start != kGpiportInputNone) {
    if (!_unqueueTally(nullptr, q.start, &q.start, &q.end, __FILE__, __LINE__)) break;
  }
}

// The shortcut is for single inputs only, as last_registered remembers one object per input. When
// two objects take turns reading the same input, each replaces the other's entry and the engine
// has to search again; group reads go to the engine every time.
void register_range(WORD channel, WORD length, SDVIDX tooidx, TALLY_OBJECT_TYPE tootype) {
  // (Debug flag 113, "No TlyQue search", has the engine append every time.)
  if (length == 1 && channel < GPI_CHANNELS && tootype != TOOBJ_NULL && !debug_flag[kNoSearchFlag] &&
      last_registered[channel].load(std::memory_order_acquire) == registration_key(tooidx, tootype))
    return;
  gpi_hooks._tally_queue_object_insert(length, channel, TIOBJ_GPI, tooidx, tootype, __FILE__, __LINE__);
}

// True means refused, the opposite sense to input_checked, and the report is of class SOFTWARE
// instead of FATAL: this one guards channels from expressions, the other guards the queue
// functions.
bool out_of_range(WORD channel) {
  if (channel < GPI_CHANNELS) return false;
  REPORT_ERROR(RPT_SOFTWARE, "Value out of range");
  return true;
}

void empty(char* dst, WORD dst_length) {
  if (dst && dst_length) dst[0] = '\0';
}

}  // namespace

void gpiport_input_init() {
  map_init();
  // The explicit 0xFFFF is needed: zeroed static storage would pass queue_sound yet name node 0 as
  // the head of every queue.
  for (auto& q : tally_queue) {
    q[0] = {kGpiportInputNone, kGpiportInputNone};
    q[1] = {kGpiportInputNone, kGpiportInputNone};
  }
  for (auto& r : last_registered) r.store(0, std::memory_order_relaxed);
}

GPIPORT_CHANNEL gpiport_channel(WORD channel) {
  if (channel >= GPI_CHANNELS) return {GPIPORTTYPE_UNKNOWN, GPIPORT_NONE};
  // The pointer is loaded once, so the type and the port returned come from the same map even when
  // a rebuild publishes in between.
  const ChannelMap* map = channel_map.load(std::memory_order_acquire);
  if (!map) return {GPIPORTTYPE_UNKNOWN, 0};
  return {static_cast<GPIPORTTYPE>(map->entry[channel] >> 16), static_cast<PPORT>(map->entry[channel] & 0xFFFF)};
}

// Each port with a base and a driver type owns the channels from its base up to the next higher
// base. With port 2 at base 0 and a 5312 at base 96, channels 0-95 go to port 2 and 96-10239 to
// port 13. Channels below the lowest base stay without a driver.
void gpiport_input_map() {
  struct Entry {
    WORD port;
    WORD base;
    GPIPORTTYPE type;
  };
  Entry entries[GPIPORT_COUNT];
  WORD n = 0;
  for (WORD port = 0; port < GPIPORT_COUNT; ++port) {
    const GPIPORT& p = gpiport_ctrl[port];
    // Through the cast a negative base becomes a large value (-1 gives 65535), so one test drops
    // both it and the "not set" value 10240.
    const WORD base = static_cast<WORD>(p.base_address);
    if (base >= GPI_CHANNELS) continue;
    switch (p.type) {
      // The entry names port 13 whatever port the loop stands on, so readers of a 5312 channel see
      // the network port.
      case GPIPORTTYPE_5312: entries[n++] = {GPIPORT_NETWORK, base, p.type}; break;
      case GPIPORTTYPE_5311:
      case GPIPORTTYPE_5311V:
      case GPIPORTTYPE_ZOVIR: entries[n++] = {port, base, p.type}; break;
      default:
        if (debug_on()) dbg_printf("\nGPIPORT: input map: port %02d type unknown ", port);
        break;
    }
  }
  // A simple exchange sort is enough for at most 14 entries. Of two entries with the same base,
  // the earlier one gets an empty range below and the later one takes the channels.
  for (WORD i = 0; i < n; ++i)
    for (WORD j = static_cast<WORD>(i + 1); j < n; ++j)
      if (entries[j].base < entries[i].base) std::swap(entries[i], entries[j]);
  ChannelMap* map = map_aside();
  // Port 14 here, unlike the 0 of map_init, lets gpiport_channel tell "no driver" from "no map
  // built yet".
  for (DWORD& e : map->entry) e = pack(GPIPORTTYPE_UNKNOWN, GPIPORT_NONE);
  for (WORD i = 0; i < n; ++i) {
    const WORD end = i + 1 < n ? entries[i + 1].base : GPI_CHANNELS;
    for (WORD c = entries[i].base; c < end; ++c) map->entry[c] = pack(entries[i].type, entries[i].port);
  }
  publish(map);
}

void gpiport_gpi_update_request(WORD port, WORD address, BOOL state) {
  qmvnet_gpi_update_request(port, address, state);
  gpi_hooks.wapi_gpi_report_request(port, address, state);
}

// ---- Reads ----

BOOL gpiport_input_read(WORD channel, SDVIDX tooidx, TALLY_OBJECT_TYPE tootype) {
  if (out_of_range(channel)) return FALSE;
  // Called on every read, but only the first such event of the unit's life is queued, so repeats
  // cost little.
  gpiport_event(GPIPEVT_IV, TRUE, channel, 0, 0, 0);
  // Registering comes before the driver read, so a change that arrives between the two finds the
  // reader already queued. It also happens for a channel without a driver, where the read then
  // gives FALSE.
  register_range(channel, 1, tooidx, tootype);
  const GPI_DRIVER_OPS* d = driver_of(type_of(channel));
  return d ? d->input_read(channel) : FALSE;
}

BOOL gpiport_input_read2(WORD channel) {
  if (out_of_range(channel)) return FALSE;
  // A console read registers no object but still counts as an input read for the configuration.
  gpiport_event(GPIPEVT_IV, TRUE, channel, 0, 0, 0);
  const GPI_DRIVER_OPS* d = driver_of(type_of(channel));
  return d ? d->input_read(channel) : FALSE;
}

WORD gpiport_input_toggle_read(WORD channel, WORD hi_to_low, WORD modulus, SDVIDX tooidx,
                               TALLY_OBJECT_TYPE tootype) {
  if (out_of_range(channel)) return 0;
  gpiport_event(GPIPEVT_IV, TRUE, channel, 0, 0, 0);
  register_range(channel, 1, tooidx, tootype);
  const GPI_DRIVER_OPS* d = driver_of(type_of(channel));
  return d ? d->input_toggle_read(channel, hi_to_low, modulus) : 0;
}

DDWORD gpiport_input_change_flag_read(WORD channel, WORD length, WORD hi_to_low, WORD user_bit_number,
                                      SDVIDX tooidx, TALLY_OBJECT_TYPE tootype) {
  // Registers the full length, including inputs past the 64th that the loop below does not read.
  register_range(channel, length, tooidx, tootype);
  DDWORD result = 0;
  // Only the first 64 inputs can set a bit; later ones are not read, so their
  // drivers keep their flags latched for the next reader.
  const WORD count = length < kMaskBits ? length : kMaskBits;
  for (WORD i = 0; i < count; ++i) {
    const WORD c = static_cast<WORD>(channel + i);
    // The WORD sum wraps: channel 65530 with i = 6 gives 0, which is below the start and ends the
    // loop before low channels are read by mistake.
    if (c < channel) break;  // past 65,535
    // Each channel above 10239 is reported on its own and leaves its bit 0: channel 10238 with
    // length 4 reads bits 0 and 1 and reports twice.
    if (out_of_range(c)) continue;
    gpiport_event(GPIPEVT_IV, TRUE, c, 0, 0, 0);
    // A channel that no driver serves gives a 0 bit and the read goes on: ending here
    // would lose the edges that the drivers already cleared for the earlier channels.
    const GPI_DRIVER_OPS* d = driver_of(type_of(c));
    // The one is widened before the shift because i reaches 63. A flag on channel 102 in a read
    // from 100 sets bit 2, value 4.
    if (d && d->input_change_flag_read(c, hi_to_low, user_bit_number)) result |= DDWORD{1} << i;
  }
  return result;
}

namespace {

// Steps 2-4 of the group reads and the reset: range check, events, registration.
// The driver of the first channel, or null.
const GPI_DRIVER_OPS* group_start(WORD channel, WORD length, SDVIDX tooidx, TALLY_OBJECT_TYPE tootype,
                                  bool* refused) {
  *refused = out_of_range(channel);
  if (*refused) return nullptr;
  // The counter is a DWORD because channel + length can pass 65,535 (10000 + 60000), where a WORD
  // would wrap and the loop would not end. Channels above 10239 are passed over without a report;
  // only the first channel is checked with one.
  for (DWORD c = channel; c < DWORD{channel} + length; ++c)
    if (c < GPI_CHANNELS) gpiport_event(GPIPEVT_IV, TRUE, c, 0, 0, 0);
  register_range(channel, length, tooidx, tootype);
  return driver_of(type_of(channel));
}

}  // namespace

WORD gpiport_input_mixer_group_read(char* dst, WORD dst_length, WORD channel, WORD length, WORD hi_to_low,
                                    WORD offset, const char* cascade, SDVIDX tooidx, TALLY_OBJECT_TYPE tootype) {
  // Done before the range check, so a refused channel or one without a driver returns 0 with a
  // valid empty string in dst.
  empty(dst, dst_length);
  bool refused = false;
  const GPI_DRIVER_OPS* d = group_start(channel, length, tooidx, tootype, &refused);
  return d ? d->input_mixer_group_read(dst, dst_length, channel, length, hi_to_low, offset, cascade) : 0;
}

WORD gpiport_input_select_group_read(char* dst, WORD dst_length, WORD channel, WORD length, WORD hi_to_low,
                                     WORD offset, WORD user_bit_number, const char* cascade, SDVIDX tooidx,
                                     TALLY_OBJECT_TYPE tootype) {
  empty(dst, dst_length);
  bool refused = false;
  const GPI_DRIVER_OPS* d = group_start(channel, length, tooidx, tootype, &refused);
  return d ? d->input_select_group_read(dst, dst_length, channel, length, hi_to_low, offset, user_bit_number,
                                        cascade)
           : 0;
}

void gpiport_input_status_reset(WORD channel, WORD length, SDVIDX tooidx, TALLY_OBJECT_TYPE tootype) {
  bool refused = false;
  // The reset shares the group start, so it also posts the input-read events and registers the
  // object as a reader of the whole range.
  const GPI_DRIVER_OPS* d = group_start(channel, length, tooidx, tootype, &refused);
  if (d) d->input_status_reset(channel, length);
}

// ---- Tally-object queues ----

BOOL gpiport_gpi_input_tally_queue(MEMIDX gpi_input, DEVIDX tooindex, TALLY_OBJECT_TYPE tootype) {
  if (!input_checked(gpi_input)) return FALSE;
  if (!gpi_hooks.tally_output_object_validate(tootype, __FILE__, __LINE__)) return FALSE;
  QUEUE_START& update = tally_queue[gpi_input][kUpdateQueue];
  // The iteration queue is tested too although only the update queue changes here: damage in
  // either one stops the append.
  if (!queue_sound(update) || !queue_sound(tally_queue[gpi_input][kIterateQueue])) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  if (debug_flag[kTallyQueueDebugFlag] && (debug_output_verbosity & (0x2 | 0x8))) {
    char object[41];
    gpi_hooks._tally_output_object_name(tooindex, tootype, object, sizeof object, __FILE__, __LINE__);
    if (debug_output_verbosity & 0x8)
      dbg_printf("\nTQGPI:%04d:%s:%d TOObj %s#%u:%s into update queue ", __LINE__, __FILE__, gpi_input,
                 gpi_hooks.tally_queue_type_name(tootype), static_cast<unsigned>(tooindex), object);
    if (debug_output_verbosity & 0x2)
      dbg_printf("\nTQGPI(%d) Queue TOObj %s#%u:%s into update queue ", gpi_input,
                 gpi_hooks.tally_queue_type_name(tootype), static_cast<unsigned>(tooindex), object);
  }
  TALLY_QUEUE entry{tootype, tooindex, 0};
  const BOOL appended = _queueTally_after(&entry, update.end, &update.start, &update.end, __FILE__, __LINE__);
  // Stored only after a successful append, since a key that is set promises that the object is in
  // the update queue. After a failed append the old key stays, and its object is still queued.
  if (appended) last_registered[gpi_input].store(registration_key(tooindex, tootype), std::memory_order_release);
  return appended;
}

BOOL gpiport_gpi_input_tally_object_queued(MEMIDX gpi_input, DEVIDX tooindex, TALLY_OBJECT_TYPE tootype) {
  if (gpi_input >= GPI_CHANNELS) return FALSE;
  const QUEUE_START& update = tally_queue[gpi_input][kUpdateQueue];
  // An empty queue is answered here, so the search is not started at 0xFFFF.
  if (update.start == kGpiportInputNone) return FALSE;
  TALLY_QUEUE entry{tootype, tooindex, 0};
  const BOOL found = queueTally_search(&entry, update.start);
  // A hit refreshes the key as well, so the next single read by this object can skip the search in
  // register_range.
  if (found) last_registered[gpi_input].store(registration_key(tooindex, tootype), std::memory_order_release);
  return found;
}

BOOL old_gpiport_gpi_input_tally_object_queued(MEMIDX gpi_input, DEVIDX tooindex, TALLY_OBJECT_TYPE tootype) {
  WORD node = kGpiportInputNone;
  WORD next = kGpiportInputNone;
  DEVIDX index = DEVIDX_NONE;
  TALLY_OBJECT_TYPE type = TOOBJ_NULL;
  // Walks the update queue node by node instead of using the pool's search. Unlike the function
  // above, it leaves last_registered alone and gives a FATAL report for an input out of range.
  while (gpiport_gpi_input_tally_next(kUpdateQueue, gpi_input, node, &next, &index, &type)) {
    if (index == tooindex && type == tootype) return TRUE;
    // Needed before the step: 0xFFFF as cursor would start again at the head, and the walk would
    // not end when the object is absent.
    if (next == kGpiportInputNone) break;
    node = next;
  }
  return FALSE;
}

// Returns gpi_input on every path, so the result does not tell a caller whether the shift took
// place; refusals show only as reports.
MEMIDX gpiport_gpi_input_tally_queue_shift(MEMIDX gpi_input) {
  if (gpi_input >= GPI_CHANNELS) {
    REPORT_ERROR(RPT_SOFTWARE, "GPI input value out of range");
    return gpi_input;
  }
  QUEUE_START& iterate = tally_queue[gpi_input][kIterateQueue];
  QUEUE_START& update = tally_queue[gpi_input][kUpdateQueue];
  if (!queue_sound(iterate) || !queue_sound(update)) {
    REPORT_ERROR(RPT_FATAL, "");
    return gpi_input;
  }
  // The write lock covers the freeing and the swap together, from here to the unlock.
  queueTally_lockw();
  if (debug_flag[kTallyQueueDebugFlag] && (debug_output_verbosity & 0x1)) {
    for (WORD node = iterate.start; node != kGpiportInputNone;) {
      TALLY_QUEUE entry{};
      const WORD next = queueTally_forward(&entry, node);
      dbg_printf("\nTQGPI: Remove TOObj %s:%u from old iteration queue at %d ",
                 gpi_hooks.tally_queue_type_name(entry.type), static_cast<unsigned>(entry.index), gpi_input);
      // A node linked to itself would make this listing endless.
      if (next == node) break;
      node = next;
    }
  }
  // Cleared before the queues move: with the key left set, the object's next read would skip
  // registration although it no longer stands in the update queue, and it would miss later
  // changes.
  last_registered[gpi_input].store(0, std::memory_order_release);
  // The old nodes go back to the pool before iterate is overwritten; afterwards nothing would
  // point to them.
  free_queue(iterate);
  // Copies only the two ends, so the nodes change owner without being moved. Update must then be
  // emptied, or both queues would claim the same nodes.
  iterate = update;
  update = {kGpiportInputNone, kGpiportInputNone};
  queueTally_unlockw();
  return gpi_input;
}

void gpiport_gpi_input_tally_unqueue(MEMIDX gpi_input, WORD qindex) {
  if (!input_checked(gpi_input) || qindex == kGpiportInputNone) return;
  QUEUE_START& iterate = tally_queue[gpi_input][kIterateQueue];
  if (!queue_sound(iterate) || !queue_sound(tally_queue[gpi_input][kUpdateQueue])) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  // Works on the iteration queue only, so qindex must be a node of that queue. last_registered
  // needs no change, as it speaks for the update queue.
  _unqueueTally(nullptr, qindex, &iterate.start, &iterate.end, __FILE__, __LINE__);
}

BOOL gpiport_gpi_input_tally_next(WORD queue_type, MEMIDX gpi_input, WORD qindex, WORD* next, DEVIDX* tooindex,
                                  TALLY_OBJECT_TYPE* tootype) {
  // The outputs are optional and get their end values first, so a FALSE return leaves "no next, no
  // object" in them.
  if (next) *next = kGpiportInputNone;
  if (tootype) *tootype = TOOBJ_NULL;
  if (tooindex) *tooindex = DEVIDX_NONE;
  if (!input_checked(gpi_input)) return FALSE;
  // queue_type matters only for the head; with a node given, that node is read and the caller must
  // know which queue it belongs to. For nodes 7 and 9, cursor 0xFFFF delivers 7 with next 9, and
  // cursor 9 delivers its object with next 0xFFFF and still TRUE.
  const WORD node =
      qindex == kGpiportInputNone ? tally_queue[gpi_input][queue_type ? kUpdateQueue : kIterateQueue].start : qindex;
  if (node == kGpiportInputNone) return FALSE;
  TALLY_QUEUE entry{TOOBJ_NULL, DEVIDX_NONE, 0};
  const WORD following = queueTally_forward(&entry, node);
  // A self-linked node is reported and refused here, which also protects every walk built on this
  // step.
  if (following != kGpiportInputNone && following == node) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  if (next) *next = following;
  if (tooindex) *tooindex = entry.index;
  if (tootype) *tootype = entry.type;
  return TRUE;
}

BOOL gpiport_gpi_input_tally_iterate_next(MEMIDX gpi_input, WORD qindex, WORD* next, DEVIDX* tooindex,
                                          TALLY_OBJECT_TYPE* tootype) {
  return gpiport_gpi_input_tally_next(kIterateQueue, gpi_input, qindex, next, tooindex, tootype);
}

BOOL gpiport_gpi_input_tally_update_next(MEMIDX gpi_input, WORD qindex, WORD* next, DEVIDX* tooindex,
                                         TALLY_OBJECT_TYPE* tootype) {
  return gpiport_gpi_input_tally_next(kUpdateQueue, gpi_input, qindex, next, tooindex, tootype);
}

MEMIDX gpiport_tally_dump(WORD queue_type, MEMIDX gpi_input, MEMIDX qindex, char* buffer, WORD buflen) {
  WORD next = kGpiportInputNone;
  DEVIDX index = DEVIDX_NONE;
  TALLY_OBJECT_TYPE type = TOOBJ_NULL;
  // For an empty queue the buffer is left as it was and 0xFFFF comes back, the same value as after
  // the last node.
  if (!gpiport_gpi_input_tally_next(queue_type, gpi_input, qindex, &next, &index, &type)) return next;
  // Without a usable buffer the step still counts, so a caller can walk the queue without text.
  if (!buffer || buflen == 0) return next;
  if (type > kLastObjectType) {
    MySnprintf(buffer, buflen, "%d:%d", type, static_cast<int>(index));
  } else {
    char object[101];
    gpi_hooks._tally_output_object_name(index, type, object, sizeof object, __FILE__, __LINE__);
    MySnprintf(buffer, buflen, "%s:%s", gpi_hooks.tally_queue_type_name(type), object);
  }
  return next;
}

MEMIDX gpiport_tally_iterate_dump(MEMIDX gpi_input, MEMIDX qindex, char* buffer, WORD buflen) {
  return gpiport_tally_dump(kIterateQueue, gpi_input, qindex, buffer, buflen);
}

MEMIDX gpiport_tally_update_dump(MEMIDX gpi_input, MEMIDX qindex, char* buffer, WORD buflen) {
  return gpiport_tally_dump(kUpdateQueue, gpi_input, qindex, buffer, buflen);
}

BOOL gpiport_tally_queue_test(const char* str, WORD gpi_input, int line) {
  if (gpi_input < GPI_CHANNELS) return TRUE;
  // The report carries the caller's own place, str and line; a null str is replaced by this file's
  // name.
  _report_error(RPT_FATAL, "", str ? str : __FILE__, line, FALSE, FALSE);
  return FALSE;
}
