// Multiviewer layouts and Avenue addresses from device names.
#include "statdev/statdev_layout.h"

#include <cctype>
#include <cstring>

#include "platform/report.h"
#include "statdev/statdev.h"
#include "statdev/statdev_drivers.h"
#include "statdev/statdev_internal.h"

namespace {

// The multiviewer family of a layout: the device type whose driver holds the layout
// table, and its window designation.
struct LayoutOps {
  SDTYPE type;
  bool letter_designation;  // Kaleido: W/I and a number; Zandar: a number alone
};

constexpr LayoutOps kStatdevLayoutKaleido = {SD_RDU_KALEIDO, true};
constexpr LayoutOps kStatdevLayoutZandar = {SD_RDU_ZANDAR, false};

// Stand-ins while the family's driver is not installed: nothing inserted or queued
// (FALSE, 64, 0xFFFF), nothing taken off (0xFFFF).
void no_ctrl_lock(WORD) {}
BOOL no_layout_insert(WORD, const char*, WORD* layout_index) {
  *layout_index = 64;
  return FALSE;
}
WORD no_layout_queue(WORD, WORD, SDVIDX) { return 0xFFFF; }
WORD no_layout_unqueue(WORD, WORD, WORD) { return 0xFFFF; }
void no_layout_delete(WORD, WORD) {}
BOOL no_default_insert(WORD, SDVIDX, WORD* layout_index, WORD* layout_qindex) {
  *layout_index = 64;
  *layout_qindex = 0xFFFF;
  return FALSE;
}
WORD no_default_delete(WORD, WORD) { return 0xFFFF; }

const DRIVER_DESC kNoLayouts = {
    .name = "",
    .ctrl_lockw = no_ctrl_lock,
    .ctrl_unlockw = no_ctrl_lock,
    .layout_name_insert = no_layout_insert,
    .layout_queue = no_layout_queue,
    .layout_unqueue = no_layout_unqueue,
    .layout_name_delete = no_layout_delete,
    .default_display_insert = no_default_insert,
    .default_display_delete = no_default_delete,
};

// The family's driver when it keeps layouts, else the stand-ins.
const DRIVER_DESC& layouts(const LayoutOps& ops) {
  const DRIVER_DESC* d = statdev_driver(ops.type);
  return d != nullptr && d->ctrl_lockw != nullptr ? *d : kNoLayouts;
}

// Longest window name read.
constexpr WORD kWindowNameMax = 20;

bool window_letter(char c) { return c == 'W' || c == 'w' || c == 'I' || c == 'i'; }
bool digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// A window designation found in a name.
struct Designation {
  bool found = false;   // a designation with at least one digit
  bool layout = false;  // the name has a layout part before "::"
  size_t layout_length = 0;
  WORD window = 0;  // 0-31, or STATDEV_NO_WINDOW
};

// Reads the designation at `at` (letter, when the family has one, and digits);
// *end is the first character after it.
bool read_window(const LayoutOps& ops, const char* at, WORD* window, const char** end) {
  bool inputs = false;
  if (ops.letter_designation) {
    if (!window_letter(*at)) return false;
    inputs = *at == 'I' || *at == 'i';
    ++at;
  }
  DWORD n = 0;
  const char* digits = at;
  for (; digit(*at); ++at) n = n < 1000 ? n * 10 + static_cast<DWORD>(*at - '0') : n;
  *end = at;
  if (at == digits) return false;
  *window = (n >= 1 && n <= 16) ? static_cast<WORD>(n - 1 + (inputs ? 16 : 0)) : STATDEV_NO_WINDOW;
  return true;
}

// Parses name (cut in place after the designation; at "::" when it has a layout part).
Designation parse_window_name(const LayoutOps& ops, char* name) {
  Designation d;
  char* separator = std::strstr(name, "::");
  const char* end = nullptr;
  if (separator != nullptr) {
    const char* at = separator + 2;
    if (ops.letter_designation)
      while (*at != '\0' && !window_letter(*at)) ++at;
    if (read_window(ops, at, &d.window, &end)) {
      d.found = d.layout = true;
      d.layout_length = static_cast<size_t>(separator - name);
      name[end - name] = '\0';
      return d;
    }
  }
  if (read_window(ops, name, &d.window, &end)) d.found = true;
  return d;
}

void deassign(const LayoutOps& ops, WORD ctrl_port, SDVIDX statdev_index) {
  STATDEV_WRITE(w, statdev_index);
  if (w.sd == nullptr) return;
  STATUS_DEVICE& sd = *w.sd;
  if (sd.flags & SDFLAG_LAYOUT_DEFAULT) {
    layouts(ops).default_display_delete(ctrl_port, sd.layout_qindex);
  } else if (sd.layout_qindex != 0xFFFF && sd.layout_index < STATDEV_NO_LAYOUT) {
    // The last window of a layout frees the layout's slot.
    if (layouts(ops).layout_unqueue(ctrl_port, sd.layout_index, sd.layout_qindex) == 0xFFFF)
      layouts(ops).layout_name_delete(ctrl_port, sd.layout_index);
  }
  sd.layout_index = STATDEV_NO_LAYOUT;
  sd.layout_qindex = 0xFFFF;
}

void assign(const LayoutOps& ops, WORD ctrl_port, SDVIDX statdev_index) {
  char name[kWindowNameMax + 1] = "";
  if (statdev_get_name(name, sizeof name, statdev_index) == 0) return;
  STATDEV_WRITE(w, statdev_index);
  if (w.sd == nullptr) return;
  w.sd->id = 0;
  const Designation d = parse_window_name(ops, name);
  if (!d.found) return;
  w.sd->id = d.window;
  if (d.window == STATDEV_NO_WINDOW) return;
  layouts(ops).ctrl_lockw(ctrl_port);
  if (w.sd->layout_index < STATDEV_NO_LAYOUT) deassign(ops, ctrl_port, statdev_index);
  if (d.layout) {
    name[d.layout_length] = '\0';
    if (layouts(ops).layout_name_insert(ctrl_port, name, &w.sd->layout_index) &&
        w.sd->layout_qindex == 0xFFFF) {
      w.sd->layout_qindex = layouts(ops).layout_queue(ctrl_port, w.sd->layout_index, statdev_index);
      w.sd->flags &= static_cast<WORD>(~SDFLAG_LAYOUT_DEFAULT);
    }
  } else if (layouts(ops).default_display_insert(ctrl_port, statdev_index, &w.sd->layout_index,
                                                          &w.sd->layout_qindex)) {
    w.sd->flags |= SDFLAG_LAYOUT_DEFAULT;
  } else {
    w.sd->layout_index = STATDEV_NO_LAYOUT;
    w.sd->layout_qindex = 0xFFFF;
  }
  layouts(ops).ctrl_unlockw(ctrl_port);
}

// The next decimal number at *at (none: 0), saturating; *at moves past it.
DWORD read_number(const char** at) {
  DWORD n = 0;
  for (; digit(**at); ++*at) n = n < 100000 ? n * 10 + static_cast<DWORD>(**at - '0') : n;
  return n;
}

}  // namespace

void statdev_kaleido_layout_assign(WORD kldo_port, SDVIDX statdev_index) { assign(kStatdevLayoutKaleido, kldo_port, statdev_index); }
void statdev_zandar_layout_assign(WORD zndr_port, SDVIDX statdev_index) { assign(kStatdevLayoutZandar, zndr_port, statdev_index); }
void statdev_kaleido_layout_deassign(WORD kldo_port, SDVIDX statdev_index) {
  deassign(kStatdevLayoutKaleido, kldo_port, statdev_index);
}
void statdev_zandar_layout_deassign(WORD zndr_port, SDVIDX statdev_index) {
  deassign(kStatdevLayoutZandar, zndr_port, statdev_index);
}

BOOL statdev_avenue_device_setup(SDVIDX statdev_index, WORD max_slot, WORD max_channel) {
  STATDEV_WRITE(w, statdev_index);
  if (w.sd == nullptr) return FALSE;
  WORD* words = w.sd->device_info.w;
  words[0] = words[1] = 0xFFFF;
  char name[STATDEV_NAME_MAX + 2] = "";
  if (statdev_get_name(name, sizeof name, statdev_index) == 0) return FALSE;
  const char* at = name;
  DWORD part[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    if (i > 0)
      while (*at != '\0' && !digit(*at)) ++at;
    part[i] = read_number(&at);
  }
  if (part[0] == 0 || part[1] == 0 || part[2] == 0 || part[1] - 1 >= max_slot || part[2] - 1 >= max_channel ||
      part[0] > 0xFFFF) {
    REPORT_ERROR(RPT_WARNING, "Invalid Avenue address");
    return FALSE;
  }
  for (int i = 0; i < 3; ++i) words[i] = static_cast<WORD>(part[i] - 1);
  return TRUE;
}

BOOL statdev_avenue_device_address(SDVIDX statdev_index, WORD* address, BYTE* slot, BYTE* channel) {
  STATDEV_READ(r, statdev_index);
  if (r.sd == nullptr) return FALSE;
  const WORD* words = r.sd->device_info.w;
  if (slot != nullptr) *slot = static_cast<BYTE>(words[1] & 0xFF);
  if (channel != nullptr) *channel = static_cast<BYTE>(words[2] & 0xFF);
  if (address == nullptr) return TRUE;
  *address = words[0];
  return words[0] != 0xFFFF ? TRUE : FALSE;
}

WORD statdev_avenue_device_status_get(SDVIDX statdev_index) {
  STATDEV_READ(r, statdev_index);
  return r.sd == nullptr ? 0 : r.sd->device_info.w[4];
}

WORD statdev_avenue_device_status_set(SDVIDX statdev_index, WORD mask, WORD value) {
  STATDEV_WRITE(w, statdev_index);
  if (w.sd == nullptr) return 0;
  WORD& word = w.sd->device_info.w[4];
  word = static_cast<WORD>((word & ~mask) | value);
  return word;
}
