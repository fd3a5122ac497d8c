// The GPI port set-up decision (see gpiport.h): consumes the configuration events,
// settles each port's type, sets up remote-panel devices, GPI outputs and 5312
// devices as their definitions become usable, hands each driver its port list and
// rebuilds the channel map. Runs in the configuration task only.
#include <algorithm>
#include <condition_variable>

#include "comm/comm_addr.h"
#include "comm/comm_port.h"
#include "exec/exec.h"
#include "exec/thread.h"
#include "gpi/gpi_drivers.h"
#include "gpi/gpi_hooks.h"
#include "gpi/gpiport.h"
#include "gpi/gpiport_internal.h"
#include "platform/dbgout.h"
#include "platform/report.h"

using namespace gpiport_detail;

namespace {

constexpr WORD kUipdevtNewGpiPort = 22;
constexpr WORD kTraceWord = 5;
// Progress markers in trace word 5.
enum : WORD { kMarkEntry = 0x5101, kMarkPass = 0x5102, kMarkDecide = 0x5103, kMarkFinish = 0x5104,
              kMarkFinished = 0x5105 };
// Slept after each kind that had messages, which keeps the loop from spinning while messages wait
// for other events.
constexpr DWORD kPassPauseMs = 10;
// Status-device types the decision tells apart.
constexpr DWORD kSd5311 = 11, kSd5312Dev = 30, kGpiportSetupSd5312Gpo = 31, kSdVgpiDev = 41,
                kGpiportSetupSdVgpiOut = 42, kSd5311V = 43, kSdZovir = 44, kSdTcp5312Dev = 54,
                kGpiportSetupSdTcp5312Gpo = 55;
constexpr WORD kGpiportSetupModelZovir = 32, kGpiportSetupModel5311 = 94, kGpiportSetupModel5311V = 95,
               kGpiportSetupModelDev5312 = 116, kGpiportSetupModel5312 = 117, kGpiportSetupModelVgpiOut = 128,
               kGpiportSetupModel5312T = 140;
// Base given to the network port when it is known to be 5312 but no base address arrived for it.
constexpr WORD kDefault5312Base = 6144;
constexpr WORD kDefault5311Port = 6;
// Base given to the ZOVIR port when it shares the system with a single 5311 port, which then takes
// base 0.
constexpr WORD kZovirDefaultBase = 5120;

// The overall time-out; gtick 0 means not running.
LONG gtick = 0;
// Milliseconds left of the overall time-out. gtick holds the tick at which it was last charged, so
// the two have to be updated together.
LONG gpiport_setup_timer = 0;
// Result of the previous run, kept so that the finish message is printed on the change to finished
// and not on every run.
BOOL gpiport_events_finished_copy = FALSE;
// Port scan results.
WORD cntgpi, cntrpp, cnt5311, cnt5312, port_rpp, port_5311, port_5312, last_gpi_port;

// The set-up wait event: manual reset, not signalled at start.
std::mutex wait_lock;
std::condition_variable wait_change;
// Guarded by wait_lock. It stays set until it is cleared explicitly, so a task that begins to wait
// after the signal passes at once.
bool wait_signalled = false;

LONG now() {
  // 0 stands for "not running" in gtick: a tick of 0 counts as 1.
  const LONG t = static_cast<LONG>(exec_timer_tick());
  return t == 0 ? 1 : t;
}

const GPI_DRIVER_OPS& gpiport_setup_row(GPI_DRIVER_KIND kind) { return gpi_driver_ops[kind]; }

bool serial_type(GPIPORTTYPE t) { return t == GPIPORTTYPE_5311 || t == GPIPORTTYPE_5311V; }
// True for the types that have a driver row. GPI means a GPI port whose exact kind is still open,
// and OTHER means not one of ours, so neither counts.
bool driver_type(GPIPORTTYPE t) {
  return serial_type(t) || t == GPIPORTTYPE_5312 || t == GPIPORTTYPE_ZOVIR;
}
bool network_type(DWORD sdtype) {
  return sdtype == kSdTcp5312Dev || sdtype == kGpiportSetupSdTcp5312Gpo || sdtype == kSd5312Dev ||
         sdtype == kGpiportSetupSd5312Gpo || sdtype == kSdVgpiDev || sdtype == kGpiportSetupSdVgpiOut;
}

// Packs the port into the high word and the base into the low word: port 6 with base 32 gives
// 0x00060020. A port whose bit is already set keeps its first entry, and a full list ignores the
// addition.
void list_add(GPIPORT_LIST& list, WORD port) {
  if (list.bitmap & (1u << port)) return;
  if (list.put >= GPI_LIST_ENTRIES) return;
  // The cast to WORD is needed because base_address is signed: a base of -1 would otherwise spread
  // its sign bits over the port number.
  list.entry[list.put++] = (static_cast<DWORD>(port) << 16) | static_cast<WORD>(gpiport_ctrl[port].base_address);
  list.bitmap = static_cast<WORD>(list.bitmap | (1u << port));
}

// Hands each driver its list, an empty one included with count 0, then rebuilds the channel map
// from the result. Marking DG as done is what lets gpiport_configure finish.
void setup_all_lists() {
  gpiport_setup_row(GPI_DRIVER_5311).inputs_setup(port_list_5311.put, port_list_5311.entry);
  gpiport_setup_row(GPI_DRIVER_5312).inputs_setup(port_list_5312.put, port_list_5312.entry);
  gpiport_setup_row(GPI_DRIVER_ZOVIR).inputs_setup(port_list_zovir.put, port_list_zovir.entry);
  gpiport_input_map();
  gpiport_dg_rxd = ME_DONE;
}

void list_print(const char* title, const GPIPORT_LIST& list) {
  dbg_printf("%s", title);
  for (WORD i = 0; i < list.put; ++i)
    dbg_printf("%d,%d ", static_cast<int>(list.entry[i] >> 16), static_cast<int>(list.entry[i] & 0xFFFF));
}

// Port of a message; GPIPORT_NONE (with a FATAL report) above 13.
WORD checked_port(DWORD port) {
  if (port < GPIPORT_COUNT) return static_cast<WORD>(port);
  REPORT_ERROR(RPT_FATAL, "");
  return GPIPORT_NONE;
}

// ---- Message handling: TRUE when the message is done ----

bool handle_dr(const EventMessage& m) {
  if (!m.create) {
    if (debug_on()) dbg_printf("\nGPIPORT DR: delete message ignored ");
    return true;
  }
  // Routers of another interface are not ours; the message is finished without touching a port.
  if (m.info[2] != my_interface_no) return true;
  // Routers of any model post this event; one outside the GPI ports (a network
  // router) has nothing to give a GPI port.
  if (m.info[0] >= GPIPORT_COUNT) return true;
  const WORD port = static_cast<WORD>(m.info[0]);
  const WORD model = static_cast<WORD>(m.info[1]);
  GPIPORT& p = gpiport_ctrl[port];
  p.event |= GPIPORT_EVENT_DR;
  if (model == kGpiportSetupModelZovir) {
    p.logical_port = _get_logical_port(kGpiportSetupModelZovir, port, TRUE);
    // The model is just a proposal: gpiport_type_update gets the current type as well, and its
    // answer becomes the port's type.
    p.type = gpiport_type_update(port, GPIPEVT_DR_, p.type, GPIPORTTYPE_ZOVIR);
    if (debug_on()) dbg_printf("\nGPIPORT: DR rx'd for ZOVIR (model=%d) port %02d ", model, p.logical_port);
  } else if (model == kGpiportSetupModel5311 || model == kGpiportSetupModel5311V) {
    p.logical_port = _get_logical_port(model, port, TRUE);
    // Model 95 also proposes plain 5311 here. The 5311V type is proposed by a DT message of that
    // type.
    p.type = gpiport_type_update(port, GPIPEVT_DR_, p.type, GPIPORTTYPE_5311);
    if (debug_on()) dbg_printf("\nGPIPORT: DR rx'd for 5311 (model=%d) port %02d ", model, p.logical_port);
  } else if (model != kGpiportSetupModel5312 && model != kGpiportSetupModelVgpiOut &&
             model != kGpiportSetupModel5312T) {
    if (debug_on()) dbg_printf("\nGPIPORT: unknown model %d ", model);
  }
  return true;
}

// Drops every waiting message of a kind.
void drop_queue(GPIPORTEVENT kind) {
  // Takes cs_event_found itself, so the message handlers must run without that lock held; the
  // mutex is not recursive.
  std::lock_guard<std::mutex> hold(cs_event_found);
  gpiport_event_ctrl[kind].queue.clear();
}

// Records the base address of one port; info holds port, base and an end-of-list mark. At the end
// of the list it sorts the ports into the driver lists, or queues the ports again if some have no
// exact type yet.
bool handle_dg(const EventMessage& m, bool last_in_queue) {
  if (!m.create) {
    if (debug_on()) dbg_printf("\nGPIPORT DG: delete message ignored ");
    return true;
  }
  const WORD base = static_cast<WORD>(m.info[1]);
  if (debug_on())
    dbg_printf("\nGPIPORT: DGmsg port=%u addr=%d lastport=%u ", static_cast<unsigned>(m.info[0]), base,
               static_cast<unsigned>(m.info[2]));
  // A base outside the channel range stands for an empty list. DG then counts as received but not
  // filled, which opens the default set-up in decide once an IV message is in.
  if (base >= GPI_CHANNELS) {
    if (debug_on())
      dbg_printf("\nGPIPORT: DG null port list port=%u addr=%d lastport=%u ", static_cast<unsigned>(m.info[0]), base,
                 static_cast<unsigned>(m.info[2]));
    gpiport_dg_rxd = ME_RXD;
    gpiport_dg_sts = MS_FALSE;
    return true;
  }
  const WORD port = checked_port(m.info[0]);
  if (port == GPIPORT_NONE) return true;
  GPIPORT& p = gpiport_ctrl[port];
  p.event |= GPIPORT_EVENT_DG;
  // A base address shows that a port carries GPI but not which kind, except on the network port,
  // where 5312 is the only candidate.
  p.type = gpiport_type_update(port, GPIPEVT_DG, p.type,
                               port == GPIPORT_NETWORK ? GPIPORTTYPE_5312 : GPIPORTTYPE_GPI);
  p.base_address = static_cast<SHORT>(base);
  // While the exact kind is open the message stays queued, so that a later pass can take it up
  // after port_scan has typed the port.
  bool done = p.type != GPIPORTTYPE_UNKNOWN && p.type != GPIPORTTYPE_GPI;
  // The list ends at a message with its mark set or, without a mark, at the newest message in the
  // queue.
  if (m.info[2] == 0 && !last_in_queue) return done;
  gpiport_dg_rxd = ME_RXD;
  dbg_printf("\nGPIPORT: End of DG list ");
  WORD untyped = 0;
  // Runs over the whole port table and not just this message's port, since earlier messages and
  // other event kinds have typed ports meanwhile.
  for (WORD n = 0; n < GPIPORT_COUNT; ++n) {
    const GPIPORT& q = gpiport_ctrl[n];
    const int b = q.base_address;
    switch (q.type) {
      case GPIPORTTYPE_5311:
      case GPIPORTTYPE_5311V:
        list_add(port_list_5311, n);
        if (debug_on())
          dbg_printf(q.type == GPIPORTTYPE_5311 ? "\nGPIPORT: 5311 port %02d base %d found in DG command "
                                                 : "\nGPIPORT: 5311V port %02d base %d found in DG command ",
                     n, b);
        break;
      case GPIPORTTYPE_5312:
        list_add(port_list_5312, n);
        if (debug_on()) dbg_printf("\nGPIPORT: 5312 port %02d base %d found in DG command ", n, b);
        break;
      case GPIPORTTYPE_ZOVIR:
        list_add(port_list_zovir, n);
        if (debug_on()) dbg_printf("\nGPIPORT: ZOVIR port %02d base %d found in DG command ", n, b);
        break;
      case GPIPORTTYPE_GPI:
        ++untyped;
        if (debug_on()) dbg_printf("\nGPIPORT: GPIO port %d: specific GPI type still unknown ", n);
        break;
      default: break;
    }
  }
  if (untyped == 0) {
    // The lists are complete, so the DG messages still waiting have nothing to add. This also
    // takes out the message in hand, which is why walk looks it up again before erasing.
    drop_queue(GPIPEVT_DG);
    gpiport_dg_sts = MS_TRUE;
    return true;
  }
  // Ask again once the port scan has typed the remaining ports.
  for (WORD n = 0; n < GPIPORT_COUNT; ++n) {
    const GPIPORT& q = gpiport_ctrl[n];
    // The new messages are numbered above the walk's limit, so they wait for the next pass. By
    // then port_scan has turned each GPI port into a 5311, and the list can close with no untyped
    // port.
    if (q.type == GPIPORTTYPE_GPI || driver_type(q.type))
      gpiport_event(GPIPEVT_DG, TRUE, n, static_cast<WORD>(q.base_address), 0, 0);
  }
  // Keeps decide from handing out the lists while a port is missing from them.
  gpiport_dg_sts = MS_FALSE;
  return done;
}

bool handle_dt(const EventMessage& m) {
  if (!m.create) {
    if (debug_on()) dbg_printf("\nGPIPORT DT: delete message ignored ");
    return true;
  }
  const DWORD type = m.info[1];
  if (debug_on())
    dbg_printf("\nGPIPORT: DTmsg port=%u type=%u lastport=%u ", static_cast<unsigned>(m.info[0]),
               static_cast<unsigned>(type), static_cast<unsigned>(m.info[2]));
  // A type above 55, the highest one handled here, stands for an empty list: received but not
  // filled.
  if (type > kGpiportSetupSdTcp5312Gpo) {
    if (debug_on())
      dbg_printf("\nGPIPORT: DT null port list port=%u addr=%u lastport=%u ", static_cast<unsigned>(m.info[0]),
                 static_cast<unsigned>(type), static_cast<unsigned>(m.info[2]));
    gpiport_dt_rxd = ME_RXD;
    gpiport_dt_sts = MS_FALSE;
    return true;
  }
  const WORD port = checked_port(m.info[0]);
  if (port == GPIPORT_NONE) return true;
  GPIPORT& p = gpiport_ctrl[port];
  p.event |= GPIPORT_EVENT_DT;
  if (network_type(type)) {
    p.type = gpiport_type_update(port, GPIPEVT_DT, p.type, GPIPORTTYPE_5312);
  } else if (type == kSd5311) {
    p.type = gpiport_type_update(port, GPIPEVT_DT, p.type, GPIPORTTYPE_5311);
  } else if (type == kSd5311V) {
    p.type = gpiport_type_update(port, GPIPEVT_DT, p.type, GPIPORTTYPE_5311V);
    // 5311V ports are served by the 5311 driver and therefore share its list.
    list_add(port_list_5311, port);
    const WORD lport = _get_logical_port(kGpiportSetupModel5311V, port, TRUE);
    // The first 5311V definition supplies the logical port; a later one that differs replaces it.
    // handle_sd matches outputs against this number.
    if (p.logical_port == GPIPORT_NONE) {
      p.logical_port = lport;
    } else if (p.logical_port != lport) {
      if (debug_on()) dbg_printf("\nGPIPORT: 5311V logical port %d changed to %d", p.logical_port, lport);
      p.logical_port = lport;
    }
  } else if (type == kSdZovir) {
    p.type = gpiport_type_update(port, GPIPEVT_DT, p.type, GPIPORTTYPE_ZOVIR);
  } else {
    p.type = gpiport_type_update(port, GPIPEVT_DT, p.type, GPIPORTTYPE_OTHER);
    // Leaves before DT is marked as received: a device that is no GPI device must not make decide
    // wait for a filled DG list.
    return true;
  }
  gpiport_dt_rxd = ME_RXD;
  gpiport_dt_sts = MS_TRUE;
  return true;
}

bool handle_oc(const EventMessage& m) {
  if (!m.create) {
    if (debug_on()) dbg_printf("\nPIPORT OC: delete message ignored ");
    return true;
  }
  const WORD port = checked_port(m.info[0]);
  if (port == GPIPORT_NONE) return true;
  GPIPORT& p = gpiport_ctrl[port];
  p.event |= GPIPORT_EVENT_OC;
  p.type = gpiport_type_update(port, GPIPEVT_OC_, p.type,
                               m.info[3] == kGpiportSetupModelZovir ? GPIPORTTYPE_ZOVIR : GPIPORTTYPE_OTHER);
  // Tests the type the port ended up with, not the model in the message, because
  // gpiport_type_update may answer differently from the proposal.
  if (p.type != GPIPORTTYPE_ZOVIR) return true;
  if (debug_on()) dbg_printf("\nGPIPORT: OC rx'd for RPP port ");
  // If the driver refuses, the message stays queued and is tried again on each pass until the
  // change timer of its kind runs out.
  return gpiport_setup_row(GPI_DRIVER_ZOVIR).panel_device_setup(port, m.info[2] & 0xFFFF, m.info[1]) != FALSE;
}

// The 5312 port and one device or output group on it; TRUE when both set-ups took.
bool setup_5312(SDVIDX statdev_index, BOOL tcpip, bool output) {
  const GPIPORT& net = gpiport_ctrl[GPIPORT_NETWORK];
  // The cast turns a negative base into a large number, -1 into 65535, so one comparison covers
  // both a missing and an excessive base. The message then waits until DG supplies the base.
  if (static_cast<WORD>(net.base_address) >= GPI_CHANNELS) return false;
  if (debug_on()) dbg_printf("\nGPIPORT: 5312 port %d setup ", net.base_address);
  // The port must be accepted before its device. This runs for every device message, so the driver
  // sees the port set-up repeatedly.
  if (!gpiport_setup_row(GPI_DRIVER_5312).port_setup(static_cast<WORD>(net.base_address), tcpip)) return false;
  return (output ? gpiport_setup_row(GPI_DRIVER_5312).output_device_setup(statdev_index)
                 : gpiport_setup_row(GPI_DRIVER_5312).device_setup(statdev_index, tcpip)) != FALSE;
}

// Sets up one status device or output once its port is ready; info holds port, address, device
// index and type. FALSE leaves the message queued, so definitions may arrive before the DG and DT
// messages they depend on.
bool handle_sd(const EventMessage& m) {
  if (!m.create) {
    if (debug_on()) dbg_printf("\nGPIPORT SD: delete message ignored ");
    return true;
  }
  const DWORD type = m.info[3];
  const SDVIDX statdev_index = m.info[2];
  const DWORD address = m.info[1];
  // All 5312 types live on the one network port, so the port number in the message is ignored for
  // them.
  const DWORD port_info = network_type(type) ? GPIPORT_NETWORK : m.info[0];
  const WORD port = checked_port(port_info);
  if (port == GPIPORT_NONE) return true;
  GPIPORT& p = gpiport_ctrl[port];
  p.event |= GPIPORT_EVENT_SD;
  if (network_type(type)) {
    p.type = gpiport_type_update(port, GPIPEVT_SD_, p.type, GPIPORTTYPE_5312);
    gpiport_setup_row(GPI_DRIVER_5312).port_register();
  } else if (type == kSd5311V) {
    const WORD lport = _get_logical_port(kGpiportSetupModel5311V, port, TRUE);
    // The output belongs to the 5311V port with the same logical number, which need not be the
    // port in the message. That port qualifies after both its DG and DT events, so that base and
    // type are known.
    for (WORD n = 0; n < GPIPORT_COUNT; ++n) {
      const GPIPORT& q = gpiport_ctrl[n];
      if ((q.event & GPIPORT_EVENT_DG) && (q.event & GPIPORT_EVENT_DT) && q.type == GPIPORTTYPE_5311V &&
          q.logical_port == lport) {
        gpiport_setup_row(GPI_DRIVER_5311).output_setup(q.logical_port, statdev_index);
        dbg_printf("\nGPIPORT: 5311V port %02d found in SD command (sdv=%u,GPIOUT=%u) and set up ", n,
                   static_cast<unsigned>(statdev_index), static_cast<unsigned>(address));
        return true;
      }
    }
    return false;
  } else if (type == kSd5311) {
    // The device type alone does not settle the port, so the general GPI type is proposed and the
    // switch below acts on whatever type results.
    p.type = gpiport_type_update(port, GPIPEVT_SD_, p.type, GPIPORTTYPE_GPI);
  } else {
    p.type = gpiport_type_update(port, GPIPEVT_SD_, p.type, GPIPORTTYPE_OTHER);
    return true;
  }
  switch (p.type) {
    case GPIPORTTYPE_ZOVIR:
      dbg_printf("\nGPIPORT: ZOVIR port %02d found in SD command (sdv=%u,GPIOUT=%u) and set up ", port,
                 static_cast<unsigned>(statdev_index), static_cast<unsigned>(address));
      return gpiport_setup_row(GPI_DRIVER_ZOVIR)
                 .output_setup(_get_logical_port(kGpiportSetupModelZovir, port, TRUE), statdev_index) != FALSE;
    case GPIPORTTYPE_5312:
      if (type == kSdTcp5312Dev || type == kSd5312Dev || type == kSdVgpiDev) {
        // Of the three device types, 54 is the one reached over TCP/IP; 30 and 41 pass FALSE. The
        // output types below follow the same scheme with 55.
        const BOOL tcpip = type == kSdTcp5312Dev ? TRUE : FALSE;
        if (debug_on()) dbg_printf("\nGPIPORT: 5312 device found in SD command (sdv=%u,addr=%u,tcpip=%d) and set up ",
                   static_cast<unsigned>(statdev_index), static_cast<unsigned>(address), tcpip);
        return setup_5312(statdev_index, tcpip, false);
      }
      if (type == kGpiportSetupSdTcp5312Gpo || type == kGpiportSetupSd5312Gpo || type == kGpiportSetupSdVgpiOut) {
        const BOOL tcpip = type == kGpiportSetupSdTcp5312Gpo ? TRUE : FALSE;
        if (debug_on()) dbg_printf("\nGPIPORT: 5312 output found in SD command (sdv=%u,addr=%u,tcpip=%d) and set up ",
                   static_cast<unsigned>(statdev_index), static_cast<unsigned>(address), tcpip);
        return setup_5312(statdev_index, tcpip, true);
      }
      return false;
    case GPIPORTTYPE_5311:
    case GPIPORTTYPE_5311V:
      // A network device whose port resolved to a serial type cannot be set up here; its message
      // waits until it expires.
      if (type != kSd5311) return false;
      dbg_printf("\nGPIPORT: 5311 port %02d found in SD command (sdv=%u,GPIOUT=%u) and set up ", port,
                 static_cast<unsigned>(statdev_index), static_cast<unsigned>(address));
      gpiport_setup_row(GPI_DRIVER_5311)
          .output_setup(_get_logical_port(get_5311gpio_model(port), port, TRUE), statdev_index);
      // The message is done whatever the driver answered, unlike the ZOVIR case above, where a
      // refusal keeps it queued.
      return true;
    // A port still typed GPI ends up here and keeps its message. port_scan makes it a 5311 at the
    // end of the pass, so the next walk can reach the 5311 case.
    default: return false;
  }
}

bool handle_iv() {
  // The request state carries the command, not the message. With several IV messages queued, the
  // first changes QUEUED to UNQUEUED and the others are removed without effect.
  if (gpiport_iv_request == IVR_QUEUED) {
    dbg_printf("\nGPIPORT: new iv() command found ");
    gpiport_iv_request = IVR_UNQUEUED;
    gpiport_iv_rxd = ME_RXD;
    gpiport_iv_sts = MS_TRUE;
  }
  return true;
}

// TRUE lets walk remove the message, FALSE keeps it for a later pass. It is called without
// cs_event_found held, since handlers may lock the queues.
bool handle(GPIPORTEVENT kind, const EventMessage& m, bool last_in_queue) {
  if (debug_on())
    dbg_printf("\nGPIPortEvent: %s %04x %04x %04x %04x %04x ", gpiport_event_name(kind),
               static_cast<unsigned>(m.create), static_cast<unsigned>(m.info[0]), static_cast<unsigned>(m.info[1]),
               static_cast<unsigned>(m.info[2]), static_cast<unsigned>(m.info[3]));
  switch (kind) {
    case GPIPEVT_DR_: return handle_dr(m);
    case GPIPEVT_DG: return handle_dg(m, last_in_queue);
    case GPIPEVT_DT: return handle_dt(m);
    case GPIPEVT_OC_: return handle_oc(m);
    case GPIPEVT_SD_: return handle_sd(m);
    case GPIPEVT_IV: return handle_iv();
    default: return false;  // EVL and CFG wait for their change timer
  }
}

// Walks the messages the kind's queue holds at the start; the done ones leave it. A
// message is found again by its number after its handling: another task may have
// queued messages meanwhile, or a device's removal taken its waiting definitions out.
void walk(GPIPORTEVENT kind) {
  EventKind& k = gpiport_event_ctrl[kind];
  uint64_t last_seq;
  {
    std::lock_guard<std::mutex> hold(cs_event_found);
    if (k.queue.empty()) return;
    // Fixes the end of this walk. Without it, a handler that queues messages of its own kind, as
    // handle_dg does, could keep the walk going without end.
    last_seq = k.queue.back().seq;
  }
  // The search takes numbers above this one, so a message numbered 0 would be passed over.
  uint64_t after = 0;  // the messages up to this number have been walked
  for (;;) {
    EventMessage m;
    bool last;
    {
      std::lock_guard<std::mutex> hold(cs_event_found);
      auto it = std::find_if(k.queue.begin(), k.queue.end(), [&](const EventMessage& e) { return e.seq > after; });
      if (it == k.queue.end() || it->seq > last_seq) break;
      // Copied under the lock, because a reference or iterator into the deque may become invalid
      // once other tasks append or remove.
      m = *it;
      last = std::next(it) == k.queue.end();
    }
    after = m.seq;
    if (!handle(kind, m, last)) continue;
    std::lock_guard<std::mutex> hold(cs_event_found);
    auto it = std::find_if(k.queue.begin(), k.queue.end(), [&](const EventMessage& e) { return e.seq == m.seq; });
    if (it != k.queue.end()) k.queue.erase(it);
    // Progress on one message gives the rest of its kind a fresh 15 seconds, since what was just
    // settled may be what they wait for.
    k.change_timer = kChangeTimerMs;
    k.change_gtick = now();
  }
}

// Counts the ports of each driver and remembers the last one found. With a 5311 on port 6 and a
// ZOVIR on port 9 the result is cntgpi 2, cnt5311 1, cntrpp 1, port_5311 6, port_rpp 9 and
// last_gpi_port 9.
void port_scan() {
  cntgpi = cntrpp = cnt5311 = cnt5312 = 0;
  // 0 is also a valid port number, so each of these means something just when its counter is above
  // 0.
  port_rpp = port_5311 = port_5312 = 0;
  last_gpi_port = GPIPORT_NONE;
  for (WORD n = 0; n < GPIPORT_COUNT; ++n) {
    GPIPORT& p = gpiport_ctrl[n];
    if (p.type == GPIPORTTYPE_GPI) {
      // Runs after the walks of the pass, so each event kind has had its chance to name a more
      // exact type before the default applies.
      p.type = GPIPORTTYPE_5311;
      if (debug_on()) dbg_printf("\n\tGPI port %02d found, make it a 5311 port by default ", n);
    }
    const char* line = nullptr;
    if (p.type == GPIPORTTYPE_ZOVIR) {
      ++cntrpp;
      port_rpp = n;
      line = "\n\tRPP port %02d found gpi=%d rpp=%d 5311=%d 5312=%d ";
    } else if (serial_type(p.type)) {
      ++cnt5311;
      port_5311 = n;
      line = "\n\t5311 port %02d found gpi=%d rpp=%d 5311=%d 5312=%d ";
    } else if (p.type == GPIPORTTYPE_5312) {
      ++cnt5312;
      port_5312 = n;
      line = "\n\t5312 port %02d found gpi=%d rpp=%d 5311=%d 5312=%d ";
    }
    if (line) {
      ++cntgpi;
      last_gpi_port = n;
      if (debug_on()) dbg_printf(line, n, cntgpi, cntrpp, cnt5311, cnt5312);
    }
  }
}

// Drops the messages of kinds whose change timer ran out; TRUE when every queue is empty.
bool expire() {
  std::lock_guard<std::mutex> hold(cs_event_found);
  bool empty = true;
  for (EventKind& k : gpiport_event_ctrl) {
    if (k.queue.empty()) continue;
    const LONG t = now();
    // Charges the time since the last charge: 15000 left at tick 1000 becomes 14960 at tick 1040.
    // A kind with an empty queue is skipped and keeps its value.
    k.change_timer -= t - k.change_gtick;
    k.change_gtick = t;
    if (k.change_timer <= 0) {
      // Held at exactly 0 because decide compares the SD timer with 0 to learn that its messages
      // waited in vain.
      k.change_timer = 0;
      k.queue.clear();
    }
    if (!k.queue.empty()) empty = false;
  }
  return empty;
}

bool all_queues_empty() {
  std::lock_guard<std::mutex> hold(cs_event_found);
  for (const EventKind& k : gpiport_event_ctrl)
    if (!k.queue.empty()) return false;
  return true;
}

// One-entry list for the driver of a port: the first entry of that kind's list.
void single_port(WORD port, WORD base) {
  GPIPORT& p = gpiport_ctrl[port];
  if (p.type == GPIPORTTYPE_GPI) {
    if (debug_on()) dbg_printf("\nGPIPORT: GPI port %02d found after port scan (SHOULD NOT HAPPEN) ", port);
    p.type = GPIPORTTYPE_5311;
  }
  // The base goes into the port table as well as the list entry, replacing whatever the port held
  // before.
  p.base_address = static_cast<SHORT>(base);
  // Same layout as in list_add: port 9 with base 5120 gives 0x00091400.
  const DWORD entry = (static_cast<DWORD>(port) << 16) | base;
  GPIPORT_LIST* list = nullptr;
  GPI_DRIVER_KIND kind = GPI_DRIVER_5311;
  const char* line = "";
  switch (p.type) {
    case GPIPORTTYPE_5311: list = &port_list_5311; line = "\nGPIPORT: single 5311 port %02d found and set up "; break;
    case GPIPORTTYPE_5311V:
      list = &port_list_5311;
      line = "\nGPIPORT: single 5311V port %02d found and set up ";
      break;
    case GPIPORTTYPE_5312:
      list = &port_list_5312;
      kind = GPI_DRIVER_5312;
      line = "\nGPIPORT: single 5312 port %02d found and set up ";
      break;
    case GPIPORTTYPE_ZOVIR:
      list = &port_list_zovir;
      kind = GPI_DRIVER_ZOVIR;
      line = "\nGPIPORT: single ZOVIR port %02d found and set up ";
      break;
    default: return;
  }
  list->entry[0] = entry;
  // The count is the literal 1 because this function writes the first entry without touching put
  // or bitmap.
  gpiport_setup_row(kind).inputs_setup(1, list->entry);
  if (debug_on()) dbg_printf(line, port);
}

bool any_rxd() { return gpiport_dg_rxd == ME_RXD || gpiport_dt_rxd == ME_RXD || gpiport_iv_rxd == ME_RXD; }

// Takes at most one of four ways to finish: filled DG and DT lists, defaults on IV without a DG
// list, a filled DG list with IV, or a default 5312 port. The order matters, as each test assumes
// the earlier ones failed.
void decide(bool queues_empty) {
  trace_event[kTraceWord] = kMarkDecide;
  if (gpiport_dg_rxd == ME_RXD && gpiport_dt_rxd == ME_RXD) {
    if (gpiport_dg_sts == MS_TRUE && gpiport_dt_sts == MS_TRUE) {
      setup_all_lists();
      gpiport_dt_rxd = ME_DONE;
    }
    // Once both DG and DT are in, an unfilled one blocks the branches below until a later message
    // fills it.
    return;
  }
  // Without usable base addresses the IV command forces a choice from the counts of port_scan.
  if (any_rxd() && gpiport_dg_sts == MS_FALSE && gpiport_iv_sts == MS_TRUE) {
    if (cntgpi == 1) {
      single_port(last_gpi_port, 0);
      gpiport_input_map();
    } else if (cntgpi == 0) {
      // With no GPI port at all, port 6 is made a 5311 with base 0. The type must be set first,
      // since single_port chooses the driver by it.
      gpiport_ctrl[kDefault5311Port].type = GPIPORTTYPE_5311;
      single_port(kDefault5311Port, 0);
      gpiport_input_map();
      gpiport_iv_request = IVR_HANDLED;
      dbg_printf("\nGPIPORT: default 5311 port %02d setup on iv() command", kDefault5311Port);
    } else if (cntrpp == 1 && cnt5311 == 1) {
      // The two ports belong to different drivers, so each fills the first entry of its own list,
      // and their bases 0 and 5120 keep them apart.
      single_port(port_5311, 0);
      single_port(port_rpp, kZovirDefaultBase);
      gpiport_input_map();
    } else if (debug_on()) {
      dbg_printf("\nMore than 1 GPI port configured: Configure GPI inputs port base address in Quorwin ");
    }
    // Applies to the ambiguous case too: several ports without bases end the decision with a
    // message and no set-up.
    gpiport_dg_rxd = ME_DONE;
    gpiport_iv_rxd = ME_DONE;
    return;
  }
  // The queues must be empty here, because a message still waiting could add a port or change a
  // type after the lists were handed out.
  if (any_rxd() && gpiport_dg_sts == MS_TRUE && gpiport_iv_sts == MS_TRUE && queues_empty) {
    if (debug_on()) {
      dbg_printf("\nGPIPORT: events done, DG and IV events found ");
      list_print("\nGPIPORT: 5311_port_list ports=", port_list_5311);
      list_print("\nGPIPORT: 5312_port_list ports=", port_list_5312);
      list_print("\nGPIPORT: zovir_port_list ports=", port_list_zovir);
    }
    setup_all_lists();
    gpiport_iv_rxd = ME_DONE;
    return;
  }
  LONG sd_timer;
  {
    std::lock_guard<std::mutex> hold(cs_event_found);
    sd_timer = gpiport_event_ctrl[GPIPEVT_SD_].change_timer;
  }
  const GPIPORT& net = gpiport_ctrl[GPIPORT_NETWORK];
  // For a 5312 port known by its devices alone: nothing was received, and the SD messages waited
  // out their timer because the port had no base.
  if (!any_rxd() && gpiport_dg_rxd == ME_IDLE && sd_timer == 0 && net.type == GPIPORTTYPE_5312 &&
      static_cast<WORD>(net.base_address) >= GPI_CHANNELS) {
    dbg_printf("\nSetting up default 5312 port at GPI addr %d ", kDefault5312Base);
    if (!(port_list_5312.bitmap & (1u << GPIPORT_NETWORK)) && port_list_5312.put < GPI_LIST_ENTRIES) {
      // Written directly instead of through list_add, which would take the base from the port
      // table, where it is still out of range.
      port_list_5312.entry[port_list_5312.put++] = (static_cast<DWORD>(GPIPORT_NETWORK) << 16) | kDefault5312Base;
      port_list_5312.bitmap = static_cast<WORD>(port_list_5312.bitmap | (1u << GPIPORT_NETWORK));
    }
    // Poses as a received, filled DG list, so the overall time-out or an IV command completes the
    // set-up. Leaving IDLE also keeps this branch from running twice.
    gpiport_dg_rxd = ME_RXD;
    gpiport_dg_sts = MS_TRUE;
    dbg_printf("\nGPIPORT: 5312 port %d setup ", kDefault5312Base);
    gpiport_setup_row(GPI_DRIVER_5312).port_setup(kDefault5312Base, FALSE);
  }
}

const char* rxd_name(MSGEVT v) {
  switch (v) {
    case ME_IDLE: return "IDLE";
    case ME_RXD: return "RXD";
    case ME_DONE: return "DONE";
  }
  return "?";
}
const char* sts_name(MSGSTS v) {
  switch (v) {
    case MS_IDLE: return "IDLE";
    case MS_FALSE: return "NULL";
    case MS_TRUE: return "FILLED";
  }
  return "?";
}

void copy_state_words() {
  gpiport_debug_event[120] = static_cast<BYTE>(gpiport_dg_rxd);
  gpiport_debug_event[121] = static_cast<BYTE>(gpiport_dt_rxd);
  gpiport_debug_event[122] = static_cast<BYTE>(gpiport_iv_rxd);
  gpiport_debug_event[123] = static_cast<BYTE>(gpiport_dg_sts);
  gpiport_debug_event[124] = static_cast<BYTE>(gpiport_dt_sts);
  gpiport_debug_event[125] = static_cast<BYTE>(gpiport_iv_sts);
  gpiport_debug_event[126] = static_cast<BYTE>(gpiport_iv_request);
}

}  // namespace

void gpiport_setup_state_init() {
  gtick = 0;
  gpiport_setup_timer = 0;
  gpiport_events_finished_copy = FALSE;
  std::lock_guard<std::mutex> hold(wait_lock);
  wait_signalled = false;
}

// Runs passes until the queues are empty, then judges whether the set-up is complete. TRUE asks
// for another call, FALSE means finished; later calls just release the waiting tasks and return.
BOOL gpiport_configure() {
  trace_event[kTraceWord] = kMarkEntry;
  if (gpiport_events_finished) {
    gpiport_setup_wait_end();
    trace_event[kTraceWord] = kMarkFinished;
    return FALSE;
  }
  // True on the first run and after each expired time-out, so a set-up that timed out unfinished
  // starts a new 10 seconds.
  if (gtick == 0) {
    gtick = now();
    gpiport_setup_timer = kOverallTimeoutMs;
  }
  {
    const LONG t = now();
    std::lock_guard<std::mutex> hold(cs_event_found);
    for (EventKind& k : gpiport_event_ctrl) {
      // Each call starts the change timers afresh. Within the call they bound the loop, since a
      // message that cannot be handled is dropped in the end.
      k.change_timer = kChangeTimerMs;
      k.change_gtick = t;
    }
  }
  bool queues_empty = false;
  do {
    trace_event[kTraceWord] = kMarkPass;
    for (WORD kind = 0; kind < GPIPEVT_KINDS; ++kind) {
      bool waiting;
      {
        std::lock_guard<std::mutex> hold(cs_event_found);
        waiting = !gpiport_event_ctrl[kind].queue.empty();
      }
      if (!waiting) continue;
      // Waiting messages restart the overall time-out, so it measures the time since the last pass
      // with something to do.
      gpiport_setup_timer = kOverallTimeoutMs;
      gtick = now();
      walk(static_cast<GPIPORTEVENT>(kind));
      Sleep(kPassPauseMs);
    }
    port_scan();
    queues_empty = expire();
    decide(queues_empty);
    // Asked again after decide, because another task may have queued a message since expire
    // looked.
    queues_empty = all_queues_empty();
  } while (!queues_empty);

  trace_event[kTraceWord] = kMarkFinish;
  // DG must be done together with either IV or DT, which matches the ways decide closes a set-up.
  BOOL finished = (gpiport_dg_rxd == ME_DONE && (gpiport_iv_rxd == ME_DONE || gpiport_dt_rxd == ME_DONE)) ? TRUE
                                                                                                          : FALSE;
  const LONG t = now();
  gpiport_setup_timer -= t - gtick;
  gtick = t;
  if (gpiport_setup_timer <= 0) {
    // A filled DG list is enough when time is up: the missing DT or IV message is no longer waited
    // for.
    if (gpiport_dg_rxd == ME_RXD && gpiport_dg_sts == MS_TRUE) {
      setup_all_lists();
      gpiport_iv_rxd = ME_DONE;
      finished = TRUE;
    }
    // Waiting tasks are released on a time-out even if the set-up is not finished, so they are not
    // held up by events that do not come.
    gpiport_setup_wait_end();
    // Nothing arrived at all, so there is nothing to set up and the decision counts as finished.
    if (gpiport_dg_rxd == ME_IDLE && gpiport_iv_rxd == ME_IDLE) {
      finished = TRUE;
    } else if (debug_on()) {
      dbg_printf("\nGPIPORT timeout dg=%s,%s iv=%s,%s ", rxd_name(gpiport_dg_rxd), sts_name(gpiport_dg_sts),
                 rxd_name(gpiport_iv_rxd), gpiport_iv_rxd == ME_IDLE ? "IDLE" : sts_name(gpiport_iv_sts));
    }
    gtick = 0;
  }
  if (finished) gpiport_zez_register();
  if (finished != gpiport_events_finished_copy && finished) std_printf("\nGPI ports setup finished ");
  gpiport_events_finished_copy = finished;
  // Read at the next entry, where it leads to the short way out that also signals the waiting
  // tasks.
  gpiport_events_finished = finished;
  copy_state_words();
  return finished ? FALSE : TRUE;
}

BOOL gpiport_wait_init() {
  std::lock_guard<std::mutex> hold(wait_lock);
  wait_signalled = false;
  return TRUE;
}

// Arms the wait again. It has to come before the set-up can end, as a call after
// gpiport_setup_wait_end would wipe out the signal.
void gpiport_setup_wait_start() {
  std::lock_guard<std::mutex> hold(wait_lock);
  wait_signalled = false;
}

// Sets the flag under the lock and wakes all waiters after releasing it, so that they do not wake
// into a lock still held.
void gpiport_setup_wait_end() {
  {
    std::lock_guard<std::mutex> hold(wait_lock);
    wait_signalled = true;
  }
  wait_change.notify_all();
}

void gpiport_setup_wait() {
  if (debug_on()) dbg_printf("\nWaiting for gpiport setup done ...");
  {
    std::unique_lock<std::mutex> hold(wait_lock);
    // Has no time limit. The condition covers both a signal given before the wait began and a
    // wake-up without a signal.
    wait_change.wait(hold, [] { return wait_signalled; });
  }
  if (debug_on()) dbg_printf("\nGpiport setup done ");
}

BOOL gpiport_setup_wait_in_progress() {
  std::unique_lock<std::mutex> hold(wait_lock);
  // Blocks for up to 10 ms, so a caller that polls in a loop is slowed down by the call itself.
  const bool set = wait_change.wait_for(hold, std::chrono::milliseconds(10), [] { return wait_signalled; });
  return set ? FALSE : TRUE;
}

// Posts one event for each port with a driver type, carrying two words: the port number and the
// model. Serial and ZOVIR ports report their logical number, the 5312 port its fixed network port.
void gpiport_zez_register() {
  for (WORD port = 0; port < GPIPORT_COUNT; ++port) {
    DWORD values[2];
    switch (gpiport_ctrl[port].type) {
      case GPIPORTTYPE_5311:
        values[0] = _get_logical_port(kGpiportSetupModel5311, port, TRUE);
        values[1] = kGpiportSetupModel5311;
        break;
      case GPIPORTTYPE_5311V:
        values[0] = _get_logical_port(kGpiportSetupModel5311V, port, TRUE);
        values[1] = kGpiportSetupModel5311V;
        break;
      case GPIPORTTYPE_5312:
        values[0] = GPIPORT_NETWORK;
        values[1] = kGpiportSetupModelDev5312;
        break;
      case GPIPORTTYPE_ZOVIR:
        values[0] = _get_logical_port(kGpiportSetupModelZovir, port, TRUE);
        values[1] = kGpiportSetupModelZovir;
        break;
      // Skips the event as well as the switch, so values is not read unfilled for ports without a
      // driver.
      default: continue;
    }
    gpi_hooks.zez_data_event(0, kUipdevtNewGpiPort, __LINE__, nullptr, nullptr, 2, values);
  }
}
