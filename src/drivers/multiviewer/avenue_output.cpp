// Avenue frame driver: display output. A status device's state is written to its
// channel value by value, each only when it differs from the channel's cache; the
// reads by which the port task polls a channel; the blanking of a removed channel
// (see avenue.h).
#include <cstring>

#include "comm/serial/comasync.h"
#include "drivers/multiviewer/avenue.h"
#include "platform/report.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev.h"
#include "statdev/statdev_cmdvar.h"
#include "statdev/statdev_layout.h"

namespace {

constexpr BYTE avenue_out_param_select = 0;
constexpr BYTE avenue_out_param_tallyA_colour = 7;
constexpr BYTE avenue_out_param_tallyA = 10;
constexpr BYTE avenue_out_param_tallyB_colour = 12;
constexpr BYTE avenue_out_param_tallyB = 13;
constexpr BYTE avenue_out_param_text_colour = 17;
constexpr WORD avenue_out_tally_on = 3;
constexpr BYTE avenue_out_tally_colour_map[8] = {0, 1, 2, 3, 4, 5, 6, 7};
constexpr BYTE avenue_out_text_colour_map[4] = {0, 1, 2, 3};

// A device's channel on a port that has a port index.
struct AvenueTarget {
  WORD port_idx;
  WORD address;
  BYTE slot;
  BYTE channel;
};

bool avenue_out_address(SDVIDX device, WORD* address, BYTE* slot, BYTE* channel) {
  *address = AVENUE_NO_ADDRESS;
  *slot = *channel = 0;
  if (device == SDVIDX_NULL || !statdev_avenue_device_address(device, address, slot, channel)) return false;
  return *address != AVENUE_NO_ADDRESS && *slot < AVENUE_SLOTS && *channel < AVENUE_CHANNELS;
}

bool avenue_out_target(LPORT lport, SDVIDX device, AvenueTarget* t) {
  if (!avenue_out_address(device, &t->address, &t->slot, &t->channel)) return false;
  t->port_idx = avenue_port_of(lport);
  return t->port_idx < AVENUE_PORTS;
}

// One chassis request: what it is about and its bytes.
DWORD avenue_out_send(LPORT lport, WORD address, WORD tx_cmd, BYTE request_channel, const BYTE* data, WORD length) {
  const WORD idx = avenue_port_of(lport);
  if (idx >= AVENUE_PORTS) return AVENUE_ERR_NOT_SENT;
  tag_avenue_ctrl& p = avenue_ctrl[idx];
  p.tx_type = AVENUE_TYPE_CHASSIS;
  p.tx_cmd = tx_cmd;
  async_workspace[lport]._tx_handle = request_channel;
  return _avenue_buffer_write(lport, address, AVENUE_TYPE_CHASSIS, data, length, TRUE, __LINE__, __FILE__);
}

DWORD avenue_out_set_value(LPORT lport, WORD address, BYTE slot, BYTE channel, BYTE parameter, WORD value) {
  const BYTE data[] = {0,         static_cast<BYTE>(AVCMD_SCV),  static_cast<BYTE>(slot + 1),
                       parameter, static_cast<BYTE>(value >> 8), static_cast<BYTE>(value & 0xFF),
                       0};
  return avenue_out_send(lport, address, AVRSP_SCV, channel, data, sizeof data);
}

DWORD avenue_out_request_value(LPORT lport, WORD address, BYTE slot, BYTE channel, BYTE parameter) {
  const BYTE data[] = {0, static_cast<BYTE>(AVREQ_SCV), static_cast<BYTE>(slot + 1), parameter};
  return avenue_out_send(lport, address, AVRSP_SCV | AVENUE_REPLY_FLAG, channel, data, sizeof data);
}

DWORD avenue_out_set_text(LPORT lport, WORD address, BYTE slot, BYTE channel, const char* str) {
  BYTE data[4 + AVENUE_TEXT_MAX + 1] = {0, static_cast<BYTE>(AVCMD_STR), static_cast<BYTE>(slot + 1),
                                        static_cast<BYTE>(channel + 1)};
  const size_t length = strnlen(str, AVENUE_TEXT_MAX);
  std::memcpy(data + 4, str, length);
  data[4 + length] = 0;
  return avenue_out_send(lport, address, AVRSP_STR, AVENUE_NO_CHANNEL, data, static_cast<WORD>(5 + length));
}

// The end of every write: its flag shown as written and the channel read back next.
void avenue_out_written(const AvenueTarget& t, BYTE flag) {
  avenue_device_debug_clr(t.port_idx, t.address, t.slot, t.channel, flag);
  requeue_channel(t.port_idx, t.address, t.slot, t.channel);
}

// A control value: the channel selected, then the value set.
DWORD avenue_out_write_value(LPORT lport, const AvenueTarget& t, BOOL select, BYTE parameter, WORD value, BYTE flag) {
  DWORD r = avenue_channel_select(lport, t.port_idx, t.address, t.slot, t.channel, select);
  if (r == 0) r = avenue_out_set_value(lport, t.address, t.slot, t.channel, parameter, value);
  avenue_out_written(t, flag);
  return r;
}

DWORD avenue_out_read_value(LPORT lport, SDVIDX device, BOOL select, BYTE parameter) {
  AvenueTarget t{};
  if (!avenue_out_target(lport, device, &t)) return AVENUE_ERR_NOT_SENT;
  const DWORD r = avenue_channel_select(lport, t.port_idx, t.address, t.slot, t.channel, select);
  if (r != 0) return r;
  return avenue_out_request_value(lport, t.address, t.slot, t.channel, parameter);
}

}  // namespace

// ---- Selection ----

void avenue_write_open(LPORT lport) {
  const WORD idx = avenue_port_of(lport);
  if (idx < AVENUE_PORTS) avenue_ctrl[idx].select = {0, AVENUE_NO_CHANNEL, AVENUE_NO_CHANNEL};
}

void avenue_write_close(LPORT) {}

DWORD avenue_channel_select(LPORT lport, WORD port_idx, WORD address, BYTE slot, BYTE channel, BOOL select) {
  if (port_idx >= AVENUE_PORTS) return AVENUE_ERR_NOT_SENT;
  AVNUSELECT& last = avenue_ctrl[port_idx].select;
  if (!select && last.address == address && last.slot == slot && last.channel == channel) return 0;
  const WORD value = channel == AVENUE_NO_CHANNEL ? 256 : static_cast<WORD>(channel + 1);
  const DWORD r = avenue_out_set_value(lport, address, slot, channel, avenue_out_param_select, value);
  last = {address, slot, channel};
  return r;
}

// ---- Writes ----

DWORD avenue_write_tally(LPORT lport, SDVIDX device, BOOL tallyA, BOOL on, BOOL select, BOOL mandatory) {
  AvenueTarget t{};
  if (!avenue_out_target(lport, device, &t)) return AVENUE_ERR_NOT_SENT;
  const WORD value = on ? avenue_out_tally_on : 0;
  if (avenue_tally_change(t.port_idx, t.address, t.slot, t.channel, tallyA, value) == SDVIDX_NULL && !mandatory)
    return 0;
  return avenue_out_write_value(lport, t, select, tallyA ? avenue_out_param_tallyA : avenue_out_param_tallyB, value,
                                tallyA ? AVENUE_FLAG_TALLY_A : AVENUE_FLAG_TALLY_B);
}

DWORD avenue_write_tally_colour(LPORT lport, SDVIDX device, BOOL tallyA, WORD code, BOOL select, BOOL mandatory) {
  AvenueTarget t{};
  if (!avenue_out_target(lport, device, &t)) return AVENUE_ERR_NOT_SENT;
  if (avenue_tally_colour_change(t.port_idx, t.address, t.slot, t.channel, tallyA, code) == SDVIDX_NULL && !mandatory)
    return 0;
  return avenue_out_write_value(lport, t, select,
                                tallyA ? avenue_out_param_tallyA_colour : avenue_out_param_tallyB_colour, code,
                                tallyA ? AVENUE_FLAG_TALLY_A_COLOUR : AVENUE_FLAG_TALLY_B_COLOUR);
}

DWORD avenue_write_text_colour(LPORT lport, SDVIDX device, WORD code, BOOL select, BOOL mandatory) {
  AvenueTarget t{};
  if (!avenue_out_target(lport, device, &t)) return AVENUE_ERR_NOT_SENT;
  if (avenue_text_colour_change(t.port_idx, t.address, t.slot, t.channel, code) == SDVIDX_NULL && !mandatory) return 0;
  return avenue_out_write_value(lport, t, select, avenue_out_param_text_colour, code, AVENUE_FLAG_TEXT_COLOUR);
}

DWORD avenue_write_text(LPORT lport, SDVIDX device, const char* str, BOOL mandatory) {
  AvenueTarget t{};
  if (!avenue_out_target(lport, device, &t)) return AVENUE_ERR_NOT_SENT;
  // The cache takes the text as it is sent.
  char sent[AVENUE_TEXT_SIZE] = {};
  std::memcpy(sent, str, strnlen(str, AVENUE_TEXT_MAX));
  if (avenue_text_change(t.port_idx, t.address, t.slot, t.channel, sent) == SDVIDX_NULL && !mandatory) return 0;
  const DWORD r = avenue_out_set_text(lport, t.address, t.slot, t.channel, sent);
  avenue_out_written(t, AVENUE_FLAG_TEXT);
  return r;
}

thread_local bool avenue_removal_blank = false;

DWORD avenue_write_removed_display(LPORT lport, WORD address, BYTE slot, BYTE channel) {
  avenue_removal_blank = true;
  const DWORD r = avenue_out_set_text(lport, address, slot, channel, "");
  avenue_removal_blank = false;
  const WORD idx = avenue_port_of(lport);
  if (idx < AVENUE_PORTS) avenue_text_change(idx, address, slot, channel, "");
  return r;
}

// ---- Reads ----

DWORD avenue_read_text(LPORT lport, SDVIDX device) {
  WORD address;
  BYTE slot, channel;
  if (!avenue_out_address(device, &address, &slot, &channel)) return AVENUE_ERR_NOT_SENT;
  const BYTE data[] = {0, static_cast<BYTE>(AVREQ_STR), static_cast<BYTE>(slot + 1), static_cast<BYTE>(channel + 1)};
  return avenue_out_send(lport, address, AVRPL_STR, AVENUE_NO_CHANNEL, data, sizeof data);
}

DWORD avenue_read_text_colour(LPORT lport, SDVIDX device, BOOL select) {
  return avenue_out_read_value(lport, device, select, avenue_out_param_text_colour);
}

DWORD avenue_read_tally(LPORT lport, SDVIDX device, BOOL tallyA, BOOL select) {
  return avenue_out_read_value(lport, device, select, tallyA ? avenue_out_param_tallyA : avenue_out_param_tallyB);
}

DWORD avenue_read_tally_colour(LPORT lport, SDVIDX device, BOOL tallyA, BOOL select) {
  return avenue_out_read_value(lport, device, select,
                               tallyA ? avenue_out_param_tallyA_colour : avenue_out_param_tallyB_colour);
}

// ---- Output of one device ----

BOOL avenue::dspy_message_output(WORD lport, SDVIDX device, WORD, BOOL) {
  if (device == SDVIDX_NULL) {
    REPORT_ERROR(RPT_SOFTWARE, "Invalid statdev index");
    return FALSE;
  }
  AVENUE_OUTPUT out;
  if (statdev_cmdvar_status(device) & CMV_WRITE) {
    char cmdvar[120] = {};
    statdev_cmdvar_copy(device, cmdvar, sizeof cmdvar);
    avenue_cmdvar_apply(cmdvar, device, &out);
  }
  {
    STATUS_DEVICE* sd = _sdvalloc_lock(device, TRUE, __FILE__, __LINE__);
    if (!sd) return FALSE;
    avenue_text_convert(sd->text[1], sd->size, &out);
    _sdvalloc_unlock(device, __FILE__, __LINE__);
  }
  if (out.parse_error) {
    REPORT_ERROR(RPT_WARNING, "Parse error");
    return TRUE;
  }
  avenue_write_open(lport);
  DWORD r = 0;
  if (r == 0 && out.tallyA <= 8) r = avenue_write_tally(lport, device, TRUE, out.tallyA <= 7, TRUE, FALSE);
  if (r == 0 && out.tallyB <= 8) r = avenue_write_tally(lport, device, FALSE, out.tallyB <= 7, FALSE, FALSE);
  if (r == 0 && out.tallyA <= 7)
    r = avenue_write_tally_colour(lport, device, TRUE, avenue_out_tally_colour_map[out.tallyA], FALSE, FALSE);
  if (r == 0 && out.tallyB <= 7)
    r = avenue_write_tally_colour(lport, device, FALSE, avenue_out_tally_colour_map[out.tallyB], FALSE, FALSE);
  if (r == 0) r = avenue_write_text_colour(lport, device, avenue_out_text_colour_map[out.text_colour & 3], FALSE, FALSE);
  if (r == 0) r = avenue_write_text(lport, device, out.text, FALSE);
  avenue_write_close(lport);
  return r == 0 ? TRUE : FALSE;
}
