// The networked 5312 GPI handler: port record, devices, outputs and its system
// variable (see dio5312.h).
#include "gpi/dio5312.h"

#include <cstdio>
#include <cstring>

#include "comm/comm_model.h"
#include "exec/exec.h"
#include "gpi/dio5311.h"
#include "gpi/dio5312_internal.h"
#include "gpi/dio5312com.h"
#include "gpi/dio5312tcp.h"
#include "gpi/dio5312udp.h"
#include "gpi/gpi_hooks.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/scan.h"

// Keeps one port of 4096 outputs in groups of eight and maps each group to a device slot and an
// address inside that device. Device set-up and removal edit that map, while output set-up hands
// out output numbers and marks which outputs exist. A status change is parsed, stored in the
// group's output_status, queued for the device and announced to the port task by a message. Locks
// nest in one order: status device, port list, "rwsdiom1", "rwsdiom2", then the tally lock; code
// that takes several of them must keep to it.
DIO5312PORT dio5312_port_ctrl[1];
// Indexed by the slot number the com or tcp set-up returns; a removed device's entry is zeroed.
DIO5312DEVICE dio5312_device[16];

DWORD dio5312_device_address(WORD slot) { return slot < 16 ? dio5312_device[slot].ipaddress : 0; }
RW_SEMAPHORE dio5312_rws_port_list;
RW_SEMAPHORE dio5312_rws_input_ctrl;

namespace {

constexpr WORD kDio5312SdinfoSize = 0, kDio5312SdinfoBase = 1, kSdinfoIp = 21;
constexpr WORD kDio5312ModelBox = 116, kModelOut = 117, kModelVirtual = 127, kModelVirtualOut = 128, kModelTcpBox = 139,
               kModelTcpOut = 140;

DIO5312PORT& dio5312_port() { return dio5312_port_ctrl[0]; }

// The value starts at 0, so a hook that writes nothing reads as 0.
WORD dio5312_device_word(SDVIDX device, WORD which) {
  WORD v = 0;
  gpi_hooks.statdev_get_info(device, static_cast<STATDEV_INFO>(which), &v);
  return v;
}

// Word 0 holds DIO5312_MARKER while the device owns an output number, and word 2 holds that
// number.
WORD dio5312_info_word(SDVIDX device, WORD n) {
  WORD v = 0;
  gpi_hooks.statdev_info_get(device, n, &v);
  return v;
}

// Clears virtual_device from group `from` to the last one.
void clear_virtual_from(WORD from) {
  for (WORD g = from; g < DIO5312_GROUPS; g++) dio5312_port().group[g].virtual_device = FALSE;
}

// Queues one output's state for the group's device(s); FALSE when the group has none.
void queue_output(const DIO5312GROUP& g, WORD c, BOOL on, bool fan_out) {
  // Output 21 is bit 5 of group 2; if the device starts at output 16, addr_in_device is 0 and the
  // address is 5.
  const DWORD address = static_cast<DWORD>(c % 8) + g.addr_in_device;
  if (fan_out && g.virtual_device) {
    // The list can have gaps after a removal, so each entry is checked.
    for (WORD v : dio5312_port().virtual_devices)
      if (v < DIO5312_DEVICES) dio5312com_output_change_queue(0, v, address, on ? 1 : 0, 0);
  } else {
    dio5312com_output_change_queue(0, g.device_no, address, on ? 1 : 0, 0);
  }
}

// Runs fn(output, position, group, bit) for each output base .. base + size - 1 whose
// position bit (0-63) is in the mask; outputs past 4095 are reported and skipped.
template <class Fn>
void each_selected(WORD base, WORD size, DDWORD mask, Fn fn) {
  // The counter is a DWORD because base + size can exceed 65535; a WORD would wrap and never reach
  // the end. Callers hold the tally lock, since fn gets the group by reference.
  for (DWORD c = base; c < static_cast<DWORD>(base) + size; c++) {
    const DWORD position = c - base;
    // Tested before the mask, so an output past the end is reported even when its mask bit is
    // clear.
    if (c >= DIO5312_OUTPUTS) {
      REPORT_ERROR(RPT_SOFTWARE, "DIO invalid group");
      continue;
    }
    if (position >= 64 || !((mask >> position) & 1)) continue;
    fn(static_cast<WORD>(c), position, dio5312_port().group[c / 8], static_cast<BYTE>(1u << (c % 8)));
  }
}

bool output_model(WORD model) {
  return model == kModelOut || model == kModelVirtualOut || model == kModelTcpOut;
}

}  // namespace

BYTE dio5312_event[192];
BYTE dio5312_device_event[16][192];

bool dio5312_debug() { return debug_flag[56]; }

const char* dio5312_default_port_name() { return "ROQNET~"; }

// Puts the port record back to its empty state and takes no lock itself. The virtual device list
// is not part of it; dio5312_init resets that separately.
void dio5312_port_ctrl_clear(DIO5312PORT* p) {
  if (dio5312_debug()) dbg_printf("\n5312HDL: dio5312 port cleared ");
  p->rx_task_running = FALSE;
  p->main_task_no = DIO5312_TASK_NONE;
  p->rx_task_no = DIO5312_TASK_NONE;
  p->gpiout_count = 0;
  p->input_start_group = 0xFFFF;
  p->ioaddress = DIO5312_DEFAULT_BASE;
  p->iolength = 0;
  p->virtual_ioaddress = DIO5312_ADDR_NONE;
  for (WORD i = 0; i < DIO5312_OUTPUTS; i++) {
    // Filled backwards because numbers are taken from the top: the last entry holds 0, so the
    // first output set up gets number 0, the next 1.
    p->gpioutidxfreelist[i] = static_cast<WORD>(DIO5312_OUTPUTS - 1 - i);
    p->gpiout_sdv[i] = SDVIDX_NULL;
  }
  p->gpioutidxtop = DIO5312_OUTPUTS;
  for (DIO5312GROUP& g : p->group) {
    memset(&g, 0, sizeof g);
    // After the memset device 0 and address 0 would look like a real assignment, so both get their
    // "none" values.
    g.device_no = DIO5312_DEVICE_NONE;
    g.addr_in_device = DIO5312_ADDR_NONE;
  }
  p->online_timer = 0;
}

BOOL dio5312_init() {
  memset(dio5312_event, 0, sizeof dio5312_event);
  memset(dio5312_device_event, 0, sizeof dio5312_device_event);
  dio5312com_init();
  dio5312tcp_init();
  // The locks are created on the first call only; a later call resets the data but leaves the
  // locks as they are.
  static bool locks = false;
  DIO5312PORT& p = dio5312_port();
  if (!locks) {
    rws_init(&dio5312_rws_port_list, "rws_dioplist", 131);
    rws_init(&dio5312_rws_input_ctrl, "rws_dioinp", 137);
    rws_init(&p.rws_main_task[0], "rwsdiom1", 132);
    rws_init(&p.rws_main_task[1], "rwsdiom2", 134);
    rws_init(&p.rws_gpiout_queue, "rwsdioq", 138);
    rws_init(&p.rws_tally_info, "rwsdioinfo", 140);
    locks = true;
  }
  for (WORD& v : p.virtual_devices) v = DIO5312_DEVICE_NONE;
  dio5312_port_ctrl_clear(&p);
  dio5312_inputs_clear();
  memset(dio5312_device, 0, sizeof dio5312_device);
  return TRUE;
}

BOOL dev5312_init() { return TRUE; }
BOOL vio5312_init() { return TRUE; }
BOOL dev5312_setup(LPORT, DWORD, DWORD, const char*, WORD, DEVIDX, BOOL) { return TRUE; }
// The driver table's removal of a 5312 box or virtual device: it leaves the handler
// too, or its slot would keep the box's address and its groups, and the next device at
// that address would be refused for as long as the unit runs.
BOOL dev5312_remove(LPORT, DEVIDX device_index, BOOL) { return dio5312_device_remove(SDVIDX{device_index}); }
BOOL dio5312_setup(LPORT, DWORD, DWORD, const char*, WORD, DEVIDX, BOOL) { return TRUE; }

// ---- Virtual devices ----

WORD dio5312_is_virtual(WORD port_idx, WORD device_no) {
  // Returns the position in the virtual list, with DIO5312_VIRTUALS for "not found". The range
  // test on device_no keeps DIO5312_DEVICE_NONE from matching an empty entry.
  if (port_idx != 0) return DIO5312_VIRTUALS;
  for (WORD i = 0; i < DIO5312_VIRTUALS; i++)
    if (dio5312_port().virtual_devices[i] == device_no && device_no < DIO5312_DEVICES) return i;
  return DIO5312_VIRTUALS;
}

// Takes the first free entry. Returns FALSE for a device already listed and for a full list; the
// list is unchanged then.
BOOL dio5312_add_virtual_device(WORD port_idx, WORD device_no) {
  if (port_idx != 0 || dio5312_is_virtual(0, device_no) < DIO5312_VIRTUALS) return FALSE;
  for (WORD& v : dio5312_port().virtual_devices) {
    if (v < DIO5312_DEVICES) continue;
    v = device_no;
    return TRUE;
  }
  return FALSE;
}

BOOL dio5312_remove_virtual_device(WORD port_idx, WORD device_no) {
  const WORD i = dio5312_is_virtual(port_idx, device_no);
  if (i >= DIO5312_VIRTUALS) return FALSE;
  // The entry is emptied in place, without moving the others up; the next add fills the gap.
  dio5312_port().virtual_devices[i] = DIO5312_DEVICE_NONE;
  return TRUE;
}

// ---- Port and devices ----

BOOL dio5312_port_setup(WORD base_address, BOOL tcpip) {
  // With either model disabled nothing is set up and the port is not started, yet the call reports
  // success.
  if (comm_device_disabled(kDio5312ModelBox) || comm_device_disabled(kModelVirtual)) return TRUE;
  DIO5312PORT& p = dio5312_port();
  p.ioaddress = base_address;
  p.iolength = DIO5312_GROUPS;
  if (tcpip) dio5312com_tables_setup(0, base_address, DIO5312_OUTPUTS);
  else dio5312com_port_setup(0, base_address, DIO5312_OUTPUTS);
  // Last, so that the port record and the com tables are filled before the port starts.
  dio5312_port_start(0, tcpip);
  return TRUE;
}

// Gets a slot from the tcp or com layer, then assigns the device's groups to it. A model that is
// no 5312 device, or no slot to be had, returns FALSE with the group map untouched.
BOOL dio5312_device_setup(SDVIDX statdev_index, BOOL tcpip) {
  const WORD model = gpi_hooks.statdev_get_model(statdev_index);
  if (model != kDio5312ModelBox && model != kModelVirtual && model != kModelTcpBox) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  DIO5312PORT& p = dio5312_port();
  // The base is still the one dio5312_port_ctrl_clear put in. This is a warning only; the set-up
  // goes on.
  if (p.ioaddress == DIO5312_DEFAULT_BASE) REPORT_ERROR(RPT_WARNING, "Device setup using default 5312 port offset");
  DWORD ipaddress = 0;
  gpi_hooks.statdev_get_info(statdev_index, static_cast<STATDEV_INFO>(kSdinfoIp), &ipaddress);
  const WORD base = dio5312_device_word(statdev_index, kDio5312SdinfoBase);
  const WORD size = dio5312_device_word(statdev_index, kDio5312SdinfoSize);
  char name[28] = "";
  gpi_hooks.statdev_get_name(name, sizeof name, statdev_index);
  const bool tcp = tcpip || model == kModelTcpBox;
  const WORD slot = tcp ? dio5312tcp_device_setup(model, 0, name, ipaddress, base, size)
                        : dio5312com_device_setup(model, 0, name, ipaddress, base, size);
  if (slot >= DIO5312_DEVICES) return FALSE;
  const WORD first = static_cast<WORD>(base / 8);
  {
    Dio5312Hold info(&p.rws_tally_info);
    if (model == kModelVirtual) {
      dio5312_add_virtual_device(0, slot);
      p.virtual_ioaddress = base;
      // At the port base it takes the groups up to the first a box holds; elsewhere
      // every group from its base on.
      WORD g = first;
      // With base 0 and a box holding groups 4 and 5, the virtual device takes groups 0-3 and the
      // loop stops at 4.
      for (; g < DIO5312_GROUPS; g++) {
        DIO5312GROUP& gr = p.group[g];
        if (base == 0 && gr.device_no != DIO5312_DEVICE_NONE && gr.device_no != slot) break;
        gr.device_no = slot;
        gr.addr_in_device = static_cast<WORD>(8 * (g - first));
        gr.virtual_device = TRUE;
        gr.unassigned_reported = FALSE;
      }
      // Groups from the stopping point on lose their fan-out flag but keep their device. If the
      // loop ran to the end there is nothing left to clear.
      clear_virtual_from(g);
    } else {
      // A box at base 32 with 16 outputs takes groups 4 and 5 at device addresses 0 and 8. It
      // overwrites whatever held them, a virtual device included; dio5312_device_remove can hand
      // them back.
      for (WORD k = 0; k < size / 8 && first + k < DIO5312_GROUPS; k++) {
        DIO5312GROUP& gr = p.group[first + k];
        gr.device_no = slot;
        gr.addr_in_device = static_cast<WORD>(8 * k);
        gr.virtual_device = FALSE;
        // Cleared so that the group is reported again should it lose its device later.
        gr.unassigned_reported = FALSE;
      }
    }
  }
  dio5312_device[slot].ipaddress = ipaddress;
  dio5312_device[slot].tcpip = tcp ? TRUE : FALSE;
  return TRUE;
}

// Finds the slot by the device's name, frees its groups and empties its record. A model that is no
// 5312 device returns TRUE, as there is nothing to remove here.
BOOL dio5312_device_remove(SDVIDX statdev_index) {
  const WORD model = gpi_hooks.statdev_get_model(statdev_index);
  if (model != kDio5312ModelBox && model != kModelVirtual && model != kModelTcpBox) return TRUE;
  const WORD base = dio5312_device_word(statdev_index, kDio5312SdinfoBase);
  if (base >= DIO5312_GROUPS * 8) {
    REPORT_ERROR(RPT_FATAL, "");
    return TRUE;
  }
  char name[28] = "";
  gpi_hooks.statdev_get_name(name, sizeof name, statdev_index);
  const WORD slot = dio5312com_device_remove(0, name);
  if (slot >= DIO5312_DEVICES) return TRUE;
  DIO5312PORT& p = dio5312_port();
  {
    Dio5312Hold info(&p.rws_tally_info);
    // Done before the search for a keeper, so the device being removed cannot be chosen itself.
    dio5312_remove_virtual_device(0, slot);
    // The virtual device that stays (the first listed), to take back the groups it had
    // before a box took them.
    WORD keeper = DIO5312_DEVICE_NONE;
    for (WORD v : p.virtual_devices)
      if (v < DIO5312_DEVICES) {
        keeper = v;
        break;
      }
    if (keeper == DIO5312_DEVICE_NONE) p.virtual_ioaddress = DIO5312_ADDR_NONE;
    // Without a keeper this becomes DIO5312_GROUPS, which no group index reaches, so the hand-back
    // below never applies.
    const WORD keeper_first =
        keeper < DIO5312_DEVICES && p.virtual_ioaddress < DIO5312_ADDR_NONE ? static_cast<WORD>(p.virtual_ioaddress / 8)
                                                                            : DIO5312_GROUPS;
    for (WORD g = 0; g < DIO5312_GROUPS; g++) {
      DIO5312GROUP& gr = p.group[g];
      if (gr.device_no != slot) continue;
      // When a box leaves groups 4 and 5 and the keeper starts at group 0, they go to the keeper
      // at addresses 32 and 40. Groups of a removed virtual device, or below the keeper's first,
      // become unassigned.
      if (model != kModelVirtual && g >= keeper_first) {
        gr.device_no = keeper;
        gr.addr_in_device = static_cast<WORD>(8 * (g - keeper_first));
        gr.virtual_device = TRUE;
      } else {
        gr.device_no = DIO5312_DEVICE_NONE;
        gr.addr_in_device = DIO5312_ADDR_NONE;
        gr.virtual_device = FALSE;
      }
    }
  }
  dio5312_device[slot] = DIO5312DEVICE{};
  return TRUE;
}

// ---- Outputs ----

BOOL dio5312_output_setup(SDVIDX statdev_index) {
  // Gives a status device one output number and marks its outputs as defined. Calling it again for
  // a device that already holds a number succeeds without taking another. A disabled model returns
  // TRUE with nothing done.
  const WORD model = gpi_hooks.statdev_get_model(statdev_index);
  // The null index is let through here so that it can get its own report further down.
  if (statdev_index != SDVIDX_NULL && !output_model(model)) {
    // The set-up comes late (the box's outputs are made seconds after its record): the
    // device may have been removed or given another model meanwhile.
    REPORT_ERROR(RPT_WARNING, "GPI output set-up for a device that is no 5312 output now (skipped)");
    return FALSE;
  }
  if (comm_device_disabled(model)) return TRUE;
  if (statdev_index == SDVIDX_NULL) {
    REPORT_ERROR(RPT_SOFTWARE, "Null statdev found - GPI O/P not created ");
    return FALSE;
  }
  DIO5312PORT& p = dio5312_port();
  // Taken before the port locks and released at the single exit below; a return added in between
  // would leave the device locked.
  gpi_hooks._sdvalloc_lock(statdev_index, FALSE, __FILE__, __LINE__);
  BOOL result = FALSE;
  {
    Dio5312Hold list(&dio5312_rws_port_list);
    // Read under the locks, so base and size belong to the device as it is now.
    const WORD base = dio5312_device_word(statdev_index, kDio5312SdinfoBase);
    const WORD size = dio5312_device_word(statdev_index, kDio5312SdinfoSize);
    // Outputs run to 4095: a device may end there (base + size = 4096).
    if (static_cast<DWORD>(base) + size > DIO5312_OUTPUTS) {
      REPORT_ERROR(RPT_WARNING, "Statdev base/size too large - GPI O/P not created ");
    } else {
      // A device that holds an output number already keeps it: one node per device.
      const bool holds = dio5312_info_word(statdev_index, 0) == DIO5312_MARKER &&
                         dio5312_info_word(statdev_index, 2) < DIO5312_OUTPUTS &&
                         p.gpiout_sdv[dio5312_info_word(statdev_index, 2)] == statdev_index;
      // The marker alone is not enough: the number must be in range and the table must point back
      // to this same device, so leftover info words cannot claim another device's number.
      if (holds) {
        result = TRUE;
      } else {
        WORD number = DIO5312_NO_OUTPUT;
        {
          Dio5312Hold q(&p.rws_gpiout_queue);
          // Numbers in use and numbers free add up to DIO5312_OUTPUTS, so gpiout_order cannot
          // overflow while the free list still has an entry.
          if (p.gpioutidxtop > 0) {
            number = p.gpioutidxfreelist[--p.gpioutidxtop];
            p.gpiout_sdv[number] = statdev_index;
            // Keeps the order of set-up, which is the order dio5312_output_refresh walks.
            p.gpiout_order[p.gpiout_count++] = number;
          }
        }
        if (number == DIO5312_NO_OUTPUT) {
          REPORT_ERROR(RPT_SOFTWARE, "No free GPI output number - GPI O/P not created ");
        } else {
          gpi_hooks.statdev_info_set(statdev_index, 0, DIO5312_MARKER);
          gpi_hooks.statdev_info_set(statdev_index, 2, number);
          result = TRUE;
        }
      }
      if (result) {
        Dio5312Hold info(&p.rws_tally_info);
        // Base 12 with size 6 marks bits 4-7 of group 1 (0xF0) and bits 0-1 of group 2 (0x03).
        for (DWORD c = base; c < static_cast<DWORD>(base) + size; c++)
          p.group[c / 8].output_defined_bitmap |= static_cast<BYTE>(1u << (c % 8));
      }
    }
  }
  gpi_hooks._sdvalloc_unlock(statdev_index, __FILE__, __LINE__);
  return result;
}

// Returns the output number and unmarks the device's outputs. A device that holds no number is
// left alone, and the result is TRUE in every case.
BOOL dio5312_output_remove(LPORT, SDVIDX statdev_index) {
  if (statdev_index == SDVIDX_NULL) return TRUE;
  DIO5312PORT& p = dio5312_port();
  gpi_hooks._sdvalloc_lock(statdev_index, FALSE, __FILE__, __LINE__);
  {
    Dio5312Hold list(&dio5312_rws_port_list);
    const WORD number = dio5312_info_word(statdev_index, 2);
    // The same three-part test as in dio5312_output_setup; the range check comes before the number
    // is used as an index.
    const bool holds = dio5312_info_word(statdev_index, 0) == DIO5312_MARKER && number < DIO5312_OUTPUTS &&
                       p.gpiout_sdv[number] == statdev_index;
    if (holds) {
      {
        Dio5312Hold q(&p.rws_gpiout_queue);
        WORD at = 0;
        while (at < p.gpiout_count && p.gpiout_order[at] != number) at++;
        // Closes the gap by moving later entries down, so the remaining outputs keep their order.
        for (; at + 1 < p.gpiout_count; at++) p.gpiout_order[at] = p.gpiout_order[at + 1];
        if (p.gpiout_count > 0) p.gpiout_count--;
        p.gpiout_sdv[number] = SDVIDX_NULL;
        // Goes on top of the free list, so the number just freed is the next one handed out.
        if (p.gpioutidxtop < DIO5312_OUTPUTS) p.gpioutidxfreelist[p.gpioutidxtop++] = number;
      }
      const WORD base = dio5312_device_word(statdev_index, kDio5312SdinfoBase);
      const WORD size = dio5312_device_word(statdev_index, kDio5312SdinfoSize);
      Dio5312Hold info(&p.rws_tally_info);
      for (DWORD c = base; c < static_cast<DWORD>(base) + size && c < DIO5312_OUTPUTS; c++)
        p.group[c / 8].output_defined_bitmap &= static_cast<BYTE>(~(1u << (c % 8)));
      // A group left without outputs takes its report with it: an output set up there
      // later is reported afresh.
      for (DWORD c = base; c < static_cast<DWORD>(base) + size && c < DIO5312_OUTPUTS; c += 8)
        if (p.group[c / 8].output_defined_bitmap == 0) p.group[c / 8].unassigned_reported = FALSE;
      // With marker and number wiped, a second removal finds nothing held and a new set-up draws a
      // fresh number.
      gpi_hooks.statdev_info_set(statdev_index, 0, 0);
      gpi_hooks.statdev_info_set(statdev_index, 2, DIO5312_NO_OUTPUT);
    }
  }
  gpi_hooks._sdvalloc_unlock(statdev_index, __FILE__, __LINE__);
  return TRUE;
}

// Marks the outputs of the device's current base and size as defined. It only adds bits, and a
// range that ends past output 4095 is passed over without a report.
BOOL dio5312_output_update(WORD, SDVIDX statdev_index) {
  if (dio5312_debug()) dbg_printf("\n5312HDL: OpUpdate: devidx=%d ", static_cast<int>(statdev_index));
  const WORD base = dio5312_device_word(statdev_index, kDio5312SdinfoBase);
  const WORD size = dio5312_device_word(statdev_index, kDio5312SdinfoSize);
  if (static_cast<DWORD>(base) + size > DIO5312_OUTPUTS) return TRUE;
  Dio5312Hold list(&dio5312_rws_port_list);
  Dio5312Hold info(&dio5312_port().rws_tally_info);
  for (DWORD c = base; c < static_cast<DWORD>(base) + size; c++)
    dio5312_port().group[c / 8].output_defined_bitmap |= static_cast<BYTE>(1u << (c % 8));
  return TRUE;
}

BOOL dio5312_output_status_update(SDVIDX statdev_index) {
  if (debug_flag[16] && dio5312_debug()) dbg_printf("\n5312HDL OutputUpdate sdvidx=%x", static_cast<unsigned>(statdev_index));
  // The result text is copied into a local buffer under the device's read lock, because it must
  // not be used once the lock is released. A missing text becomes an empty string, and a long one
  // is cut to 255 characters.
  const STATUS_DEVICE* sd = gpi_hooks.__sdvalloc_lockr(statdev_index, __FILE__, __LINE__);
  char text[256];
  const char* result = gpi_hooks.statdev_result_text(sd);
  snprintf(text, sizeof text, "%s", result ? result : "");
  const WORD base = dio5312_device_word(statdev_index, kDio5312SdinfoBase);
  const WORD size = dio5312_device_word(statdev_index, kDio5312SdinfoSize);
  // Released before dio5312_output_change, which takes the port locks and sends messages.
  gpi_hooks.__sdvalloc_unlockr(statdev_index, __FILE__, __LINE__);
  DDWORD value = 0, mask = 0;
  // Turns the text into value bits and a mask; outputs whose mask bit is clear keep their state.
  dio5311_result_parse(text, &value, &mask);
  dio5312_output_change(0, base, size, value, mask);
  return TRUE;
}

void dio5312_output_clear(SDVIDX statdev_index) {
  const WORD base = dio5312_device_word(statdev_index, kDio5312SdinfoBase);
  const WORD size = dio5312_device_word(statdev_index, kDio5312SdinfoSize);
  dio5312_output_change(0, base, size, 0, ~DDWORD{0});
}

// Stores the new state of the masked outputs and queues those that need sending. Base 8, value
// 0x05 and mask 0x07 set outputs 8 and 10, clear 9 and leave the rest alone.
void dio5312_output_change(WORD port_idx, WORD base, WORD size, DDWORD value, DDWORD mask) {
  if (port_idx != 0) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  // When this is false the states are still stored, but nothing is queued.
  const bool active = gpi_hooks.xover_local_active(56);
  DIO5312PORT& p = dio5312_port();
  bool queued = false;
  {
  Dio5312Hold list(&dio5312_rws_port_list);
  Dio5312Hold m1(&p.rws_main_task[0]);
  // The port task holds "rwsdiom2" through its message wait: wake it, and keep it from
  // taking the lock again until this change is in.
  p.diom2_waiters++;
  // The message ends the task's wait so that it lets go of the lock. diom2_waiters is raised
  // before it and lowered only once the lock is ours; with the order changed the task could take
  // the lock straight back.
  const TASKHDL task = p.main_task_no;
  if (task != DIO5312_TASK_NONE) exec_message_send_dword(task, EXECMSG_TXEVENT, DIO5312_DEVICE_NONE);
  Dio5312Hold m2(&p.rws_main_task[1]);
  p.diom2_waiters--;
  Dio5312Hold info(&p.rws_tally_info);
  each_selected(base, size, mask, [&](WORD c, DWORD position, DIO5312GROUP& g, BYTE bit) {
    const bool on = (value >> position) & 1;
    // Must be worked out before the status bit is overwritten.
    const bool changed = ((g.output_status & bit) != 0) != on;
    if (on) g.output_status |= bit;
    else g.output_status &= static_cast<BYTE>(~bit);
    // The state has been stored by now, so it is not lost, but without a device there is nowhere
    // to send it.
    if (g.device_no >= DIO5312_DEVICES || g.addr_in_device >= DIO5312_ADDR_NONE) {
      // Every refresh of the outputs (each reset of an unanswered box, every two
      // seconds while it is away) comes here again: once for the group is enough.
      if (!g.unassigned_reported) {
        g.unassigned_reported = TRUE;
        char text[96];
        snprintf(text, sizeof text, "5312 device not assigned on group %u (5312 port base %u, outputs %u-%u)",
                 static_cast<unsigned>(c / 8), static_cast<unsigned>(p.ioaddress), static_cast<unsigned>(c / 8 * 8),
                 static_cast<unsigned>(c / 8 * 8 + 7));
        REPORT_ERROR(RPT_WARNING, text);
      }
      return;
    }
    // An unchanged output is sent as well while its device is marked for a refresh, which brings a
    // returning box back to the stored state.
    if ((changed || dio5312com_refresh_output_get(0, g.device_no)) && active) {
      queue_output(g, c, on, true);
      queued = true;
    }
  });
  }
  // Posted once the locks are free: posting takes "rwsdiom1" again.
  if (queued) dio5312_task_message_send(0, EXECMSG_DEVICE_CHANGE, 0);
}

// Flips the stored state of the masked outputs and queues the result. With fan_out false it goes
// to the group's own device and not to the whole virtual list. Outputs without a device flip in
// the record but are not queued.
void dio5312_output_toggle(WORD port_idx, WORD base, WORD size, DDWORD mask) {
  if (port_idx != 0) return;
  DIO5312PORT& p = dio5312_port();
  bool queued = false;
  {
  Dio5312Hold m1(&p.rws_main_task[0]);
  Dio5312Hold info(&p.rws_tally_info);
  each_selected(base, size, mask, [&](WORD c, DWORD, DIO5312GROUP& g, BYTE bit) {
    g.output_status ^= bit;
    if (g.device_no >= DIO5312_DEVICES) return;
    queue_output(g, c, (g.output_status & bit) != 0, false);
    queued = true;
  });
  }
  if (queued) dio5312_task_message_send(0, EXECMSG_DEVICE_CHANGE, 0);
}

void dio5312_output_refresh(WORD port_idx) {
  if (port_idx != 0) return;
  DIO5312PORT& p = dio5312_port();
  // Over a copy taken under "rwsdioq": a set-up meanwhile cannot move the walk.
  SDVIDX devices[DIO5312_OUTPUTS];
  WORD count = 0;
  {
    // Held for the copy only. dio5312_output_setup takes the device lock first and this one
    // second, while the status update below locks devices; keeping it during the walk would
    // reverse that order and could deadlock.
    Dio5312Hold q(&p.rws_gpiout_queue);
    for (WORD i = 0; i < p.gpiout_count; i++) devices[count++] = p.gpiout_sdv[p.gpiout_order[i]];
  }
  for (WORD i = 0; i < count; i++) dio5312_output_status_update(devices[i]);
  // Sent even when no output was queued, so the port task runs once after each refresh.
  dio5312_task_message_send(0, EXECMSG_DEVICE_CHANGE, 0);
}

// Passes on requests for status devices of an output model and ignores the rest; the evaluation is
// left to the port task.
void dio5312_evaluation_request(UNIT_TYPE display_type, SDTYPE sd_type, PPORT, SDVIDX statdev_index) {
  if (display_type != EXP_STATDEV) return;
  if (!output_model(gpi_hooks.statdev_model(sd_type))) return;
  dio5312_task_message_send(0, EXECMSG_SINGLE_EVALUATION_REQUEST, statdev_index);
}

void dio5312_change_fnc(LPORT, UNIT_TYPE type, MEMIDX) {
  // EXP_NULL is taken as "anything may have changed" and asks for a general evaluation; other
  // types are ignored.
  if (type == EXP_NULL) dio5312_task_message_send(0, EXECMSG_GENERAL_EVALUATION_REQUEST, 0);
}

// ---- System variable ----

void dio5312_variable_hdlr(SYSVAR_TYPE type, const char* str) {
  // Reads a list such as "TxRetryTime=500;TxVirtualRetryTime=900" from left to right. Each known
  // name sets its parameter and is written back to a global variable. A null string does nothing.
  if (type != SV_DIO5312_PARAM) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  if (!str) return;
  const char* at = str;
  while (*at) {
    char name[41] = "", value[81] = "";
    // name=value; pairs
    const char* eq = strchr(at, '=');
    if (!eq) break;
    const char* end = strchr(eq + 1, ';');
    const size_t nl = static_cast<size_t>(eq - at), vl = end ? static_cast<size_t>(end - eq - 1) : strlen(eq + 1);
    // The limits leave room for the final zero in name[41] and value[81], which are zero-filled
    // above. A missing '=' or a bad length ends the whole parse, while pairs already read stay in
    // effect.
    if (nl == 0 || nl > 40 || vl == 0 || vl > 80) break;
    memcpy(name, at, nl);
    memcpy(value, eq + 1, vl);
    int number = 0;
    // A value that is no number, or an unknown name, skips just this pair and the parse goes on.
    if (my_sscanf(value, "%d", &number) == 1) {
      WORD which = 0;
      const char* variable = nullptr;
      if (strcmp(name, "TxRetryTime") == 0 || strcmp(name, "tx_retry_time") == 0) {
        which = 1;
        variable = "5312_TxRetryTime";
      } else if (strcmp(name, "TxVirtualRetryTime") == 0 || strcmp(name, "tx_virtual_retry_time") == 0) {
        which = 2;
        variable = "5312_TxVirtRetryTime";
      }
      if (which) {
        // The value returned, not the number parsed, is what goes into the global variable.
        const DWORD set = dio5312udp_parameter_set(which, static_cast<DWORD>(number));
        if (exec_hooks.glbvar_printf) exec_hooks.glbvar_printf(variable, "%d", static_cast<int>(set));
      }
    }
    // The last pair may come without a semicolon.
    if (!end) break;
    at = end + 1;
  }
}
