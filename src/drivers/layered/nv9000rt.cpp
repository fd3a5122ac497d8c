// The NV9000 driver's Router side (see nv9000.h): I/O names "%03d[%d]" with their
// machine-control forms "%03d[m%d]" and "%03d[M%d]", the walks over destinations and
// sources, crosspoints and names reported by the controller, the take callback and the
// created-I/O events; and the reading of the received messages.
#include <cstdio>
#include <cstring>

#include "drivers/layered/layered_hooks.h"
#include "drivers/layered/nv9000.h"
#include "exec/exec.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/strutil.h"
#include "router/rname.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/routeroc.h"
#include "tally/tally.h"

namespace {

constexpr MEMIDX NV9000RT_NONE = 0xFFFF;
constexpr long NV9000RT_TAKE_TIMEOUT_MS = 1000;
constexpr WORD NV9000RT_LEVEL_TEXT = 10;
constexpr WORD IO_NAME = 28;
constexpr WORD LEVEL_INVALID = 65535;
constexpr size_t NV9000RT_NAME_SIZE = 32;

// The level of a level text: its digits after an optional "m" or "M"; 65535 without any.
WORD level_of(const char* text) {
  if (*text == 'm' || *text == 'M') ++text;
  if (*text < '0' || *text > '9') return LEVEL_INVALID;
  DWORD v = 0;
  while (*text >= '0' && *text <= '9') {
    v = v * 10 + static_cast<DWORD>(*text++ - '0');
    if (v >= LEVEL_INVALID) return LEVEL_INVALID;
  }
  return static_cast<WORD>(v);
}

bool all_digits(const char* s) {
  if (!*s) return false;
  for (; *s; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

// The next usable I/O of a cursor (outputs or inputs), a whole cycle at most.
BOOL next_io(WORD device_no, bool output, WORD cursor, char* name, WORD len_name, WORD* level, MEMIDX* index) {
  const NV9000_PORT_CTRL& p = nv9000_port_ctrl[device_no];
  const MEMIDX router = p.router_index;
  if (len_name) name[0] = '\0';
  if (router == NV9000RT_NONE || cursor >= NV9000_CURSOR_NONE) return FALSE;
  const bool trace = nv9000_trace();
  MEMIDX first = NV9000RT_NONE;
  for (;;) {
    const MEMIDX io = output ? router_output_next(cursor, router) : router_input_next(cursor, router);
    if (io == NV9000RT_NONE || io == first) return FALSE;
    if (first == NV9000RT_NONE) first = io;
    WORD number = 0;
    char level_text[NV9000RT_LEVEL_TEXT + 1] = {};
    const BOOL ok = output ? get_router_numeric_output_and_levelname(router, io, 1, &number, level_text, NV9000RT_LEVEL_TEXT)
                           : get_router_numeric_input_and_levelname(router, io, 1, &number, level_text, NV9000RT_LEVEL_TEXT);
    if (!ok) {
      if (trace) dbg_printf(output ? "\nNV9000: output (index=%d) is error" : "\nNV9000: input (index=%d) is error", io);
      continue;
    }
    if (index) *index = io;
    MySnprintf(name, len_name, "%03d", number);
    *level = level_of(level_text);
    if (*level == LEVEL_INVALID) {
      if (trace) dbg_printf(output ? "\nNV9000: output=%s has invalid level" : "\nNV9000: input=%s has invalid level", name);
      continue;
    }
    if (*level == 0) continue;
    return TRUE;
  }
}

void trace_status(DWORD status, const char* what, DWORD cmd) {
  if (status != 0 && nv9000_trace())
    dbg_printf("\nNV9000:rx'd  error_code=%ld reply_cmd=%s (0x%lx)", static_cast<long>(status), what,
               static_cast<unsigned long>(cmd));
}

}  // namespace

BOOL nv9000_mc_outputs[NV9000_DEVICES];

void nv9000_mc_outputs_scan(WORD device_no) {
  if (device_no >= NV9000_DEVICES) return;
  const MEMIDX router = nv9000_port_ctrl[device_no].router_index;
  nv9000_mc_outputs[device_no] = FALSE;
  if (router == NV9000RT_NONE) return;
  const WORD cursor = router_output_list_register(router);
  if (cursor >= NV9000_CURSOR_NONE) {
    nv9000_mc_outputs[device_no] = TRUE;  // not known: every form is looked up
    return;
  }
  for (MEMIDX o = router_output_list_scan(cursor, router, TRUE); o != NV9000RT_NONE && !nv9000_mc_outputs[device_no];
       o = router_output_list_scan(cursor, router, FALSE)) {
    WORD number = 0;
    char level_text[NV9000RT_LEVEL_TEXT + 1] = {};
    get_router_numeric_output_and_levelname(router, o, 1, &number, level_text, NV9000RT_LEVEL_TEXT);
    if (level_text[0] == 'm' || level_text[0] == 'M') nv9000_mc_outputs[device_no] = TRUE;
  }
  router_output_list_unregister(cursor, router);
}

// ---- Walks ----

BOOL nv9000_get_next_router_output(WORD device_no, char* dest_name, WORD len_dest_name, WORD* level, WORD type) {
  if (device_no >= NV9000_DEVICES) return FALSE;
  const NV9000_PORT_CTRL& p = nv9000_port_ctrl[device_no];
  return next_io(device_no, true, type == 0 ? p.oplist_handle : p.oplist_handle1, dest_name, len_dest_name, level,
                 nullptr);
}

BOOL nv9000_get_next_router_input(WORD device_no, char* src_name, WORD len_src_name, WORD* level, MEMIDX* index) {
  if (index) *index = NV9000RT_NONE;
  if (device_no >= NV9000_DEVICES) return FALSE;
  return next_io(device_no, false, nv9000_port_ctrl[device_no].iplist_handle, src_name, len_src_name, level, index);
}

// ---- Crosspoints and names ----

void nv9000_status_update(WORD logical_port, MEMIDX device_index, const char* oname, const char* iname,
                          BOOL force_vidiru_report) {
  const MEMIDX output = get_router_output_index(device_index, oname, 1);
  if (output == NV9000RT_NONE) {
    // The Router creates the input with the update; without the output it is made here.
    if (get_router_input_index(device_index, iname, 1) == NV9000RT_NONE)
      create_router_input(device_index, iname, 1, CM_CREATE_NEW, NV9000RT_NONE);
    return;
  }
  if (nv9000_trace()) dbg_printf("\nNV9000: update xpt (out=%s in=%s)", oname, iname);
  const DWORD result = router_control_output_update(logical_port, device_index, output, 1, iname, 0, NV9000RT_TAKE_TIMEOUT_MS,
                                                    nv9000_take_event);
  if (result & ROC_RESULT_CHANGED) {
    if (nv9000_trace()) dbg_printf("Output changed ");
  } else if (force_vidiru_report) {
    layered_hooks.vidiru_xpt_update_request(output);
  }
}

void nv9000_router_update(WORD device_no, const char* output_name, const char* input_name, WORD level,
                          BOOL force_vidiru_report) {
  if (device_no >= NV9000_DEVICES) return;
  const NV9000_PORT_CTRL& p = nv9000_port_ctrl[device_no];
  const MEMIDX router = p.router_index;
  if (router == NV9000RT_NONE) return;
  const BOOL merged = nv9000_level_merge(p.level_merge_idx, level);
  char oname[NV9000RT_NAME_SIZE];
  char iname[NV9000RT_NAME_SIZE];
  MySnprintf(oname, sizeof oname, "%s[%d]", output_name, level);
  MySnprintf(iname, sizeof iname, "%s[%d]", input_name, merged ? 0 : level);
  // The input is created by name when new (router output control's update makes it).
  const WORD lport = nv9000_logical_port[device_no];
  nv9000_status_update(lport, router, oname, iname, force_vidiru_report);
  // The machine-control forms are looked up only on a router that has any.
  if (!nv9000_mc_outputs[device_no]) return;
  MySnprintf(oname, sizeof oname, "%s[m%d]", output_name, level);
  nv9000_status_update(lport, router, oname, iname, force_vidiru_report);
  MySnprintf(oname, sizeof oname, "%s[M%d]", output_name, level);
  nv9000_status_update(lport, router, oname, iname, force_vidiru_report);
}

BOOL nv9000_io_short_long_name(WORD device_no, DWORD io_no, WORD level, const char* sh_name, WORD type) {
  if (device_no >= NV9000_DEVICES) return FALSE;
  const NV9000_PORT_CTRL& p = nv9000_port_ctrl[device_no];
  const MEMIDX router = p.router_index;
  if (router == NV9000RT_NONE) return FALSE;
  const bool trace = nv9000_trace();
  if (trace) dbg_printf("\nNv9000Names: io=%lu lvl=%d name=%s type=%d ", static_cast<unsigned long>(io_no), level, sh_name, type);
  const BOOL merged = nv9000_level_merge(p.level_merge_idx, level);
  if (trace) dbg_printf(merged ? "(merge) " : "(no merge) ");
  const WORD length = static_cast<WORD>(strnlen(sh_name, 8));
  char names[3][NV9000RT_NAME_SIZE];
  const unsigned number = static_cast<unsigned>(io_no);
  MySnprintf(names[0], NV9000RT_NAME_SIZE, "%03u[%d]", number, type != 0 && merged ? 0 : level);
  MySnprintf(names[1], NV9000RT_NAME_SIZE, "%03u[m%d]", number, level);
  MySnprintf(names[2], NV9000RT_NAME_SIZE, "%03u[M%d]", number, level);
  BOOL changed = FALSE;
  for (const char* name : names) {
    if (type != 0) {
      const MEMIDX io = get_router_input_index(router, name, 1);
      if (io != NV9000RT_NONE && set_router_input_label_conditionally(io, sh_name, length, sh_name, length)) changed = TRUE;
    } else {
      const MEMIDX io = get_router_output_index(router, name, 1);
      if (io != NV9000RT_NONE && set_router_output_label_conditionally(io, sh_name, length, sh_name, length)) changed = TRUE;
    }
  }
  return changed;
}

DWORD nv9000_output_ctrl_check(WORD logical_port, MEMIDX device_index) {
  const WORD cursor = router_ctrl_output_list_register(device_index);
  if (cursor >= NV9000_CURSOR_NONE) return 0;
  DWORD result = 0;
  for (MEMIDX o = router_ctrl_output_next(cursor, device_index, TRUE); o != NV9000RT_NONE;
       o = router_ctrl_output_next(cursor, device_index, FALSE))
    result = router_control_output_update(logical_port, device_index, o, 0, nullptr, ROC_CTRL_REQUEST_AGAIN,
                                          NV9000RT_TAKE_TIMEOUT_MS, nv9000_take_event);
  router_ctrl_output_list_unregister(cursor, device_index);
  return result;
}

// ---- Takes ----

void nv9000_take_event(COMTAKE_EVENT, WORD, MEMIDX router_index, MEMIDX output_index, WORD num_input,
                       MEMIDX* input_list) {
  const WORD d = nv9000_device_of_router(router_index);
  if (d >= NV9000_DEVICES) {
    // A take racing with the router's removal: nothing to send it on.
    REPORT_ERROR(RPT_SOFTWARE, "NV9000: take for a router without device");
    return;
  }
  if (nv9000_task_no[d] == TASK_NONE) return;
  const bool trace = nv9000_trace();
  WORD out_number = 0;
  char level_text[NV9000RT_LEVEL_TEXT + 1] = {};
  if (!get_router_numeric_output_and_levelname(router_index, output_index, 1, &out_number, level_text, NV9000RT_LEVEL_TEXT)) {
    if (trace) dbg_printf(level_text[0] ? "\nNV9000(fail3): take check output" : "\nNV9000(fail2): take check output level");
    return;
  }
  WORD in_number = 0;
  char in_level[NV9000RT_LEVEL_TEXT + 1] = {};
  if (num_input == 0 || !input_list ||
      (!get_router_numeric_input_and_levelname(router_index, input_list[0], 1, &in_number, in_level, NV9000RT_LEVEL_TEXT) &&
       in_number == 0xFFFF)) {
    if (trace) dbg_printf("\nNV9000(fail1): take check input");
    return;
  }
  if (level_text[0] == 'm' || level_text[0] == 'M') {
    REPORT_ERROR(RPT_WARNING, "NV9000:take on machine control router isn't supported now");
    return;
  }
  char destination[8];
  char source[8];
  MySnprintf(destination, sizeof destination, "%03d", out_number);
  MySnprintf(source, sizeof source, "%03d", in_number);
  _nv9000_send_client_message(d, NV9000_REQ_TAKE, destination, level_of(level_text), source, TRUE, __LINE__);
}

// ---- Created outputs and inputs ----

BOOL nv9000_init_fnc(PPORT, MEMIDX router_index, MEMIDX io_index, WORD io_event) {
  if (io_event != 1 && io_event != 18) return FALSE;
  char router_name[NV9000_NAME_SIZE] = {};
  if (get_router_name(router_name, sizeof router_name, router_index) == 0) {
    REPORT_ERROR(RPT_WARNING, "NV9000: no such router");
    return FALSE;
  }
  const WORD d = nv9000_device_of_router(router_index);
  if (d == NV9000_DEVICE_NONE) return FALSE;
  const bool output = io_event == 1;
  const bool trace = nv9000_trace();
  char whole[IO_NAME + 1] = {};
  const WORD got = output ? get_router_output_name(router_index, whole, IO_NAME, 1, io_index)
                          : get_router_input_name(router_index, whole, IO_NAME, 1, io_index);
  if (got == 0 || whole[0] == '\0') {
    if (trace && output) dbg_printf("(o/p %d::%d not found) ", router_index, io_index);
    return FALSE;
  }
  char number[IO_NAME + 1] = {};
  char level[IO_NAME + 1] = {};
  if (!extract_levelname(number, sizeof number, level, sizeof level, whole) || level[0] == '\0') {
    if (trace) dbg_printf(output ? "\nNV9000(%d): output=%s has no level" : "\nNV9000(%d): input=%s has no level", d, whole);
    return FALSE;
  }
  if (!all_digits(number)) {
    if (trace) dbg_printf(output ? "\nNV9000(%d): output=%s isn't numeric" : "\nNV9000(%d): input=%s isn't numeric", d, whole);
    return FALSE;
  }
  if (output && (level[0] == 'm' || level[0] == 'M')) nv9000_mc_outputs[d] = TRUE;
  if (!output && io_index < NV9000_INPUT_FLAGS) {
    if (nv9000_query_input_name_flag[io_index] == 1) return FALSE;
    nv9000_query_input_name_flag[io_index] = 1;
  }
  if (output && trace) dbg_printf("\nNV9000(%d): new output %s::%s is queued ", d, router_name, whole);
  nv9000_queue_put(output, d, static_cast<DWORD>(router_index) << 16 | io_index);
  return TRUE;
}

// ---- Received messages ----

WORD nv9000_message_process(WORD device_no, const NV9000_RX_MSG_INFO& m, BOOL* reset) {
  *reset = FALSE;
  if (device_no >= NV9000_DEVICES || !m.data_ptr) return 0;
  const BYTE* body = m.data_ptr;
  const DWORD length = m.rx_count < NV9000_HEADER_SIZE ? NV9000_HEADER_SIZE : m.rx_count;
  const DWORD body_bytes = length - NV9000_HEADER_SIZE;
  // Entries: only those that lie wholly inside the message, whatever its count says.
  auto entries = [&](DWORD count_at, DWORD first_at, DWORD size) -> DWORD {
    if (body_bytes < count_at + 4) return 0;
    const DWORD claimed = get_dword(body + count_at) & 0xFFFF;
    const DWORD fit = body_bytes < first_at ? 0 : (body_bytes - first_at) / size;
    return claimed < fit ? claimed : fit;
  };
  const bool trace = nv9000_trace();
  const BOOL force = nv9000_force_vidiru_report;
  WORD handled = 0;
  char out[16];
  char in[16];
  switch (m.cmd) {
    case NV9000_CMD_CHANGE: {
      const DWORD n = entries(0, 4, 24);
      for (DWORD i = 0; i < n; ++i) {
        const BYTE* e = body + 4 + 24 * i;
        const DWORD type = get_dword(e);
        const WORD level = static_cast<WORD>(get_dword(e + 4));
        MySnprintf(out, sizeof out, "%03ld", static_cast<long>(get_dword(e + 8)));
        MySnprintf(in, sizeof in, "%03ld", static_cast<long>(get_dword(e + 12)));
        if (trace) dbg_printf("\nNV9000:rx phy output change (out=%s level=%d in=%s)", out, level, in);
        trace_status(get_dword(e + 20), "bus crosspoint change", m.cmd);
        if (type != 0) continue;
        nv9000_router_update(device_no, out, in, level, force);
        ++handled;
      }
      break;
    }
    case NV9000_CMD_QUERY_REPLY: {
      const DWORD n = entries(4, 8, 16);
      for (DWORD i = 0; i < n; ++i) {
        const BYTE* e = body + 8 + 16 * i;
        const WORD level = static_cast<WORD>(get_dword(e));
        MySnprintf(out, sizeof out, "%03ld", static_cast<long>(get_dword(e + 4)));
        MySnprintf(in, sizeof in, "%03ld", static_cast<long>(get_dword(e + 8)));
        trace_status(get_dword(e + 12), "query bus status", m.cmd);
        nv9000_router_update(device_no, out, in, level, FALSE);
        ++handled;
      }
      break;
    }
    case NV9000_CMD_SUBSCRIBE_REPLY:
    case NV9000_CMD_TAKE_REPLY: {
      const DWORD n = entries(4, 8, 4);
      for (DWORD i = 0; i < n; ++i, ++handled)
        trace_status(get_dword(body + 8 + 4 * i), m.cmd == NV9000_CMD_TAKE_REPLY ? "take" : "port registration", m.cmd);
      break;
    }
    case NV9000_CMD_NAME_REPLY: {
      const DWORD n = entries(4, 8, 24);
      for (DWORD i = 0; i < n; ++i) {
        const BYTE* e = body + 8 + 24 * i;
        char name[9] = {};
        const DWORD name_at = NV9000_HEADER_SIZE + 8 + 24 * i + 16;
        if (name_at + 8 == length) {
          memcpy(name, e + 16, 8);  // the message's last eight bytes: as received
        } else {
          // The transport turned these words to host order: their characters are read
          // back in wire order.
          set_network_dword(get_dword(e + 16), reinterpret_cast<BYTE*>(name));
          set_network_dword(get_dword(e + 20), reinterpret_cast<BYTE*>(name + 4));
        }
        for (int k = 7; k >= 0 && (name[k] == ' ' || name[k] == '\0'); --k) name[k] = '\0';
        ++handled;
        if (name[0] == '\0' || strcmp(name, "********") == 0) continue;
        if (nv9000_io_short_long_name(device_no, get_dword(e + 4), static_cast<WORD>(get_dword(e)), name,
                                      static_cast<WORD>(get_dword(e + 8) != 0)))
          _tally_calc_post(1, __FILE__, __LINE__);
      }
      break;
    }
    case NV9000_CMD_STATUS:
      if (body_bytes >= 8 && get_dword(body + 4) == 20) {
        if (trace) dbg_printf("\nNV9000 offline controller notification received - QMX will now reset interface ");
        *reset = TRUE;
      }
      break;
    default:
      if (trace) dbg_printf("\nNV9000: unknown cmd=0x%lx ", static_cast<unsigned long>(m.cmd));
      break;
  }
  return handled;
}
