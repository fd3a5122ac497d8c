// MVS-8000 and MVS-8000X status decoding (see mvs8000.h): the router model built at
// set-up, the sources found or created on demand, and the message kinds written onto
// crosspoints and tally sets.
#include <cstdio>
#include <cstring>

#include "drivers/switcher/mvs8000.h"
#include "drivers/switcher/switcher_model.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "router/rinfo.h"
#include "router/routerio.h"
#include "router/rxpt.h"
#include "system/option_globals.h"
#include "tally/tally.h"

namespace {

// One tally frame can name at most 16 * 8 = 128 sources on the 8000 and 32 * 8 = 256 on the X, so
// both arrays hold a full frame. The count checks in the loops keep that bound if a mask is ever
// widened.
constexpr WORD MVSDEC_TALLY_MAX_8000 = 256;
constexpr WORD MVSDEC_TALLY_MAX_X = 512;

bool mvsdec_traced(const MVS_BUILD& b, WORD record) {
  // The range test comes first because the record indexes the frame's table. A bad record is not
  // traced, and channel 255 traces every port.
  if (record >= MVS_PORTS) return false;
  const LPORT lport = b.frame->records[record].logical_port;
  return debug_channel == lport || debug_channel == 255;
}

// The model builder's callbacks receive just a bus number, so the build reaches them through this
// pointer. mvs_router_setup must set it before calling switcher_model_build; until the first
// set-up it is null and the callbacks would dereference it.
const MVS_BUILD* mvsdec_spec_build = nullptr;
const char* mvsdec_bus_name(WORD bus) { return mvs_bus(*mvsdec_spec_build, bus).name; }
BOOL mvsdec_bus_created(WORD) { return TRUE; }
OUTPUT_TYPE mvsdec_bus_type(WORD) { return OPT_SWITCH; }
const char* mvsdec_reentry(WORD bus) {
  const MVS_BUS& info = mvs_bus(*mvsdec_spec_build, bus);
  return info.reentry ? info.name : nullptr;
}

void mvsdec_switch(MEMIDX router, MEMIDX output, MEMIDX input) {
  if (_router_write_inputs(router, output, TRUE, FALSE, 1, &input, __FILE__, __LINE__)) _tally_calc_post(1, __FILE__, __LINE__);
}

// The whole list goes over in one call, and a count of 0 is passed on too, which happens for an
// 8000 frame with no source bit set.
void mvsdec_tally_set(MEMIDX router, MEMIDX output, WORD count, const MEMIDX* inputs) {
  if (router_reconcile_inputs(router, output, count, inputs)) _tally_calc_post(1, __FILE__, __LINE__);
}

// MVS8000 crosspoint buses: one data byte after the prefix.
void mvsdec_bus8000(const MVS_BUILD& b, WORD record, WORD bus, const BYTE* buffer, WORD skip) {
  MVS_PORT& p = b.ports[record];
  const MEMIDX output = p.bus_ctrl[bus].output_index;
  if (output == WORD_NONE) return;
  const BYTE data = buffer[skip];
  if (data == 0) {
    REPORT_ERROR(RPT_WARNING, "Illegal input ");
    return;
  }
  // Bit 7 is masked off and the wire counts sources from 1: 0x85 gives v = 5 and source index 4. A
  // byte of 0x80 gives v = 0, which wraps to 65535 and is refused by the limit in
  // mvs_input_create.
  const WORD v = data & 0x7F;
  const MEMIDX input = mvs_input_create(b, record, bus, static_cast<WORD>(v - 1));
  if (input == WORD_NONE) return;
  mvsdec_switch(b.frame->records[record].router_index, output, input);
}

// MVS8000X crosspoint buses: high tally and a 9-bit source after the prefix.
void mvsdec_busx(const MVS_BUILD& b, WORD record, WORD bus, const BYTE* buffer, WORD skip) {
  MVS_PORT& p = b.ports[record];
  const MEMIDX output = p.bus_ctrl[bus].output_index;
  if (output == WORD_NONE) return;
  const BYTE b0 = buffer[skip];
  const BYTE b1 = buffer[skip + 1];
  const BOOL high = (b0 & 0x80) ? TRUE : FALSE;
  // Bit 0 of the first byte is the ninth source bit and bit 7 the high tally: bytes 81h 05h give
  // high = TRUE and s = 256 + 5 = 261, so source index 260.
  const WORD s = static_cast<WORD>(((b0 & 1) << 8) | b1);
  if (s == 0) {
    REPORT_ERROR(RPT_WARNING, "Illegal input ");
    return;
  }
  const MEMIDX router = b.frame->records[record].router_index;
  const MEMIDX input = mvs_input_create(b, record, bus, static_cast<WORD>(s - 1));
  // An input that could not be created skips the switch on this bus alone; the main bus below
  // still gets the high tally.
  if (input != WORD_NONE) mvsdec_switch(router, output, input);
  const WORD main = mvs_bus(b, bus).main_bus;
  if (main >= b.buses) return;
  const MEMIDX main_output = p.bus_ctrl[main].output_index;
  const MEMIDX reentry = p.bus_ctrl[bus].reentry_input_index;
  if (main_output == WORD_NONE || reentry == WORD_NONE) return;
  // The main bus sees this bus as its re-entry input, so the high bit is written there as the
  // state of that one input.
  if (_router_write_inputs(router, main_output, high, TRUE, 1, &reentry, __FILE__, __LINE__))
    _tally_calc_post(1, __FILE__, __LINE__);
}

void mvsdec_tally8000(const MVS_BUILD& b, WORD record, WORD bus, const BYTE* buffer, WORD length) {
  if (length < 6) return;
  // The mask is big-endian and has one data byte per set bit, highest group first. Mask 0003h with
  // data 01h 80h gives j = 14, group 1, source 8, and then j = 15, group 0, source 7.
  const WORD mask = static_cast<WORD>((buffer[3] << 8) | buffer[4]);
  WORD available = static_cast<WORD>(length - 5);
  WORD next = 5;
  MEMIDX inputs[MVSDEC_TALLY_MAX_8000];
  WORD count = 0;
  for (WORD j = 0; j < 16; ++j) {
    if (!(mask & (0x8000 >> j))) continue;
    if (available == 0) {
      REPORT_ERROR(RPT_SOFTWARE, "");
      // A frame with fewer data bytes than mask bits is dropped before anything is written, so the
      // output keeps its earlier inputs.
      return;
    }
    --available;
    const BYTE data = buffer[next++];
    for (WORD n = 0; n < 8; ++n) {
      if (!(data & (1 << n))) continue;
      const WORD source = static_cast<WORD>(8 * (15 - j) + n);
      const MEMIDX input = mvs_input_create(b, record, bus, source);
      if (input == WORD_NONE) {
        REPORT_ERROR(RPT_SOFTWARE, "");
        continue;
      }
      if (count >= MVSDEC_TALLY_MAX_8000) {
        REPORT_ERROR(RPT_SOFTWARE, "");
        continue;
      }
      inputs[count++] = input;
    }
  }
  const MEMIDX output = b.ports[record].bus_ctrl[bus].output_index;
  if (output == WORD_NONE) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return;
  }
  mvsdec_tally_set(b.frame->records[record].router_index, output, count, inputs);
}

void mvsdec_tallyx(const MVS_BUILD& b, WORD record, WORD bus, const BYTE* buffer, WORD length) {
  MVS_PORT& p = b.ports[record];
  const MEMIDX output = p.bus_ctrl[bus].output_index;
  // Three prefix bytes, four mask bytes and at least one data byte are needed. The output is
  // tested before the loop, so no inputs are created for a bus without one.
  if (length < 8 || output == WORD_NONE) return;
  const DWORD mask = (static_cast<DWORD>(buffer[3]) << 24) | (static_cast<DWORD>(buffer[4]) << 16) |
                     (static_cast<DWORD>(buffer[5]) << 8) | buffer[6];
  WORD available = static_cast<WORD>(length - 7);
  WORD next = 7;
  MEMIDX inputs[MVSDEC_TALLY_MAX_X];
  WORD count = 0;
  for (WORD j = 0; j < 32; ++j) {
    if (!(mask & (0x80000000u >> j))) continue;
    if (available == 0) {
      if (mvsdec_traced(b, record)) dbg_printf("\nMVS8[%d] protocol parse error ", b.frame->records[record].logical_port);
      return;
    }
    --available;
    const BYTE data = buffer[next++];
    for (WORD n = 0; n < 8; ++n) {
      if (!(data & (1 << n))) continue;
      // The position in the mask is not yet the source: mask 00000002h with data 05h gives
      // positions 8 and 10, which mvs8000x_tally_source then translates.
      const WORD source = mvs8000x_tally_source(static_cast<WORD>(8 * (31 - j) + n));
      const MEMIDX input = mvs_input_create(b, record, bus, source);
      if (input == WORD_NONE) {
        REPORT_ERROR(RPT_SOFTWARE, "");
        continue;
      }
      if (count >= MVSDEC_TALLY_MAX_X) {
        REPORT_ERROR(RPT_SOFTWARE, "");
        continue;
      }
      inputs[count++] = input;
    }
  }
  // An empty list is not written to the router, unlike on the 8000. A list with at least one input
  // also stops the null-message timer.
  if (count > 0) {
    mvsdec_tally_set(b.frame->records[record].router_index, output, count, inputs);
    p.rx_null_timer = 0;
    return;
  }
  if (!mvs_settings(b).null_message_detect) return;
  if (mvsdec_traced(b, record))
    dbg_printf("\nMVS8[%d] Null Tally enable message detected: ", b.frame->records[record].logical_port);
  // A running timer is not restarted, so repeated null messages cannot postpone its expiry, at
  // which mvs_task_pass takes the port offline.
  if (p.rx_null_timer <= 0) {
    p.rx_null_timer = MVS_NULL_TIMER_MS;
    exec_elapsed_time(&p.rx_null_timer_gtick);
  }
}

}  // namespace

// Returns the router input for a source, taken from the port's cached index when that still holds
// and otherwise obtained by name. WORD_NONE means the bus or source is out of range or the input
// could not be made.
MEMIDX mvs_input_create(const MVS_BUILD& b, WORD record, WORD bus, WORD source) {
  if (bus >= b.buses) {
    if (mvsdec_traced(b, record)) dbg_printf("\nMVS8000 bus_no %d out of range ", bus);
    return WORD_NONE;
  }
  const MVS_BUS& info = mvs_bus(b, bus);
  const bool xpt = !b.x && info.xpt;
  // Crosspoint buses of the 8000 carry a 7-bit source counted from 1, so their indexes run from 0
  // to 126.
  const WORD limit = b.x ? MVS8000X_SOURCES : (xpt ? 127 : MVS8000_SOURCES);
  if (source >= limit) {
    if (mvsdec_traced(b, record)) {
      if (b.x)
        dbg_printf("\nMVS8000X input %d out of range on bus %d (3) ", source, bus);
      else
        dbg_printf("\nMVS8000 input %d out of range on bus %d %s", source, bus, xpt ? "(2) " : "(3) ");
    }
    return WORD_NONE;
  }
  // The slot is a reference, so the result is remembered for the next message. Crosspoint buses of
  // the 8000 have their own slot because mvs_source_name is asked for a name with the xpt flag
  // set.
  MEMIDX& slot = b.ports[record].input_ctrl[source].input_index[xpt ? 1 : 0];
  const MEMIDX router = b.frame->records[record].router_index;
  const char* name = mvs_source_name(b, source, xpt);
  if (slot != WORD_NONE && get_router_input_index(router, name, 1) == slot) return slot;
  // Not made yet, or deleted by configuration since: found again or created.
  slot = switcher_input_create(router, name);
  if (slot == WORD_NONE) REPORT_ERROR(RPT_FATAL, "");
  return slot;
}

// Returns the bus the message belongs to, or a value of b.buses or more if there is none.
// mvslink_drain compares it with the requested bus, so a recognised bus is returned even when its
// contents were refused.
WORD mvs_status_process(const MVS_BUILD& b, WORD record, const BYTE* buffer, WORD length) {
  if (record >= MVS_PORTS) return b.buses;
  const WORD bus = mvs_bus_find(b, record, buffer, length);
  if (bus >= b.buses) {
    if (mvsdec_traced(b, record)) dbg_printf("\nMVS8[%d] Bus not found ", b.frame->records[record].logical_port);
    return bus;
  }
  switch (mvs_bus(b, bus).kind) {
    case MBK_TALLY:
      if (b.x)
        mvsdec_tallyx(b, record, bus, buffer, length);
      else
        mvsdec_tally8000(b, record, bus, buffer, length);
      break;
    case MBK_XPT:
    case MBK_FM: {
      // The crosspoint data starts after three prefix bytes on an MBK_FM bus and after two on an
      // MBK_XPT bus.
      const WORD skip = mvs_bus(b, bus).kind == MBK_FM ? 3 : 2;
      if (b.x)
        mvsdec_busx(b, record, bus, buffer, skip);
      else
        mvsdec_bus8000(b, record, bus, buffer, skip);
      break;
    }
    case MBK_NONE:
      break;
  }
  return bus;
}

BOOL mvs_router_setup(const MVS_BUILD& b, WORD record, MEMIDX router) {
  MVS_PORT& p = b.ports[record];
  MEMIDX outputs[MVS_BUSES_MAX];
  MEMIDX reentries[MVS_BUSES_MAX];
  mvsdec_spec_build = &b;
  const SWITCHER_MODEL_SPEC spec = {.bus_count = b.buses,
                                    .bus_name = mvsdec_bus_name,
                                    .bus_created = mvsdec_bus_created,
                                    .bus_type = mvsdec_bus_type,
                                    .reentry = mvsdec_reentry,
                                    .bus_info = TRUE,
                                    .reentry_bus0 = FALSE};
  const BOOL built = switcher_model_build(spec, router, outputs, reentries);
  // The indexes are copied whatever the build result was, since the decoders find a bus's output
  // and re-entry input through them.
  for (WORD bus = 0; bus < b.buses; ++bus) {
    p.bus_ctrl[bus].output_index = outputs[bus];
    p.bus_ctrl[bus].reentry_input_index = reentries[bus];
  }
  return built;
}

// The port index is used directly as the record number, not as a logical port.
WORD mvs8000_status_process(WORD port_idx, const BYTE* buffer, WORD length) {
  return mvs_status_process(mvs8000_build, port_idx, buffer, length);
}
WORD mvs8000x_status_process(WORD port_idx, const BYTE* buffer, WORD length) {
  return mvs_status_process(mvs8000x_build, port_idx, buffer, length);
}
