// The 5312 handler's output test mode, its debug page data and the message printout
// (see dio5312.h, dio5312com.h). One test state for the one port; only the debug
// console and the port layer's test entries change it, one key at a time.
#include <cstdio>
#include <cstring>

#include "gpi/dio5312.h"
#include "gpi/dio5312com.h"
#include "gpi/dio5312_internal.h"
#include "gpi/dio5312udp.h"
#include "gpi/gpi_hooks.h"
#include "platform/dbgout.h"
#include "platform/report.h"

int16_t dio5312_test_base = 0;
WORD dio5312_test_size = 1;
DDWORD dio5312_test_mask = 1;
BOOL dio5312_test_auto = TRUE;
BOOL dio5312_test_gpi_on = TRUE;
BOOL dio5312_test_outputs = TRUE;
int16_t dio5312_test_entry = -1;

namespace {

constexpr WORD kDio5312testKeyEnter = 13, kKeyUp = 1072, kKeyRight = 1077, kKeyLeft = 1075, kKeyDown = 1080,
               kDio5312testKeyToggle = 84;
constexpr WORD kDio5312testDebugFlag = 56;

DDWORD dio5312test_mask_of(WORD size) { return size >= 64 ? ~DDWORD{0} : (DDWORD{1} << size) - 1; }

// The window width cut at the last output.
WORD dio5312test_window() {
  const int room = static_cast<int>(DIO5312_OUTPUTS) - dio5312_test_base;
  return static_cast<WORD>(dio5312_test_size < room ? dio5312_test_size : room);
}

bool port_running() { return dio5312_port_ctrl[0].main_task_no.load() != DIO5312_TASK_NONE; }

void window_outputs(bool on) {
  dio5312_output_change(0, static_cast<WORD>(dio5312_test_base), dio5312test_window(),
                        on ? dio5312_test_mask : ~dio5312_test_mask, dio5312_test_mask);
}

// Injected inputs address the whole group base / 8 with the mask's first eight bits.
void window_inputs(bool on) {
  const BYTE mask = static_cast<BYTE>(dio5312_test_mask & 0xFF);
  dio5312_process_status_message(0, static_cast<WORD>(dio5312_test_base / 8), on ? mask : static_cast<BYTE>(~mask),
                                 mask);
}

void window_switch(bool on) {
  if (dio5312_test_outputs)
    window_outputs(on);
  else
    window_inputs(on);
}

void base_up() { dio5312_test_base = static_cast<int16_t>((dio5312_test_base + 1) % DIO5312_OUTPUTS); }
void base_down() {
  if (dio5312_test_base > 0) --dio5312_test_base;
}

void dio5312test_step(bool up) {
  if (dio5312_test_auto && dio5312_test_gpi_on) window_switch(false);
  if (up)
    base_up();
  else
    base_down();
  if (dio5312_test_auto) window_switch(dio5312_test_gpi_on != FALSE);
}

}  // namespace

void dio5312_test(WORD, WORD action) {
  if (!port_running()) return;
  if (action >= '0' && action <= '9') {
    const int digit = action - '0';
    dio5312_test_entry = dio5312_test_entry < 0
                             ? static_cast<int16_t>(digit)
                             : static_cast<int16_t>(static_cast<uint16_t>(dio5312_test_entry * 10 + digit));
  } else if (action == kDio5312testKeyEnter || action == 'B' || action == 'b') {
    if (dio5312_test_entry >= 0) dio5312_test_base = static_cast<int16_t>(dio5312_test_entry % DIO5312_OUTPUTS);
    dio5312_test_entry = -1;
  } else if (action == 'S' || action == 's') {
    if (dio5312_test_entry > 0) {
      dio5312_test_size = static_cast<WORD>(dio5312_test_entry < 64 ? dio5312_test_entry : 64);
      dio5312_test_mask = dio5312test_mask_of(dio5312_test_size);
    }
    dio5312_test_entry = -1;
  } else if (action == 'T' || action == 't') {
    dio5312_output_toggle(0, static_cast<WORD>(dio5312_test_base), dio5312test_window(), dio5312_test_mask);
  } else if (action == 'A' || action == 'a') {
    dio5312_test_auto = dio5312_test_auto ? FALSE : TRUE;
  } else if (action == 'D' || action == 'd') {
    dio5312_test_gpi_on = dio5312_test_gpi_on ? FALSE : TRUE;
  } else if (action == 'I' || action == 'i') {
    dio5312_test_outputs = dio5312_test_outputs ? FALSE : TRUE;
  } else if (action == kKeyUp || action == kKeyRight) {
    dio5312test_step(true);
  } else if (action == kKeyLeft || action == kKeyDown) {
    dio5312test_step(false);
  }
}

void dio5312_test_next(WORD) { dio5312_test(0, kKeyUp); }
void dio5312_test_prev(WORD) { dio5312_test(0, kKeyDown); }
void dio5312_test_toggle(WORD) { dio5312_test(0, kDio5312testKeyToggle); }

void dio5312_test_auto_on(WORD) {
  dio5312_test_gpi_on = TRUE;
  dio5312_test_auto = TRUE;
}
void dio5312_test_auto_off(WORD) {
  dio5312_test_gpi_on = FALSE;
  dio5312_test_auto = TRUE;
}
void dio5312_test_manual(WORD) { dio5312_test_auto = FALSE; }
void dio5312_test_set(WORD, WORD n) { dio5312_test_base = static_cast<int16_t>(n % DIO5312_OUTPUTS); }
WORD dio5312_test_get(WORD) { return static_cast<WORD>(dio5312_test_base); }

void dio5312_test_clear_current(WORD) { window_outputs(false); }
void dio5312_test_clear_next(WORD) {
  window_outputs(false);
  base_up();
}
void dio5312_test_clear_prev(WORD) {
  window_outputs(false);
  base_down();
}
void dio5312_test_set_next(WORD) {
  base_up();
  window_outputs(true);
}
void dio5312_test_set_prev(WORD) {
  base_down();
  window_outputs(true);
}

// ---- Debug pages ----

void dio5312c_dump(WORD local_page_no, WORD input_index) {
  DIO5312PORT& port = dio5312_port_ctrl[0];
  if (local_page_no == 0) {
    WORD first = 0, count = 0;
    {
      Dio5312Hold map(&dio5312_rws_input_ctrl);
      for (WORD n = 0; n < sizeof dio5312_input_ctrl / sizeof dio5312_input_ctrl[0]; ++n) {
        if (dio5312_input_ctrl[n].port_idx != 0 || dio5312_input_ctrl[n].group >= DIO5312_GROUPS) continue;
        if (count == 0) first = n;
        ++count;
      }
    }
    gpi_hooks.dump_5312_1(0, 0, port.ioaddress, port.input_start_group, first, count);
    return;
  }
  const DWORD from = 64u * (local_page_no - 1u);
  if (from >= DIO5312_GROUPS) return;
  const WORD status_index = input_index < 3 ? input_index : 0;
  for (WORD datatype = 1; datatype <= 4; ++datatype) {
    for (DWORD g = from; g < from + 64 && g < DIO5312_GROUPS; ++g) {
      BYTE value = 0;
      {
        Dio5312Hold info(&port.rws_tally_info);
        const DIO5312GROUP& group = port.group[g];
        value = datatype == 1   ? group.input_status[status_index]
                : datatype == 2 ? group.input_defined_bitmap
                : datatype == 3 ? group.output_status
                                : group.output_defined_bitmap;
      }
      gpi_hooks.dump_5312_2(datatype, static_cast<WORD>(g), 0, value);
    }
  }
}

void dio5312com_device_dump(WORD page_no, char* buffer, WORD size) {
  if (!buffer || size == 0) return;
  DIO5312COM_PORT& p = dio5312com_port_ctrl[0];
  for (DWORD n = 16u * page_no; n < 16; ++n) {
    const DIO5312COM_DEVICE& d = p.device_ctrl[n];
    if (d.name[0] == '\0' || d.ipaddress == 0) continue;
    snprintf(buffer, size, "%02d:%-8s: ipaddr=%08lx ioaddr=%03d len=%02d", static_cast<int>(n), d.name,
             static_cast<unsigned long>(d.ipaddress), static_cast<int>(d.ioaddress), static_cast<int>(d.iolength));
    gpi_hooks.dump_5312_device(buffer, static_cast<WORD>(n));
  }
}

// ---- Message printout ----

namespace {

WORD dio5312test_get16(const BYTE* b) { return static_cast<WORD>(b[0] | (b[1] << 8)); }

const char* on_off(WORD item, WORD bit) { return (item & bit) ? "ON " : "OFF"; }

// Input messages of format 2 (query entries): 4 bytes when bit 15 is set, else 2.
void print_query_entries(const BYTE* items, DWORD room, WORD count) {
  DWORD at = 0;
  for (WORD n = 0; n < count && at + 2 <= room; ++n) {
    const WORD entry = dio5312test_get16(items + at);
    WORD length = 1;
    if (entry & 0x8000) {
      if (at + 4 > room) break;
      length = dio5312test_get16(items + at + 2) & 0x3FFF;
      at += 4;
    } else {
      at += 2;
    }
    dbg_printf("addr=%02d len=%02d ", entry & 0x3FFF, length);
  }
}

// Status entries of format 5: start word (bit 15 "P:"), length word, then the bitmap.
void print_bitmap_entries(const BYTE* items, DWORD room, WORD count) {
  DWORD at = 0;
  for (WORD n = 0; n < count && at + 4 <= room; ++n) {
    const WORD start = dio5312test_get16(items + at);
    const WORD length = dio5312test_get16(items + at + 2) & 0x3FFF;
    dbg_printf("%saddr=%02d len=%02d Bitmap:", (start & 0x8000) ? "P:" : "L:", start & 0x3FFF, length);
    for (WORD m = 0; m < length && at + 4 + m / 8 < room; ++m)
      dbg_printf("%03d:%s ", (start & 0x3FFF) + m, ((items[at + 4 + m / 8] >> (m % 8)) & 1) ? "on " : "off");
    at += 4u + (length + 7u) / 8u;
  }
}

void print_words(const BYTE* items, DWORD room, WORD count, const char* form, WORD bit_a, WORD bit_b) {
  for (DWORD n = 0; n < count && 2 * n + 2 <= room; ++n) {
    const WORD item = dio5312test_get16(items + 2 * n);
    if (bit_b)
      dbg_printf(form, item & 0x3FFF, on_off(item, bit_a), on_off(item, bit_b));
    else
      dbg_printf(form, item & 0x3FFF, on_off(item, bit_a));
  }
}

}  // namespace

void dio5312com_message_print(WORD, const BYTE* message, WORD length) {
  if (!debug_flag[kDio5312testDebugFlag] || !(debug_output_verbosity & 0x01) || !message) return;
  if (length < DIO5312UDP_HEADER_SIZE || memcmp(message, "KMUDP001", 8) != 0) return;
  const WORD transport_length = dio5312test_get16(message + 17);
  if (transport_length == 0) return;
  // The application message: what the transport length names and the packet holds.
  const BYTE* m = message + DIO5312UDP_HEADER_SIZE;
  DWORD size = static_cast<DWORD>(length - DIO5312UDP_HEADER_SIZE);
  if (transport_length < size) size = transport_length;
  if (size < 5) return;
  const BYTE code = m[0], cls = m[1], flags = m[2];
  const WORD data_length = dio5312test_get16(m + 3);
  const BYTE* data = m + 5;
  DWORD room = size - 5;
  if (data_length < room) room = data_length;
  if (code > 8) return;
  if (code != 1 && code != 2) {
    REPORT_ERROR(RPT_SOFTWARE, "printout for this message type not support");
    return;
  }
  if (code == 1) {
    const BYTE format = data_length > 2 && room >= 3 ? data[0] : 0;
    const WORD count = data_length > 2 && room >= 3 ? dio5312test_get16(data + 1) : 0;
    dbg_printf(cls == 4 ? "\n5312com: IPQ: flgs=%04x dataLen=%02d dfmt=%d dcnt=%02d "
                        : "\n5312com: IPC: flgs=%04x dataLen=%02d dfmt=%d dcnt=%02d ",
               flags, data_length, format, count);
    if (data_length <= 2 || room < 3) return;
    const BYTE* items = data + 3;
    const DWORD items_room = room - 3;
    if (cls == 4) {
      if (format == 2)
        print_query_entries(items, items_room, count);
      else
        dbg_printf("(unknown data format) ");
    } else if (format == 4) {
      print_words(items, items_room, count, "addr=%02d psts=%s lsts=%s ", 0x8000, 0x4000);
    } else if (format == 5) {
      print_bitmap_entries(items, items_room, count);
    } else {
      dbg_printf("(unknown data format) ");
    }
    return;
  }
  const bool whole = data_length > 6 && room >= 7;
  dbg_printf("\n5312com: OPC: flgs=%04x dataLen=%02d time=%d dur=%d dfmt=%d dcnt=%02d ", flags, data_length,
             whole ? dio5312test_get16(data) : 0, whole ? dio5312test_get16(data + 2) : 0, whole ? data[4] : 0,
             whole ? dio5312test_get16(data + 5) : 0);
  if (!whole) return;
  if (data[4] == 3)
    print_words(data + 7, room - 7, dio5312test_get16(data + 5), "addr=%02d sts=%s ", 0x4000, 0);
  else
    dbg_printf("(unknown data format) ");
}
