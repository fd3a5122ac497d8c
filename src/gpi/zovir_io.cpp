// The remote panel model's inputs and outputs (see zovir.h): the I/O maps, the input
// reads, the GPI output status devices, flash patterns and output frames.
#include <cstring>

#include "comm/comm_port.h"
#include "exec/exec.h"
#include "gpi/gpi_hooks.h"
#include "gpi/rpp/rpp.h"
#include "gpi/zovir.h"
#include "gpi/zovir_internal.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "system/option_globals.h"

ZOVIR_IO zovir_input_ctrl[ZOVIR_INPUTS];

namespace {

constexpr ZOVIR_IO kUnmapped{ZOVIR_BUS_PORTS, ZOVIR_DEVICES, 5, 0, 0, 0};
constexpr WORD kZovirIoUipdevtGpiOutputChange = 23;
constexpr WORD kZovirIoSdinfoSize = 0, kZovirIoSdinfoBase = 1, kSdinfoPhysicalPort = 6;

using InputHold = std::lock_guard<std::recursive_mutex>;

// Appends to a group read's text (bounded by its size); the new length.
size_t append(char* dst, WORD dst_length, size_t used, const char* format, const char* text) {
  const int n = MySnprintf(dst + used, dst_length - used, format, text);
  return n > 0 ? std::min(used + static_cast<size_t>(n), static_cast<size_t>(dst_length - 1)) : used;
}
size_t append_number(char* dst, WORD dst_length, size_t used, WORD number) {
  char text[8];
  MySnprintf(text, sizeof text, "%d", static_cast<int>(number));
  return append(dst, dst_length, used, used == 0 ? "%s" : ",%s", text);
}

bool zovir_io_trace(WORD bus) { return bus < ZOVIR_BUS_PORTS && zovir_port_ctrl[bus].logical_port == debug_channel; }

WORD zovir_io_device_word(SDVIDX device, WORD which) {
  WORD v = 0;
  gpi_hooks.statdev_get_info(device, static_cast<STATDEV_INFO>(which), &v);
  return v;
}
WORD zovir_io_info_word(SDVIDX device, WORD n) {
  WORD v = 0;
  gpi_hooks.statdev_info_get(device, n, &v);
  return v;
}

// The mapped input entry of a channel; null otherwise. Under the input table's lock.
const ZOVIR_IO* input_entry(WORD address) {
  if (address >= ZOVIR_INPUTS) return nullptr;
  const ZOVIR_IO& e = zovir_input_ctrl[address];
  return e.port_idx < ZOVIR_BUS_PORTS ? &e : nullptr;
}

WORD input_no(const ZOVIR_IO& e) { return static_cast<WORD>(8 * e.group + e.bitno); }

// Runs read(bus, device, input) for a mapped channel; 0 else. The device layer's reads
// take its own guard over the input state, so the bus's lock is not needed around one
// read (the input table's lock keeps the mapping still meanwhile).
template <class Read>
auto read_input(WORD address, Read read) -> decltype(read(WORD{}, WORD{}, WORD{})) {
  InputHold hold(zovir_rws_input_ctrl);
  const ZOVIR_IO* e = input_entry(address);
  if (!e) return 0;
  return read(e->port_idx, e->device_no, input_no(*e));
}

void zez_output(LPORT lport, WORD bus, WORD output, WORD state) {
  const DWORD values[4] = {lport, bus, output, state};
  gpi_hooks.zez_data_event(0, kZovirIoUipdevtGpiOutputChange, __LINE__, nullptr, nullptr, 4, values);
}

// The pattern in-use list of a device.
void pattern_use(ZovirPatterns& q, BYTE p) {
  for (WORD i = 0; i < q.count; ++i)
    if (q.list[i] == p) return;
  if (q.count < 256) q.list[q.count++] = p;
}

// Set and toggle share the walk; `toggle` takes each output's opposite state.
BOOL output_walk(WORD bus, DDWORD value, BYTE preset, WORD base, WORD size, BOOL force, bool toggle) {
  if (bus >= ZOVIR_BUS_PORTS) return FALSE;
  ZovirBus& b = zovir_bus[bus];
  std::lock_guard<std::recursive_mutex> hold(b.lock);
  BYTE on[5] = {}, off[5] = {}, mask[5] = {};
  WORD current = ZOVIR_DEVICES;
  BOOL changed = FALSE;
  auto flush = [&] {
    changed |= zovir_standard_output_update(bus, current, preset, on, mask, 5, force);
    if (preset != 0) changed |= zovir_standard_output_update(bus, current, 0, off, mask, 5, force);
    std::memset(on, 0, sizeof on);
    std::memset(off, 0, sizeof off);
    std::memset(mask, 0, sizeof mask);
  };
  for (DWORD i = base; i < static_cast<DWORD>(base) + size; ++i) {
    ZOVIR_IO* e = i < ZOVIR_OUTPUTS ? &b.output_ctrl[i] : nullptr;
    if (!e || e->group >= 5) {
      if (zovir_io_trace(bus)) dbg_printf("\nkmrpp_set_output_status: output %lu not configured ", static_cast<unsigned long>(i));
      continue;
    }
    const DWORD position = i - base;
    const DDWORD j = position < 64 ? DDWORD{1} << position : 0;
    if (e->device_no != current) {
      if (current < ZOVIR_DEVICES) {
        if (zovir_io_trace(bus)) dbg_printf("dev(2)=%d,%d ", current, e->device_no);
        flush();
      }
      const bool first = current == ZOVIR_DEVICES;
      current = e->device_no;
      if (first && zovir_io_trace(bus)) dbg_printf("dev(1)=%d ", current);
    }
    const bool lit = toggle ? (e->stsbit & e->bit) == 0 : (value & j) != 0;
    if (lit) {
      on[e->group] = static_cast<BYTE>(on[e->group] | e->bit);
      e->stsbit = static_cast<WORD>(e->stsbit | e->bit);
    } else {
      off[e->group] = static_cast<BYTE>(off[e->group] | e->bit);
      e->stsbit = static_cast<WORD>(e->stsbit & ~e->bit);
    }
    mask[e->group] = static_cast<BYTE>(mask[e->group] | e->bit);
    zez_output(zovir_port_ctrl[bus].logical_port, bus, static_cast<WORD>(i), (e->stsbit & e->bit) ? 1 : 0);
  }
  if (current < ZOVIR_DEVICES) flush();
  return changed;
}

}  // namespace

// ---- The I/O map ----

void zovir_io_map(WORD bus, WORD base) {
  if (bus >= ZOVIR_BUS_PORTS) return;
  ZOVIR_PORT& port = zovir_port_ctrl[bus];
  if (base < ZOVIR_BASE_NONE) {
    port.base_address = base;
  } else if (port.base_address >= ZOVIR_BASE_NONE) {
    return;
  }
  InputHold input_hold(zovir_rws_input_ctrl);
  ZovirBus& b = zovir_bus[bus];
  std::lock_guard<std::recursive_mutex> hold(b.lock);
  // Entries of a removed device, of an earlier bus base or of an earlier device base
  // must not keep reading a device that is gone (or another that took its number): the
  // bus's entries are rebuilt from nothing. An output keeps its last commanded state
  // while it stays with the same device bit.
  for (ZOVIR_IO& e : zovir_input_ctrl)
    if (e.port_idx == bus) e = kUnmapped;
  ZOVIR_IO previous[ZOVIR_OUTPUTS];
  std::memcpy(previous, b.output_ctrl, sizeof previous);
  for (ZOVIR_IO& e : b.output_ctrl) e = kUnmapped;
  WORD order[ZOVIR_DEVICES];
  const WORD n = b.device_count;
  std::memcpy(order, b.device_list, n * sizeof order[0]);
  for (WORD i = 0; i < n; ++i)
    for (WORD j = i; j < n; ++j)
      if (port.devctrl[order[j]].base_address < port.devctrl[order[i]].base_address) std::swap(order[i], order[j]);
  for (WORD i = 0; i < n; ++i) {
    const WORD d = order[i];
    const WORD dbase = port.devctrl[d].base_address;
    if (dbase >= ZOVIR_BASE_NONE) continue;
    for (WORD k = 0; k < RPP_INPUTS; ++k) {
      const WORD g = k / 8, bitno = k % 8, bit = static_cast<WORD>(1u << bitno);
      const WORD channel = static_cast<WORD>(port.base_address + dbase + k);
      if (channel < ZOVIR_INPUTS) {
        zovir_input_ctrl[channel] = ZOVIR_IO{bus, d, g, bitno, bit, 0};
        if (zovir_io_trace(bus))
          dbg_printf("\nkmrpp input setup: %d/0x%04x: port=%d dev=%d grp=%d bit=%x,%x ", channel, channel, bus, d, g,
                     bitno, bit);
      }
      const DWORD output = static_cast<DWORD>(dbase) + k;
      if (output < ZOVIR_OUTPUTS) {
        const ZOVIR_IO& old = previous[output];
        const WORD sts = old.device_no == d && old.group == g && old.bit == bit ? old.stsbit : WORD{0};
        b.output_ctrl[output] = ZOVIR_IO{bus, d, g, bitno, bit, sts};
      }
    }
  }
  if (n > 0) zovir_send(port.logical_port, EXECMSG_DEVICE_UPDATE, nullptr, 0);
}

void zovir_inputs_setup(WORD num_port, const DWORD* port_list) {
  for (WORD i = 0; i < num_port; ++i) {
    const DWORD entry = port_list[i];
    if (entry >= 0xD0000) continue;
    const LPORT lport = _get_logical_port(ZOVIR_MODEL, static_cast<WORD>(entry >> 16), TRUE);
    if (lport >= ZOVIR_LPORTS) continue;
    const WORD bus = zovir_lport[lport].port_idx;
    if (bus < ZOVIR_BUS_PORTS) zovir_io_map(bus, static_cast<WORD>(entry & 0xFFFF));
  }
}

// ---- Input reads ----

BOOL zovir_input_read(WORD address) {
  return read_input(address, [](WORD bus, WORD d, WORD k) { return rpp_standard_input_read(bus, d, k); });
}

BOOL zovir_input_change_flag_read(WORD address, WORD hi_to_low, WORD user_bit_number) {
  return read_input(address, [=](WORD bus, WORD d, WORD k) {
    return rpp_standard_input_change_flag_read(bus, d, k, hi_to_low, user_bit_number);
  });
}

WORD zovir_input_toggle_read(WORD address, WORD hi_to_low, WORD modulus) {
  return read_input(address, [=](WORD bus, WORD d, WORD k) {
    return rpp_standard_input_toggle_read(bus, d, k, hi_to_low, modulus);
  });
}

WORD zovir_input_mixer_group_read(char* dst, WORD dst_length, WORD address, WORD length, WORD hi_to_low,
                                  WORD offset, const char* cascade) {
  size_t used = 0;
  if (dst_length > 0) dst[0] = 0;
  InputHold hold(zovir_rws_input_ctrl);
  const WORD end = static_cast<WORD>(address + length);
  for (WORD c = address; c != end; ++c) {
    const ZOVIR_IO* e = input_entry(c);
    if (!e) continue;
    WORD count;
    {
      std::lock_guard<std::recursive_mutex> bus_hold(zovir_bus[e->port_idx].lock);
      count = rpp_standard_input_toggle_read(e->port_idx, e->device_no, input_no(*e), hi_to_low, 2);
    }
    if (used + 1 >= dst_length) {
      REPORT_ERROR(RPT_SOFTWARE, "Buffer overflow");
      continue;
    }
    if (count == 0) continue;
    used = append_number(dst, dst_length, used, static_cast<WORD>(c - address + offset));
  }
  if (cascade && cascade[0] && used + 1 < dst_length)
    used = append(dst, dst_length, used, used == 0 ? "%s" : ",%s", cascade);
  return static_cast<WORD>(used);
}

WORD zovir_input_select_group_read(char* dst, WORD dst_length, WORD address, WORD length, WORD hi_to_low,
                                   WORD offset, WORD input_user_bit, const char* cascade) {
  size_t used = 0;
  if (dst_length > 0) dst[0] = 0;
  InputHold hold(zovir_rws_input_ctrl);
  const WORD end = static_cast<WORD>(address + length);
  for (WORD c = address; c != end; ++c) {
    const ZOVIR_IO* e = input_entry(c);
    if (!e) continue;
    if (dst_length == 0) {
      REPORT_ERROR(RPT_SOFTWARE, "Buffer overflow");
      continue;
    }
    BOOL flag;
    {
      std::lock_guard<std::recursive_mutex> bus_hold(zovir_bus[e->port_idx].lock);
      flag = rpp_standard_input_change_flag_read(e->port_idx, e->device_no, input_no(*e), hi_to_low, input_user_bit);
    }
    if (!flag) continue;
    used = append_number(dst, dst_length, 0, static_cast<WORD>(c - address + offset));
    break;
  }
  if (used == 0 && cascade && cascade[0] && dst_length > 0) used = append(dst, dst_length, 0, "%s", cascade);
  return static_cast<WORD>(used);
}

BOOL zovir_input_status_reset(WORD address, WORD length) {
  InputHold hold(zovir_rws_input_ctrl);
  if (address >= ZOVIR_INPUTS || length >= ZOVIR_INPUTS || address + length > ZOVIR_INPUTS) return FALSE;
  for (WORD c = address; c < address + length; ++c) {
    const ZOVIR_IO* e = input_entry(c);
    if (!e) continue;
    std::lock_guard<std::recursive_mutex> bus_hold(zovir_bus[e->port_idx].lock);
    rpp_standard_input_status_reset(e->port_idx, e->device_no, input_no(*e));
  }
  return FALSE;
}

void zovir_input_status_reset_row(WORD address, WORD length) { zovir_input_status_reset(address, length); }

// ---- Output status devices ----

BOOL zovir_output_setup(LPORT lport, SDVIDX statdev_index) {
  if (lport >= ZOVIR_LPORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  lockw_logical_port(ZOVIR_MODEL, lport);
  const WORD bus = zovir_lport[lport].port_idx;
  if (bus < ZOVIR_BUS_PORTS && zovir_io_info_word(statdev_index, 0) == 0) {
    ZovirBus& b = zovir_bus[bus];
    std::lock_guard<std::recursive_mutex> hold(b.lock);
    if (b.gpiout_count < ZOVIR_OUTPUT_DEVICES) {
      b.gpiout[b.gpiout_count] = statdev_index;
      gpi_hooks.statdev_info_set(statdev_index, 0, 1);
      gpi_hooks.statdev_info_set(statdev_index, 1, bus);
      gpi_hooks.statdev_info_set(statdev_index, 3, b.gpiout_count);
      ++b.gpiout_count;
    }
  }
  zovir_send(lport, EXECMSG_GENERAL_EVALUATION_REQUEST, nullptr, 0);
  unlockw_logical_port(ZOVIR_MODEL, lport);
  return TRUE;
}

BOOL zovir_output_remove(LPORT lport, SDVIDX statdev_index) {
  if (lport >= ZOVIR_LPORTS) return TRUE;
  const WORD bus = zovir_lport[lport].port_idx;
  if (bus >= ZOVIR_BUS_PORTS || zovir_io_info_word(statdev_index, 0) == 0) return TRUE;
  ZovirBus& b = zovir_bus[bus];
  std::lock_guard<std::recursive_mutex> hold(b.lock);
  WORD kept = 0;
  for (WORD i = 0; i < b.gpiout_count; ++i) {
    if (b.gpiout[i] == statdev_index) continue;
    gpi_hooks.statdev_info_set(b.gpiout[i], 3, kept);
    b.gpiout[kept++] = b.gpiout[i];
  }
  b.gpiout_count = kept;
  gpi_hooks.statdev_info_set(statdev_index, 3, 0xFFFF);
  // Word 0 goes with word 3: a device set up again is queued again, and driven.
  gpi_hooks.statdev_info_set(statdev_index, 0, 0);
  return TRUE;
}

BOOL zovir_output_update(WORD physical_port, SDVIDX statdev_index) {
  const LPORT lport = _get_logical_port(ZOVIR_MODEL, physical_port, TRUE);
  const DWORD body[2] = {statdev_index, 0};
  if (lport < ZOVIR_LPORTS && !zovir_send(lport, EXECMSG_DEVICE_WRITE, body, sizeof body))
    REPORT_ERROR(RPT_SOFTWARE, "");
  return TRUE;
}

BOOL zovir_output_update_row(SDVIDX statdev_index) {
  return zovir_output_update(zovir_io_device_word(statdev_index, kSdinfoPhysicalPort), statdev_index);
}

void zovir_output_status_update(SDVIDX statdev_index, BOOL force_output) {
  const LPORT lport = _get_logical_port(ZOVIR_MODEL, zovir_io_device_word(statdev_index, kSdinfoPhysicalPort), TRUE);
  if (lport >= ZOVIR_LPORTS) return;
  const WORD bus = zovir_lport[lport].port_idx;
  if (bus >= ZOVIR_BUS_PORTS) return;
  char text[320] = "";
  const STATUS_DEVICE* sd = gpi_hooks.__sdvalloc_lockr(statdev_index, __FILE__, __LINE__);
  const WORD base = zovir_io_device_word(statdev_index, kZovirIoSdinfoBase);
  const WORD size = zovir_io_device_word(statdev_index, kZovirIoSdinfoSize);
  const char* result = gpi_hooks.statdev_result_text(sd);
  MySnprintf(text, sizeof text, "%s", result ? result : "");
  gpi_hooks.__sdvalloc_unlockr(statdev_index, __FILE__, __LINE__);
  // "value preset": the first run of digits, then the next one (8 bits, wrapping).
  const char* c = text;
  while (*c && (*c < '0' || *c > '9')) ++c;
  DDWORD value = 0;
  BYTE preset = 0;
  if (*c) {
    while (*c >= '0' && *c <= '9') value = value * 10 + static_cast<DDWORD>(*c++ - '0');
    preset = 255;
    if (*c) {
      ++c;
      while (*c && (*c < '0' || *c > '9')) ++c;
      if (*c) {
        preset = 0;
        while (*c >= '0' && *c <= '9') preset = static_cast<BYTE>(preset * 10 + (*c++ - '0'));
      }
    }
  }
  zovir_set_output_status(bus, value, preset, base, size, force_output);
}

BOOL zovir_set_output_status(WORD bus, DDWORD value, BYTE preset, WORD base, WORD size, BOOL force_output) {
  return output_walk(bus, value, preset, base, size, force_output, false);
}

BOOL zovir_toggle_output_status(WORD logical_port, BYTE preset, WORD base, WORD size, BOOL force_output) {
  if (logical_port >= ZOVIR_LPORTS) return FALSE;
  return output_walk(zovir_lport[logical_port].port_idx, 0, preset, base, size, force_output, true);
}

BOOL zovir_standard_output_update(WORD bus, WORD device, BYTE p, const BYTE* buffer1, const BYTE* buffer2,
                                  WORD length, BOOL) {
  if (bus >= ZOVIR_BUS_PORTS || device >= ZOVIR_DEVICES || length > 5) return FALSE;
  ZovirBus& b = zovir_bus[bus];
  std::lock_guard<std::recursive_mutex> hold(b.lock);
  ZOVIR_DEVC& slot = zovir_port_ctrl[bus].devctrl[device];
  if (!slot.flash_pattern) return FALSE;
  if (zovir_io_trace(bus))
    dbg_printf("\nstdop_update dev=%d fp=0x%02x buf1=%02x,%02x,%02x,%02x,%02x buf2=%02x,%02x,%02x,%02x,%02x ",
               device, p, buffer1[0], buffer1[1], buffer1[2], buffer1[3], buffer1[4], buffer2[0], buffer2[1],
               buffer2[2], buffer2[3], buffer2[4]);
  ZovirPatterns& q = b.patterns[device];
  // An output put into pattern p leaves every other pattern of the device.
  for (WORD i = 0; i < q.count; ++i) {
    const BYTE other = q.list[i];
    if (other == p) continue;
    for (WORD g = 0; g < length; ++g) {
      slot.flash_pattern[other * 5 + g] = static_cast<BYTE>(slot.flash_pattern[other * 5 + g] & ~buffer1[g]);
      slot.flash_mask[other * 5 + g] = static_cast<BYTE>(slot.flash_mask[other * 5 + g] & ~buffer1[g]);
    }
  }
  pattern_use(q, p);
  BOOL changed = FALSE;
  BYTE* pattern = slot.flash_pattern + p * 5;
  BYTE* mask = slot.flash_mask + p * 5;
  for (WORD g = 0; g < length; ++g) {
    if (((pattern[g] ^ buffer1[g]) & buffer2[g]) != 0 || mask[g] != buffer2[g]) changed = TRUE;
    mask[g] = static_cast<BYTE>(mask[g] | buffer2[g]);
    pattern[g] = static_cast<BYTE>((pattern[g] & ~buffer2[g]) | buffer1[g]);
  }
  if (changed) {
    if (zovir_io_trace(bus))
      dbg_printf("\ncall chgsetup fp=0x%02x:%02x,%02x,%02x,%02x,%02x %02x,%02x,%02x,%02x,%02x", p, pattern[0],
                 pattern[1], pattern[2], pattern[3], pattern[4], mask[0], mask[1], mask[2], mask[3], mask[4]);
    zovir_change_setup(bus, device, p);
  }
  zovir_request_setup_stdout(bus, device, p);
  return changed;
}

void zovir_standard_output_write(WORD bus, WORD device, BYTE fp) {
  if (bus >= ZOVIR_BUS_PORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  if (device >= ZOVIR_DEVICES) return;
  std::lock_guard<std::recursive_mutex> hold(zovir_bus[bus].lock);
  const ZOVIR_DEVC& slot = zovir_port_ctrl[bus].devctrl[device];
  if (!slot.flash_pattern) return;
  BYTE data[5] = {};
  BYTE groups = 0;
  for (WORD g = 0; g < 5; ++g) {
    if (slot.flash_mask[fp * 5 + g] == 0) continue;
    data[g] = slot.flash_pattern[fp * 5 + g];
    groups = static_cast<BYTE>(groups | (1u << g));
  }
  if (zovir_io_trace(bus))
    dbg_printf("\nrpp_stdop_wrt dev=%d pst=%02x mask=%02x buf=%02x,%02x,%02x,%02x,%02x", device, fp, groups, data[0],
               data[1], data[2], data[3], data[4]);
  rpp_standard_output_write(bus, device, fp, groups, data);
}

const BYTE* zovir_flash_pattern(WORD bus, WORD device, BYTE p) {
  if (bus >= ZOVIR_BUS_PORTS || device >= ZOVIR_DEVICES) return nullptr;
  const ZOVIR_DEVC& slot = zovir_port_ctrl[bus].devctrl[device];
  return slot.flash_pattern ? slot.flash_pattern + p * 5 : nullptr;
}

const BYTE* zovir_flash_mask(WORD bus, WORD device, BYTE p) {
  if (bus >= ZOVIR_BUS_PORTS || device >= ZOVIR_DEVICES) return nullptr;
  const ZOVIR_DEVC& slot = zovir_port_ctrl[bus].devctrl[device];
  return slot.flash_mask ? slot.flash_mask + p * 5 : nullptr;
}

const ZOVIR_IO* zovir_output_entry(WORD bus, WORD output) {
  if (bus >= ZOVIR_BUS_PORTS || output >= ZOVIR_OUTPUTS) return nullptr;
  return &zovir_bus[bus].output_ctrl[output];
}
