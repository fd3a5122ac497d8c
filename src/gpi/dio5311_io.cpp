// The 5311 driver's inputs and outputs: the input map, the input reads, the output
// devices and the output operations (see dio5311.h).
#include <algorithm>
#include <cstring>

#include "comm/comm_model.h"
#include "comm/comm_port.h"
#include "config/console/console_options.h"
#include "gpi/dio5311.h"
#include "gpi/dio5311_internal.h"
#include "gpi/gpi_hooks.h"
#include "gpi/gpiport.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "queue/queuedw.h"
#include "queue/queuetly.h"
#include "system/option_globals.h"

namespace {

// Maps box inputs to the GPI input numbers, answers reads from the state the poll stores, and
// turns output devices into wanted bits that the poll sends. An input read goes from its number
// through the map to a port, group and bit, and marks the input so that its group is polled.
// dio5311_group_apply works the other way, turning a polled byte into edge counts, reader flags
// and notices. Output operations change only the wanted state in the group records; nothing here
// talks to the serial line. The map must be built, or the default port set up, before reads find
// anything. Locks are taken in the order map, group, change bits, and released before the engine
// is told.
constexpr WORD kDio5311IoUipdevtGpiOutputChange = 23;
constexpr WORD kUipdevtGpiInputChange = 24;
constexpr WORD kDefaultLport = 6;
// Also the size of the local array of kept entries in dio5311_inputs_setup, so the check of
// num_port against it must stay ahead of the loop that fills it.
constexpr WORD kListMax = 13;
// Status-device information words of an output device.
constexpr WORD kInfoMarker = 0, kInfoPort = 1, kInfoSlot = 2;
constexpr WORD kDio5311IoSdinfoSize = 0, kDio5311IoSdinfoBase = 1, kSdinfoModel = 19;

// One accepted entry of the port list, sorted by base so that each entry's successor tells where
// its inputs must end.
struct PortListEntry {
  WORD base_address;
  LPORT logical_port;
};

// v starts at 0, so a hook that leaves it alone yields 0, which is not the marker: the device then
// counts as not registered.
WORD dio5311_io_info_word(SDVIDX device, WORD n) {
  WORD v = 0;
  gpi_hooks.statdev_info_get(device, n, &v);
  return v;
}

WORD dio5311_io_device_word(SDVIDX device, WORD which) {
  WORD v = 0;
  gpi_hooks.statdev_get_info(device, static_cast<STATDEV_INFO>(which), &v);
  return v;
}

void zez(WORD event, DWORD v0, DWORD v1, DWORD v2, DWORD v3) {
  const DWORD values[4] = {v0, v1, v2, v3};
  gpi_hooks.zez_data_event(0, event, __LINE__, nullptr, nullptr, 4, values);
}

// The map entry of an input for a read; null (with the read's report) when the
// number is too high or unmapped.
const DIO5311INPUT* read_entry(WORD channel, bool report) {
  if (channel >= DIO5311_INPUTS) {
    if (report) REPORT_ERROR(RPT_WARNING, "");
    return nullptr;
  }
  // The pointer leads into the shared map, so the caller must hold rws_dioinp for as long as it
  // uses the entry.
  const DIO5311INPUT* e = &dio5311_input_ctrl[channel];
  if (e->port_idx >= DIO5311_PORTS || e->group >= DIO5311_GROUPS) {
    if (report) REPORT_ERROR(RPT_SOFTWARE, "DIO5311 IV(): no port found");
    return nullptr;
  }
  return e;
}

// Maps up to 512 inputs from base and stops at limit, the next port's base. With base 256, input
// 261 has k = 5 and becomes group 0, bit 5, mask 0x20. The caller holds rws_dioinp.
void map_port(WORD port_idx, WORD base, DWORD limit) {
  for (WORD k = 0; k < DIO5311_OUTPUTS; ++k) {
    const DWORD n = static_cast<DWORD>(base) + k;
    if (n >= limit || n >= DIO5311_INPUTS) break;
    dio5311_input_ctrl[n] = DIO5311INPUT{port_idx, static_cast<WORD>(k / 8), static_cast<BYTE>(1u << (k % 8)),
                                         static_cast<BYTE>(k % 8)};
  }
}

bool queue_empty(WORD port_idx) {
  DIO5311PORT& p = dio5311_port_ctrl[port_idx];
  // The lock covers this one look only; a device can join the queue as soon as the function has
  // returned.
  Dio5311Hold q(&p.rws_gpiout_queue);
  return p.gpiout_queue.start == 0xFFFF;
}

// Marks or clears outputs base..base+size-1 in their groups' output_defined_bitmap,
// never past output 511.
void output_marks(WORD port_idx, WORD base, WORD size, bool set) {
  DIO5311PORT& p = dio5311_port_ctrl[port_idx];
  Dio5311Hold info(&p.rws_tally_info);
  // Counted in DWORD: base + size of two WORDs can exceed 65535 and would wrap in 16 bits.
  for (DWORD c = base; c < static_cast<DWORD>(base) + size && c < DIO5311_OUTPUTS; ++c) {
    BYTE& b = p.group[c / 8].output_defined_bitmap;
    const BYTE bit = static_cast<BYTE>(1u << (c % 8));
    b = static_cast<BYTE>(set ? (b | bit) : (b & ~bit));
  }
}

bool bitmap_marked(const DIO5311PORT& p, SDVIDX device) {
  // Twelve bits give 4096 marks, exactly the 512 bytes of the bitmap. Index 0x1005 gives n = 5, so
  // byte 0, bit 5; higher index bits play no part. The caller holds the queue lock.
  const DWORD n = device & 0xFFF;
  return (p.gpiout_bitmap[n >> 3] & (1u << (n & 7))) != 0;
}
void bitmap_set(DIO5311PORT& p, SDVIDX device, bool on) {
  const DWORD n = device & 0xFFF;
  BYTE& b = p.gpiout_bitmap[n >> 3];
  b = static_cast<BYTE>(on ? (b | (1u << (n & 7))) : (b & ~(1u << (n & 7))));
}

// A serial line that holds another model's device (a display, a router) and no 5311
// port of ours: an output set up there would install the box's line over that
// device's. Outputs of either 5311 model join the port their line already has.
bool line_of_another_model(WORD model, LPORT logical_port) {
  // A port already set up on this line is shared by both models, so there is no conflict to look
  // for.
  if (dio5311_port_index(logical_port) != DIO5311_PORT_NONE) return false;
  const WORD sibling = model == DIO5311V_MODEL ? DIO5311_MODEL : DIO5311V_MODEL;
  // Refused only when both models conflict on the line. If either of them fits, the line is not
  // held by a foreign device and the set-up goes on.
  if (!comm_device_conflict(COMM_HW_SERIAL, model, logical_port) ||
      !comm_device_conflict(COMM_HW_SERIAL, sibling, logical_port))
    return false;
  REPORT_ERROR(RPT_WARNING, "Port conflict");
  return true;
}

}  // namespace

// ---- Input mapping ----

BOOL dio5311_inputs_setup(WORD num_port, const DWORD* port_list) {
  if (debug_flag[31]) dbg_printf("\nDIO5311_inputs_setup: %d ports in list ", num_port);
  // A disabled model counts as success and leaves the ports and the map untouched.
  if (comm_device_disabled(DIO5311_MODEL)) return TRUE;
  if (num_port > kListMax) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  PortListEntry kept[kListMax];
  WORD count = 0;
  bool listed[DIO5311_LPORTS] = {};
  // An entry 0x00020100 means GPI port 2 with base 256. A skipped entry is also left out of
  // listed, so its logical port is treated below like one that was not asked for.
  for (WORD i = 0; i < num_port; ++i) {
    const WORD port = static_cast<WORD>(port_list[i] >> 16);
    WORD base = static_cast<WORD>(port_list[i] & 0xFFFF);
    const WORD model = get_5311gpio_model(port);
    const WORD lport = _get_logical_port(model, port, TRUE);
    if (lport >= DIO5311_LPORTS) {
      REPORT_ERROR(RPT_WARNING, "DIO5311 DP: bad port");
      continue;
    }
    if (base >= DIO5311_INPUTS) {
      dbg_printf("\nDIO5311: port %d base address %d too high: GPI input offset not set ? ", port, base);
      continue;
    }
    if (base % 8) {
      // Groups are whole bytes, so the base is rounded down: 260 becomes 256.
      base = static_cast<WORD>(base & ~7u);
      REPORT_ERROR(RPT_WARNING, "DIO53111 DP: base adress must be a multiple of 8 (adjusted)");
    }
    kept[count++] = PortListEntry{base, lport};
    listed[lport] = true;
  }
  // Sorting lets each port's range be cut at the next base. Being stable, it keeps list order for
  // equal bases; the earlier of two such entries then gets an empty range and the later one the
  // inputs.
  std::stable_sort(kept, kept + count,
                   [](const PortListEntry& a, const PortListEntry& b) { return a.base_address < b.base_address; });
  // Held over the port changes and the map's rebuilding, and released once at the end; a return
  // added in between would leave it held.
  gpi_hooks.statdev_port_prelock(TRUE);
  for (WORD l = 0; l < DIO5311_LPORTS; ++l) {
    const WORD idx = dio5311_port_index(l);
    // A port missing from the list goes only when no output device is queued on it, since outputs
    // need the port even without mapped inputs.
    if (!listed[l] && idx < DIO5311_PORTS && queue_empty(idx)) {
      // With no entry kept, logical port 6 stays, as it serves as the default port. The removal is
      // called with wait TRUE because this is not the port's own main task.
      if (!(l == kDefaultLport && count == 0)) dio5311_port_remove_execute(idx, l, TRUE);
    } else if (listed[l] && idx >= DIO5311_PORTS) {
      // The index 0xFFFFFFFF stands for no status device: the port is wanted for its inputs alone.
      dio5311_port_setup(0xFFFFFFFF, get_5311gpio_model(l), l);
    }
  }
  {
    // The whole map is cleared and refilled under one hold, so a reader sees the old map or the
    // new one and never a mixture. The ports were set up first because the refill needs their
    // indices.
    Dio5311Hold map(&rws_dioinp);
    for (DIO5311INPUT& e : dio5311_input_ctrl) e = DIO5311INPUT{DIO5311_PORT_NONE, DIO5311_GROUP_NONE, 0, 0};
    if (debug_flag[31]) dbg_printf("\nDIO5311_inputs_setup: lports: ");
    for (WORD i = 0; i < count; ++i) {
      const WORD idx = dio5311_port_index(kept[i].logical_port);
      // The set-up above may have failed for this port; its inputs then stay unmapped and the
      // other ports are still served.
      if (idx >= DIO5311_PORTS) {
        REPORT_ERROR(RPT_SOFTWARE, "DIO5311 DG: no port found");
        continue;
      }
      // Kept for the way back from box group to input number: base 256 gives start group 32, and
      // dio5311_group_apply computes (32 + group) * 8 + bit.
      dio5311_port_ctrl[idx].input_start_group = static_cast<WORD>(kept[i].base_address / 8);
      if (debug_flag[31])
        dbg_printf("(lport=%d base=%d startgrp=%d) ", kept[i].logical_port, kept[i].base_address,
                   kept[i].base_address / 8);
      // With bases 0 and 256 the first port gets inputs 0-255 and the last one 256-767. A gap
      // wider than 512 is left unmapped, as map_port stops after 512 inputs.
      const DWORD limit = i + 1 < count ? kept[i + 1].base_address : static_cast<DWORD>(kept[i].base_address) + 512;
      map_port(idx, kept[i].base_address, limit);
    }
    // Set under the map lock together with the map it describes; TRUE lets
    // dio5311_setup_default_port act on the next read or output update.
    dio5311_no_ports_setup = count == 0 ? TRUE : FALSE;
  }
  gpi_hooks.statdev_port_prelock(FALSE);
  return TRUE;
}

void dio5311_inputs_setup_row(WORD num_port, const DWORD* port_list) { dio5311_inputs_setup(num_port, port_list); }

// Callers run this before they take rws_dioinp, because it takes that lock itself. Once a mapping
// has kept a port it returns at the first test.
void dio5311_setup_default_port() {
  if (!dio5311_no_ports_setup) return;
  dio5311_port_setup(0xFFFFFFFF, DIO5311_MODEL, kDefaultLport);
  const WORD idx = dio5311_port_index(kDefaultLport);
  if (idx >= DIO5311_PORTS) return;
  Dio5311Hold map(&rws_dioinp);
  // The flag stays TRUE after the default port is mapped, so later calls come this far again. The
  // test under the lock keeps them from mapping twice and from overwriting a map built meanwhile.
  if (dio5311_input_ctrl[0].port_idx < DIO5311_PORTS) return;
  map_port(idx, 0, DIO5311_OUTPUTS);
  dio5311_port_ctrl[idx].input_start_group = 0;
}

// ---- Input reads ----

namespace {

// Runs read(group, entry, port) on one input under the map's and the group's locks,
// after marking the input as read (its group is polled from then on); `neutral` for an
// input that is out of range or unmapped.
template <class R, class Read>
R input_op(WORD channel, R neutral, const Read& read) {
  // The map lock is held until read has returned, so the entry cannot be remapped while its group
  // is in use.
  Dio5311Hold map(&rws_dioinp);
  const DIO5311INPUT* e = read_entry(channel, true);
  if (!e) return neutral;
  DIO5311PORT& p = dio5311_port_ctrl[e->port_idx];
  Dio5311Hold info(&p.rws_tally_info);
  DIO5311GROUP& g = p.group[e->group];
  // Marking does not wait for a poll: the read that follows returns what is stored at this moment.
  g.input_defined_bitmap = static_cast<BYTE>(g.input_defined_bitmap | e->bit);
  return read(g, *e, p);
}

}  // namespace

// Gives the state last stored by dio5311_group_apply. Unlike the other reads it does not set up
// the default port, so with nothing mapped it reports the input and returns FALSE.
BOOL dio_input_read(WORD channel) {
  return input_op<BOOL>(channel, FALSE, [](const DIO5311GROUP& g, const DIO5311INPUT& e, DIO5311PORT&) -> BOOL {
    return (g.input_status[0] & e.bit) ? TRUE : FALSE;
  });
}

// Bit 0 of hi_to_low selects rising edges, bit 1 falling ones. With 5 rising, 4 falling and
// modulus 4, mode 1 gives 1, mode 2 gives 0 and mode 3 gives 9 % 4 = 1.
WORD dio_input_toggle_read(WORD channel, WORD hi_to_low, WORD modulus) {
  dio5311_setup_default_port();
  return input_op<WORD>(channel, 0, [&](const DIO5311GROUP& g, const DIO5311INPUT& e, DIO5311PORT&) -> WORD {
    // Guards the divisions below; the input has still been marked as read by then.
    if (modulus == 0) return 0;
    const WORD rising = g.input_trncnt[0][e.bitno], falling = g.input_trncnt[1][e.bitno];
    switch (hi_to_low & 3) {
      case 3: return static_cast<WORD>((rising + falling) % modulus);
      case 1: return static_cast<WORD>(rising % modulus);
      case 2: return static_cast<WORD>(falling % modulus);
      default: return 0;
    }
  });
}

BOOL dio_input_change_flag_read(WORD channel, WORD hi_to_low, WORD input_user_bit) {
  dio5311_setup_default_port();
  // There are flags for eight readers, 0-7. A higher number would index past the array, and
  // returns before the input is marked.
  if (input_user_bit > 7) return FALSE;
  return input_op<BOOL>(channel, FALSE, [&](DIO5311GROUP& g, const DIO5311INPUT& e, DIO5311PORT& p) -> BOOL {
    std::lock_guard<std::recursive_mutex> bits(p.cs_changebits);
    BYTE& rising = g.input_change_bits[0][input_user_bit];
    BYTE& falling = g.input_change_bits[1][input_user_bit];
    const BYTE clear = static_cast<BYTE>(~e.bit);
    // With no edge selected the call only discards: both pending flags of this reader are dropped
    // and nothing is reported.
    if ((hi_to_low & 3) == 0) {
      rising &= clear;
      falling &= clear;
      return FALSE;
    }
    bool taken = false;
    if (hi_to_low & 1) {
      // The flag is looked at before it is cleared, so each change is handed to a reader once.
      // Edges that were not selected stay pending, and the flags of the other seven readers are
      // not touched.
      taken = taken || (rising & e.bit);
      rising &= clear;
    }
    if (hi_to_low & 2) {
      taken = taken || (falling & e.bit);
      falling &= clear;
    }
    return taken ? TRUE : FALSE;
  });
}

// Writes a comma-separated list of the inputs whose selected edge count is odd, numbered from
// offset. With channel 100 and offset 1, input 102 appears as 3. In mode 3 an input with both
// counts odd appears twice.
WORD dio_input_mixer_group_read(char* dst, WORD dst_length, WORD channel, WORD length, WORD hi_to_low, WORD offset,
                                const char* cascade) {
  dio5311_setup_default_port();
  WORD written = 0;
  if (dst && dst_length) dst[0] = '\0';
  {
    Dio5311Hold map(&rws_dioinp);
    for (DWORD n = channel; n < static_cast<DWORD>(channel) + length; ++n) {
      // The clamp keeps a number above 65535 from wrapping to a low, valid input. The entry is
      // fetched before the range test so that an overrun is reported once before the loop ends.
      const DIO5311INPUT* e = read_entry(static_cast<WORD>(std::min<DWORD>(n, 0xFFFF)), true);
      if (n >= DIO5311_INPUTS) break;
      if (!e) continue;
      DIO5311PORT& p = dio5311_port_ctrl[e->port_idx];
      BYTE rising = 0, falling = 0;
      {
        // Only the two counts are copied under the group lock; the text is formatted after its
        // release, so the poll is not held up by it.
        Dio5311Hold info(&p.rws_tally_info);
        DIO5311GROUP& g = p.group[e->group];
        g.input_defined_bitmap = static_cast<BYTE>(g.input_defined_bitmap | e->bit);
        rising = g.input_trncnt[0][e->bitno];
        falling = g.input_trncnt[1][e->bitno];
      }
      const long number = static_cast<long>(n) - channel + offset;
      for (int kind = 0; kind < 2; ++kind) {
        if (!(hi_to_low & (1 << kind))) continue;
        if (((kind == 0 ? rising : falling) & 1) == 0) continue;
        // One character and the terminator must fit. After an overflow the loop goes on, so that
        // the remaining inputs are still marked for polling.
        if (!dst || written + 1 >= dst_length) {
          REPORT_ERROR(RPT_SOFTWARE, "Buffer overflow");
          continue;
        }
        written = static_cast<WORD>(written + MySnprintf(dst + written, dst_length - written,
                                                         written ? ",%ld" : "%ld", number));
      }
    }
  }
  // The cascade text is added after the numbers, or stands alone when there are none; with no room
  // left it is dropped.
  if (cascade && cascade[0] && dst && written + 1 < dst_length)
    written = static_cast<WORD>(written + MySnprintf(dst + written, dst_length - written, written ? ",%s" : "%s",
                                                     cascade));
  return written;
}

// Yields the number of the first input in the range with a pending change for this reader, and
// takes the changes of the whole range. If inputs 102 and 105 are pending with channel 100 and
// offset 1, the result is 3 and the change of 105 is gone.
WORD dio_input_select_group_read(char* dst, WORD dst_length, WORD channel, WORD length, WORD hi_to_low,
                                 WORD offset, WORD input_user_bit, const char* cascade) {
  dio5311_setup_default_port();
  if (dst && dst_length) dst[0] = '\0';
  // The text is already empty here; an invalid reader number gets neither a number nor the cascade
  // text.
  if (input_user_bit > 7) return 0;
  WORD written = 0;
  {
    Dio5311Hold map(&rws_dioinp);
    bool found = false;
    for (DWORD n = channel; n < static_cast<DWORD>(channel) + length; ++n) {
      const DIO5311INPUT* e = read_entry(static_cast<WORD>(std::min<DWORD>(n, 0xFFFF)), true);
      if (n >= DIO5311_INPUTS) break;
      if (!e) continue;
      DIO5311PORT& p = dio5311_port_ctrl[e->port_idx];
      Dio5311Hold info(&p.rws_tally_info);
      DIO5311GROUP& g = p.group[e->group];
      g.input_defined_bitmap = static_cast<BYTE>(g.input_defined_bitmap | e->bit);
      std::lock_guard<std::recursive_mutex> bits(p.cs_changebits);
      bool pending = false;
      for (int kind = 0; kind < 2; ++kind) {
        if (!(hi_to_low & (1 << kind))) continue;
        BYTE& b = g.input_change_bits[kind][input_user_bit];
        if (b & e->bit) pending = true;
        // Cleared for each input in the range, also after the first hit, so that a later call does
        // not select an input from the same batch.
        b = static_cast<BYTE>(b & ~e->bit);
      }
      if (!pending || found) continue;
      found = true;
      if (!dst || dst_length < 2) {
        REPORT_ERROR(RPT_SOFTWARE, "Buffer overflow");
        continue;
      }
      written = static_cast<WORD>(MySnprintf(dst, dst_length, "%ld", static_cast<long>(n) - channel + offset));
    }
  }
  // Here the cascade text is a substitute, used only when no number was written, whereas the mixer
  // read appends it.
  if (written == 0 && cascade && cascade[0] && dst && dst_length > 1)
    written = static_cast<WORD>(MySnprintf(dst, dst_length, "%s", cascade));
  return written;
}

// Drops pending changes for all eight readers. The stored input state stays as it is, and the
// inputs are not marked as read, so a reset alone does not start polling them.
void dio_input_status_reset(WORD channel, WORD length) {
  dio5311_setup_default_port();
  Dio5311Hold map(&rws_dioinp);
  for (DWORD n = channel; n < static_cast<DWORD>(channel) + length && n < DIO5311_INPUTS; ++n) {
    const DIO5311INPUT* e = read_entry(static_cast<WORD>(n), false);
    if (!e) continue;
    DIO5311PORT& p = dio5311_port_ctrl[e->port_idx];
    Dio5311Hold info(&p.rws_tally_info);
    DIO5311GROUP& g = p.group[e->group];
    {
      std::lock_guard<std::recursive_mutex> bits(p.cs_changebits);
      for (int u = 0; u < 8; ++u) {
        g.input_change_bits[0][u] = static_cast<BYTE>(g.input_change_bits[0][u] & ~e->bit);
        g.input_change_bits[1][u] = static_cast<BYTE>(g.input_change_bits[1][u] & ~e->bit);
      }
    }
    g.input_trncnt[0][e->bitno] = 0;
  }
}

// ---- Applying a group's new input state (the poll tasks) ----

void dio5311_group_apply(WORD port_idx, WORD gidx, BYTE state, DIO5311_POST* post) {
  // Compares the polled byte with the stored one and handles the differing bits. Old state 0x06
  // and new state 0x05 differ in 0x03: bit 0 rose and bit 1 fell.
  DIO5311PORT& p = dio5311_port_ctrl[port_idx];
  BYTE changes = 0;
  WORD start = DIO5311_START_NONE;
  {
    Dio5311Hold info(&p.rws_tally_info);
    DIO5311GROUP& g = p.group[gidx];
    changes = static_cast<BYTE>(g.input_status[0] ^ state);
    // An unchanged group ends here, so a steady input causes no edges and no notices however often
    // it is polled.
    if (!changes) return;
    const int changed = __builtin_popcount(changes);
    post->change_count += changed > 1 ? 2 : 1;
    dio5311_count(port_idx, 38);
    dio5311_count(port_idx, changed > 1 ? 39 : 40);
    for (int b = 0; b < 8; ++b) {
      if (!(changes & (1 << b))) continue;
      if (state & (1 << b))
        ++g.input_trncnt[0][b];
      else
        ++g.input_trncnt[1][b];
    }
    // Copied under the lock because the notices below are sent after its release and must all use
    // the same start group.
    start = p.input_start_group;
    g.input_status[0] = state;
    std::lock_guard<std::recursive_mutex> bits(p.cs_changebits);
    // Each of the eight readers gets its own copy of the edges. They are ORed in, so a change
    // stays pending until that reader takes it, even if the input has changed back.
    for (int u = 0; u < 8; ++u) {
      g.input_change_bits[0][u] = static_cast<BYTE>(g.input_change_bits[0][u] | (changes & state));
      g.input_change_bits[1][u] = static_cast<BYTE>(g.input_change_bits[1][u] | (changes & ~state));
    }
  }
  // The engine and the panel are told after "rwsdioinfo" is released: neither call
  // may wait on a lock of a lower level while the group lock is held.
  for (int b = 0; b < 8; ++b) {
    if (!(changes & (1 << b))) continue;
    const BOOL on = (state & (1 << b)) ? TRUE : FALSE;
    if (start == DIO5311_START_NONE) {
      // The box answers before the GPI port set-up (seconds after a burst of changes)
      // has given its port a first group: the change is kept in the group's state and
      // reaches the inputs' users once the port has its channels.
      if (debug_flag[16]) dbg_printf("\n5311 input change on port %d before its first group", p.logical_port);
    } else {
      // The number in the input map, not on the box: start group 32, group 1 and bit 2 give (32 +
      // 1) * 8 + 2 = 266.
      const DWORD n = (static_cast<DWORD>(start) + gidx) * 8 + static_cast<DWORD>(b);
      zez(kUipdevtGpiInputChange, p.logical_port, port_idx, n, on);
      gpi_hooks._tally_queue_change_list_update(static_cast<MEMIDX>(n), TIOBJ_GPI, __FILE__, __LINE__);
    }
    // This request carries the box's own number, 0-511, and so it also goes out while the port has
    // no start group.
    if (qmvnet_gpi_update_enable)
      gpiport_gpi_update_request(p.logical_port, static_cast<WORD>(gidx * 8 + b), on);
  }
}

// ---- Output operations ----

void dio5311_output_change(WORD port_idx, WORD base, WORD size, DDWORD value, DDWORD mask) {
  // Changes the wanted state only; the poll task sends it later. Base 10, size 3, value 5 and mask
  // 6 switch output 11 off and output 12 on, while output 10 is not in the mask and keeps its
  // state.
  if (port_idx >= DIO5311_PORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  // The whole change is refused, not cut short: an output past 511 would lie in a group beyond the
  // 64 of the port.
  if (static_cast<DWORD>(base) + size > DIO5311_OUTPUTS) {
    char text[40];
    MySnprintf(text, sizeof text, "base=%d size=%d ", base, size);
    REPORT_ERROR(RPT_WARNING, text);
    return;
  }
  DIO5311PORT& p = dio5311_port_ctrl[port_idx];
  if (debug_flag[16] && dio5311_debug_port(port_idx))
    dbg_printf("\ndioOPchg lp=%d base=%d value=%llx mask=%llx", p.logical_port, base,
               static_cast<unsigned long long>(value), static_cast<unsigned long long>(mask));
  // Room for 64 events, matched by the limit k < 64 in the loop, which also keeps the shift within
  // 64 bits.
  DWORD events[64][2];
  WORD n = 0;
  {
    Dio5311Hold info(&p.rws_tally_info);
    // A 64-bit selector: every output of a device of up to 64 switches.
    for (WORD k = 0; k < size && k < 64; ++k) {
      const DDWORD j = DDWORD{1} << k;
      if (!(j & mask)) continue;
      const WORD c = static_cast<WORD>(base + k);
      BYTE& out = p.group[c / 8].output_status;
      const BYTE bit = static_cast<BYTE>(1u << (c % 8));
      out = static_cast<BYTE>((j & value) ? (out | bit) : (out & ~bit));
      events[n][0] = c;
      events[n][1] = (out & bit) ? 1 : 0;
      ++n;
    }
  }
  // The events are sent from the local copy, after the group lock has been released. They cover
  // each selected output, including those that already had the wanted state.
  for (WORD i = 0; i < n; ++i)
    zez(kDio5311IoUipdevtGpiOutputChange, p.logical_port, port_idx, events[i][0], events[i][1]);
}

// Inverts the wanted state, not a state read back from the box. For base 0, size 2 and mask 3, a
// group byte of 0x01 becomes 0x02.
void dio5311_output_toggle(WORD port_idx, WORD base, WORD size, DDWORD mask) {
  if (port_idx >= DIO5311_PORTS || static_cast<DWORD>(base) + size > DIO5311_OUTPUTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  DIO5311PORT& p = dio5311_port_ctrl[port_idx];
  if (debug_flag[16] && dio5311_debug_port(port_idx))
    dbg_printf("\ndioOPtog lp=%d base=%d mask=%llx", p.logical_port, base, static_cast<unsigned long long>(mask));
  DWORD events[64][2];
  WORD n = 0;
  {
    Dio5311Hold info(&p.rws_tally_info);
    for (WORD k = 0; k < size && k < 64; ++k) {
      if (!((DDWORD{1} << k) & mask)) continue;
      const WORD c = static_cast<WORD>(base + k);
      BYTE& out = p.group[c / 8].output_status;
      const BYTE bit = static_cast<BYTE>(1u << (c % 8));
      out = static_cast<BYTE>(out ^ bit);
      events[n][0] = c;
      events[n][1] = (out & bit) ? 1 : 0;
      ++n;
    }
  }
  for (WORD i = 0; i < n; ++i)
    zez(kDio5311IoUipdevtGpiOutputChange, p.logical_port, port_idx, events[i][0], events[i][1]);
}

void dio5311_boolean_output_update(WORD port_idx, WORD base, BOOL on) {
  // Value on, mask 1: the output follows `on` both ways.
  dio5311_output_change(port_idx, base, 1, on ? 1 : 0, 1);
}

void dio5311_result_parse(const char* text, DDWORD* value, DDWORD* mask) {
  *value = 0;
  *mask = ~DDWORD{0};
  // The defaults are stored first, so each early return leaves a valid pair.
  if (!text) return;
  const char* s = text;
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  while (*s && !is_digit(*s)) ++s;
  // A text without a digit means value 0 with a full mask, which dio5311_output_status_update
  // turns into switching all the device's outputs off.
  if (!*s) return;
  DDWORD v = 0;
  while (is_digit(*s)) v = v * 10 + static_cast<DDWORD>(*s++ - '0');
  *value = v;
  while (*s && !is_digit(*s)) ++s;
  // Any run of other characters separates the numbers: "5 3" and "5,3" both give value 5 and mask
  // 3. A sign is skipped like any other character, and a number beyond 64 bits wraps.
  if (!*s) return;
  DDWORD m = 0;
  while (is_digit(*s)) m = m * 10 + static_cast<DDWORD>(*s++ - '0');
  *mask = m;
}

// ---- Output devices ----

BOOL dio5311_output_setup(LPORT logical_port, SDVIDX device_index) {
  const WORD model = dio5311_io_device_word(device_index, kSdinfoModel);
  if (comm_device_disabled(model)) return FALSE;
  // Tested before anything is registered or locked, so a refused device leaves no trace on the
  // port.
  if (line_of_another_model(model, logical_port)) return FALSE;
  gpi_hooks.statdev_port_register(get_physical_port(model, logical_port), 0);
  Dio5311PortLock lport_hold(DIO5311_MODEL, logical_port);
  if (device_index == 0xFFFFFFFF) {
    REPORT_ERROR(RPT_SOFTWARE, "Null statdev found - GPI O/P not created ");
    return FALSE;
  }
  gpi_hooks._sdvalloc_lock(device_index, FALSE, __FILE__, __LINE__);
  BOOL result = FALSE;
  // The device stays locked from here until its marks are set, so the range that is checked is the
  // range that is marked.
  const WORD base = dio5311_io_device_word(device_index, kDio5311IoSdinfoBase);
  const WORD size = dio5311_io_device_word(device_index, kDio5311IoSdinfoSize);
  // Outputs run to 511: a device may end there (base + size = 512).
  if (static_cast<DWORD>(base) + size > DIO5311_OUTPUTS) {
    REPORT_ERROR(RPT_WARNING, "Statdev base/size too large - GPI O/P not created ");
  } else {
    result = dio5311_port_setup(device_index, model, logical_port);
    // Looked up only now, because the set-up may just have created the port.
    const WORD idx = dio5311_port_index(logical_port);
    if (result && idx < DIO5311_PORTS) {
      DIO5311PORT& p = dio5311_port_ctrl[idx];
      bool marked;
      {
        Dio5311Hold q(&p.rws_gpiout_queue);
        // A device that is already registered keeps its slot and queue place; the call then
        // returns TRUE without queueing it twice.
        marked = bitmap_marked(p, device_index);
      }
      if (!marked) {
        WORD slot = DIO5311_SLOT_NONE;
        {
          Dio5311Hold q(&p.rws_gpiout_queue);
          // The free list is a stack and gpioutidxtop the number of free slots, so the last slot
          // given back is the first reused.
          if (p.gpioutidxtop > 0) slot = p.gpioutidxfreelist[--p.gpioutidxtop];
          if (slot != DIO5311_SLOT_NONE) {
            _queueDW_after(device_index, p.gpiout_queue.end, &p.gpiout_queue.start, &p.gpiout_queue.end, __FILE__,
                           __LINE__);
            // The device was appended, so the queue's end is its node. The slot remembers it, and
            // the removal can unlink the device without a search.
            p.gpiout[slot].gpiout_qloc = p.gpiout_queue.end;
            bitmap_set(p, device_index, true);
          }
        }
        if (slot == DIO5311_SLOT_NONE) {
          REPORT_ERROR(RPT_SOFTWARE, "");
          result = FALSE;
        } else {
          // The marker tells the update, status and removal functions that the port and slot words
          // are valid. It is written only once a slot has been taken.
          gpi_hooks.statdev_info_set(device_index, kInfoMarker, DIO5311_MARKER);
          gpi_hooks.statdev_info_set(device_index, kInfoPort, idx);
          gpi_hooks.statdev_info_set(device_index, kInfoSlot, slot);
          output_marks(idx, base, size, true);
        }
      }
    }
  }
  gpi_hooks._sdvalloc_unlock(device_index, __FILE__, __LINE__);
  return result;
}

BOOL dio5311_output_update(WORD logical_port, SDVIDX device_index) {
  // The update sets the port up as the output's set-up does, and is refused as it is.
  if (line_of_another_model(dio5311_io_device_word(device_index, kSdinfoModel), logical_port)) return FALSE;
  gpi_hooks._sdvalloc_lock(device_index, FALSE, __FILE__, __LINE__);
  const WORD model = dio5311_io_device_word(device_index, kSdinfoModel);
  const BOOL result = dio5311_port_setup(device_index, model, logical_port);
  if (result) {
    const WORD idx = dio5311_port_index(logical_port);
    if (dio5311_io_info_word(device_index, kInfoMarker) != DIO5311_MARKER || idx >= DIO5311_PORTS) {
      REPORT_ERROR(RPT_SOFTWARE, "");
    } else {
      // The logical port may have a different index than at the last set-up, so the word is
      // renewed; later output changes find the port through it.
      gpi_hooks.statdev_info_set(device_index, kInfoPort, idx);
      const WORD base = dio5311_io_device_word(device_index, kDio5311IoSdinfoBase);
      const WORD size = dio5311_io_device_word(device_index, kDio5311IoSdinfoSize);
      // The same range check as the set-up: no mark past output 511 (group 63).
      if (static_cast<DWORD>(base) + size > DIO5311_OUTPUTS)
        REPORT_ERROR(RPT_WARNING, "Statdev base/size too large - GPI O/P not created ");
      else
        output_marks(idx, base, size, true);
    }
  }
  gpi_hooks._sdvalloc_unlock(device_index, __FILE__, __LINE__);
  return result;
}

// Only posts the request, and the port's main task does the work later. TRUE does not mean the
// device is gone, and it is also returned when the line has no port.
BOOL dio5311_output_remove(LPORT logical_port, SDVIDX status_device_index) {
  dbg_printf("\n5311_OpRemove: devidx=%u lp=%d ", static_cast<unsigned>(status_device_index), logical_port);
  const WORD idx = dio5311_port_index(logical_port);
  if (idx < DIO5311_PORTS) dio5311_task_message_send(idx, DIO5311_MSG_DEVICE_DELETE, status_device_index);
  return TRUE;
}

// Value 0 with a full mask switches off the device's outputs, up to 64. The port comes from the
// information words, so it must run before they are reset.
void dio5311_output_clear(SDVIDX device_index) {
  gpi_hooks.__sdvalloc_lockr(device_index, __FILE__, __LINE__);
  dio5311_output_change(dio5311_io_info_word(device_index, kInfoPort),
                        dio5311_io_device_word(device_index, kDio5311IoSdinfoBase),
                        dio5311_io_device_word(device_index, kDio5311IoSdinfoSize), 0, ~DDWORD{0});
  gpi_hooks.__sdvalloc_unlockr(device_index, __FILE__, __LINE__);
}

BOOL dio5311_output_remove_execute(WORD port_idx, SDVIDX device_index) {
  if (port_idx >= DIO5311_PORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  dbg_printf("\n5311_OpRemoveExec: devidx=%u port=%d ", static_cast<unsigned>(device_index), port_idx);
  if (dio5311_io_info_word(device_index, kInfoMarker) != DIO5311_MARKER) {
    // An output removed before the GPI port set-up reached it (the set-up runs seconds
    // after a burst of changes): nothing of it is on the port to undo. Its status device
    // is left as it is: the configuration task may have made it anew at its key by now.
    dbg_printf("\n5311_OpRemoveExec: sdvidx= %u never set up ", static_cast<unsigned>(device_index));
    return TRUE;
  }
  const WORD slot = dio5311_io_info_word(device_index, kInfoSlot);
  // Slot 512 means none; without a slot there is no queue entry to take out.
  if (slot >= DIO5311_OUTPUTS) return TRUE;
  // Comes first, while the device's words still name its port.
  dio5311_output_clear(device_index);
  DIO5311PORT& p = dio5311_port_ctrl[port_idx];
  {
    Dio5311Hold q(&p.rws_gpiout_queue);
    const WORD node = p.gpiout[slot].gpiout_qloc;
    DWORD object = 0;
    if (node != 0xFFFF) queueDW_forward(&object, node);
    // The node must still hold this very device. If it does not, queue, bitmap and free list are
    // left alone, so that another device's entry is not removed.
    if (node == 0xFFFF || object != device_index) {
      REPORT_ERROR(RPT_FATAL, "");
    } else {
      _unqueueDW(&object, node, &p.gpiout_queue.start, &p.gpiout_queue.end, __FILE__, __LINE__);
      p.gpiout[slot].gpiout_qloc = 0xFFFF;
      bitmap_set(p, device_index, false);
      // The slot goes back on the stack in the same hold that freed its node, so a set-up cannot
      // take it half released.
      if (p.gpioutidxtop < DIO5311_OUTPUTS) p.gpioutidxfreelist[p.gpioutidxtop++] = slot;
    }
  }
  output_marks(port_idx, dio5311_io_device_word(device_index, kDio5311IoSdinfoBase),
               dio5311_io_device_word(device_index, kDio5311IoSdinfoSize), false);
  dbg_printf("\n5311_OpRemoveExec: sdvidx= %u ", static_cast<unsigned>(device_index));
  // The words go back to "not registered" before the destroy, which is the last use of the index
  // here.
  gpi_hooks.statdev_info_set(device_index, kInfoMarker, 0);
  gpi_hooks.statdev_info_set(device_index, kInfoSlot, DIO5311_SLOT_NONE);
  gpi_hooks.statdev_info_set(device_index, kInfoPort, DIO5311_PORT_NONE);
  gpi_hooks.statdev_destroy(device_index);
  return TRUE;
}

BOOL dio5311_output_status_update(SDVIDX statdev_index) {
  if (debug_flag[16]) dbg_printf("\ndioOutputUpdate sdvidx=%x", static_cast<unsigned>(statdev_index));
  // Done before the marker test and before the device is locked, as it may set up a whole port.
  dio5311_setup_default_port();
  if (dio5311_io_info_word(statdev_index, kInfoMarker) != DIO5311_MARKER) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return FALSE;
  }
  const WORD idx = dio5311_io_info_word(statdev_index, kInfoPort);
  const STATUS_DEVICE* sd = gpi_hooks.__sdvalloc_lockr(statdev_index, __FILE__, __LINE__);
  char text[256];
  const char* result = gpi_hooks.statdev_result_text(sd);
  // The text is copied and parsed while the device is locked for reading. A null text becomes an
  // empty one and parses as value 0 with a full mask.
  MySnprintf(text, sizeof text, "%s", result ? result : "");
  DDWORD value = 0, mask = 0;
  dio5311_result_parse(text, &value, &mask);
  // With base 8, size 3 and the text "5 7", outputs 8 and 10 go on and output 9 goes off; mask
  // bits beyond the size have no effect.
  dio5311_output_change(idx, dio5311_io_device_word(statdev_index, kDio5311IoSdinfoBase),
                        dio5311_io_device_word(statdev_index, kDio5311IoSdinfoSize), value, mask);
  gpi_hooks.__sdvalloc_unlockr(statdev_index, __FILE__, __LINE__);
  return TRUE;
}
