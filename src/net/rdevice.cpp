// Remote-device messages (see rdevice.h).
#include "net/rdevice.h"

#include <cstdio>
#include <cstring>

#include "comm/comm_model.h"
#include "config/console/qmxcona.h"
#include "config/console/qmxcona_report.h"
#include "memory/array.h"
#include "memory/memmap.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/strutil.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/rname.h"
#include "router/rxpt.h"
#include "tally/signals.h"
#include "tally/tally.h"
#include "tally/tallyque.h"
#include "tally/variable.h"

namespace {

constexpr WORD kRdeviceNone = 0xFFFF;
constexpr WORD kRouterNameField = 21;   // 20 characters and NUL
constexpr WORD kOutputNameField = 44;   // 43 characters and NUL
constexpr WORD kIoNameField = 21;
constexpr WORD kXptBytes = 512;
constexpr WORD kGlobalVariables = 2;

// A writer bounded by its buffer; once the end is reached every later write fails.
struct Writer {
  char* buf;
  WORD size;
  WORD used = 0;
  bool ok = true;
  bool put(const char* text, WORD n) {
    if (!ok || used + n > size) return ok = false;
    memcpy(buf + used, text, n);
    used = static_cast<WORD>(used + n);
    return true;
  }
  bool str(const char* s) { return put(s, static_cast<WORD>(strlen(s) + 1)); }  // with its NUL
  bool ch(char c) { return put(&c, 1); }
};

// The next NUL-terminated field at `at` within [0, length): its end (the NUL's
// position), or length when there is no NUL.
WORD field_end(const char* buffer, WORD at, WORD length) {
  const void* nul = at < length ? memchr(buffer + at, '\0', length - at) : nullptr;
  return nul ? static_cast<WORD>(static_cast<const char*>(nul) - buffer) : length;
}

// A field copied out (cut to the destination) and the position after its NUL.
WORD take_field(const char* buffer, WORD at, WORD length, char* out, WORD out_size) {
  const WORD end = field_end(buffer, at, length);
  const WORD n = static_cast<WORD>(end > at ? end - at : 0);
  const WORD copy = n < out_size ? n : static_cast<WORD>(out_size - 1);
  memcpy(out, buffer + at, copy);
  out[copy] = '\0';
  return end < length ? static_cast<WORD>(end + 1) : length;
}

// Three hexadecimal digits; FALSE when one is not a digit (a NUL among them too).
bool hex3(const char* p, WORD* value) {
  if (memchr(p, '\0', 3) != nullptr) return false;
  DWORD v = 0;
  if (!ascii_hex_to_long2(p, 3, &v)) return false;
  *value = static_cast<WORD>(v);
  return true;
}

// The router of an output or an input record; kRdeviceNone when there is no such record.
template <class Io>
MEMIDX router_of(WORD array, MEMIDX io_index) {
  auto* io = static_cast<Io*>(array_lock_element(array, io_index, __FILE__, __LINE__));
  if (!io) return kRdeviceNone;
  const MEMIDX router = io->router;
  array_unlock_element(array, __FILE__, __LINE__);
  return router;
}
MEMIDX output_router(MEMIDX output_index) { return router_of<ROUTER_OUTPUT>(atp_router_output, output_index); }
MEMIDX input_router(MEMIDX input_index) { return router_of<ROUTER_INPUT>(atp_router_input, input_index); }

// Configured name, else device name; its length (0 none).
WORD io_name(bool output, MEMIDX router, MEMIDX io, char* buffer, WORD field) {
  buffer[0] = '\0';
  const WORD length = static_cast<WORD>(field - 1);
  WORD n = output ? get_router_output_name(router, buffer, length, 0, io) : get_router_input_name(router, buffer, length, 0, io);
  if (n == 0)
    n = output ? get_router_output_name(router, buffer, length, 1, io) : get_router_input_name(router, buffer, length, 1, io);
  return n;
}

void post_change(MEMIDX router_index, MEMIDX output_index) {
  _tally_queue_change_list_update(output_index, TIOBJ_ROP, __FILE__, __LINE__);
  router_xpt_report(router_index, output_index);
  _tally_calc_post(1, __FILE__, __LINE__);
}

// "VC", the system variable's name, NUL, the text, NUL, ETX.
WORD vc_command(SYSVAR_TYPE type, const char* text, char* buffer, WORD buffer_length) {
  const char* name = system_variable_name(type);
  if (!buffer || !name || name[0] == '\0') return 0;
  Writer w{buffer, buffer_length};
  w.put("VC", 2) && w.str(name) && w.str(text) && w.ch(RDEVICE_ETX);
  return w.ok ? w.used : 0;
}

WORD with_etx(WORD length, char* buffer, WORD buffer_length) {
  if (length == 0 || length + 1 > buffer_length) return 0;
  buffer[length] = RDEVICE_ETX;
  return static_cast<WORD>(length + 1);
}

}  // namespace

MEMIDX router_of_output(MEMIDX output_index) { return output_router(output_index); }

// ---- "DO" ----

WORD routput_remote_update(MEMIDX output_index, char* output_buffer, WORD output_buffer_length) {
  if (!output_buffer || output_buffer_length < 8) return 0;
  const MEMIDX router = output_router(output_index);
  if (router == kRdeviceNone) return 0;
  if (router_is_static(router)) {
    output_buffer[0] = '\0';
    return 0;
  }
  char output_name[kOutputNameField] = "";
  char router_name[kRouterNameField] = "";
  if (io_name(true, router, output_index, output_name, kOutputNameField) == 0) return 0;
  if (get_router_name(router_name, kRouterNameField, router) == 0) return 0;
  // One byte stays free for the ETX.
  Writer w{output_buffer, static_cast<WORD>(output_buffer_length - 1)};
  if (!(w.put("DOXXX", 5) && w.str(router_name) && w.str(output_name))) return 0;
  WORD count = 0;
  const WORD names = get_router_selected_names(router, output_index, &count, output_buffer + w.used,
                                               static_cast<WORD>(w.size - w.used));
  w.used = static_cast<WORD>(w.used + names);
  output_buffer[w.used++] = RDEVICE_ETX;
  if (count > 0xFFF) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    count = 1;
  }
  char digits[8];
  snprintf(digits, sizeof digits, "%03x", static_cast<unsigned>(count));
  memcpy(output_buffer + 2, digits, 3);
  return w.used;
}

WORD routput_remote_update2(const char* router_name, const char* output_name, char* output_buffer,
                            WORD output_buffer_length) {
  if (!output_buffer || output_buffer_length <= 7 || !router_name || !output_name) return 0;
  MEMIDX router = kRdeviceNone;
  if (!find_router_index(router_name, &router)) return 0;
  MEMIDX output = get_router_output_index(router, output_name, 1);
  if (output == kRdeviceNone) output = get_router_output_index(router, output_name, 0);
  if (output == kRdeviceNone) return 0;
  Writer w{output_buffer, output_buffer_length};
  if (!(w.put("XXX", 3) && w.str(router_name) && w.str(output_name))) return 0;
  WORD count = 0;
  const WORD names = get_router_selected_names(router, output, &count, output_buffer + w.used,
                                               static_cast<WORD>(w.size - w.used));
  w.used = static_cast<WORD>(w.used + names);
  if (!w.ch(RDEVICE_ETX)) return 0;
  char digits[8];
  snprintf(digits, sizeof digits, "%03x", static_cast<unsigned>(count > 0xFFF ? 1 : count));
  memcpy(output_buffer, digits, 3);
  return w.used;
}

WORD routput_rx_process(const char* buffer, WORD length) {
  if (!buffer || length < 2) {
    dbg_printf("\nroutput_rx_process no prefix (return) ");
    return length;
  }
  if (length - 2 < 3) {
    dbg_printf("\nroutput_rx_process no #inputs (return) ");
    return length;
  }
  WORD n = 0;
  if (!hex3(buffer + 2, &n)) return length;
  const WORD at = 5;
  if (at >= length) return length;
  // The builder writes router names of up to 20 and output names of up to 43
  // characters, so a body is at most 21 + 44 for the router and output plus 44 for
  // each input name; a tighter bound would drop valid crosspoint reports.
  const DWORD rest = static_cast<DWORD>(length - at);
  if (rest > 21u + 44u * (static_cast<DWORD>(n) + 1u)) {
    REPORT_ERROR(RPT_WARNING, "<DO> message string too long");
    return length;
  }
  char router_name[kRouterNameField + 1];
  char output_name[kOutputNameField + 1];
  const WORD router_end = field_end(buffer, at, length);
  if (router_end >= length) {
    REPORT_ERROR(RPT_SOFTWARE, "vidiru DO msg: no o/p name");
    return length;
  }
  WORD pos = take_field(buffer, at, length, router_name, sizeof router_name);
  pos = take_field(buffer, pos, length, output_name, sizeof output_name);
  MEMIDX router = kRdeviceNone;
  if (get_router_index(router_name, &router) == RETVAL_FAIL || router == kRdeviceNone) {
    dbg_printf("\nrdevice_rx_process router %s not found", router_name);
    return length;
  }
  if (router_is_static(router)) return length;
  const WORD model = router_model(router);
  if (model != RM_USERDEF && model != RM_DEFAULT && !router_is_remote(router)) {
    dbg_printf("\nrdevice_rx_process router %d not virtual", router);
    return length;
  }
  const MEMIDX output = find_router_output(router, output_name, TRUE, FALSE);
  if (output == kRdeviceNone) {
    dbg_printf("\nrdevice_rx_process output not found or created");
    return length;
  }
  if (n == 0) {
    if (_router_xpt_clear(output, nullptr, 0, __FILE__, __LINE__)) post_change(router, output);
    return length;
  }
  BYTE before[kXptBytes];
  router_xpt_copy(output, before, sizeof before);
  bool cleared = false;
  for (WORD i = 0; i < n && pos < length; ++i) {
    char input_name[kOutputNameField + 1];
    pos = take_field(buffer, pos, length, input_name, sizeof input_name);
    const MEMIDX input = find_router_input(router, input_name, TRUE, FALSE);
    if (input == kRdeviceNone) {
      dbg_printf("\nrdevice_rx_process input %s not found", input_name);
      continue;
    }
    if (!cleared) {
      _router_xpt_clear(output, nullptr, 0, __FILE__, __LINE__);
      cleared = true;
    }
    _router_xpt_update(router, output, input, TRUE, TRUE, TRUE, __FILE__, __LINE__);
  }
  if (router_xpt_changed(output, before, sizeof before)) post_change(router, output);
  return length;
}

// ---- "SR", "GR" ----

WORD rstatdev_remote_update(SDVIDX statdev_index, char* buffer, WORD buffer_length) {
  if (!buffer || buffer_length < 2) return 0;
  return with_etx(build_status_device_report(statdev_index, buffer, static_cast<WORD>(buffer_length - 1), TRUE),
                  buffer, buffer_length);
}

WORD rstatdev_remote_update2(SDVIDX statdev_index, char* buffer, WORD buffer_length) {
  if (!buffer || buffer_length < 2) return 0;
  return with_etx(build_status_device_report2(statdev_index, buffer, static_cast<WORD>(buffer_length - 1), TRUE),
                  buffer, buffer_length);
}

WORD rgpi_remote_update(WORD interface_no, WORD port, WORD gpi_address, BOOL state, char* buffer, WORD buffer_length) {
  if (!buffer || buffer_length < 2) return 0;
  return with_etx(
      build_gpi_report(interface_no, port, gpi_address, state, buffer, static_cast<WORD>(buffer_length - 1)), buffer,
      buffer_length);
}

void rdevice_sdr_process(const char* buffer, WORD length) {
  if (buffer && QMXcona_tx_available()) send_console_message(buffer, length);
}

// ---- "VC" ----

WORD variable_remote_update(const char* variable_name, char* buffer, WORD buffer_length) {
  if (!buffer || !variable_name || buffer_length <= 3) return 0;
  MEMIDX index = kRdeviceNone;
  const RETVAL found = get_variable_index(0xFFFF, kGlobalVariables, variable_name, &index);
  if (found != RETVAL_FOUND && found != RETVAL_CREATED) return 0;
  static thread_local char value[VAR_VALUE_MAX + 1];
  get_variable_by_index(index, value, sizeof value);
  Writer w{buffer, buffer_length};
  w.put("VC", 2) && w.str(variable_name) && w.str(value) && w.ch(RDEVICE_ETX);
  return w.ok ? w.used : 0;
}

void variable_rx_process(const char* message_buffer, WORD length) {
  if (!message_buffer || length < 4 || message_buffer[0] != 'V' || message_buffer[1] != 'C') return;
  char name[VAR_NAME_MAX + 64];
  static thread_local char value[VAR_VALUE_MAX + 1];
  WORD pos = take_field(message_buffer, 2, length, name, sizeof name);
  take_field(message_buffer, pos, length, value, sizeof value);
  if (name[0] == '\0') return;
  // Only the variable is set: a system variable's handler is not run for a value
  // that arrives from a peer.
  set_variable(0xFFFF, kGlobalVariables, name, value);
}

WORD rdevice_newfiles(char* buffer, WORD buffer_length) {
  return vc_command(SV_VIZ1000_NEWFILES, "delete", buffer, buffer_length);
}
WORD rdevice_dosboot(char* buffer, WORD buffer_length) { return vc_command(SV_VIZ1000_BOOT, "dos", buffer, buffer_length); }
WORD rdevice_reboot(char* buffer, WORD buffer_length) {
  return vc_command(SV_VIZ1000_BOOT, "reboot", buffer, buffer_length);
}
WORD rdevice_ll3(char* buffer, WORD buffer_length) { return vc_command(SV_VIZ1000_BOOT, "ll3", buffer, buffer_length); }

// ---- "SG" ----

WORD rdevice_signal_connect(char* buffer, WORD buffer_size, const char* signal_name, BOOL connect,
                            const char* srouter, const char* soutput, WORD num_dest, const char* dest_list) {
  if (!buffer || buffer_size < 2 || !signal_name) return 0;
  Writer w{buffer, static_cast<WORD>(buffer_size - 1)};
  if (!(w.put(connect ? "SG1" : "SG0", 3) && w.str(signal_name))) return 0;
  if (w.size - w.used <= 2) return 0;
  char digits[8];
  snprintf(digits, sizeof digits, "%03x", static_cast<unsigned>(num_dest & 0xFFF));
  if (!w.put(digits, 3)) return 0;
  if (connect && !(w.str(srouter ? srouter : "") && w.str(soutput ? soutput : ""))) return 0;
  const char* p = dest_list;
  for (WORD i = 0; i < num_dest && p; ++i) {
    const char* input = p + strlen(p) + 1;
    if (!(w.str(p) && w.str(input))) return 0;
    p = input + strlen(input) + 1;
  }
  buffer[w.used++] = RDEVICE_ETX;
  return w.used;
}

void rdevice_signal_connect_process(const char* message, WORD length) {
  if (!message || length < 4) return;
  const bool connect = message[2] != '0';
  char name[64];
  WORD pos = take_field(message, 3, length, name, sizeof name);
  MEMIDX signal = kRdeviceNone;
  if (get_signal_index(name, &signal) == RETVAL_FAIL || signal == kRdeviceNone) return;
  signal_source_disconnect(signal);
  signal_destination_disconnect(signal, kRdeviceNone);
  if (pos + 3 > length) return;
  WORD count = 0;
  if (!hex3(message + pos, &count)) return;
  pos = static_cast<WORD>(pos + 3);
  if (!connect) return;
  char srouter[kRouterNameField + 1], soutput[kOutputNameField + 1];
  pos = take_field(message, pos, length, srouter, sizeof srouter);
  pos = take_field(message, pos, length, soutput, sizeof soutput);
  for (WORD i = 0; i < count && pos < length; ++i) {
    char drouter[kRouterNameField + 1], dinput[kOutputNameField + 1];
    pos = take_field(message, pos, length, drouter, sizeof drouter);
    if (pos >= length) break;  // a router without its input
    pos = take_field(message, pos, length, dinput, sizeof dinput);
    signal_connect(name, srouter, soutput, 0, drouter, dinput, 0);
  }
  _tally_calc_post(1, __FILE__, __LINE__);
}

// ---- "ON", "IN" ----

WORD _rdevice_io_name_update(char* buffer, WORD buffer_length, BOOL isoutput, MEMIDX router_index, MEMIDX IO_index,
                             const char* short_name, WORD short_name_length, const char* long_name,
                             WORD long_name_length, const char*, int) {
  if (!buffer || buffer_length <= 9) return 0;
  char router_name[kRouterNameField] = "";
  if (get_router_name(router_name, kRouterNameField, router_index) == 0) return 0;
  char io[kIoNameField] = "";
  if (io_name(isoutput != FALSE, router_index, IO_index, io, kIoNameField) == 0) return 0;
  Writer w{buffer, buffer_length};
  auto label = [&](const char* text, WORD max) {
    const WORD n = text && max ? static_cast<WORD>(strnlen(text, max)) : 0;
    return w.put(text ? text : "", n) && w.ch('\0');
  };
  if (!(w.ch(isoutput ? 'O' : 'I') && w.ch('N') && w.str(router_name) && w.str(io) &&
        label(short_name, short_name_length) && label(long_name, long_name_length) && w.ch(RDEVICE_ETX)))
    return 0;
  return w.used;
}

WORD rdevice_io_name_update_process(BOOL isoutput, const char* message, WORD length) {
  if (!message || length <= 9) return 0;
  char router_name[kRouterNameField + 1], io[kIoNameField + 24], short_label[64], long_label[64];
  WORD pos = take_field(message, 2, length, router_name, sizeof router_name);
  pos = take_field(message, pos, length, io, sizeof io);
  pos = take_field(message, pos, length, short_label, sizeof short_label);
  pos = take_field(message, pos, length, long_label, sizeof long_label);
  MEMIDX router = kRdeviceNone;
  if (get_router_index(router_name, &router) == RETVAL_FAIL || router == kRdeviceNone) return pos;
  if (isoutput) {
    MEMIDX output = get_router_output_index(router, io, 0);
    if (output == kRdeviceNone) output = get_router_output_index(router, io, 1);
    if (output != kRdeviceNone) set_router_output_name_conditionally(output, short_label, long_label);
  } else {
    const MEMIDX input = find_router_input(router, io, TRUE, FALSE);
    if (input != kRdeviceNone) set_router_input_name_conditionally(input, short_label, long_label);
  }
  return pos;
}

// ---- "DQ", "DC" ----

WORD routput_request_update(MEMIDX output_index, const char* prefix, char* output_buffer, WORD output_buffer_length) {
  if (!output_buffer || !prefix) return 0;
  const MEMIDX router = output_router(output_index);
  if (router == kRdeviceNone) return 0;
  char router_name[kRouterNameField] = "", output_name[kOutputNameField] = "";
  if (get_router_name(router_name, kRouterNameField, router) == 0) return 0;
  if (io_name(true, router, output_index, output_name, kOutputNameField) == 0) return 0;
  Writer w{output_buffer, output_buffer_length};
  if (!(w.put(prefix, static_cast<WORD>(strnlen(prefix, 2))) && w.str(router_name) && w.str(output_name) &&
        w.ch(RDEVICE_ETX)))
    return 0;
  return w.used;
}

namespace {
// The router and output names of a "DQ"/"DC" body; FALSE when malformed.
bool request_names(const char* buffer, WORD length, char* router_name, WORD rsize, char* output_name, WORD osize) {
  if (!buffer || length < 3) return false;
  if (field_end(buffer, 2, length) >= length) {
    REPORT_ERROR(RPT_SOFTWARE, "vidiru DO msg: no o/p name");
    return false;
  }
  const WORD pos = take_field(buffer, 2, length, router_name, rsize);
  take_field(buffer, pos, length, output_name, osize);
  return true;
}
}  // namespace

MEMIDX routput_request_process(const char* buffer, WORD length) {
  char router_name[kRouterNameField + 1], output_name[kOutputNameField + 1];
  if (!request_names(buffer, length, router_name, sizeof router_name, output_name, sizeof output_name)) return kRdeviceNone;
  MEMIDX router = kRdeviceNone;
  if (get_router_index(router_name, &router) == RETVAL_FAIL || router == kRdeviceNone) {
    dbg_printf("\nrdevice_rx_process router %s not found", router_name);
    return kRdeviceNone;
  }
  const MEMIDX output = find_router_output(router, output_name, TRUE, FALSE);
  if (output == kRdeviceNone) return kRdeviceNone;
  _tally_calc_post(1, __FILE__, __LINE__);
  return output;
}

MEMIDX routput_request_reply_process(const char* buffer, WORD length) {
  char router_name[kRouterNameField + 1], output_name[kOutputNameField + 1];
  if (!request_names(buffer, length, router_name, sizeof router_name, output_name, sizeof output_name)) return kRdeviceNone;
  MEMIDX router = kRdeviceNone;
  if (!find_router_index(router_name, &router)) {
    dbg_printf("\nrdevice_rx_process router %s not found", router_name);
    return kRdeviceNone;
  }
  return get_router_output_index(router, output_name, 1);
}

// ---- "SG1" refresh ----

WORD rdevice_signal_update_refresh(MEMIDX signal_index, char* buffer, WORD buffer_size) {
  if (!buffer || buffer_size < 8) return 0;
  char name[kOutputNameField] = "";
  if (!get_signal_name(name, sizeof name, signal_index) || name[0] == '\0') return 0;
  Writer w{buffer, static_cast<WORD>(buffer_size - 1)};  // room for the ETX
  if (!(w.put("SG1", 3) && w.str(name) && w.put("XXX", 3))) return 0;
  const WORD count_at = static_cast<WORD>(w.used - 3);
  // What was written is dropped (ETX alone) when a name is missing.
  auto dropped = [&](const char* why) {
    if (why) REPORT_ERROR(RPT_DEBUG, why);
    buffer[0] = RDEVICE_ETX;
    return static_cast<WORD>(1);
  };
  struct SignalGate {
    SignalGate() { _array_lock(atp_signal, __FILE__, __LINE__); }
    ~SignalGate() { _array_unlock(atp_signal, __FILE__, __LINE__); }
  } gate;
  const MEMIDX srouter = signal_router(signal_index);
  if (srouter == kRdeviceNone) return dropped("Signal has no destination");
  char router_name[kRouterNameField] = "";
  char io[kOutputNameField] = "";
  if (get_router_name(router_name, kRouterNameField, srouter) == 0 || !w.str(router_name)) return dropped(nullptr);
  if (io_name(true, srouter, signal_output(signal_index), io, kOutputNameField) == 0)
    return dropped("Signal destination not found");
  if (!w.str(io)) return dropped(nullptr);
  MEMIDX inputs[256];
  const WORD n = signal_destinations(signal_index, inputs, 256);
  WORD count = 0;
  for (WORD i = 0; i < n; ++i) {
    const MEMIDX router = input_router(inputs[i]);
    if (router == kRdeviceNone) continue;
    if (get_router_name(router_name, kRouterNameField, router) == 0 ||
        io_name(false, router, inputs[i], io, kIoNameField) == 0 || !w.str(router_name) || !w.str(io))
      return dropped(nullptr);
    ++count;
  }
  buffer[w.used++] = RDEVICE_ETX;
  char digits[4];
  snprintf(digits, sizeof digits, "%03x", count & 0xFFF);
  memcpy(buffer + count_at, digits, 3);
  return w.used;
}
