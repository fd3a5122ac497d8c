// The 5312 port's inputs: the channel map, reported groups and the six reads (see
// dio5312.h).
#include <cstdio>
#include <cstring>

#include "gpi/dio5312.h"
#include "gpi/dio5312_internal.h"
#include "gpi/gpi_hooks.h"
#include "gpi/gpiport.h"
#include "platform/dbgout.h"
#include "platform/report.h"

// Indexed by absolute GPI channel number; each entry gives port, port-relative group, bit mask and
// bit number. dio5312_rws_input_ctrl is held wherever entries are rewritten or looked up here.
DIO5312INPUT dio5312_input_ctrl[10240];

namespace {

constexpr WORD kChannels = 10240;
DIO5312PORT& dio5312_input_port() { return dio5312_port_ctrl[0]; }

// The channel's entry, or null (with its report) when it is not an input of the port.
const DIO5312INPUT* mapped(WORD channel) {
  const DIO5312INPUT& in = dio5312_input_ctrl[channel];
  if (in.port_idx != 0) {
    REPORT_ERROR(RPT_SOFTWARE, "DIO5312 IV(): no port found");
    return nullptr;
  }
  if (in.group >= DIO5312_GROUPS) {
    REPORT_ERROR(RPT_FATAL, "");
    return nullptr;
  }
  return &in;
}

// Runs fn(group, entry) for channel .. channel + length - 1 under the read locks.
template <class Fn>
void each_channel(WORD channel, DWORD length, Fn fn) {
  Dio5312Hold list(&dio5312_rws_port_list);
  Dio5312Hold inputs(&dio5312_rws_input_ctrl);
  // The DWORD counter keeps channel + length from wrapping at 65536; a range running past the last
  // channel is simply cut short.
  for (DWORD c = channel; c < static_cast<DWORD>(channel) + length && c < kChannels; c++) {
    const DIO5312INPUT* in = mapped(static_cast<WORD>(c));
    // An unmapped channel is reported and skipped, but still uses up its position, so later
    // channels keep their place in the range.
    if (!in) continue;
    Dio5312Hold info(&dio5312_input_port().rws_tally_info);
    DIO5312GROUP& g = dio5312_input_port().group[in->group];
    if (!fn(g, *in, static_cast<WORD>(c - channel))) {
      g.input_defined_bitmap |= in->bit;
      break;
    }
    // Reading a channel is what marks it as defined in its group.
    g.input_defined_bitmap |= in->bit;
  }
}

bool bad_start(WORD channel) {
  if (channel < kChannels) return false;
  REPORT_ERROR(RPT_WARNING, "");
  return true;
}

}  // namespace

void dio5312_inputs_clear() {
  Dio5312Hold inputs(&dio5312_rws_input_ctrl);
  // Port 1 and group DIO5312_GROUPS are both out of range, so lookups refuse the entry until a
  // set-up maps it.
  for (DIO5312INPUT& in : dio5312_input_ctrl) in = {1, DIO5312_GROUPS, 0, 0};
}

void dio5312_inputs_setup(WORD num_port, const DWORD* port_list) {
  if (num_port == 0) return;
  if (num_port > 1) {
    REPORT_ERROR(RPT_WARNING, "DG message bad port count ");
    dbg_printf("(%d) ", num_port);
    return;
  }
  // The prelock is taken before the port list lock and given back only after the inner block has
  // released both table locks.
  gpi_hooks.statdev_port_prelock(TRUE);
  {
    Dio5312Hold list(&dio5312_rws_port_list);
    Dio5312Hold inputs(&dio5312_rws_input_ctrl);
    // The old map is wiped before the new value is checked, so after a bad port value no channel
    // is mapped.
    for (DIO5312INPUT& in : dio5312_input_ctrl) in = {1, DIO5312_GROUPS, 0, 0};
    // The high word of the entry is the physical port number, the low word the base address.
    const WORD physical = static_cast<WORD>(port_list[0] >> 16);
    if (physical != 13) {
      REPORT_ERROR(RPT_WARNING, "DG message bad port value ");
      dbg_printf("(%d) ", physical);
    } else {
      const WORD base = static_cast<WORD>(port_list[0] & 0xFFFF);
      dio5312_input_port().ioaddress = base;
      dio5312_input_port().input_start_group = static_cast<WORD>(base / 8);
      // Maps at most 4096 channels, which is 512 groups. With base 6144 the range ends exactly at
      // 10240. Channel 6157 there has rel 13, hence group 1, bit 5, mask 0x20.
      for (DWORD c = base; c < static_cast<DWORD>(base) + DIO5312_OUTPUTS && c < kChannels; c++) {
        const DWORD rel = c - base;
        dio5312_input_ctrl[c] = {0, static_cast<WORD>(rel / 8), static_cast<BYTE>(1u << (rel % 8)),
                                 static_cast<BYTE>(rel % 8)};
      }
    }
  }
  gpi_hooks.statdev_port_prelock(FALSE);
}

// Returns every bit that differs from the stored state, including bits outside the reported mask
// that were not applied. Returns 0 for a bad port or group, or a group with no device bound.
BYTE dio5312_process_status_message(WORD port_idx, WORD group, BYTE status, BYTE reported) {
  if (port_idx != 0 || group >= DIO5312_GROUPS) return 0;
  DIO5312PORT& p = dio5312_input_port();
  BYTE rising = 0, falling = 0, changes = 0;
  // Held as a DWORD because base plus group offset can pass the last channel: at base 6144, group
  // 512 starts at 10240. Such a group still updates its state but notifies no channel.
  const DWORD first_channel = static_cast<DWORD>(p.ioaddress) + 8u * group;
  {
    Dio5312Hold info(&p.rws_tally_info);
    DIO5312GROUP& g = p.group[group];
    const BYTE old = g.input_status[0];
    changes = static_cast<BYTE>(status ^ old);
    if (dio5312_debug() && (debug_output_verbosity & 0x08))
      dbg_printf("\n5312HDL: PrcStsMsg: prt=%d dev=%d grp=%d new=0x%02x old=0x%02x rep=0x%02x chg=0x%02x ", port_idx,
                 g.device_no, group, status, old, reported, changes);
    if (g.device_no >= DIO5312_DEVICES) {
      if (dio5312_debug()) dbg_printf("\n5312: no ROQ assigned to GPI group %d (wrong ROQ size cfg'd?) ", group);
      return 0;
    }
    // Example: old 0x0F, status 0x3C, reported 0x1F give changes 0x33, rising 0x10, falling 0x03.
    // The stored state becomes 0x1C and 0x33 is returned.
    rising = static_cast<BYTE>(reported & changes & status);
    falling = static_cast<BYTE>(reported & changes & ~status);
    for (int k = 0; k < 8; k++) {
      if (!((rising | falling) & (1 << k))) continue;
      // Row 0 counts off-to-on transitions, row 1 on-to-off; the toggle and mixer reads work from
      // these counts.
      g.input_trncnt[(rising & (1 << k)) ? 0 : 1][k]++;
      if (first_channel + k < kChannels)
        gpi_hooks._tally_queue_change_list_update(static_cast<MEMIDX>(first_channel + k), TIOBJ_GPI, __FILE__,
                                                  __LINE__);
    }
    // Flips only the reported bits, so an unreported difference stays pending and shows up again
    // with the next message.
    g.input_status[0] = static_cast<BYTE>(old ^ (reported & changes));
    if (changes) {
      std::lock_guard<std::recursive_mutex> bits(p.cs_changebits);
      // Each of the eight users has its own copy of the change flags, so one user reading and
      // clearing a flag does not hide the change from the others.
      for (int u = 0; u < 8; u++) {
        g.input_change_bits[0][u] |= rising;
        g.input_change_bits[1][u] |= falling;
      }
    }
  }
  // The update requests go out after the tally info lock is released, using the masks saved above.
  for (int k = 0; k < 8; k++) {
    if (first_channel + k >= kChannels) break;
    if (rising & (1 << k)) gpiport_gpi_update_request(12, static_cast<WORD>(first_channel + k), TRUE);
    if (falling & (1 << k)) gpiport_gpi_update_request(12, static_cast<WORD>(first_channel + k), FALSE);
  }
  return changes;
}

// The report argument is a bit mask; the result is TRUE when at least one of the selected inputs
// is on.
BOOL dio5312_status_lookup(WORD port_idx, WORD group, BYTE report) {
  if (port_idx != 0 || group >= DIO5312_GROUPS) return FALSE;
  Dio5312Hold info(&dio5312_input_port().rws_tally_info);
  return (dio5312_input_port().group[group].input_status[0] & report) != 0;
}

BOOL dio5312_input_read(WORD channel) {
  if (bad_start(channel)) return FALSE;
  BOOL on = FALSE;
  each_channel(channel, 1, [&](DIO5312GROUP& g, const DIO5312INPUT& in, WORD) {
    on = (g.input_status[0] & in.bit) != 0;
    return true;
  });
  return on;
}

// Bit 0 of hi_to_low selects rising counts, bit 1 falling, both their sum. With 5 rising, 4
// falling and modulus 4 the results are 1, 0 and 1. A zero modulus gives 0, avoiding a division by
// zero.
WORD dio5312_input_toggle_read(WORD channel, WORD hi_to_low, WORD modulus) {
  if (bad_start(channel)) return 0;
  WORD result = 0;
  each_channel(channel, 1, [&](DIO5312GROUP& g, const DIO5312INPUT& in, WORD) {
    const WORD on = g.input_trncnt[0][in.bitno], off = g.input_trncnt[1][in.bitno];
    if (modulus == 0) return true;
    if ((hi_to_low & 3) == 3) result = static_cast<WORD>((on + off) % modulus);
    else if (hi_to_low & 1) result = static_cast<WORD>(on % modulus);
    else if (hi_to_low & 2) result = static_cast<WORD>(off % modulus);
    return true;
  });
  return result;
}

// A read consumes the flag: the selected directions are tested and cleared for this user only, so
// a second call returns FALSE until the input changes again.
BOOL dio5312_input_change_flag_read(WORD channel, WORD hi_to_low, WORD input_user_bit) {
  if (bad_start(channel) || input_user_bit > 7) return FALSE;
  BOOL changed = FALSE;
  each_channel(channel, 1, [&](DIO5312GROUP& g, const DIO5312INPUT& in, WORD) {
    std::lock_guard<std::recursive_mutex> bits(dio5312_input_port().cs_changebits);
    BYTE& up = g.input_change_bits[0][input_user_bit];
    BYTE& down = g.input_change_bits[1][input_user_bit];
    // With no direction selected the call discards pending changes in both directions and returns
    // FALSE.
    if ((hi_to_low & 3) == 0) {
      up &= static_cast<BYTE>(~in.bit);
      down &= static_cast<BYTE>(~in.bit);
      return true;
    }
    if (hi_to_low & 1) {
      changed |= (up & in.bit) != 0;
      up &= static_cast<BYTE>(~in.bit);
    }
    if (hi_to_low & 2) {
      changed |= (down & in.bit) != 0;
      down &= static_cast<BYTE>(~in.bit);
    }
    return true;
  });
  return changed;
}

// Builds a comma-separated list of the channels whose transition count is odd. With offset 1 and
// odd counts at positions 0 and 2 the text is "1,3". When both directions are selected, a channel
// odd in both is listed twice.
WORD dio5312_input_mixer_group_read(char* dst, WORD dst_length, WORD channel, WORD length, WORD hi_to_low,
                                    WORD offset, const char* cascade) {
  if (!dst || dst_length == 0) return 0;
  dst[0] = '\0';
  if (bad_start(channel)) return 0;
  WORD written = 0;
  auto append = [&](const char* fmt, int n) {
    const int r = snprintf(dst + written, static_cast<size_t>(dst_length - written), fmt, n);
    // snprintf returns the length it wanted to write, so the count is clamped to what fits before
    // the terminator.
    if (r > 0) written = static_cast<WORD>(written + r < dst_length ? written + r : dst_length - 1);
  };
  each_channel(channel, length, [&](DIO5312GROUP& g, const DIO5312INPUT& in, WORD position) {
    if (written + 1 >= dst_length) {
      REPORT_ERROR(RPT_SOFTWARE, "Buffer overflow");
      // Going on rather than stopping lets the remaining channels still be marked as defined.
      return true;
    }
    const int number = position + offset;
    if ((hi_to_low & 1) && (g.input_trncnt[0][in.bitno] & 1)) append(written ? ",%d" : "%d", number);
    if ((hi_to_low & 2) && (g.input_trncnt[1][in.bitno] & 1)) append(written ? ",%d" : "%d", number);
    return true;
  });
  // The cascade text is added behind the numbers, with a comma only when there are some.
  if (cascade && cascade[0] && written + 1 < dst_length) {
    const int r = snprintf(dst + written, static_cast<size_t>(dst_length - written), written ? ",%s" : "%s", cascade);
    if (r > 0) written = static_cast<WORD>(written + r < dst_length ? written + r : dst_length - 1);
  }
  return written;
}

// Writes the number of the first channel in the range with a pending change for this user; cascade
// is used only when none was found.
WORD dio5312_input_select_group_read(char* dst, WORD dst_length, WORD channel, WORD length, WORD hi_to_low,
                                     WORD offset, WORD input_user_bit, const char* cascade) {
  if (!dst || dst_length == 0) return 0;
  dst[0] = '\0';
  if (bad_start(channel) || input_user_bit > 7) return 0;
  WORD written = 0;
  each_channel(channel, length, [&](DIO5312GROUP& g, const DIO5312INPUT& in, WORD position) {
    std::lock_guard<std::recursive_mutex> bits(dio5312_input_port().cs_changebits);
    for (int row = 0; row < 2; row++) {
      if (!(hi_to_low & (1 << row))) continue;
      BYTE& flags = g.input_change_bits[row][input_user_bit];
      if (written == 0 && (flags & in.bit)) {
        const int r = snprintf(dst, dst_length, "%d", position + offset);
        if (r > 0) written = static_cast<WORD>(r < dst_length ? r : dst_length - 1);
      }
      // Cleared even after a number has been written, so changes on later channels of the range
      // are dropped, not kept for the next call.
      flags &= static_cast<BYTE>(~in.bit);
    }
    return true;
  });
  if (cascade && written == 0) {
    const int r = snprintf(dst, dst_length, "%s", cascade);
    if (r > 0) written = static_cast<WORD>(r < dst_length ? r : dst_length - 1);
  }
  return written;
}

void dio5312_input_status_reset(WORD channel, WORD length) {
  if (channel >= kChannels) return;
  if (length > DIO5312_OUTPUTS) length = DIO5312_OUTPUTS;
  Dio5312Hold list(&dio5312_rws_port_list);
  Dio5312Hold inputs(&dio5312_rws_input_ctrl);
  for (DWORD c = channel; c < static_cast<DWORD>(channel) + length && c < kChannels; c++) {
    const DIO5312INPUT& in = dio5312_input_ctrl[c];
    // Unmapped channels are passed over without a report, unlike in the reads.
    if (in.port_idx != 0 || in.group >= DIO5312_GROUPS) continue;
    Dio5312Hold info(&dio5312_input_port().rws_tally_info);
    DIO5312GROUP& g = dio5312_input_port().group[in.group];
    std::lock_guard<std::recursive_mutex> bits(dio5312_input_port().cs_changebits);
    // Clears the change flags of all eight users, not just one.
    for (int u = 0; u < 8; u++) {
      g.input_change_bits[0][u] &= static_cast<BYTE>(~in.bit);
      g.input_change_bits[1][u] &= static_cast<BYTE>(~in.bit);
    }
    g.input_trncnt[0][in.bitno] = 0;
  }
}
