// Front-panel announcements of networked status devices.
#include "statdev/statdev_zez.h"

#include "comm/comm_class.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "router/router_hooks.h"
#include "statdev/statdev_create.h"
#include "statdev/statdev_hooks.h"
#include "statdev/statdev_internal.h"
#include "statdev/statdev_net.h"
#include "statdev/statdev_records.h"

namespace {

// Announces networked status devices to the front panel by two routes that both end in
// statdev_zez_new_ipport. One takes the type and address from its caller and works out the port
// name itself; the other is given the port name and reads type, address and port from the device
// record. Both find the type's row in statdev_lookup and go on only for a TCP/IP model.
constexpr WORD kPortNameSize = 28;

// For these models the port name comes straight from the type's table row, and the driver is not
// asked.
bool networked_gpi_model(WORD model) { return model == 116 || model == 127 || model == 139; }

}  // namespace

void statdev_zez_new_ipport(const char* port_name, WORD model, SDVIDX statdev_index, DWORD ipaddress, WORD ipport1,
                            WORD ipport2) {
  // The 6 is the number of DWORD values that follow it, so it must change together with the list.
  statdev_hooks.zez_data_event(0, UIPDEVT_NEW_IPPORT, __LINE__, port_name, nullptr, 6, static_cast<DWORD>(model),
                               static_cast<DWORD>(statdev_index), ipaddress, ipaddress, static_cast<DWORD>(ipport1),
                               static_cast<DWORD>(ipport2));
}

void statdev_set_zez_property(const char*, SDVIDX statdev_index, SDTYPE statdev_type, DWORD ipaddress) {
  // Guards the index into statdev_lookup. Through the unsigned cast one comparison covers both
  // ends: -1 would become 4294967295 and be refused.
  if (static_cast<DWORD>(statdev_type) >= _SD_RDU_MAXTYPE) return;
  const SDLOOKUP& row = statdev_lookup[statdev_type];
  if (!row.zez_report || !statdev_services.comm_hardware_tcpip(row.model)) return;
  char port_name[kPortNameSize] = "";
  if (networked_gpi_model(row.model)) {
    MySnprintf(port_name, sizeof port_name, "%s", row.default_port_name != nullptr ? row.default_port_name : "");
  } else if (!comm_device_portname(row.model, statdev_index, port_name, sizeof port_name, row.default_port_name)) {
    // Reached when the driver supplies no port name. The name is then split into two parts, of
    // which only the port part is used.
    char socket_name[kPortNameSize + 1];
    statdev_name_extract(statdev_index, socket_name, sizeof socket_name, port_name, sizeof port_name,
                         row.default_port_name);
  }
  statdev_zez_new_ipport(port_name, row.model, statdev_index, ipaddress,
                         comm_get_device_ipport(row.model, statdev_index), 0);
}

void statdev_set_zez_property_of(SDVIDX statdev_index) {
  char name[STATDEV_NAME_MAX + 2] = "";
  statdev_get_name(name, sizeof name, statdev_index);
  DWORD ipaddress = 0;
  statdev_get_info(statdev_index, SDINFO_IPADDRESS, &ipaddress);
  statdev_set_zez_property(name, statdev_index, statdev_get_type(statdev_index), ipaddress);
}

void statdev_zez_report(SDVIDX statdev_index, const char* port_name) {
  SDTYPE type = SD_NONE;
  DWORD ipaddress = 0;
  WORD ipport = 0;
  {
    // Copies the fields out first, so the table lookup, driver calls and reports below run after
    // the read access has ended.
    STATDEV_READ(r, statdev_index);
    if (r.sd == nullptr) return;
    type = r.sd->type;
    ipaddress = r.sd->ipaddress;
    ipport = r.sd->ipport;
  }
  if (static_cast<DWORD>(type) >= _SD_RDU_MAXTYPE) return;
  const SDLOOKUP& row = statdev_lookup[type];
  if (!statdev_services.comm_hardware_tcpip(row.model)) return;
  // Tested after the TCP/IP check, so a type that is not networked leaves silently and only a
  // networked one is reported here.
  if (!row.zez_report) {
    const char* type_name = statdev_get_type_name(type);
    dbg_printf("\nStatus device type %s not reported to ZEZ ", type_name != nullptr ? type_name : "");
    REPORT_ERROR(RPT_INFO, "networked status device not reported to ZEZ");
    return;
  }
  if (ipaddress == 0 || ipaddress == 0xFFFFFFFF) {
    REPORT_ERROR(RPT_SOFTWARE, "networked status device missing ipaddress ");
    return;
  }
  // The device's own port has priority. With 0 in the record and 4000 from the driver, 4000 is
  // announced twice; 0 from both ends in the report below.
  if (ipport == 0) ipport = comm_get_device_ipport(row.model, statdev_index);
  if (ipport == 0) {
    REPORT_ERROR(RPT_SOFTWARE, "networked status device missing ip port ");
    return;
  }
  statdev_zez_new_ipport(port_name, row.model, statdev_index, ipaddress, ipport, ipport);
}
