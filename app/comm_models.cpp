// The driver table: one row per device model (the RM numbering), filled by name. A
// row whose driver is not in the program names the null operations; each driver, when
// it is added, names its own operations in its row. Row 92 is the debug port, whose
// values and operations the crash handler's module provides.
#include "comm_models.h"

#include <iterator>

#include "comm/comm_port.h"
#include "config/console/qmxcona_setup.h"
#include "gpi/dio5311.h"
#include "gpi/zovir.h"
#include "gpi/kml21.h"
#include "net/tmport.h"
#include "gpi/dio5312.h"
#include "gpi/gpiport.h"
#include "drivers/display/rdu_msge_port.h"
#include "drivers/display/rdunet.h"
#include "drivers/display/rdu2170.h"
#include "drivers/display/vipnet.h"
#include "drivers/display/avtk.h"
#include "drivers/iprouter/bmvhe.h"
#include "drivers/iprouter/evtzsym.h"
#include "drivers/iprouter/harrise.h"
#include "drivers/iprouter/hlrce.h"
#include "drivers/iprouter/utahe.h"
#include "drivers/iprouter/pesae.h"
#include "drivers/iprouter/pesane.h"
#include "drivers/iprouter/quartz.h"
#include "drivers/iprouter/quartze.h"
#include "drivers/iprouter/vikinx.h"
#include "drivers/layered/encore.h"
#include "drivers/layered/nv9000.h"
#include "drivers/layered/nvser.h"
#include "drivers/layered/nvudp.h"
#include "drivers/layered/sbeappl.h"
#include "drivers/layered/sms7appl.h"
#include "drivers/layered/sms7ndx.h"
#include "drivers/router/nexus.h"
#include "drivers/router/probel.h"
#include "drivers/router/sigmaa.h"
#include "drivers/router/snellwilcox.h"
#include "drivers/switcher/bkds7700.h"
#include "drivers/switcher/gvg4000.h"
#include "drivers/switcher/kahuna.h"
#include "drivers/switcher/kalypso.h"
#include "drivers/switcher/kayenne.h"
#include "drivers/switcher/mvs8000.h"
#include "drivers/switcher/kframe.h"
#include "drivers/switcher/m2100.h"
#include "drivers/switcher/mpk3040.h"
#include "drivers/switcher/mpkdd35.h"
#include "drivers/switcher/tslswr_drivers.h"
#include "drivers/router/sonydvss.h"
#include "drivers/router/tenxla.h"
#include "drivers/router/vd6464.h"
#include "drivers/inhouse/kmcp58.h"
#include "drivers/inhouse/kmr12.h"
#include "drivers/inhouse/kmalma.h"
#include "drivers/inhouse/kmw6a.h"
#include "drivers/serialrouter/bcs3000a.h"
#include "drivers/serialrouter/datateka.h"
#include "drivers/serialrouter/eos2000.h"
#include "drivers/serialrouter/horizona.h"
#include "drivers/serialrouter/leitcha.h"
#include "drivers/serialrouter/pesaa.h"
#include "drivers/serialrouter/utaha.h"
#include "drivers/umd/rdutsl5u.h"
#include "drivers/multiviewer/barco.h"
#include "drivers/multiviewer/avenue.h"
#include "drivers/multiviewer/kldo.h"
#include "drivers/multiviewer/zndr.h"
#include "drivers/multiviewer/kmmv.h"
#include "drivers/multiviewer/kldk2.h"
#include "drivers/multiviewer/tmvctrl.h"
#include "drivers/umd/rdufourae.h"
#include "drivers/names/adam.h"
#include "drivers/names/rdu_logger.h"
#include "drivers/names/rdu_gswr.h"
#include "drivers/names/rdu_logger_s.h"
#include "drivers/names/rdu_zizu.h"
#include "drivers/names/swr_zizu.h"
#include "drivers/umd/rdutslc.h"
#include "drivers/umd/rdutsls.h"
#include "drivers/umd/rdutslu.h"
#include "drivers/umd/rdu_thma_msg.h"
#include "drivers/umd/rdutdca_msg.h"
#include "drivers/umd/rdutsla.h"
#include "drivers/umd/tsl31_msg.h"
#include "platform/crash.h"
#include "wiring_types.h"
#include "statdev/statdev_net.h"

namespace {

// The debug port's row from the crash handler's description of it.
COM_MODEL debug_port_row() {
  // The result is dereferenced from the next lines on with no null test, so debug_port_model_row
  // must return a valid description. The table below calls this function in its own initialiser,
  // and the function is not constexpr, so it can run during static initialisation, before main.
  // The description therefore has to be readable at that point and must not depend on a run-time
  // initialiser in another source file, because C++ does not fix the order between source files.
  const DEBUG_PORT_MODEL* port = debug_port_model_row();
  // The empty braces matter twice. They zero row.name, which gives the copy loop below its
  // terminator, and they leave report, storage, portname and btn_evaluate null, since no line of
  // this function assigns them. Without the braces those four pointers would hold indeterminate
  // values, and a test for null on them would mean nothing.
  COM_MODEL row = {};
  // The type comes from the description, while the row's place in the table comes from where
  // debug_port_row() stands in the list: after RDUHDLR at index 91 and before QMXCONA at index 93,
  // so at index 92. The two are set independently of each other, so look at both when either one
  // changes.
  row.type = port->type;
  // The bound is tested before the source is read, and it stops one short of the array, so the
  // last byte keeps the zero from the braces above and the name is always terminated. If the array
  // had 9 bytes, i would run from 0 to 7: a 10-character name would be cut to its first 8
  // characters and byte 8 would stay zero. A shorter name stops at its own terminator, and an
  // empty one copies nothing and leaves an empty name.
  for (size_t i = 0; i + 1 < sizeof row.name && port->name[i]; ++i) row.name[i] = port->name[i];
  // The hardware number is taken as it comes, yet the four port maps assigned below are fixed to
  // the async ones. In the table each row that uses SERIAL_PORT_MAPS has hardware 0, so a
  // description with another number would give a combination that no written-out row has. If the
  // debug port moves to other hardware, change the maps here together with the description.
  row.hardware = port->hardware;
  // The description spells this member ip_type and the row spells it iptype; the value is copied
  // without change. The written-out rows on the async maps all hold 5 here together with an ipport
  // of 0, while the rows with hardware 1 hold 0, 2, 3 or 4.
  row.iptype = port->ip_type;
  // This is copied even though the row uses the async maps. The written-out rows on those maps all
  // have 0 here, and the non-zero port numbers stand in rows with hardware 1 and in KMMVFRM, which
  // has hardware 4.
  row.ipport = port->ip_port;
  // The whole flag word is taken over and no CMA_ bit is added or masked here. A flag the debug
  // port needs, such as one that keeps it out of a group of devices, has to be set in the crash
  // handler's description. The written-out rows instead build their word in place by or-ing the
  // CMA_ names.
  row.attrib = port->attribute;
  // This value is fixed here and not taken from the description, so the crash handler's module
  // cannot change it. The neighbouring rows RDUHDLR and QMXCONA hold FALSE too, while the DEFAULT
  // row at index 90 holds TRUE.
  row.false_if_always_setup = FALSE;
  // Also fixed here. The router rows use values from 0 to 3 in this member, and every written-out
  // row from DEFAULT at index 90 to the end of the table uses 0, so the debug port agrees with the
  // rows around it.
  row.routeroc_param = 0;
  // The limit comes from the description's max_ports, under another name. The written-out rows
  // that use the async maps all have 13 here, the ones on the TCPIP maps 2 and the ones on the
  // virtual maps 14, so the limit goes with the maps. A max_ports above what the async maps cover
  // would let a logical port through that they were not made for.
  row.max_logical = port->max_ports;
  // This and the next three lines set the same functions as SERIAL_PORT_MAPS. The macro cannot
  // stand here because it expands to designated initialisers, which are valid only inside a braced
  // initialiser and not as assignments. A change to the macro therefore has to be made in these
  // four lines by hand as well, or the debug port will follow other maps than the serial rows do.
  row.logical_port = async_logical_port;
  // The logical and the physical map belong together: in each written-out row that has maps,
  // logical_port, physical_port and high_baudrate come from one family, async, coax, TCPIP,
  // virtual or sony. Replace the three as a set, because a logical number from one family has no
  // defined meaning in the physical map of another.
  row.physical_port = async_physical_port;
  // This is the third function of the async set. The coax rows KMW6 and KMR12 replace it along
  // with the two port maps, which shows that the high-rate choice follows the port numbering and
  // is not a setting of the driver.
  row.high_baudrate = async_high_baudrate;
  // The LED map is the one of the four that rows combine freely. KMW6 and KMR12 use the coax port
  // maps with async_led_no, and QMXCONA uses the async port maps with console_led_no. The debug
  // port takes the plain async one, so its LED is found as for an ordinary serial device and not
  // as for the console.
  row.led_no = async_led_no;
  // A callable null operation is stored and not a null pointer. No written-out row has a null
  // init, and a loop over the table can reach this row like the others, so the debug port has to
  // offer something that can be called. Work the port needs before use belongs in the setup taken
  // from the description.
  row.init = null_init;
  // The pointer is copied without a test, so the description must supply a real function. A null
  // there would become a null slot in the table, whereas a row without a driver gets the callable
  // null_setup from NULL_OPERATIONS. The assignment compiles only if the description declares the
  // function with a type that converts to the slot's type, so a change to the slot's parameters
  // has to reach the crash handler's header too.
  row.setup = port->setup;
  // This comes from the same description as setup, so the code that takes the port down is the
  // counterpart of the code that brought it up. Replacing only one of the two with a function from
  // elsewhere would leave the other working on state it did not create. As with setup, a null in
  // the description would go straight into the slot.
  row.remove = port->remove;
  // The debug port brings its own registration. The router rows mostly name router_register here
  // and the rows with nothing to register name null_register; neither is used for this row, so
  // what registration does for the debug port is decided in the crash handler's module alone.
  row.register_port = port->register_port;
  // The null prelock means that this row adds no port lock of its own. Rows that need one name a
  // driver function here, for example gvg4000a_prelock, which the GVG4000A and GVG3000A rows
  // share. If the debug port ever needs a lock, it has to be named in this line, because the
  // description's members used here include none for it.
  row.lock = null_prelock;
  // The slot init_fnc is separate from init, and a driver can fill both: KALYPSO has kalypso_init
  // in one and kalypso_init_fnc in the other. For the debug port both are null operations, so the
  // functions particular to it are setup, remove and register_port.
  row.init_fnc = null_init_fnc;
  // Only some router and mixer rows, such as KALYPSO and ZOVIR, have a remote set-up of their own.
  // The debug port takes the null one, as do the display rows, so that the slot can still be
  // called.
  row.remote_setup = null_remote_setup_fnc;
  // A take switches a router, which the debug port does not do. The null operation is also what
  // most router rows have here, since their takes arrive through router output control's callback,
  // so a null take in a row does not by itself show that the device cannot switch.
  row.take = null_take_fnc;
  // The rows differ in how they say that there is nothing to do on a change. Some hold
  // null_change_fnc, as here, and others, for example HORIZONA, GVG4000A and VIPNET, hold nullptr.
  // Code that goes over the whole table must test this pointer before it calls through it. The
  // debug row keeps to the callable form, so it works with and without such a test.
  row.change = null_change_fnc;
  // Several network display rows, such as RDUTSLC and RDU_LOG, name their setup function in this
  // slot as well, so an update runs their set-up again. The debug port does not: an update of this
  // row leaves the port alone, and its setup is reached through the setup slot only.
  row.update = null_update_fnc;
  // At this point report, storage, portname and btn_evaluate are still null, the same as in a row
  // made with NULL_OPERATIONS. A member added to COM_MODEL later would also stay zero here without
  // a compiler error, so decide its value for the debug port in this function as well as in the
  // macros. The row is returned by value and becomes the table's own element; it keeps no link to
  // the description, so later changes there do not reach the table.
  return row;
}

}  // namespace

// The operations of a row without a driver of its own; `reg` is its register_port,
// `name` its portname (the status devices' port and socket names of its devices).
#define NULL_OPERATIONS_NAMED(reg, name)                                                                     \
  .init = null_init, .setup = null_setup, .remove = null_remove, .register_port = reg, .lock = null_prelock, \
  .init_fnc = null_init_fnc, .remote_setup = null_remote_setup_fnc, .take = null_take_fnc,                   \
  .change = null_change_fnc, .update = null_update_fnc, .report = nullptr, .storage = nullptr,              \
  .portname = name, .btn_evaluate = nullptr
// The short form is for rows that have no port-name operation. NULL_OPERATIONS(router_register),
// as in the DEFAULT row, gives register_port = router_register, portname = nullptr and the null
// operations elsewhere; the other rows that use it pass null_register. C++ wants designated
// initialisers in the order the members are declared, so the macro has to come last in a row,
// after the port maps. In the longer macro `name` is a parameter, so a `.name =` designator added
// to its body would be replaced by the argument.
#define NULL_OPERATIONS(reg) NULL_OPERATIONS_NAMED(reg, nullptr)

// The operations of a ULM-16 row: the driver's init, setup, remove and change (prefix
// kmmvcom, kmmvnet or kmmvfrm), the port-name operation `name`, the null ones elsewhere.
#define KMMV_OPERATIONS(prefix, name)                                                                        \
  .init = prefix##_init, .setup = prefix##_setup, .remove = prefix##_remove, .register_port = null_register, \
  .lock = null_prelock, .init_fnc = null_init_fnc, .remote_setup = null_remote_setup_fnc,                    \
  .take = null_take_fnc, .change = prefix##_change_fnc, .update = null_update_fnc, .report = nullptr,        \
  .storage = nullptr, .portname = name, .btn_evaluate = nullptr

// The operations of a Barco row: its init `init_op`, the driver's setup, remove and
// change (prefix barcowall or barcosrce), the port-name operation `name`, the null
// ones elsewhere.
#define BARCO_OPERATIONS(init_op, prefix, name)                                                             \
  .init = init_op, .setup = prefix##_setup, .remove = prefix##_remove, .register_port = null_register,     \
  .lock = null_prelock, .init_fnc = null_init_fnc, .remote_setup = null_remote_setup_fnc,                    \
  .take = null_take_fnc, .change = prefix##_change_fnc, .update = null_update_fnc, .report = nullptr,        \
  .storage = nullptr, .portname = name, .btn_evaluate = nullptr

// The operations of a Kaleido-K2 / Alto row: the driver's init, setup, remove and
// change, the port-name operation `name`, the null ones elsewhere.
#define KLDK2_OPERATIONS(init_op, setup_op, remove_op, change_op, name)                                    \
  .init = init_op, .setup = setup_op, .remove = remove_op, .register_port = null_register,                 \
  .lock = null_prelock, .init_fnc = null_init_fnc, .remote_setup = null_remote_setup_fnc,                  \
  .take = null_take_fnc, .change = change_op, .update = null_update_fnc, .report = nullptr,          \
  .storage = nullptr, .portname = name, .btn_evaluate = nullptr

// The operations of the Zandar row: the driver's init, setup, remove, register and
// prelock; its changes come through the status-device core, not the row.
#define ZNDR_OPERATIONS                                                                                    \
  .init = zndr_init, .setup = zndr_setup, .remove = zndr_remove, .register_port = zndr_register,           \
  .lock = zndr_prelock, .init_fnc = null_init_fnc, .remote_setup = null_remote_setup_fnc,                  \
  .take = null_take_fnc, .change = null_change_fnc, .update = null_update_fnc, .report = nullptr,          \
  .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr

// The operations of the Avenue row: the driver's init, setup, remove and change, the
// null ones elsewhere.
#define AVENUE_OPERATIONS                                                                                  \
  .init = avenue_init, .setup = avenue_setup, .remove = avenue_remove, .register_port = null_register,     \
  .lock = null_prelock, .init_fnc = null_init_fnc, .remote_setup = null_remote_setup_fnc,                  \
  .take = null_take_fnc, .change = avenue_change_fnc, .update = null_update_fnc, .report = nullptr,          \
  .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr

// The operations of the Kaleido serial row: the driver's init, setup, remove, register
// and prelock, the null ones elsewhere.
#define KLDO_OPERATIONS                                                                                    \
  .init = kldo::kldo_init, .setup = kldo::kldo_setup, .remove = kldo::kldo_remove,                         \
  .register_port = kldo::kldo_register, .lock = kldo::kldo_prelock, .init_fnc = null_init_fnc,             \
  .remote_setup = null_remote_setup_fnc, .take = null_take_fnc, .change = null_change_fnc,                 \
  .update = null_update_fnc, .report = nullptr, .storage = nullptr, .portname = nullptr,                   \
  .btn_evaluate = nullptr

// The operations of a GPI output model: the GPI port layer's set-up and removal, and
// `update_op` (the layer's own for the 5311 models, null for the 5312 ones).
#define GPI_OUTPUT_OPERATIONS(update_op)                                                                  \
  .init = null_init, .setup = gpiport_output_setup, .remove = gpiport_output_remove,                    \
  .register_port = null_register, .lock = null_prelock, .init_fnc = null_init_fnc,                      \
  .remote_setup = null_remote_setup_fnc, .take = null_take_fnc, .change = null_change_fnc,              \
  .update = update_op, .report = nullptr, .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr

// The operations of a serial display driver on the display template: its own init,
// setup, remove, register_port, lock and change; the null ones in every other slot.
#define SERIAL_DISPLAY_OPERATIONS(init_op, setup_op, remove_op, register_op, lock_op, change_op)              \
  .init = init_op, .setup = setup_op, .remove = remove_op, .register_port = register_op, .lock = lock_op,     \
  .init_fnc = null_init_fnc, .remote_setup = null_remote_setup_fnc, .take = null_take_fnc,                   \
  .change = change_op, .update = null_update_fnc, .report = nullptr, .storage = nullptr, .portname = nullptr, \
  .btn_evaluate = nullptr

// The port maps of a model on the serial card: logical port to physical port, the
// ports that take high baud rates and each port's LED.
#define SERIAL_PORT_MAPS                                                                   \
  .logical_port = async_logical_port, .physical_port = async_physical_port,               \
  .high_baudrate = async_high_baudrate, .led_no = async_led_no

// A row's index is its place in this list, from 0 for USERDEF to 140 for DIO5312T, and is separate
// from its type: NV9000L stands at index 76 with type 37, and RDUPRD2 at index 131 with type 121,
// the type of RDUTSLC, whose functions it shares. Add new rows at the end, since a row put in the
// middle shifts the index of each later one. The call for row 92 can make the table a run-time
// initialised object, so a static initialiser in another source file must not read it.
const COM_MODEL comm_models_table[] = {
    {.type = 0, .name = "USERDEF", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_VIRTUAL | CMA_NOSTOP | CMA_MIXER | CMA_NOTX | CMA_NORX,
     .false_if_always_setup = FALSE, .routeroc_param = 0, .max_logical = 0,
     .logical_port = nullptr, .physical_port = nullptr, .high_baudrate = nullptr, .led_no = nullptr,
     NULL_OPERATIONS(null_register)},
    {.type = 1, .name = "SMS7000A", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_ROUTER | CMA_SERIAL,
     .false_if_always_setup = TRUE, .routeroc_param = 1, .max_logical = 13,
     SERIAL_PORT_MAPS,
     // Takes reach the driver as router output control's callback, not through the take slot.
     .init = sms7000a_init, .setup = sms7000a_setup, .remove = sms7000a_remove, .register_port = router_register,
     .lock = null_prelock, .init_fnc = sms7000a_init_fnc, .remote_setup = null_remote_setup_fnc,
     .take = null_take_fnc, .change = null_change_fnc, .update = null_update_fnc, .report = nullptr,
     .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 2, .name = "SMS7000E", .hardware = 1, .iptype = 0, .ipport = 12345,
     .attrib = CMA_ROUTER | CMA_NETWORK,
     .false_if_always_setup = TRUE, .routeroc_param = 2, .max_logical = 2,
     .logical_port = TCPIP_logical_port, .physical_port = TCPIP_physical_port, .high_baudrate = TCPIP_high_baudrate, .led_no = TCPIP_led_no,
     // Takes reach the driver as router output control's callback, not through the take slot.
     .init = sms7000e_init, .setup = sms7000e_setup, .remove = sms7000e_remove, .register_port = router_register,
     .lock = null_prelock, .init_fnc = sms7000e_init_fnc, .remote_setup = null_remote_setup_fnc,
     .take = null_take_fnc, .change = null_change_fnc, .update = null_update_fnc, .report = nullptr,
     .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 3, .name = "HORIZONA", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_ROUTER | CMA_SERIAL,
     .false_if_always_setup = TRUE, .routeroc_param = 0, .max_logical = 13,
     SERIAL_PORT_MAPS,
     // Takes reach the Horizon driver through the row's take operation.
     .init = horizona_init, .setup = horizona_setup, .remove = horizona_remove, .register_port = router_register,
     .lock = null_prelock, .init_fnc = null_init_fnc, .remote_setup = null_remote_setup_fnc,
     .take = horizona_take_request, .change = nullptr, .update = null_update_fnc, .report = nullptr,
     .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 4, .name = "GVG4000A", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_ROUTER | CMA_MIXER | CMA_NOTX | CMA_SERIAL | CMA_PRDSWR,
     .false_if_always_setup = TRUE, .routeroc_param = 0, .max_logical = 13,
     SERIAL_PORT_MAPS,
     // One driver serves both rows; both take row 4's port lock.
     .init = gvg4000a_init, .setup = gvg4000a_setup, .remove = gvg4000a_remove, .register_port = router_register,
     .lock = gvg4000a_prelock, .init_fnc = null_init_fnc, .remote_setup = gvg4000a_router_setup,
     .take = null_take_fnc, .change = nullptr, .update = null_update_fnc, .report = nullptr,
     .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 5, .name = "GVG3000A", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_ROUTER | CMA_MIXER | CMA_NOTX | CMA_SERIAL,
     .false_if_always_setup = TRUE, .routeroc_param = 0, .max_logical = 13,
     SERIAL_PORT_MAPS,
     // One driver serves both rows; both take row 4's port lock.
     .init = gvg4000a_init, .setup = gvg4000a_setup, .remove = gvg4000a_remove, .register_port = router_register,
     .lock = gvg4000a_prelock, .init_fnc = null_init_fnc, .remote_setup = gvg4000a_router_setup,
     .take = null_take_fnc, .change = nullptr, .update = null_update_fnc, .report = nullptr,
     .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 6, .name = "BCS3000A", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_ROUTER | CMA_NOSTOP | CMA_SERIAL,
     .false_if_always_setup = FALSE, .routeroc_param = 3, .max_logical = 13,
     SERIAL_PORT_MAPS,
     .init = bcs3000a_init, .setup = bcs3000a_setup, .remove = bcs3000a_remove, .register_port = router_register,
     .lock = null_prelock, .init_fnc = bcs3000a_init_fnc, .remote_setup = null_remote_setup_fnc,
     .take = null_take_fnc, .change = bcs3000a_change, .update = null_update_fnc, .report = nullptr,
     .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 7, .name = "PESALYNX", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_ROUTER | CMA_SERIAL,
     .false_if_always_setup = TRUE, .routeroc_param = 0, .max_logical = 13,
     SERIAL_PORT_MAPS,
     .init = pesalynxa_init, .setup = pesalynxa_setup, .remove = pesalynxa_remove, .register_port = router_register,
     .lock = null_prelock, .init_fnc = pesalynxa_init_fnc, .remote_setup = null_remote_setup_fnc,
     .take = null_take_fnc, .change = nullptr, .update = null_update_fnc, .report = nullptr,
     .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 8, .name = "LEITCH32", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_ROUTER | CMA_SERIAL,
     .false_if_always_setup = TRUE, .routeroc_param = 3, .max_logical = 13,
     SERIAL_PORT_MAPS,
     // Takes reach the Leitch driver as router output control's callback.
     .init = leitcha_init, .setup = leitcha_setup, .remove = leitcha_remove, .register_port = router_register,
     .lock = null_prelock, .init_fnc = leitcha_init_fnc, .remote_setup = null_remote_setup_fnc,
     .take = null_take_fnc, .change = leitcha_change, .update = null_update_fnc, .report = nullptr,
     .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 9, .name = "SONYDVSS", .hardware = 3, .iptype = 0, .ipport = 0,
     .attrib = CMA_ROUTER | CMA_MIXER | CMA_NOTX,
     .false_if_always_setup = TRUE, .routeroc_param = 0, .max_logical = 2,
     .logical_port = sony_logical_port, .physical_port = sony_physical_port, .high_baudrate = sony_high_baudrate, .led_no = sony_led_no,
     .init = sonydvss_init, .setup = sonydvss_setup, .remove = sonydvss_remove, .register_port = router_register,
     .lock = sonydvss_prelock, .init_fnc = sonydvss_init_fnc, .remote_setup = null_remote_setup_fnc,
     .take = null_take_fnc, .change = nullptr, .update = null_update_fnc, .report = nullptr,
     .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 10, .name = "UTAHA", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_ROUTER | CMA_SERIAL,
     .false_if_always_setup = TRUE, .routeroc_param = 0, .max_logical = 13,
     SERIAL_PORT_MAPS,
     .init = utaha_init, .setup = utaha_setup, .remove = utaha_remove, .register_port = router_register,
     .lock = null_prelock, .init_fnc = utaha_init_fnc, .remote_setup = null_remote_setup_fnc,
     .take = null_take_fnc, .change = utaha_change_fnc, .update = null_update_fnc, .report = nullptr,
     .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 11, .name = "PROBSYS3", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_ROUTER | CMA_SERIAL,
     .false_if_always_setup = TRUE, .routeroc_param = 0, .max_logical = 13,
     SERIAL_PORT_MAPS,
     .init = probelGRP_init, .setup = probelGRP_setup, .remove = probelGRP_remove, .register_port = router_register,
     .lock = null_prelock, .init_fnc = null_init_fnc, .remote_setup = null_remote_setup_fnc,
     .take = null_take_fnc, .change = nullptr, .update = null_update_fnc, .report = nullptr,
     .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 12, .name = "DATATEKX", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_ROUTER | CMA_SERIAL,
     .false_if_always_setup = TRUE, .routeroc_param = 0, .max_logical = 13,
     SERIAL_PORT_MAPS,
     NULL_OPERATIONS(null_register)},
    {.type = 13, .name = "GVM2100A", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_ROUTER | CMA_MIXER | CMA_SERIAL | CMA_PRDSWR,
     .false_if_always_setup = TRUE, .routeroc_param = 0, .max_logical = 13,
     SERIAL_PORT_MAPS,
     .init = m2100a_init, .setup = m2100a_setup, .remove = m2100a_remove, .register_port = m2100a_register,
     .lock = null_prelock, .init_fnc = m2100a_init_fnc, .remote_setup = null_remote_setup_fnc,
     .take = null_take_fnc, .change = nullptr, .update = null_update_fnc, .report = nullptr,
     .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 14, .name = "GVM21PNL", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_ROUTER | CMA_MIXER | CMA_SERIAL | CMA_PRDSWR,
     .false_if_always_setup = TRUE, .routeroc_param = 0, .max_logical = 13,
     SERIAL_PORT_MAPS,
     .init = m21pnla_init, .setup = m21pnla_setup, .remove = m21pnla_remove, .register_port = router_register,
     .lock = null_prelock, .init_fnc = null_init_fnc, .remote_setup = null_remote_setup_fnc,
     .take = null_take_fnc, .change = nullptr, .update = null_update_fnc, .report = nullptr,
     .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 15, .name = "SIGMAA", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_ROUTER | CMA_SERIAL,
     .false_if_always_setup = TRUE, .routeroc_param = 0, .max_logical = 13,
     SERIAL_PORT_MAPS,
     // Not served: the set-up always fails.
     .init = null_init, .setup = sigmaa_setup, .remove = sigmaa_remove, .register_port = sigmaa_register,
     .lock = null_prelock, .init_fnc = null_init_fnc, .remote_setup = null_remote_setup_fnc,
     .take = null_take_fnc, .change = nullptr, .update = null_update_fnc, .report = nullptr,
     .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 16, .name = "BTSMPK", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_ROUTER | CMA_MIXER | CMA_SERIAL,
     .false_if_always_setup = TRUE, .routeroc_param = 0, .max_logical = 13,
     SERIAL_PORT_MAPS,
     .init = mpk3040_init, .setup = mpk3040_setup, .remove = mpk3040_remove, .register_port = router_register,
     .lock = null_prelock, .init_fnc = null_init_fnc, .remote_setup = null_remote_setup_fnc,
     .take = null_take_fnc, .change = nullptr, .update = null_update_fnc, .report = nullptr,
     .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 17, .name = "TALIA", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_ROUTER | CMA_SERIAL,
     .false_if_always_setup = TRUE, .routeroc_param = 0, .max_logical = 13,
     SERIAL_PORT_MAPS,
     .init = eos2000a_init, .setup = eos2000a_setup, .remove = eos2000a_remove, .register_port = router_register,
     .lock = null_prelock, .init_fnc = eos2000a_init_fnc, .remote_setup = null_remote_setup_fnc,
     .take = null_take_fnc, .change = nullptr, .update = null_update_fnc, .report = nullptr,
     .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 18, .name = "PESA3500", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_ROUTER | CMA_SERIAL,
     .false_if_always_setup = TRUE, .routeroc_param = 0, .max_logical = 13,
     SERIAL_PORT_MAPS,
     .init = pesa3500a_init, .setup = pesa3500a_setup, .remove = pesa3500a_remove, .register_port = router_register,
     .lock = null_prelock, .init_fnc = pesa3500a_init_fnc, .remote_setup = null_remote_setup_fnc,
     .take = null_take_fnc, .change = nullptr, .update = null_update_fnc, .report = nullptr,
     .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 19, .name = "KMALMS", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_ALMDEV | CMA_SERIAL,
     .false_if_always_setup = TRUE, .routeroc_param = 0, .max_logical = 13,
     SERIAL_PORT_MAPS,
     .init = kmalma_init, .setup = kmalma_setup, .remove = kmalma_remove, .register_port = router_register,
     .lock = null_prelock, .init_fnc = kmalma_init_fnc, .remote_setup = null_remote_setup_fnc,
     .take = null_take_fnc, .change = nullptr, .update = null_update_fnc, .report = nullptr,
     .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 20, .name = "KMW6", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_ROUTER | CMA_COAX | CMA_SERIAL,
     .false_if_always_setup = TRUE, .routeroc_param = 0, .max_logical = 13,
     .logical_port = coax_logical_port, .physical_port = coax_physical_port, .high_baudrate = coax_high_baudrate, .led_no = async_led_no,
     // Takes reach the W6 driver as router output control's callback.
     .init = kmw6a_init, .setup = kmw6a_setup, .remove = kmw6a_remove, .register_port = router_register,
     .lock = null_prelock, .init_fnc = kmw6a_init_fnc, .remote_setup = null_remote_setup_fnc,
     .take = null_take_fnc, .change = null_change_fnc, .update = null_update_fnc, .report = nullptr,
     .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 21, .name = "BCSMARS", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_ROUTER | CMA_NOSTOP | CMA_SERIAL,
     .false_if_always_setup = FALSE, .routeroc_param = 3, .max_logical = 13,
     SERIAL_PORT_MAPS,
     .init = bcsmars_init, .setup = bcsmars_setup, .remove = bcsmars_remove, .register_port = router_register,
     .lock = null_prelock, .init_fnc = bcsmars_init_fnc, .remote_setup = null_remote_setup_fnc,
     .take = null_take_fnc, .change = bcsmars_change, .update = null_update_fnc, .report = nullptr,
     .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 22, .name = "PHILDD35", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_ROUTER | CMA_MIXER | CMA_SERIAL,
     .false_if_always_setup = TRUE, .routeroc_param = 3, .max_logical = 13,
     SERIAL_PORT_MAPS,
     .init = mpkDD35_init, .setup = mpkDD35_setup, .remove = mpkDD35_remove, .register_port = router_register,
     .lock = null_prelock, .init_fnc = mpkDD35_init_fnc, .remote_setup = null_remote_setup_fnc,
     .take = null_take_fnc, .change = mpkDD35_change, .update = null_update_fnc, .report = nullptr,
     .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 23, .name = "KALYPSO", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_ROUTER | CMA_NOSTOP | CMA_MIXER | CMA_NOTX | CMA_SERIAL | CMA_PRDSWR,
     .false_if_always_setup = FALSE, .routeroc_param = 3, .max_logical = 13,
     SERIAL_PORT_MAPS,
     .init = kalypso_init, .setup = kalypso_setup, .remove = kalypso_remove, .register_port = router_register,
     .lock = null_prelock, .init_fnc = kalypso_init_fnc, .remote_setup = kalypso_remote_setup,
     .take = null_take_fnc, .change = null_change_fnc, .update = null_update_fnc, .report = nullptr,
     .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 24, .name = "BKDS7700", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_ROUTER | CMA_MIXER | CMA_SERIAL | CMA_PRDSWR,
     .false_if_always_setup = TRUE, .routeroc_param = 3, .max_logical = 13,
     SERIAL_PORT_MAPS,
     .init = bkds7700_init, .setup = bkds7700_setup, .remove = bkds7700_remove, .register_port = router_register,
     .lock = null_prelock, .init_fnc = bkds7700_init_fnc, .remote_setup = bkds7700_remote_setup,
     .take = null_take_fnc, .change = null_change_fnc, .update = null_update_fnc, .report = nullptr,
     .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 25, .name = "QUARTZ", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_ROUTER | CMA_SERIAL,
     .false_if_always_setup = TRUE, .routeroc_param = 3, .max_logical = 13,
     SERIAL_PORT_MAPS,
     // Takes reach the Quartz serial driver as router output control's callback.
     .init = quartz_init, .setup = quartz_setup, .remove = quartz_remove, .register_port = router_register,
     .lock = null_prelock, .init_fnc = quartz_init_fnc, .remote_setup = null_remote_setup_fnc,
     .take = null_take_fnc, .change = null_change_fnc, .update = null_update_fnc, .report = nullptr,
     .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 26, .name = "NVISION", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_ROUTER | CMA_SERIAL,
     .false_if_always_setup = TRUE, .routeroc_param = 3, .max_logical = 13,
     SERIAL_PORT_MAPS,
     .init = nvision_init, .setup = nvision_setup, .remove = nvision_remove, .register_port = router_register,
     .lock = null_prelock, .init_fnc = nvision_init_fnc, .remote_setup = null_remote_setup_fnc,
     .take = null_take_fnc, .change = null_change_fnc, .update = null_update_fnc, .report = nullptr,
     .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 27, .name = "PRBLGSP", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_ROUTER | CMA_SERIAL,
     .false_if_always_setup = TRUE, .routeroc_param = 3, .max_logical = 13,
     SERIAL_PORT_MAPS,
     .init = probelGSP_init, .setup = probelGSP_setup, .remove = probelGSP_remove, .register_port = router_register,
     .lock = null_prelock, .init_fnc = null_init_fnc, .remote_setup = null_remote_setup_fnc,
     .take = null_take_fnc, .change = null_change_fnc, .update = null_update_fnc, .report = nullptr,
     .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 28, .name = "MVS8000", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_ROUTER | CMA_MIXER | CMA_SERIAL | CMA_PRDSWR,
     .false_if_always_setup = TRUE, .routeroc_param = 3, .max_logical = 13,
     SERIAL_PORT_MAPS,
     .init = mvs8000_init, .setup = mvs8000_setup, .remove = mvs8000_remove, .register_port = router_register,
     .lock = null_prelock, .init_fnc = mvs8000_init_fnc, .remote_setup = mvs8000_remote_setup,
     .take = null_take_fnc, .change = mvs8000_change_fnc, .update = null_update_fnc, .report = nullptr,
     .storage = nullptr, .portname = nullptr, .btn_evaluate = mvs8000_single_button_evaluate},
    {.type = 29, .name = "KMR12", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_ROUTER | CMA_COAX | CMA_SERIAL,
     .false_if_always_setup = TRUE, .routeroc_param = 3, .max_logical = 13,
     .logical_port = coax_logical_port, .physical_port = coax_physical_port, .high_baudrate = coax_high_baudrate, .led_no = async_led_no,
     .init = kmr12_init, .setup = kmr12_setup, .remove = kmr12_remove, .register_port = router_register,
     .lock = null_prelock, .init_fnc = kmr12_init_fnc, .remote_setup = null_remote_setup_fnc,
     .take = null_take_fnc, .change = null_change_fnc, .update = null_update_fnc, .report = nullptr,
     .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 30, .name = "KML21", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_ROUTER | CMA_SERIAL,
     .false_if_always_setup = TRUE, .routeroc_param = 3, .max_logical = 13,
     SERIAL_PORT_MAPS,
     .init = kml21_init, .setup = kml21_setup, .remove = kml21_remove, .register_port = router_register,
     .lock = null_prelock, .init_fnc = kml21_init_fnc, .remote_setup = null_remote_setup_fnc,
     .take = null_take_fnc, .change = null_change_fnc, .update = null_update_fnc, .report = kml21_status_report,
     .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 31, .name = "ADAM", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_ROUTER | CMA_SERIAL,
     .false_if_always_setup = TRUE, .routeroc_param = 3, .max_logical = 13,
     SERIAL_PORT_MAPS,
     .init = adam_init, .setup = adam_setup, .remove = adam_remove, .register_port = router_register,
     .lock = null_prelock, .init_fnc = adam_init_fnc, .remote_setup = adam_remote_setup_fnc,
     .take = adam_take_fnc, .change = null_change_fnc, .update = null_update_fnc, .report = adam_status_report,
     .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 32, .name = "ZOVIR", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_ROUTER | CMA_NOSTOP | CMA_SERIAL,
     .false_if_always_setup = FALSE, .routeroc_param = 3, .max_logical = 13,
     SERIAL_PORT_MAPS,
     .init = zovir_init, .setup = zovir_setup, .remove = zovir_remove, .register_port = router_register,
     .lock = null_prelock, .init_fnc = zovir_init_fnc, .remote_setup = zovir_remote_setup_fnc,
     .take = zovir_take_fnc, .change = zovir_change_fnc, .update = null_update_fnc, .report = zovir_status_report,
     .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 33, .name = "ENCOREA", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_ROUTER | CMA_NOSTOP | CMA_SERIAL,
     .false_if_always_setup = FALSE, .routeroc_param = 1, .max_logical = 13,
     SERIAL_PORT_MAPS,
     // Takes reach the driver as router output control's callback, not through the take slot.
     .init = encorea_init, .setup = encorea_setup, .remove = encorea_remove, .register_port = router_register,
     .lock = null_prelock, .init_fnc = encorea_init_fnc, .remote_setup = null_remote_setup_fnc,
     .take = null_take_fnc, .change = null_change_fnc, .update = null_update_fnc, .report = nullptr,
     .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 34, .name = "ENCOREE", .hardware = 1, .iptype = 0, .ipport = 12345,
     .attrib = CMA_ROUTER | CMA_NETWORK | CMA_NOSTOP,
     .false_if_always_setup = FALSE, .routeroc_param = 2, .max_logical = 2,
     .logical_port = TCPIP_logical_port, .physical_port = TCPIP_physical_port, .high_baudrate = TCPIP_high_baudrate, .led_no = TCPIP_led_no,
     // Takes reach the driver as router output control's callback, not through the take slot.
     .init = encoree_init, .setup = encoree_setup, .remove = encoree_remove, .register_port = router_register,
     .lock = null_prelock, .init_fnc = encoree_init_fnc, .remote_setup = null_remote_setup_fnc,
     .take = null_take_fnc, .change = null_change_fnc, .update = null_update_fnc, .report = nullptr,
     .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 35, .name = "SNLWILC", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_ROUTER | CMA_MIXER | CMA_SERIAL,
     .false_if_always_setup = TRUE, .routeroc_param = 0, .max_logical = 13,
     SERIAL_PORT_MAPS,
     .init = snellwilcox_init, .setup = snellwilcox_setup, .remove = snellwilcox_remove,
     .register_port = router_register, .lock = snellwilcox_prelock, .init_fnc = null_init_fnc,
     .remote_setup = snellwilcox_router_setup, .take = null_take_fnc, .change = nullptr,
     .update = null_update_fnc, .report = nullptr, .storage = nullptr, .portname = nullptr,
     .btn_evaluate = nullptr},
    {.type = 36, .name = "VD6464", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_ROUTER | CMA_SERIAL,
     .false_if_always_setup = TRUE, .routeroc_param = 3, .max_logical = 13,
     SERIAL_PORT_MAPS,
     // Takes reach the VD6464 driver as router output control's callback.
     .init = ncp_init, .setup = ncp_setup, .remove = ncp_remove, .register_port = router_register,
     .lock = null_prelock, .init_fnc = ncp_init_fnc, .remote_setup = null_remote_setup_fnc,
     .take = null_take_fnc, .change = null_change_fnc, .update = null_update_fnc, .report = nullptr,
     .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 37, .name = "NV9000", .hardware = 1, .iptype = 0, .ipport = 9193,
     .attrib = CMA_ROUTER | CMA_NETWORK | CMA_NOSTOP,
     .false_if_always_setup = FALSE, .routeroc_param = 2, .max_logical = 2,
     .logical_port = TCPIP_logical_port, .physical_port = TCPIP_physical_port, .high_baudrate = TCPIP_high_baudrate, .led_no = TCPIP_led_no,
     // Takes reach the driver as router output control's callback, not through the take slot.
     .init = nv9000_init, .setup = nv9000_setup, .remove = nv9000_remove, .register_port = router_register,
     .lock = null_prelock, .init_fnc = nv9000_init_fnc, .remote_setup = null_remote_setup_fnc,
     .take = null_take_fnc, .change = null_change_fnc, .update = null_update_fnc, .report = nullptr,
     .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 38, .name = "NEXUS", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_ROUTER | CMA_SERIAL,
     .false_if_always_setup = TRUE, .routeroc_param = 0, .max_logical = 13,
     SERIAL_PORT_MAPS,
     // Takes reach the Nexus driver as router output control's callback.
     .init = nexus_init, .setup = nexus_setup, .remove = nexus_remove, .register_port = router_register,
     .lock = null_prelock, .init_fnc = nexus_init_fnc, .remote_setup = null_remote_setup_fnc,
     .take = null_take_fnc, .change = null_change_fnc, .update = null_update_fnc, .report = nullptr,
     .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 39, .name = "KAHUNA", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_ROUTER | CMA_MIXER | CMA_NOTX | CMA_SERIAL | CMA_PRDSWR,
     .false_if_always_setup = TRUE, .routeroc_param = 3, .max_logical = 13,
     SERIAL_PORT_MAPS,
     .init = kahuna_init, .setup = kahuna_setup, .remove = kahuna_remove, .register_port = router_register,
     .lock = null_prelock, .init_fnc = kahuna_init_fnc, .remote_setup = kahuna_remote_setup,
     .take = null_take_fnc, .change = null_change_fnc, .update = null_update_fnc, .report = nullptr,
     .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 40, .name = "SONY-SBE", .hardware = 1, .iptype = 0, .ipport = 8004,
     .attrib = CMA_ROUTER | CMA_NETWORK | CMA_ROCV3 | CMA_MIXER,
     .false_if_always_setup = TRUE, .routeroc_param = 2, .max_logical = 2,
     .logical_port = TCPIP_logical_port, .physical_port = TCPIP_physical_port, .high_baudrate = TCPIP_high_baudrate, .led_no = TCPIP_led_no,
     // The Sony SBE driver: output control takes version 3 through the take slot.
     .init = SBEa_init, .setup = SBEa_setup, .remove = SBEa_remove, .register_port = router_register,
     .lock = null_prelock, .init_fnc = SBEa_init_fnc, .remote_setup = null_remote_setup_fnc,
     .take = SBEa_take, .change = null_change_fnc, .update = null_update_fnc, .report = nullptr,
     .storage = SBEd_storage, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 41, .name = "PESAE", .hardware = 1, .iptype = 0, .ipport = 12000,
     .attrib = CMA_ROUTER | CMA_NETWORK,
     .false_if_always_setup = TRUE, .routeroc_param = 2, .max_logical = 2,
     .logical_port = TCPIP_logical_port, .physical_port = TCPIP_physical_port, .high_baudrate = TCPIP_high_baudrate, .led_no = TCPIP_led_no,
     .init = pesae_init, .setup = pesae_setup, .remove = pesae_remove, .register_port = router_register,
     .lock = null_prelock, .init_fnc = pesae_init_fnc, .remote_setup = null_remote_setup_fnc,
     .take = null_take_fnc, .change = null_change_fnc, .update = null_update_fnc, .report = nullptr,
     .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 42, .name = "KMRCP58", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_ROUTER,
     .false_if_always_setup = TRUE, .routeroc_param = 3, .max_logical = 13,
     SERIAL_PORT_MAPS,
     .init = kmcp58_init, .setup = kmcp58_setup, .remove = kmcp58_remove, .register_port = router_register,
     .lock = null_prelock, .init_fnc = kmcp58_init_fnc, .remote_setup = null_remote_setup_fnc,
     .take = null_take_fnc, .change = null_change_fnc, .update = null_update_fnc, .report = nullptr,
     .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 43, .name = "VIKINX", .hardware = 1, .iptype = 0, .ipport = 4381,
     .attrib = CMA_ROUTER | CMA_NETWORK,
     .false_if_always_setup = TRUE, .routeroc_param = 2, .max_logical = 2,
     .logical_port = TCPIP_logical_port, .physical_port = TCPIP_physical_port, .high_baudrate = TCPIP_high_baudrate, .led_no = TCPIP_led_no,
     .init = vikinx_init, .setup = vikinx_setup, .remove = vikinx_remove, .register_port = router_register,
     .lock = null_prelock, .init_fnc = vikinx_init_fnc, .remote_setup = null_remote_setup_fnc,
     .take = null_take_fnc, .change = null_change_fnc, .update = null_update_fnc, .report = nullptr,
     .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 44, .name = "USSC12", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_ROUTER | CMA_SERIAL,
     .false_if_always_setup = TRUE, .routeroc_param = 0, .max_logical = 13,
     SERIAL_PORT_MAPS,
     .init = utahsc12a_init, .setup = utahsc12a_setup, .remove = utahsc12a_remove, .register_port = router_register,
     .lock = utahsc12a_prelock, .init_fnc = utahsc12a_init_fnc, .remote_setup = null_remote_setup_fnc,
     .take = null_take_fnc, .change = utahsc12a_change_fnc, .update = null_update_fnc, .report = nullptr,
     .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 45, .name = "USAVS1", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_ROUTER | CMA_SERIAL,
     .false_if_always_setup = TRUE, .routeroc_param = 0, .max_logical = 13,
     SERIAL_PORT_MAPS,
     .init = utahavs1a_init, .setup = utahavs1a_setup, .remove = utahavs1a_remove, .register_port = router_register,
     .lock = utahavs1a_prelock, .init_fnc = utahavs1a_init_fnc, .remote_setup = null_remote_setup_fnc,
     .take = null_take_fnc, .change = utahavs1a_change_fnc, .update = null_update_fnc, .report = nullptr,
     .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 46, .name = "USRCP1", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_ROUTER | CMA_SERIAL,
     .false_if_always_setup = TRUE, .routeroc_param = 0, .max_logical = 13,
     SERIAL_PORT_MAPS,
     .init = utahrcp1a_init, .setup = utahrcp1a_setup, .remove = utahrcp1a_remove, .register_port = router_register,
     .lock = utahrcp1a_prelock, .init_fnc = utahrcp1a_init_fnc, .remote_setup = null_remote_setup_fnc,
     .take = null_take_fnc, .change = utahrcp1a_change_fnc, .update = null_update_fnc, .report = nullptr,
     .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 48, .name = "HARRIS", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_ROUTER | CMA_SERIAL,
     .false_if_always_setup = TRUE, .routeroc_param = 3, .max_logical = 13,
     SERIAL_PORT_MAPS,
     .init = harrisa_init, .setup = harrisa_setup, .remove = harrisa_remove, .register_port = harrisa_register_port,
     .lock = harrisa_lock, .init_fnc = harrisa_init_fnc, .remote_setup = null_remote_setup_fnc,
     .take = null_take_fnc, .change = harrisa_change, .update = null_update_fnc, .report = nullptr,
     .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 48, .name = "HARRISIP", .hardware = 1, .iptype = 0, .ipport = 23,
     .attrib = CMA_ROUTER | CMA_NETWORK,
     .false_if_always_setup = TRUE, .routeroc_param = 2, .max_logical = 2,
     .logical_port = TCPIP_logical_port, .physical_port = TCPIP_physical_port, .high_baudrate = TCPIP_high_baudrate, .led_no = TCPIP_led_no,
     .init = harrise_init, .setup = harrise_setup, .remove = harrise_remove, .register_port = router_register,
     .lock = null_prelock, .init_fnc = harrise_init_fnc, .remote_setup = null_remote_setup_fnc,
     .take = null_take_fnc, .change = null_change_fnc, .update = null_update_fnc, .report = nullptr,
     .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 49, .name = "PROBSYS2", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_ROUTER | CMA_SERIAL,
     .false_if_always_setup = TRUE, .routeroc_param = 0, .max_logical = 13,
     SERIAL_PORT_MAPS,
     .init = probelGRP_init, .setup = probel_system2_setup, .remove = probelGRP_remove, .register_port = router_register,
     .lock = null_prelock, .init_fnc = null_init_fnc, .remote_setup = null_remote_setup_fnc,
     .take = null_take_fnc, .change = nullptr, .update = null_update_fnc, .report = nullptr,
     .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 50, .name = "PROBAUR", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_ROUTER | CMA_SERIAL,
     .false_if_always_setup = TRUE, .routeroc_param = 0, .max_logical = 13,
     SERIAL_PORT_MAPS,
     .init = probelGRP_init, .setup = probel_aurora_setup, .remove = probelGRP_remove, .register_port = router_register,
     .lock = null_prelock, .init_fnc = null_init_fnc, .remote_setup = null_remote_setup_fnc,
     .take = null_take_fnc, .change = nullptr, .update = null_update_fnc, .report = nullptr,
     .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 51, .name = "PROBFRW", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_ROUTER | CMA_SERIAL,
     .false_if_always_setup = TRUE, .routeroc_param = 0, .max_logical = 13,
     SERIAL_PORT_MAPS,
     .init = probelGRP_init, .setup = probel_freeway_setup, .remove = probelGRP_remove, .register_port = router_register,
     .lock = null_prelock, .init_fnc = null_init_fnc, .remote_setup = null_remote_setup_fnc,
     .take = null_take_fnc, .change = nullptr, .update = null_update_fnc, .report = nullptr,
     .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 52, .name = "PROBKX", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_ROUTER | CMA_SERIAL,
     .false_if_always_setup = TRUE, .routeroc_param = 0, .max_logical = 13,
     SERIAL_PORT_MAPS,
     .init = probelGRP_init, .setup = probel_miranda_setup, .remove = probelGRP_remove, .register_port = router_register,
     .lock = null_prelock, .init_fnc = null_init_fnc, .remote_setup = null_remote_setup_fnc,
     .take = null_take_fnc, .change = nullptr, .update = null_update_fnc, .report = nullptr,
     .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 53, .name = "QUARTZE", .hardware = 1, .iptype = 0, .ipport = 4843,
     .attrib = CMA_ROUTER | CMA_NETWORK | CMA_NOSTOP,
     .false_if_always_setup = FALSE, .routeroc_param = 2, .max_logical = 2,
     .logical_port = TCPIP_logical_port, .physical_port = TCPIP_physical_port, .high_baudrate = TCPIP_high_baudrate, .led_no = TCPIP_led_no,
     // Takes reach the EQX driver as router output control's callback, not through the
     // take slot.
     .init = quartze_init, .setup = quartze_setup, .remove = quartze_remove, .register_port = router_register,
     .lock = null_prelock, .init_fnc = quartze_init_fnc, .remote_setup = null_remote_setup_fnc,
     .take = null_take_fnc, .change = null_change_fnc, .update = null_update_fnc, .report = nullptr,
     .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 54, .name = "EVTZSYM", .hardware = 1, .iptype = 0, .ipport = 23,
     .attrib = CMA_ROUTER | CMA_NETWORK,
     .false_if_always_setup = TRUE, .routeroc_param = 2, .max_logical = 2,
     .logical_port = TCPIP_logical_port, .physical_port = TCPIP_physical_port, .high_baudrate = TCPIP_high_baudrate, .led_no = TCPIP_led_no,
     .init = evtzsym_init, .setup = evtzsym_setup, .remove = evtzsym_remove, .register_port = router_register,
     .lock = null_prelock, .init_fnc = evtzsym_init_fnc, .remote_setup = null_remote_setup_fnc,
     .take = null_take_fnc, .change = null_change_fnc, .update = null_update_fnc, .report = nullptr,
     .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 55, .name = "KAYAK", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_ROUTER | CMA_MIXER | CMA_SERIAL,
     .false_if_always_setup = TRUE, .routeroc_param = 3, .max_logical = 13,
     SERIAL_PORT_MAPS,
     .init = kayak_init, .setup = kayak_setup, .remove = kayak_remove, .register_port = router_register,
     .lock = null_prelock, .init_fnc = kayak_init_fnc, .remote_setup = null_remote_setup_fnc,
     .take = kayak_take_fnc, .change = kayak_change, .update = null_update_fnc, .report = nullptr,
     .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 56, .name = "KAYENNE", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_ROUTER | CMA_MIXER | CMA_NOTX | CMA_SERIAL | CMA_PRDSWR,
     .false_if_always_setup = TRUE, .routeroc_param = 3, .max_logical = 13,
     SERIAL_PORT_MAPS,
     .init = kayenne_init, .setup = kayenne_setup, .remove = kayenne_remove, .register_port = router_register,
     .lock = null_prelock, .init_fnc = kayenne_init_fnc, .remote_setup = kayenne_remote_setup,
     .take = null_take_fnc, .change = null_change_fnc, .update = null_update_fnc, .report = nullptr,
     .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 57, .name = "SWR-ZIZU", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_ROUTER | CMA_MIXER | CMA_SERIAL,
     .false_if_always_setup = TRUE, .routeroc_param = 3, .max_logical = 13,
     SERIAL_PORT_MAPS,
     .init = swr_zizu_init, .setup = swr_zizu_setup, .remove = swr_zizu_remove, .register_port = router_register,
     .lock = swr_zizu_lock, .init_fnc = swr_zizu_init_fnc, .remote_setup = swr_zizu_remote_setup,
     .take = swr_zizu_take, .change = swr_zizu_change_fnc, .update = swr_zizu_update, .report = swr_zizu_report,
     .storage = swr_zizu_storage, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 58, .name = "nvudp", .hardware = 1, .iptype = 2, .ipport = 5194,
     .attrib = CMA_ROUTER | CMA_NETWORK | CMA_UDP,
     .false_if_always_setup = TRUE, .routeroc_param = 2, .max_logical = 2,
     .logical_port = TCPIP_logical_port, .physical_port = TCPIP_physical_port, .high_baudrate = TCPIP_high_baudrate, .led_no = TCPIP_led_no,
     .init = nvudp_init, .setup = nvudp_setup, .remove = nvudp_remove, .register_port = router_register,
     .lock = null_prelock, .init_fnc = nvudp_init_fnc, .remote_setup = null_remote_setup_fnc,
     .take = null_take_fnc, .change = null_change_fnc, .update = null_update_fnc, .report = nullptr,
     .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 59, .name = "hlrce", .hardware = 1, .iptype = 0, .ipport = 52116,
     .attrib = CMA_ROUTER | CMA_NETWORK,
     .false_if_always_setup = TRUE, .routeroc_param = 2, .max_logical = 2,
     .logical_port = TCPIP_logical_port, .physical_port = TCPIP_physical_port, .high_baudrate = TCPIP_high_baudrate, .led_no = TCPIP_led_no,
     .init = hlrce_init, .setup = hlrce_setup, .remove = hlrce_remove, .register_port = router_register,
     .lock = null_prelock, .init_fnc = hlrce_init_fnc, .remote_setup = null_remote_setup_fnc,
     .take = null_take_fnc, .change = null_change_fnc, .update = null_update_fnc, .report = nullptr,
     .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 59, .name = "utahe", .hardware = 1, .iptype = 0, .ipport = 5001,
     .attrib = CMA_ROUTER | CMA_NETWORK,
     .false_if_always_setup = TRUE, .routeroc_param = 2, .max_logical = 2,
     .logical_port = TCPIP_logical_port, .physical_port = TCPIP_physical_port, .high_baudrate = TCPIP_high_baudrate, .led_no = TCPIP_led_no,
     .init = utahe_init, .setup = utahe_setup, .remove = utahe_remove, .register_port = router_register,
     .lock = null_prelock, .init_fnc = utahe_init_fnc, .remote_setup = null_remote_setup_fnc,
     .take = null_take_fnc, .change = null_change_fnc, .update = null_update_fnc, .report = nullptr,
     .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 61, .name = "SMS7NDXA", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_ROUTER | CMA_SERIAL,
     .false_if_always_setup = TRUE, .routeroc_param = 1, .max_logical = 13,
     SERIAL_PORT_MAPS,
     // Takes reach the driver as router output control's callback, not through the take slot.
     .init = sms7ndxa_init, .setup = sms7ndxa_setup, .remove = sms7ndxa_remove, .register_port = router_register,
     .lock = null_prelock, .init_fnc = sms7ndxa_init_fnc, .remote_setup = null_remote_setup_fnc,
     .take = null_take_fnc, .change = nullptr, .update = null_update_fnc, .report = nullptr,
     .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 62, .name = "SMS7NDXE", .hardware = 1, .iptype = 0, .ipport = 12345,
     .attrib = CMA_ROUTER | CMA_NETWORK,
     .false_if_always_setup = TRUE, .routeroc_param = 2, .max_logical = 2,
     .logical_port = TCPIP_logical_port, .physical_port = TCPIP_physical_port, .high_baudrate = TCPIP_high_baudrate, .led_no = TCPIP_led_no,
     // Takes reach the driver as router output control's callback, not through the take slot.
     .init = sms7ndxe_init, .setup = sms7ndxe_setup, .remove = sms7ndxe_remove, .register_port = router_register,
     .lock = null_prelock, .init_fnc = sms7ndxe_init_fnc, .remote_setup = null_remote_setup_fnc,
     .take = null_take_fnc, .change = nullptr, .update = null_update_fnc, .report = nullptr,
     .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 63, .name = "HARRIS2E", .hardware = 1, .iptype = 0, .ipport = 23,
     .attrib = CMA_ROUTER | CMA_NETWORK,
     .false_if_always_setup = TRUE, .routeroc_param = 2, .max_logical = 2,
     .logical_port = TCPIP_logical_port, .physical_port = TCPIP_physical_port, .high_baudrate = TCPIP_high_baudrate, .led_no = TCPIP_led_no,
     .init = harrise_init, .setup = harrise_setup2, .remove = harrise_remove, .register_port = router_register,
     .lock = null_prelock, .init_fnc = harrise_init_fnc, .remote_setup = null_remote_setup_fnc,
     .take = null_take_fnc, .change = null_change_fnc, .update = null_update_fnc, .report = nullptr,
     .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 64, .name = "TENXLA", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_ROUTER | CMA_SERIAL,
     .false_if_always_setup = TRUE, .routeroc_param = 3, .max_logical = 13,
     SERIAL_PORT_MAPS,
     // Takes reach the TEN-XL driver as router output control's callback.
     .init = tenxla_init, .setup = tenxla_setup, .remove = tenxla_remove, .register_port = router_register,
     .lock = null_prelock, .init_fnc = tenxla_init_fnc, .remote_setup = null_remote_setup_fnc,
     .take = null_take_fnc, .change = null_change_fnc, .update = null_update_fnc, .report = nullptr,
     .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 65, .name = "MVS8000X", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_ROUTER | CMA_MIXER | CMA_SERIAL | CMA_PRDSWR,
     .false_if_always_setup = TRUE, .routeroc_param = 3, .max_logical = 13,
     SERIAL_PORT_MAPS,
     .init = mvs8000x_init, .setup = mvs8000x_setup, .remove = mvs8000x_remove, .register_port = router_register,
     .lock = null_prelock, .init_fnc = mvs8000x_init_fnc, .remote_setup = mvs8000x_remote_setup,
     .take = null_take_fnc, .change = mvs8000x_change_fnc, .update = null_update_fnc, .report = nullptr,
     .storage = nullptr, .portname = nullptr, .btn_evaluate = mvs8000x_single_button_evaluate},
    {.type = 66, .name = "DATATEKA", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_ROUTER | CMA_SERIAL,
     .false_if_always_setup = TRUE, .routeroc_param = 1, .max_logical = 13,
     SERIAL_PORT_MAPS,
     // Takes reach the Datatek driver as router output control's callback.
     .init = datateka_init, .setup = datateka_setup, .remove = datateka_remove, .register_port = router_register,
     .lock = null_prelock, .init_fnc = datateka_init_fnc, .remote_setup = null_remote_setup_fnc,
     .take = null_take_fnc, .change = null_change_fnc, .update = null_update_fnc, .report = nullptr,
     .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 67, .name = "PESANE", .hardware = 1, .iptype = 0, .ipport = 12000,
     .attrib = CMA_ROUTER | CMA_NETWORK,
     .false_if_always_setup = TRUE, .routeroc_param = 2, .max_logical = 2,
     .logical_port = TCPIP_logical_port, .physical_port = TCPIP_physical_port, .high_baudrate = TCPIP_high_baudrate, .led_no = TCPIP_led_no,
     .init = pesane_init, .setup = pesane_setup, .remove = pesane_remove, .register_port = router_register,
     .lock = null_prelock, .init_fnc = pesane_init_fnc, .remote_setup = null_remote_setup_fnc,
     .take = null_take_fnc, .change = null_change_fnc, .update = null_update_fnc, .report = nullptr,
     .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 68, .name = "BMVHE", .hardware = 1, .iptype = 0, .ipport = 4843,
     .attrib = CMA_ROUTER | CMA_NETWORK,
     .false_if_always_setup = TRUE, .routeroc_param = 2, .max_logical = 2,
     .logical_port = TCPIP_logical_port, .physical_port = TCPIP_physical_port, .high_baudrate = TCPIP_high_baudrate, .led_no = TCPIP_led_no,
     // The video hub driver: takes reach it as router output control's callback, not
     // through the take slot.
     .init = bmvhe_init, .setup = bmvhe_setup, .remove = bmvhe_remove, .register_port = router_register,
     .lock = null_prelock, .init_fnc = bmvhe_init_fnc, .remote_setup = null_remote_setup_fnc,
     .take = null_take_fnc, .change = null_change_fnc, .update = null_update_fnc, .report = nullptr,
     .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 69, .name = "KFRAME", .hardware = 1, .iptype = 0, .ipport = 2012,
     .attrib = CMA_ROUTER | CMA_NETWORK | CMA_MIXER | CMA_PRDSWR,
     .false_if_always_setup = TRUE, .routeroc_param = 2, .max_logical = 2,
     .logical_port = TCPIP_logical_port, .physical_port = TCPIP_physical_port, .high_baudrate = TCPIP_high_baudrate, .led_no = TCPIP_led_no,
     .init = kframe_init, .setup = kframe_setup, .remove = kframe_remove, .register_port = router_register,
     .lock = null_prelock, .init_fnc = kframe_init_fnc, .remote_setup = null_remote_setup_fnc,
     .take = null_take_fnc, .change = null_change_fnc, .update = null_update_fnc, .report = nullptr,
     .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 70, .name = "TSLSWR", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_ROUTER | CMA_MIXER | CMA_PRDSWR | CMA_DISABLE,
     .false_if_always_setup = TRUE, .routeroc_param = 3, .max_logical = 13,
     SERIAL_PORT_MAPS,
     .init = tslswr::init, .setup = tslswr::setup, .remove = tslswr::remove, .register_port = router_register,
     .lock = null_prelock, .init_fnc = tslswr::init_fnc, .remote_setup = null_remote_setup_fnc,
     .take = null_take_fnc, .change = null_change_fnc, .update = null_update_fnc, .report = nullptr,
     .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 71, .name = "TSLSWRC", .hardware = 1, .iptype = 0, .ipport = 9800,
     .attrib = CMA_ROUTER | CMA_NETWORK | CMA_MIXER | CMA_PRDSWR | CMA_DISABLE,
     .false_if_always_setup = TRUE, .routeroc_param = 2, .max_logical = 2,
     .logical_port = TCPIP_logical_port, .physical_port = TCPIP_physical_port, .high_baudrate = TCPIP_high_baudrate, .led_no = TCPIP_led_no,
     .init = tslswrc::init, .setup = tslswrc::setup, .remove = tslswrc::remove, .register_port = router_register,
     .lock = null_prelock, .init_fnc = tslswrc::init_fnc, .remote_setup = null_remote_setup_fnc,
     .take = null_take_fnc, .change = null_change_fnc, .update = null_update_fnc, .report = nullptr,
     .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 72, .name = "TSLSWRS", .hardware = 1, .iptype = 0, .ipport = 9800,
     .attrib = CMA_ROUTER | CMA_NETWORK | CMA_NOSTOP | CMA_MIXER | CMA_RTRSRV | CMA_PRDSWR | CMA_DISABLE,
     .false_if_always_setup = FALSE, .routeroc_param = 2, .max_logical = 2,
     .logical_port = TCPIP_logical_port, .physical_port = TCPIP_physical_port, .high_baudrate = TCPIP_high_baudrate, .led_no = TCPIP_led_no,
     .init = tslswrs::init, .setup = tslswrs::setup, .remove = tslswrs::remove, .register_port = router_register,
     .lock = null_prelock, .init_fnc = tslswrs::init_fnc, .remote_setup = null_remote_setup_fnc,
     .take = null_take_fnc, .change = null_change_fnc, .update = null_update_fnc, .report = nullptr,
     .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 73, .name = "SIERRAA", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_ROUTER | CMA_SERIAL,
     .false_if_always_setup = TRUE, .routeroc_param = 0, .max_logical = 13,
     .logical_port = nullptr, .physical_port = nullptr, .high_baudrate = nullptr, .led_no = nullptr,
     NULL_OPERATIONS(null_register)},
    {.type = 74, .name = "DAKINP", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_ROUTER | CMA_PRDSWR,
     .false_if_always_setup = TRUE, .routeroc_param = 3, .max_logical = 13,
     .logical_port = nullptr, .physical_port = nullptr, .high_baudrate = nullptr, .led_no = nullptr,
     NULL_OPERATIONS(null_register)},
    {.type = 75, .name = "FORASWS", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_ROUTER | CMA_MIXER,
     .false_if_always_setup = TRUE, .routeroc_param = 3, .max_logical = 13,
     .logical_port = nullptr, .physical_port = nullptr, .high_baudrate = nullptr, .led_no = nullptr,
     NULL_OPERATIONS(null_register)},
    {.type = 37, .name = "NV9000L", .hardware = 1, .iptype = 0, .ipport = 9193,
     .attrib = CMA_ROUTER | CMA_NETWORK | CMA_NOSTOP,
     .false_if_always_setup = FALSE, .routeroc_param = 2, .max_logical = 2,
     .logical_port = nullptr, .physical_port = nullptr, .high_baudrate = nullptr, .led_no = nullptr,
     NULL_OPERATIONS(null_register)},
    {.type = 77, .name = "EVSSWRC", .hardware = 1, .iptype = 0, .ipport = 6669,
     .attrib = CMA_ROUTER | CMA_NETWORK | CMA_MIXER,
     .false_if_always_setup = TRUE, .routeroc_param = 2, .max_logical = 2,
     .logical_port = nullptr, .physical_port = nullptr, .high_baudrate = nullptr, .led_no = nullptr,
     NULL_OPERATIONS(null_register)},
    {.type = 78, .name = "OESINP", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_ROUTER | CMA_NOSTOP | CMA_SERIAL,
     .false_if_always_setup = FALSE, .routeroc_param = 1, .max_logical = 13,
     .logical_port = nullptr, .physical_port = nullptr, .high_baudrate = nullptr, .led_no = nullptr,
     NULL_OPERATIONS(null_register)},
    {.type = 79, .name = "TSL5SWRC", .hardware = 1, .iptype = 0, .ipport = 60531,
     .attrib = CMA_ROUTER | CMA_NETWORK | CMA_MIXER | CMA_PRDSWR,
     .false_if_always_setup = TRUE, .routeroc_param = 2, .max_logical = 2,
     .logical_port = TCPIP_logical_port, .physical_port = TCPIP_physical_port, .high_baudrate = TCPIP_high_baudrate, .led_no = TCPIP_led_no,
     .init = tsl5swrc::init, .setup = tsl5swrc::setup, .remove = tsl5swrc::remove, .register_port = router_register,
     .lock = null_prelock, .init_fnc = tsl5swrc::init_fnc, .remote_setup = null_remote_setup_fnc,
     .take = null_take_fnc, .change = null_change_fnc, .update = null_update_fnc, .report = nullptr,
     .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 80, .name = "TSL5SWRS", .hardware = 1, .iptype = 0, .ipport = 60531,
     .attrib = CMA_ROUTER | CMA_NETWORK | CMA_NOSTOP | CMA_MIXER | CMA_RTRSRV | CMA_PRDSWR,
     .false_if_always_setup = FALSE, .routeroc_param = 2, .max_logical = 2,
     .logical_port = TCPIP_logical_port, .physical_port = TCPIP_physical_port, .high_baudrate = TCPIP_high_baudrate, .led_no = TCPIP_led_no,
     .init = tsl5swrs::init, .setup = tsl5swrs::setup, .remove = tsl5swrs::remove, .register_port = router_register,
     .lock = null_prelock, .init_fnc = tsl5swrs::init_fnc, .remote_setup = null_remote_setup_fnc,
     .take = null_take_fnc, .change = null_change_fnc, .update = null_update_fnc, .report = nullptr,
     .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 81, .name = "SWP08E", .hardware = 1, .iptype = 0, .ipport = 4843,
     .attrib = CMA_ROUTER | CMA_NETWORK,
     .false_if_always_setup = TRUE, .routeroc_param = 2, .max_logical = 2,
     .logical_port = nullptr, .physical_port = nullptr, .high_baudrate = nullptr, .led_no = nullptr,
     NULL_OPERATIONS(null_register)},
    {.type = 82, .name = "CALRECE", .hardware = 1, .iptype = 0, .ipport = 9800,
     .attrib = CMA_ROUTER | CMA_NETWORK | CMA_NOSTOP,
     .false_if_always_setup = TRUE, .routeroc_param = 2, .max_logical = 2,
     .logical_port = nullptr, .physical_port = nullptr, .high_baudrate = nullptr, .led_no = nullptr,
     NULL_OPERATIONS(null_register)},
    {.type = 83, .name = "CALRECS", .hardware = 1, .iptype = 0, .ipport = 9800,
     .attrib = CMA_ROUTER | CMA_NETWORK | CMA_NOSTOP,
     .false_if_always_setup = TRUE, .routeroc_param = 2, .max_logical = 2,
     .logical_port = nullptr, .physical_port = nullptr, .high_baudrate = nullptr, .led_no = nullptr,
     NULL_OPERATIONS(null_register)},
    {.type = 84, .name = "swr_atem", .hardware = 1, .iptype = 2, .ipport = 5194,
     .attrib = CMA_ROUTER | CMA_NETWORK | CMA_UDP,
     .false_if_always_setup = TRUE, .routeroc_param = 2, .max_logical = 2,
     .logical_port = nullptr, .physical_port = nullptr, .high_baudrate = nullptr, .led_no = nullptr,
     NULL_OPERATIONS(null_register)},
    {.type = 85, .name = "XVS7000", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_ROUTER | CMA_MIXER | CMA_SERIAL | CMA_PRDSWR,
     .false_if_always_setup = TRUE, .routeroc_param = 3, .max_logical = 13,
     .logical_port = nullptr, .physical_port = nullptr, .high_baudrate = nullptr, .led_no = nullptr,
     NULL_OPERATIONS(null_register)},
    {.type = 86, .name = "KMSWRS", .hardware = 1, .iptype = 0, .ipport = 9800,
     .attrib = CMA_ROUTER | CMA_NETWORK | CMA_NOSTOP | CMA_MIXER | CMA_RTRSRV | CMA_PRDSWR | CMA_DISABLE,
     .false_if_always_setup = FALSE, .routeroc_param = 2, .max_logical = 2,
     .logical_port = nullptr, .physical_port = nullptr, .high_baudrate = nullptr, .led_no = nullptr,
     NULL_OPERATIONS(null_register)},
    {.type = 87, .name = "KMSWRC", .hardware = 1, .iptype = 0, .ipport = 9801,
     .attrib = CMA_ROUTER | CMA_NETWORK | CMA_MIXER | CMA_PRDSWR | CMA_DISABLE,
     .false_if_always_setup = TRUE, .routeroc_param = 2, .max_logical = 2,
     .logical_port = nullptr, .physical_port = nullptr, .high_baudrate = nullptr, .led_no = nullptr,
     NULL_OPERATIONS(null_register)},
    {.type = 88, .name = "EVSSCOR", .hardware = 1, .iptype = 0, .ipport = 4843,
     .attrib = CMA_ROUTER | CMA_NETWORK | CMA_NOSTOP,
     .false_if_always_setup = FALSE, .routeroc_param = 2, .max_logical = 2,
     .logical_port = nullptr, .physical_port = nullptr, .high_baudrate = nullptr, .led_no = nullptr,
     NULL_OPERATIONS(null_register)},
    {.type = 89, .name = "EMBERP", .hardware = 1, .iptype = 0, .ipport = 4843,
     .attrib = CMA_ROUTER | CMA_NETWORK | CMA_NOSTOP,
     .false_if_always_setup = FALSE, .routeroc_param = 2, .max_logical = 2,
     .logical_port = nullptr, .physical_port = nullptr, .high_baudrate = nullptr, .led_no = nullptr,
     NULL_OPERATIONS(null_register)},
    {.type = 90, .name = "DEFAULT", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_VIRTUAL,
     .false_if_always_setup = TRUE, .routeroc_param = 0, .max_logical = 13,
     SERIAL_PORT_MAPS,
     NULL_OPERATIONS(router_register)},
    {.type = 91, .name = "RDUHDLR", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_DISPLAY | CMA_NOSTOP | CMA_NORX,
     .false_if_always_setup = FALSE, .routeroc_param = 0, .max_logical = 13,
     SERIAL_PORT_MAPS,
     SERIAL_DISPLAY_OPERATIONS(null_init, rdu_msge::rdu_msg_setup, rdu_msge::rdu_msg_remove, rdu_msge::rdu_msg_register,
                               rdu_msge::rdu_msg_prelock, rdu_msge::rdu_msg_change_fnc)},
    debug_port_row(),
    {.type = 93, .name = "QMXCONA", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_SYSPORT,
     .false_if_always_setup = FALSE, .routeroc_param = 0, .max_logical = 13,
     .logical_port = async_logical_port, .physical_port = async_physical_port, .high_baudrate = async_high_baudrate, .led_no = console_led_no,
     .init = null_init, .setup = QMXcona_comm_setup, .remove = QMXcona_comm_remove, .register_port = null_register,
     .lock = null_prelock, .init_fnc = null_init_fnc, .remote_setup = null_remote_setup_fnc, .take = null_take_fnc,
     .change = null_change_fnc, .update = null_update_fnc, .report = nullptr, .storage = nullptr,
     .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 94, .name = "DIO5311A", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_DISPLAY | CMA_GPIO,
     .false_if_always_setup = FALSE, .routeroc_param = 0, .max_logical = 13,
     SERIAL_PORT_MAPS,
     .init = null_init, .setup = gpiport_output_setup, .remove = gpiport_output_remove,
     .register_port = dio5311_register, .lock = dio5311_prelock, .init_fnc = null_init_fnc,
     .remote_setup = null_remote_setup_fnc, .take = null_take_fnc, .change = dio5311_change_fnc,
     .update = gpiport_output_update, .report = nullptr, .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 95, .name = "DIO5311V", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_DISPLAY | CMA_GPIO,
     .false_if_always_setup = FALSE, .routeroc_param = 0, .max_logical = 13,
     SERIAL_PORT_MAPS,
     .init = null_init, .setup = gpiport_output_setup, .remove = gpiport_output_remove,
     .register_port = dio5311_register, .lock = dio5311_prelock, .init_fnc = null_init_fnc,
     .remote_setup = null_remote_setup_fnc, .take = null_take_fnc, .change = dio5311_change_fnc,
     .update = gpiport_output_update, .report = nullptr, .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 96, .name = "QMXNODE", .hardware = 1, .iptype = 0, .ipport = 10000,
     .attrib = 0,
     .false_if_always_setup = FALSE, .routeroc_param = 0, .max_logical = 2,
     .logical_port = TCPIP_logical_port, .physical_port = TCPIP_physical_port, .high_baudrate = TCPIP_high_baudrate, .led_no = TCPIP_led_no,
     NULL_OPERATIONS(null_register)},
    {.type = 97, .name = "KLDOHDLR", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_DISPLAY,
     .false_if_always_setup = TRUE, .routeroc_param = 0, .max_logical = 13,
     SERIAL_PORT_MAPS,
     KLDO_OPERATIONS},
    {.type = 98, .name = "ZANDHDLR", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_DISPLAY,
     .false_if_always_setup = TRUE, .routeroc_param = 0, .max_logical = 13,
     SERIAL_PORT_MAPS,
     ZNDR_OPERATIONS},
    {.type = 99, .name = "AVNUHDLR", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_DISPLAY,
     .false_if_always_setup = TRUE, .routeroc_param = 0, .max_logical = 13,
     SERIAL_PORT_MAPS,
     AVENUE_OPERATIONS},
    {.type = 100, .name = "KMMVCOM", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_DISPLAY | CMA_NORX,
     .false_if_always_setup = TRUE, .routeroc_param = 0, .max_logical = 13,
     SERIAL_PORT_MAPS,
     KMMV_OPERATIONS(kmmvcom, nullptr)},
    {.type = 101, .name = "KMMVNET", .hardware = 1, .iptype = 0, .ipport = 0,
     .attrib = CMA_DISPLAY | CMA_NORX | CMA_SCREEN,
     .false_if_always_setup = TRUE, .routeroc_param = 0, .max_logical = 2,
     .logical_port = TCPIP_logical_port, .physical_port = TCPIP_physical_port, .high_baudrate = TCPIP_high_baudrate, .led_no = TCPIP_led_no,
     KMMV_OPERATIONS(kmmvnet, statdev_port_name)},
    {.type = 102, .name = "KMMVFRM", .hardware = 4, .iptype = 0, .ipport = 10001,
     .attrib = CMA_DISPLAY | CMA_NORX | CMA_SUBSCREEN,
     .false_if_always_setup = TRUE, .routeroc_param = 0, .max_logical = 14,
     .logical_port = virtual_logical_port, .physical_port = virtual_physical_port, .high_baudrate = virtual_high_baudrate, .led_no = virtual_led_no,
     KMMV_OPERATIONS(kmmvfrm, statdev_name_extract)},
    {.type = 103, .name = "KLDK2NET", .hardware = 1, .iptype = 0, .ipport = 13000,
     .attrib = CMA_DISPLAY | CMA_SCREEN,
     .false_if_always_setup = FALSE, .routeroc_param = 0, .max_logical = 2,
     .logical_port = TCPIP_logical_port, .physical_port = TCPIP_physical_port, .high_baudrate = TCPIP_high_baudrate, .led_no = TCPIP_led_no,
     KLDK2_OPERATIONS(kldk2net_init, kldk2net_setup, kldk2net_remove, kldk2net_change_fnc, statdev_port_name)},
    {.type = 104, .name = "KLDK2FRM", .hardware = 4, .iptype = 0, .ipport = 0,
     .attrib = CMA_DISPLAY | CMA_SUBSCREEN,
     .false_if_always_setup = FALSE, .routeroc_param = 0, .max_logical = 14,
     .logical_port = virtual_logical_port, .physical_port = virtual_physical_port, .high_baudrate = virtual_high_baudrate, .led_no = virtual_led_no,
     KLDK2_OPERATIONS(kldk2frm_init, kldk2frm_setup, kldk2frm_remove, kldk2frm_change_fnc, statdev_name_extract)},
    {.type = 105, .name = "BARCONET", .hardware = 1, .iptype = 0, .ipport = 8881,
     .attrib = CMA_DISPLAY | CMA_SCREEN,
     .false_if_always_setup = FALSE, .routeroc_param = 0, .max_logical = 2,
     .logical_port = TCPIP_logical_port, .physical_port = TCPIP_physical_port, .high_baudrate = TCPIP_high_baudrate, .led_no = TCPIP_led_no,
     BARCO_OPERATIONS(barco_init, barcowall, statdev_port_name)},
    {.type = 106, .name = "BARCOSRC", .hardware = 4, .iptype = 0, .ipport = 0,
     .attrib = CMA_DISPLAY | CMA_SUBSCREEN,
     .false_if_always_setup = FALSE, .routeroc_param = 0, .max_logical = 14,
     .logical_port = virtual_logical_port, .physical_port = virtual_physical_port, .high_baudrate = virtual_high_baudrate, .led_no = virtual_led_no,
     BARCO_OPERATIONS(null_init, barcosrce, statdev_name_extract)},
    {.type = 107, .name = "RDU2170", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_DISPLAY | CMA_NORX,
     .false_if_always_setup = TRUE, .routeroc_param = 0, .max_logical = 13,
     SERIAL_PORT_MAPS,
     .init = null_init, .setup = rdu2170::rdu2170_setup, .remove = rdu2170::rdu2170_remove,
     .register_port = rdu2170::rdu2170_register, .lock = null_prelock, .init_fnc = null_init_fnc,
     .remote_setup = null_remote_setup_fnc, .take = null_take_fnc, .change = null_change_fnc,
     .update = null_update_fnc, .report = nullptr, .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 108, .name = "ALTONET", .hardware = 1, .iptype = 0, .ipport = 13000,
     .attrib = CMA_DISPLAY | CMA_NOSTOP | CMA_SCREEN,
     .false_if_always_setup = FALSE, .routeroc_param = 0, .max_logical = 2,
     .logical_port = TCPIP_logical_port, .physical_port = TCPIP_physical_port, .high_baudrate = TCPIP_high_baudrate, .led_no = TCPIP_led_no,
     KLDK2_OPERATIONS(kldAltoNet_init, kldAltoNet_setup, kldAltoNet_remove, null_change_fnc, statdev_port_name)},
    {.type = 109, .name = "ALTOFRM", .hardware = 4, .iptype = 0, .ipport = 0,
     .attrib = CMA_DISPLAY | CMA_NOSTOP | CMA_SUBSCREEN,
     .false_if_always_setup = FALSE, .routeroc_param = 0, .max_logical = 2,
     .logical_port = TCPIP_logical_port, .physical_port = TCPIP_physical_port, .high_baudrate = TCPIP_high_baudrate, .led_no = TCPIP_led_no,
     KLDK2_OPERATIONS(null_init, kldAltoFrm_setup, kldAltoFrm_remove, null_change_fnc, statdev_name_extract)},
    {.type = 110, .name = "QMXTM", .hardware = 1, .iptype = 0, .ipport = 10013,
     .attrib = CMA_DISPLAY,
     .false_if_always_setup = TRUE, .routeroc_param = 0, .max_logical = 2,
     .logical_port = TCPIP_logical_port, .physical_port = TCPIP_physical_port, .high_baudrate = TCPIP_high_baudrate, .led_no = TCPIP_led_no,
     .init = null_init, .setup = QmxTmPortStatdevSetup, .remove = TmPortStatdevRemove, .register_port = null_register,
     .lock = null_prelock, .init_fnc = null_init_fnc, .remote_setup = null_remote_setup_fnc, .take = null_take_fnc,
     .change = TmPortStatdevChangeFnc, .update = QmxTmPortStatdevSetup, .report = nullptr, .storage = nullptr,
     .portname = tmport_portname, .btn_evaluate = nullptr},
    {.type = 111, .name = "TSLHDLR", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_DISPLAY | CMA_NORX,
     .false_if_always_setup = TRUE, .routeroc_param = 0, .max_logical = 13,
     SERIAL_PORT_MAPS,
     SERIAL_DISPLAY_OPERATIONS(tsl_init, tsl_msg_setup, tsl_msg_remove, tsl_msg_register, tsl_msg_prelock,
                               tsl_msg_change_fnc)},
    {.type = 112, .name = "RDU21NET", .hardware = 1, .iptype = 0, .ipport = 9800,
     .attrib = CMA_DISPLAY | CMA_NOSTOP | CMA_NORX | CMA_SCREEN,
     .false_if_always_setup = FALSE, .routeroc_param = 0, .max_logical = 2,
     .logical_port = TCPIP_logical_port, .physical_port = TCPIP_physical_port, .high_baudrate = TCPIP_high_baudrate, .led_no = TCPIP_led_no,
     .init = rdunet::rdu2110e_msg_init, .setup = rdunet::rdu2110net_msg_setup, .remove = rdunet::rdu2110net_remove,
     .register_port = null_register, .lock = null_prelock, .init_fnc = null_init_fnc,
     .remote_setup = null_remote_setup_fnc, .take = null_take_fnc, .change = rdunet::rdu2110e_msg_change_fnc,
     .update = rdunet::rdu2110net_msg_setup, .report = nullptr, .storage = nullptr,
     .portname = rdunet::rdu2110net_name_extract, .btn_evaluate = nullptr},
    {.type = 113, .name = "RDU21FRM", .hardware = 4, .iptype = 0, .ipport = 0,
     .attrib = CMA_DISPLAY | CMA_NOSTOP | CMA_NORX | CMA_SUBSCREEN,
     .false_if_always_setup = FALSE, .routeroc_param = 0, .max_logical = 2,
     .logical_port = TCPIP_logical_port, .physical_port = TCPIP_physical_port, .high_baudrate = TCPIP_high_baudrate, .led_no = TCPIP_led_no,
     .init = null_init, .setup = rdunet::rdu2110frm_msg_setup, .remove = rdunet::rdu2110frm_remove,
     .register_port = null_register, .lock = null_prelock, .init_fnc = null_init_fnc,
     .remote_setup = null_remote_setup_fnc, .take = null_take_fnc, .change = rdunet::rdu2110e_msg_change_fnc,
     .update = null_update_fnc, .report = nullptr, .storage = nullptr,
     .portname = statdev_name_extract, .btn_evaluate = nullptr},
    {.type = 114, .name = "AVTKHDLR", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_DISPLAY,
     .false_if_always_setup = TRUE, .routeroc_param = 0, .max_logical = 13,
     SERIAL_PORT_MAPS,
     SERIAL_DISPLAY_OPERATIONS(avtk::avtk_msg_init, avtk::avtk_msg_setup, avtk::avtk_msg_remove, avtk::avtk_msg_register,
                               avtk::avtk_msg_prelock, avtk::avtk_msg_change_fnc)},
    {.type = 115, .name = "VIPNET", .hardware = 1, .iptype = 0, .ipport = 9800,
     .attrib = CMA_DISPLAY | CMA_NETWORK | CMA_NOSTOP | CMA_NORX,
     .false_if_always_setup = FALSE, .routeroc_param = 0, .max_logical = 2,
     .logical_port = TCPIP_logical_port, .physical_port = TCPIP_physical_port, .high_baudrate = TCPIP_high_baudrate, .led_no = TCPIP_led_no,
     .init = vipnet::vipnet_init, .setup = vipnet::vipnet_setup, .remove = vipnet::vipnet_remove,
     .register_port = null_register, .lock = null_prelock, .init_fnc = null_init_fnc,
     .remote_setup = null_remote_setup_fnc, .take = null_take_fnc, .change = nullptr,
     .update = vipnet::vipnet_setup, .report = nullptr, .storage = nullptr,
     .portname = statdev_name_extract, .btn_evaluate = nullptr},
    {.type = 116, .name = "DEV5312", .hardware = 1, .iptype = 4, .ipport = 10016,
     .attrib = CMA_DISPLAY | CMA_SCREEN | CMA_GPIO | CMA_UDP,
     .false_if_always_setup = TRUE, .routeroc_param = 0, .max_logical = 2,
     .logical_port = TCPIP_logical_port, .physical_port = TCPIP_physical_port, .high_baudrate = TCPIP_high_baudrate, .led_no = TCPIP_led_no,
     .init = dev5312_init, .setup = dev5312_setup, .remove = dev5312_remove, .register_port = null_register,
     .lock = null_prelock, .init_fnc = null_init_fnc, .remote_setup = null_remote_setup_fnc, .take = null_take_fnc,
     .change = null_change_fnc, .update = dev5312_setup, .report = nullptr, .storage = nullptr,
     .portname = statdev_port_name, .btn_evaluate = nullptr},
    {.type = 117, .name = "DIO5312", .hardware = 1, .iptype = 4, .ipport = 0,
     .attrib = CMA_DISPLAY | CMA_SUBSCREEN | CMA_GPIO | CMA_UDP,
     .false_if_always_setup = TRUE, .routeroc_param = 0, .max_logical = 2,
     .logical_port = TCPIP_logical_port, .physical_port = TCPIP_physical_port, .high_baudrate = TCPIP_high_baudrate, .led_no = TCPIP_led_no,
     .init = dio5312_init, .setup = gpiport_output_setup, .remove = gpiport_output_remove,
     .register_port = null_register, .lock = null_prelock, .init_fnc = null_init_fnc,
     .remote_setup = null_remote_setup_fnc, .take = null_take_fnc, .change = null_change_fnc,
     .update = dio5312_setup, .report = nullptr, .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 118, .name = "VEZIZOD", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_DISPLAY | CMA_NOSTOP | CMA_NORX,
     .false_if_always_setup = FALSE, .routeroc_param = 0, .max_logical = 13,
     SERIAL_PORT_MAPS,
     SERIAL_DISPLAY_OPERATIONS(null_init, rdu_msge::rdu_msg_setup, rdu_msge::rdu_msg_remove, rdu_msge::rdu_msg_register,
                               rdu_msge::rdu_msg_prelock, rdu_msge::rdu_msg_change_fnc)},
    {.type = 119, .name = "ULM4HD", .hardware = 1, .iptype = 0, .ipport = 9800,
     .attrib = CMA_DISPLAY | CMA_NETWORK | CMA_NORX,
     .false_if_always_setup = TRUE, .routeroc_param = 0, .max_logical = 2,
     .logical_port = TCPIP_logical_port, .physical_port = TCPIP_physical_port, .high_baudrate = TCPIP_high_baudrate, .led_no = TCPIP_led_no,
     .init = vipnet::vipnet_init, .setup = vipnet::vipnet_setup, .remove = vipnet::vipnet_remove,
     .register_port = null_register, .lock = null_prelock, .init_fnc = null_init_fnc,
     .remote_setup = null_remote_setup_fnc, .take = null_take_fnc, .change = nullptr,
     .update = vipnet::vipnet_setup, .report = nullptr, .storage = nullptr,
     .portname = statdev_name_extract, .btn_evaluate = nullptr},
    {.type = 120, .name = "RDU-ZIZU", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_DISPLAY,
     .false_if_always_setup = TRUE, .routeroc_param = 0, .max_logical = 13,
     SERIAL_PORT_MAPS,
     .init = rdu_zizu_init, .setup = rdu_zizu_setup, .remove = rdu_zizu_remove, .register_port = null_register,
     .lock = null_prelock, .init_fnc = null_init_fnc, .remote_setup = null_remote_setup_fnc, .take = null_take_fnc,
     .change = rdu_zizu_change_fnc, .update = null_update_fnc, .report = nullptr, .storage = nullptr,
     .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 121, .name = "RDUTSLC", .hardware = 1, .iptype = 0, .ipport = 9800,
     .attrib = CMA_DISPLAY | CMA_NETWORK | CMA_NOSTOP | CMA_NORX,
     .false_if_always_setup = FALSE, .routeroc_param = 0, .max_logical = 2,
     .logical_port = TCPIP_logical_port, .physical_port = TCPIP_physical_port, .high_baudrate = TCPIP_high_baudrate, .led_no = TCPIP_led_no,
     .init = rdutslc_init, .setup = rdutslc_setup, .remove = rdutslc_remove, .register_port = null_register,
     .lock = null_prelock, .init_fnc = null_init_fnc, .remote_setup = null_remote_setup_fnc, .take = null_take_fnc,
     .change = rdutslc_change_fnc, .update = rdutslc_setup, .report = nullptr, .storage = nullptr,
     .portname = statdev_name_extract, .btn_evaluate = nullptr},
    {.type = 122, .name = "RDUTSLS", .hardware = 1, .iptype = 0, .ipport = 9800,
     .attrib = CMA_DISPLAY | CMA_NETWORK | CMA_NOSTOP | CMA_NORX | CMA_UMDSRV | CMA_SERVER,
     .false_if_always_setup = FALSE, .routeroc_param = 0, .max_logical = 2,
     .logical_port = TCPIP_logical_port, .physical_port = TCPIP_physical_port, .high_baudrate = TCPIP_high_baudrate, .led_no = TCPIP_led_no,
     .init = rdutsls_init, .setup = rdutsls_setup, .remove = rdutsls_remove, .register_port = null_register,
     .lock = null_prelock, .init_fnc = null_init_fnc, .remote_setup = null_remote_setup_fnc, .take = null_take_fnc,
     .change = rdutsls_change_fnc, .update = rdutsls_setup, .report = nullptr, .storage = nullptr,
     .portname = statdev_name_extract, .btn_evaluate = nullptr},
    {.type = 123, .name = "RDUTSLU", .hardware = 1, .iptype = 3, .ipport = 9800,
     .attrib = CMA_DISPLAY | CMA_NETWORK | CMA_NOSTOP | CMA_NORX | CMA_NO_PRELOCK | CMA_UDP,
     .false_if_always_setup = FALSE, .routeroc_param = 0, .max_logical = 2,
     .logical_port = TCPIP_logical_port, .physical_port = TCPIP_physical_port, .high_baudrate = TCPIP_high_baudrate, .led_no = TCPIP_led_no,
     .init = rdutslu_init, .setup = rdutslu_setup, .remove = rdutslu_remove, .register_port = null_register,
     .lock = null_prelock, .init_fnc = null_init_fnc, .remote_setup = null_remote_setup_fnc, .take = null_take_fnc,
     .change = rdutslu_change_fnc, .update = rdutslu_setup, .report = nullptr, .storage = nullptr,
     .portname = statdev_name_extract, .btn_evaluate = nullptr},
    {.type = 124, .name = "RDU4AE", .hardware = 1, .iptype = 0, .ipport = 2010,
     .attrib = CMA_DISPLAY | CMA_NETWORK | CMA_NOSTOP | CMA_NORX,
     .false_if_always_setup = FALSE, .routeroc_param = 0, .max_logical = 2,
     .logical_port = TCPIP_logical_port, .physical_port = TCPIP_physical_port, .high_baudrate = TCPIP_high_baudrate, .led_no = TCPIP_led_no,
     .init = rdufourae_init, .setup = rdufourae_setup, .remove = rdufourae_remove, .register_port = null_register,
     .lock = null_prelock, .init_fnc = null_init_fnc, .remote_setup = null_remote_setup_fnc, .take = null_take_fnc,
     .change = rdufourae_change_fnc, .update = rdufourae_setup, .report = nullptr, .storage = nullptr,
     .portname = statdev_name_extract, .btn_evaluate = nullptr},
    {.type = 125, .name = "RDUTSLA", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_DISPLAY | CMA_NORX,
     .false_if_always_setup = TRUE, .routeroc_param = 0, .max_logical = 13,
     SERIAL_PORT_MAPS,
     SERIAL_DISPLAY_OPERATIONS(rdutsla_init, rdutsla_setup, rdutsla_remove, rdutsla_register, rdutsla_prelock,
                               rdutsla_change_fnc)},
    {.type = 126, .name = "RDUTDCA", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_DISPLAY | CMA_NORX | CMA_UNK_TX,
     .false_if_always_setup = TRUE, .routeroc_param = 0, .max_logical = 13,
     SERIAL_PORT_MAPS,
     SERIAL_DISPLAY_OPERATIONS(rdutdca_init, rdutdca_setup, rdutdca_remove, rdutdca_register, rdutdca_prelock,
                               rdutdca_change_fnc)},
    {.type = 127, .name = "VGPIDEV", .hardware = 1, .iptype = 4, .ipport = 10016,
     .attrib = CMA_DISPLAY | CMA_NETWORK | CMA_SCREEN | CMA_GPIO,
     .false_if_always_setup = TRUE, .routeroc_param = 0, .max_logical = 2,
     .logical_port = TCPIP_logical_port, .physical_port = TCPIP_physical_port, .high_baudrate = TCPIP_high_baudrate, .led_no = TCPIP_led_no,
     .init = dev5312_init, .setup = dev5312_setup, .remove = dev5312_remove, .register_port = null_register,
     .lock = null_prelock, .init_fnc = null_init_fnc, .remote_setup = null_remote_setup_fnc, .take = null_take_fnc,
     .change = null_change_fnc, .update = dev5312_setup, .report = nullptr, .storage = nullptr,
     .portname = statdev_port_name, .btn_evaluate = nullptr},
    {.type = 128, .name = "VGPIOUT", .hardware = 1, .iptype = 4, .ipport = 0,
     .attrib = CMA_DISPLAY | CMA_NETWORK | CMA_SUBSCREEN | CMA_GPIO,
     .false_if_always_setup = TRUE, .routeroc_param = 0, .max_logical = 2,
     .logical_port = TCPIP_logical_port, .physical_port = TCPIP_physical_port, .high_baudrate = TCPIP_high_baudrate, .led_no = TCPIP_led_no,
     .init = vio5312_init, .setup = gpiport_output_setup, .remove = gpiport_output_remove,
     .register_port = null_register, .lock = null_prelock, .init_fnc = null_init_fnc,
     .remote_setup = null_remote_setup_fnc, .take = null_take_fnc, .change = dio5312_change_fnc,
     .update = dio5312_setup, .report = nullptr, .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
    {.type = 129, .name = "RDUTHMA", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_DISPLAY | CMA_NORX,
     .false_if_always_setup = TRUE, .routeroc_param = 0, .max_logical = 13,
     SERIAL_PORT_MAPS,
     SERIAL_DISPLAY_OPERATIONS(rdu_thma_init, rdu_thma_setup, rdu_thma_remove, rdu_thma_register, rdu_thma_prelock,
                               rdu_thma_change_fnc)},
    {.type = 130, .name = "RDUGSWR", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_DISPLAY | CMA_NORX | CMA_SERVER,
     .false_if_always_setup = TRUE, .routeroc_param = 0, .max_logical = 13,
     SERIAL_PORT_MAPS,
     .init = rdu_gswr_init, .setup = rdu_gswr_setup, .remove = rdu_gswr_remove, .register_port = null_register,
     .lock = null_prelock, .init_fnc = null_init_fnc, .remote_setup = null_remote_setup_fnc, .take = null_take_fnc,
     .change = rdu_gswr_change_fnc, .update = null_update_fnc, .report = nullptr, .storage = nullptr,
     .portname = statdev_name_extract, .btn_evaluate = nullptr},
    {.type = 121, .name = "RDUPRD2", .hardware = 1, .iptype = 0, .ipport = 4003,
     .attrib = CMA_DISPLAY | CMA_NETWORK | CMA_NOSTOP | CMA_NORX,
     .false_if_always_setup = FALSE, .routeroc_param = 0, .max_logical = 2,
     .logical_port = TCPIP_logical_port, .physical_port = TCPIP_physical_port, .high_baudrate = TCPIP_high_baudrate, .led_no = TCPIP_led_no,
     .init = rdutslc_init, .setup = rdutslc_setup, .remove = rdutslc_remove, .register_port = null_register,
     .lock = null_prelock, .init_fnc = null_init_fnc, .remote_setup = null_remote_setup_fnc, .take = null_take_fnc,
     .change = rdutslc_change_fnc, .update = rdutslc_setup, .report = nullptr, .storage = nullptr,
     .portname = statdev_name_extract, .btn_evaluate = nullptr},
    {.type = 132, .name = "HVNET", .hardware = 1, .iptype = 0, .ipport = 9800,
     .attrib = CMA_DISPLAY | CMA_NETWORK | CMA_NOSTOP | CMA_NORX | CMA_SCREEN,
     .false_if_always_setup = FALSE, .routeroc_param = 0, .max_logical = 2,
     .logical_port = TCPIP_logical_port, .physical_port = TCPIP_physical_port, .high_baudrate = TCPIP_high_baudrate, .led_no = TCPIP_led_no,
     .init = rdunet::rdu2110e_msg_init, .setup = rdunet::rdu2110net_msg_setup, .remove = rdunet::rdu2110net_remove,
     .register_port = null_register, .lock = null_prelock, .init_fnc = null_init_fnc,
     .remote_setup = null_remote_setup_fnc, .take = null_take_fnc, .change = rdunet::rdu2110e_msg_change_fnc,
     .update = rdunet::rdu2110net_msg_setup, .report = nullptr, .storage = nullptr,
     .portname = rdunet::rdu2110net_name_extract, .btn_evaluate = nullptr},
    {.type = 133, .name = "HVFRM", .hardware = 4, .iptype = 0, .ipport = 0,
     .attrib = CMA_DISPLAY | CMA_NETWORK | CMA_NOSTOP | CMA_NORX | CMA_SUBSCREEN,
     .false_if_always_setup = FALSE, .routeroc_param = 0, .max_logical = 2,
     .logical_port = TCPIP_logical_port, .physical_port = TCPIP_physical_port, .high_baudrate = TCPIP_high_baudrate, .led_no = TCPIP_led_no,
     .init = null_init, .setup = rdunet::rdu2110frm_msg_setup, .remove = rdunet::rdu2110frm_remove,
     .register_port = null_register, .lock = null_prelock, .init_fnc = null_init_fnc,
     .remote_setup = null_remote_setup_fnc, .take = null_take_fnc, .change = rdunet::rdu2110e_msg_change_fnc,
     .update = null_update_fnc, .report = nullptr, .storage = nullptr,
     .portname = statdev_name_extract, .btn_evaluate = nullptr},
    {.type = 134, .name = "RDU_LOG", .hardware = 1, .iptype = 0, .ipport = 9800,
     .attrib = CMA_DISPLAY | CMA_NETWORK | CMA_NOSTOP | CMA_NORX | CMA_UNK_TX,
     .false_if_always_setup = FALSE, .routeroc_param = 0, .max_logical = 2,
     .logical_port = TCPIP_logical_port, .physical_port = TCPIP_physical_port, .high_baudrate = TCPIP_high_baudrate, .led_no = TCPIP_led_no,
     .init = rdu_logger_init, .setup = rdu_logger_setup, .remove = rdu_logger_remove, .register_port = null_register,
     .lock = null_prelock, .init_fnc = null_init_fnc, .remote_setup = null_remote_setup_fnc, .take = null_take_fnc,
     .change = rdu_logger_change_fnc, .update = rdu_logger_setup, .report = nullptr, .storage = nullptr,
     .portname = statdev_name_extract, .btn_evaluate = nullptr},
    {.type = 135, .name = "TMVCTRL", .hardware = 1, .iptype = 0, .ipport = 80,
     .attrib = CMA_DISPLAY | CMA_NETWORK | CMA_NOSTOP | CMA_NORX,
     .false_if_always_setup = FALSE, .routeroc_param = 0, .max_logical = 2,
     .logical_port = TCPIP_logical_port, .physical_port = TCPIP_physical_port, .high_baudrate = TCPIP_high_baudrate, .led_no = TCPIP_led_no,
     .init = tmvctrl_init, .setup = tmvctrl_setup, .remove = tmvctrl_remove, .register_port = null_register,
     .lock = null_prelock, .init_fnc = null_init_fnc, .remote_setup = null_remote_setup_fnc, .take = null_take_fnc,
     .change = tmvctrl_change_fnc, .update = tmvctrl_setup, .report = nullptr, .storage = nullptr,
     .portname = statdev_name_extract, .btn_evaluate = nullptr},
    {.type = 136, .name = "TCR", .hardware = 0, .iptype = 5, .ipport = 0,
     .attrib = CMA_VIRTUAL,
     .false_if_always_setup = TRUE, .routeroc_param = 0, .max_logical = 13,
     SERIAL_PORT_MAPS,
     NULL_OPERATIONS(null_register)},
    {.type = 137, .name = "RDU_LSV", .hardware = 1, .iptype = 0, .ipport = 9800,
     .attrib = CMA_DISPLAY | CMA_NETWORK | CMA_NOSTOP | CMA_NORX | CMA_UNK_TX,
     .false_if_always_setup = FALSE, .routeroc_param = 0, .max_logical = 2,
     .logical_port = TCPIP_logical_port, .physical_port = TCPIP_physical_port, .high_baudrate = TCPIP_high_baudrate, .led_no = TCPIP_led_no,
     .init = rdu_logger_s_init, .setup = rdu_logger_s_setup, .remove = rdu_logger_s_remove, .register_port = null_register,
     .lock = null_prelock, .init_fnc = null_init_fnc, .remote_setup = null_remote_setup_fnc, .take = null_take_fnc,
     .change = rdu_logger_s_change_fnc, .update = rdu_logger_s_setup, .report = nullptr, .storage = nullptr,
     .portname = statdev_name_extract, .btn_evaluate = nullptr},
    {.type = 138, .name = "RDUTSL5U", .hardware = 1, .iptype = 3, .ipport = 8900,
     .attrib = CMA_DISPLAY | CMA_NETWORK | CMA_NOSTOP | CMA_NORX | CMA_NO_PRELOCK | CMA_UDP,
     .false_if_always_setup = FALSE, .routeroc_param = 0, .max_logical = 2,
     .logical_port = TCPIP_logical_port, .physical_port = TCPIP_physical_port, .high_baudrate = TCPIP_high_baudrate, .led_no = TCPIP_led_no,
     .init = rdutsl5u_init, .setup = rdutsl5u_setup, .remove = rdutsl5u_remove, .register_port = null_register,
     .lock = null_prelock, .init_fnc = null_init_fnc, .remote_setup = null_remote_setup_fnc, .take = null_take_fnc,
     .change = rdutsl5u_change_fnc, .update = rdutsl5u_setup, .report = nullptr, .storage = nullptr,
     .portname = statdev_name_extract, .btn_evaluate = nullptr},
    {.type = 139, .name = "DVT5312", .hardware = 1, .iptype = 4, .ipport = 10023,
     .attrib = CMA_DISPLAY | CMA_NETWORK | CMA_SCREEN | CMA_GPIO | CMA_TCPIP,
     .false_if_always_setup = TRUE, .routeroc_param = 0, .max_logical = 2,
     .logical_port = TCPIP_logical_port, .physical_port = TCPIP_physical_port, .high_baudrate = TCPIP_high_baudrate, .led_no = TCPIP_led_no,
     .init = dev5312_init, .setup = dev5312_setup, .remove = dev5312_remove, .register_port = null_register,
     .lock = null_prelock, .init_fnc = null_init_fnc, .remote_setup = null_remote_setup_fnc, .take = null_take_fnc,
     .change = null_change_fnc, .update = dev5312_setup, .report = nullptr, .storage = nullptr,
     .portname = statdev_port_name, .btn_evaluate = nullptr},
    {.type = 140, .name = "DIO5312T", .hardware = 1, .iptype = 4, .ipport = 0,
     .attrib = CMA_DISPLAY | CMA_NETWORK | CMA_SUBSCREEN | CMA_GPIO | CMA_TCPIP,
     .false_if_always_setup = TRUE, .routeroc_param = 0, .max_logical = 2,
     .logical_port = TCPIP_logical_port, .physical_port = TCPIP_physical_port, .high_baudrate = TCPIP_high_baudrate, .led_no = TCPIP_led_no,
     .init = dio5312_init, .setup = gpiport_output_setup, .remove = gpiport_output_remove,
     .register_port = null_register, .lock = null_prelock, .init_fnc = null_init_fnc,
     .remote_setup = null_remote_setup_fnc, .take = null_take_fnc, .change = null_change_fnc,
     .update = dio5312_setup, .report = nullptr, .storage = nullptr, .portname = nullptr, .btn_evaluate = nullptr},
};

#undef KMMV_OPERATIONS
#undef AVENUE_OPERATIONS
#undef ZNDR_OPERATIONS
#undef BARCO_OPERATIONS
#undef KLDK2_OPERATIONS
#undef NULL_OPERATIONS
#undef NULL_OPERATIONS_NAMED
#undef SERIAL_DISPLAY_OPERATIONS
#undef SERIAL_PORT_MAPS

// The count includes the row made by debug_port_row(), so 141 rows mean indexes 0 to 140. Adding
// or dropping a row stops the build until the number is changed on purpose, which is the moment to
// check which indexes have moved. The check sees the number of rows only: two rows that change
// places, or a wrong type in a row, still pass. It works at compile time although the table may be
// filled at run time, because std::size needs just the array's bound.
static_assert(std::size(comm_models_table) == 141, "one driver-table row per device model");

// The LRC and Utah RCP-3 drivers' rows: each operation in the row's exact type (a
// router index reaches the driver as the 32-bit DEVIDX the table hands on).
static_assert(wiring_types::row_is<&COM_MODEL::init, &hlrce_init>);
// Each of these checks pairs a slot, given as a pointer to a COM_MODEL member, with the driver
// function that the table puts there. They are evaluated by the compiler and add nothing to the
// program. The hlrce row at index 59 has four functions of its own, init, setup, remove and
// init_fnc, and those are the four listed; its other slots hold functions shared with many rows,
// such as router_register and null_take_fnc.
static_assert(wiring_types::row_is<&COM_MODEL::setup, &hlrce_setup>);
// A check proves the type and not the choice of function. If hlrce_setup and hlrce_remove had the
// same type and were exchanged in the row, both checks would still pass, so the row itself has to
// be read to see that each function stands in its own slot.
static_assert(wiring_types::row_is<&COM_MODEL::remove, &hlrce_remove>);
// This slot is checked apart from init because the two are different members and may have
// different types; that hlrce_init fits its slot says nothing about hlrce_init_fnc.
static_assert(wiring_types::row_is<&COM_MODEL::init_fnc, &hlrce_init_fnc>);
// From here on the same four slots are checked for the utahe row, which follows the hlrce row in
// the table at index 60. The two rows have the same shape: hardware 1, the TCPIP maps,
// router_register and a null take. They differ in the name, the ipport and these four functions,
// so a change to the slots' types has to be made in both drivers.
static_assert(wiring_types::row_is<&COM_MODEL::init, &utahe_init>);
// The device index that reaches a set-up is 32 bits wide. A driver function that declared a 16-bit
// parameter would have a different function type, even though a 16-bit value converts to 32 bits
// without loss in an ordinary call. Through a function pointer no such conversion takes place, so
// the declared types must agree.
static_assert(wiring_types::row_is<&COM_MODEL::setup, &utahe_setup>);
// The driver's header and the table are edited separately. If the declaration of utahe_remove
// changes, the failure appears at this line with the slot and the function named together, which
// is easier to trace than an error inside the long table initialiser.
static_assert(wiring_types::row_is<&COM_MODEL::remove, &utahe_remove>);
// This ends the utahe group. A function added to either of these two rows in place of a shared
// null operation, for example a change or a remote set-up, needs a line of its own here, since the
// list does not follow the table by itself.
static_assert(wiring_types::row_is<&COM_MODEL::init_fnc, &utahe_init_fnc>);

// The Barco rows: each operation in the row's exact type.
static_assert(wiring_types::row_is<&COM_MODEL::init, &barco_init>);
// The table does not spell this function's name: BARCO_OPERATIONS pastes it together, so the
// prefix barcowall gives barcowall_setup, barcowall_remove and barcowall_change_fnc. Searching the
// table for the full name finds nothing, and these lines are where it is written out. The init is
// passed to the macro as a separate argument because barco_init does not start with either prefix.
static_assert(wiring_types::row_is<&COM_MODEL::setup, &barcowall_setup>);
// The pasted names tie the driver to a naming rule. Renaming barcowall_remove in the driver breaks
// the BARCONET row, whose macro argument is just the prefix, as well as this line, and both have
// to follow the new name.
static_assert(wiring_types::row_is<&COM_MODEL::remove, &barcowall_remove>);
// The suffix for this slot is _change_fnc and not _change, as the macro pastes it. Both forms
// occur among the drivers in the table, for example leitcha_change and utaha_change_fnc, so a new
// function for a Barco row has to use the longer one.
static_assert(wiring_types::row_is<&COM_MODEL::change, &barcowall_change_fnc>);
// The BARCOSRC row at index 106 starts here. It has no init check because the row passes null_init
// to the macro, while the BARCONET row at index 105 passes barco_init. The prefix ends in an e,
// barcosrce, although the row's name is BARCOSRC; the macro needs the prefix exactly as the
// driver's functions have it.
static_assert(wiring_types::row_is<&COM_MODEL::setup, &barcosrce_setup>);
// The two Barco rows have different setup and remove functions, so each row is taken down by the
// function of its own prefix. They also differ in their maps: BARCONET uses the TCPIP ones with a
// limit of 2, BARCOSRC the virtual ones with a limit of 14.
static_assert(wiring_types::row_is<&COM_MODEL::remove, &barcosrce_remove>);
// This closes the Barco group: one init and three functions for each of the two prefixes, seven
// checks in all. The port-name operations of the rows, statdev_port_name and statdev_name_extract,
// are not Barco functions and serve other rows too, so they are not in this group.
static_assert(wiring_types::row_is<&COM_MODEL::change, &barcosrce_change_fnc>);

// The rows the binding hands a router row's 16-bit router index (comm_router_index:
// bits 0-15 of the device index, an index naming no router refused before the call).
static_assert(wiring_types::row_is<&COM_MODEL::register_port, &router_register>);
// The HARRIS serial row registers through this function, while the HARRISIP and HARRIS2E rows use
// router_register. All of them are called through the one slot and get the same kind of index. As
// an example of that index, a device index of 0x00020003 has 3 in bits 0-15, so the router index
// handed on is 3 and the upper half, here 2, does not reach the function.
static_assert(wiring_types::row_is<&COM_MODEL::register_port, &harrisa_register_port>);
// The SIGMAA row keeps a registration of its own although its set-up always fails. The type still
// has to fit, because the slot can be called whatever the set-up returned: the table holds the
// pointer as a constant and nothing in this file clears it after a failed set-up.
static_assert(wiring_types::row_is<&COM_MODEL::register_port, &sigmaa_register>);
// The checks now move from register_port to remote_setup, a different member, whose functions are
// given the router index in the same way. The SNLWILC row at index 35 names this function. It is
// called a router set-up in the driver and a remote set-up in the table, so the slot's name and
// not the function's tells when it is used.
static_assert(wiring_types::row_is<&COM_MODEL::remote_setup, &snellwilcox_router_setup>);
// This one check covers two rows, GVG4000A and GVG3000A at indexes 4 and 5, since a single driver
// serves both and the same function stands in both. A change to its parameters therefore affects
// both devices at once.
static_assert(wiring_types::row_is<&COM_MODEL::remote_setup, &gvg4000a_router_setup>);
// The ZOVIR row at index 32 names this function. Many rows hold null_remote_setup_fnc in the same
// slot, so a change to the slot's type has to be made in that shared null function too, and not
// only in the drivers checked here.
static_assert(wiring_types::row_is<&COM_MODEL::remote_setup, &zovir_remote_setup_fnc>);
