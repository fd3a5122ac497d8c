// The Line 21 store (see rpp_ln21.h) and its use by the RPP bus (rpp.h).
#include <array>
#include <cctype>
#include <cstddef>
#include <cstring>

#include "gpi/rpp/rpp.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "system/option_globals.h"

namespace {

constexpr RPP_LN21_MESSAGE message(DWORD start, WORD length) { return RPP_LN21_MESSAGE{start, length}; }

// Messages 0-14: the registers; 15-174: the XDS records of channel 0-3, class 0-4,
// type 0-7 (entry 15 + channel x 40 + class x 8 + type).
constexpr std::array<RPP_LN21_MESSAGE, RPP_LN21_MESSAGES> rppln21_make_table() {
  std::array<RPP_LN21_MESSAGE, RPP_LN21_MESSAGES> t{};
  const RPP_LN21_MESSAGE regs[LN21_REGISTER_MESSAGES] = {
      message(0x00, 32), message(0x20, 2), message(0x22, 2),  message(0x24, 2), message(0x26, 2),
      message(0x2C, 1),  message(0x2D, 1), message(0x37, 1),  message(0x38, 8), message(0x80, 16),
      message(0x90, 1),  message(0xA4, 2), message(0xB0, 4),  message(0xB4, 4), message(0xB8, 4)};
  for (size_t i = 0; i < LN21_REGISTER_MESSAGES; ++i) t[i] = regs[i];
  for (DWORD k = 0; k < RPP_LN21_MESSAGES - LN21_REGISTER_MESSAGES; ++k)
    t[LN21_REGISTER_MESSAGES + k] = message(0x1000 + (k / 40) * 0x1000 + ((k / 8) % 5) * 0x100 + (k % 8) * 0x20, 32);
  return t;
}

}  // namespace

const std::array<RPP_LN21_MESSAGE, RPP_LN21_MESSAGES> ln21_start_message_location = rppln21_make_table();

namespace {

#define FIELD(name) static_cast<WORD>(offsetof(RPP_LN21_DEVICE_CTRL, name))
const LN21_REGISTER kRppRegisters[LN21_REGISTER_MESSAGES] = {
    {0x00, 32, FIELD(read_only_memory)},
    {0x20, 2, FIELD(read_only_memory) + 32},
    {0x22, 2, FIELD(read_only_memory) + 34},
    {0x24, 2, FIELD(read_only_memory) + 36},
    {0x26, 2, FIELD(read_only_memory) + 38},
    {0x2C, 1, FIELD(number_input)},
    {0x2D, 1, FIELD(device_error)},
    {0x37, 1, FIELD(input_report_en)},
    {0x38, 8, FIELD(group_report_en)},
    {0x80, 16, FIELD(device_name)},
    {0x90, 1, FIELD(device_id)},
    {0xA4, 2, FIELD(video_channel_status) + 2},
    {0xB0, 4, FIELD(video_control_reg)},
    {0xB4, 4, FIELD(video_filter_reg)},
    {0xB8, 4, FIELD(video_cctt_status)},
};
#undef FIELD

BYTE* field_of(RPP_LN21_DEVICE_CTRL* s, const LN21_REGISTER& r) { return reinterpret_cast<BYTE*>(s) + r.field; }
const BYTE* field_of(const RPP_LN21_DEVICE_CTRL* s, const LN21_REGISTER& r) {
  return reinterpret_cast<const BYTE*>(s) + r.field;
}

}  // namespace

const LN21_MAP ln21_rpp_map = {kRppRegisters, LN21_REGISTER_MESSAGES};

int ln21_message_at_or_after(const RPP_LN21_MESSAGE* table, size_t count, DWORD location) {
  for (size_t i = 0; i < count; ++i)
    if (location < table[i].start + table[i].length) return static_cast<int>(i);
  return static_cast<int>(count);
}
int ln21_message_at_or_before(const RPP_LN21_MESSAGE* table, size_t count, DWORD location) {
  const int i = ln21_message_at_or_after(table, count, location);
  if (i < static_cast<int>(count) && location >= table[static_cast<size_t>(i)].start) return i;
  return i - 1;
}

BOOL get_xds_parameter(DWORD address, WORD* channel, WORD* clas, WORD* type, WORD* index) {
  if (address < 0x1000 || address > 0x4FFF || (address & 0xFFF) >= 0x500) return FALSE;
  *channel = static_cast<WORD>((address >> 12) - 1);
  *clas = static_cast<WORD>((address >> 8) & 0xF);
  *type = static_cast<WORD>((address & 0xFF) >> 5);
  *index = static_cast<WORD>(address & 0x1F);
  return TRUE;
}

BYTE* get_xds_class_data_pointer(RPP_LN21_DEVICE_CTRL* pln21, WORD channel, WORD clas, WORD type) {
  if (channel > 3 || type > 7) return nullptr;
  XDS_DATA_TYPE& x = pln21->xds_data[channel];
  switch (clas) {
    case 0: return x.curr[type];
    case 1: return x.futr[type];
    case 2: return x.chan[type];
    case 3: return x.misc[type];
    case 4: return x.publ[type];
    default: return nullptr;
  }
}

void get_data_string(char* dest, size_t dest_size, const BYTE* source, WORD length) {
  size_t used = strnlen(dest, dest_size);
  for (WORD i = 0; i < length && used + 2 < dest_size; ++i) {
    MySnprintf(dest + used, dest_size - used, "%02hx", static_cast<unsigned short>(source[i]));
    used += 2;
  }
}

BOOL ln21_store_file(const LN21_MAP& map, RPP_LN21_DEVICE_CTRL* pln21, DWORD address, const BYTE* data, WORD n) {
  for (WORD k = 0; k < map.count && k < LN21_REGISTER_MESSAGES; ++k) {
    const LN21_REGISTER& r = map.registers[k];
    if (address != r.start) continue;
    pln21->rx_msg_flag[k] = 1;
    BYTE* field = field_of(pln21, r);
    const WORD count = n < r.length ? n : r.length;
    if (std::memcmp(field, data, count) == 0) return FALSE;
    std::memcpy(field, data, count);
    return TRUE;
  }
  // An XDS record: the length byte, then up to 32 data bytes. A full record (n 33) is
  // accepted: it is exactly one length byte and 32 data bytes.
  if (n == 0 || n > 1 + LN21_RECORD_DATA) return FALSE;
  WORD channel, clas, type, index;
  if (!get_xds_parameter(address, &channel, &clas, &type, &index)) return FALSE;
  if (clas == 0 && type == 4 && (n == 2 || n > 3)) return FALSE;
  BYTE* record = get_xds_class_data_pointer(pln21, channel, clas, type);
  if (!record) return FALSE;
  pln21->rx_xds_msg_flag[channel][clas][type] = 1;
  const WORD length = static_cast<WORD>(n - 1);
  if (record[0] == length && std::memcmp(record + 1, data + 1, length) == 0) return FALSE;
  record[0] = static_cast<BYTE>(length);
  std::memset(record + 1, 0, LN21_RECORD_DATA);
  std::memcpy(record + 1, data + 1, length);
  return TRUE;
}

BYTE ln21_store_byte(const LN21_MAP& map, const RPP_LN21_DEVICE_CTRL* pln21, DWORD a, BYTE* received) {
  const RPP_LN21_DEVICE_CTRL& s = *pln21;
  for (WORD k = 0; k < map.count && k < LN21_REGISTER_MESSAGES; ++k) {
    const LN21_REGISTER& r = map.registers[k];
    if (a < r.start || a >= r.start + r.length) continue;
    *received = s.rx_msg_flag[k];
    return field_of(pln21, r)[a - r.start];
  }
  WORD channel, clas, type, index;
  if (!get_xds_parameter(a, &channel, &clas, &type, &index)) return 0;
  const BYTE* record =
      get_xds_class_data_pointer(const_cast<RPP_LN21_DEVICE_CTRL*>(pln21), channel, clas, type);
  if (!record) return 0;
  *received = s.rx_xds_msg_flag[channel][clas][type];
  return record[1 + index];
}

void ln21_store_text(const LN21_MAP& map, const RPP_LN21_DEVICE_CTRL* pln21, char* buffer, WORD buffer_length,
                     DWORD location, WORD length, WORD format, BYTE* received) {
  *received = 0;
  if (buffer_length == 0) return;
  buffer[0] = 0;
  static const char kHex[] = "0123456789ABCDEF";
  size_t pos = 0;
  for (DWORD i = 0; i < length; ++i) {
    const BYTE b = ln21_store_byte(map, pln21, location + i, received);
    if (format == 1) {
      if (pos + 2 < buffer_length) {
        buffer[pos++] = kHex[b >> 4];
        buffer[pos++] = kHex[b & 0xF];
      }
    } else if (format == 0) {
      if (pos + 3 < buffer_length) {
        buffer[pos++] = static_cast<char>('0' + b / 100);
        buffer[pos++] = static_cast<char>('0' + (b / 10) % 10);
        buffer[pos++] = static_cast<char>('0' + b % 10);
      }
    } else if (format == 2) {
      if (pos + 1 < buffer_length) buffer[pos++] = std::isprint(b) ? static_cast<char>(b) : '.';
    }
  }
  buffer[pos] = 0;
  // The range's last byte belongs to a message never received: nothing is shown yet.
  if (*received == 0) buffer[0] = 0;
}

// ---- The RPP bus's use of the store ----

BOOL rpp_ln21_process_rx_data(WORD port_no, WORD device_no) {
  if (port_no >= RPP_PORT_COUNT || device_no >= RPP_DEVICE_COUNT) return FALSE;
  RPP_PORT_CTRL& p = rpp_port_ctrl[port_no];
  BYTE work[RPP_READ_BUFFER_SIZE] = {};
  const WORD n = p.mt_length < RPP_READ_BUFFER_SIZE ? p.mt_length : RPP_READ_BUFFER_SIZE;
  std::memcpy(work, p.read_buffer, n);
  if (rpp_logical_port(port_no) == debug_channel) {
    char hex[2 * RPP_READ_BUFFER_SIZE + 1] = "";
    get_data_string(hex, sizeof hex, work, n);
    dbg_printf("\nln21 rx: port=%d dev=%d addr=%lx len=%x %s", port_no, device_no,
               static_cast<unsigned long>(p.mt_address), n, hex);
  }
  if (p.mt_nvm) return FALSE;
  return ln21_store_file(ln21_rpp_map, &p.device_ctrl[device_no].rpp_ln21_ctrl, p.mt_address, work, n);
}

void rpp_get_ln21_memory_data(WORD port_no, WORD device_no, char* buffer, WORD buffer_length, DWORD location,
                              WORD length, WORD format) {
  if (buffer_length > 0) buffer[0] = 0;
  if (port_no >= RPP_PORT_COUNT || device_no >= RPP_DEVICE_COUNT) return;
  RPP_PORT_CTRL& p = rpp_port_ctrl[port_no];
  ln21_store_text(ln21_rpp_map, &p.device_ctrl[device_no].rpp_ln21_ctrl, buffer, buffer_length, location, length, format,
                  &p.received_char_flag);
}

void rpp_init_ln21_device(WORD port_no, WORD device_no) {
  if (port_no >= RPP_PORT_COUNT || device_no >= RPP_DEVICE_COUNT) return;
  rpp_port_ctrl[port_no].device_ctrl[device_no].rpp_ln21_ctrl.number_input = 0;
}
