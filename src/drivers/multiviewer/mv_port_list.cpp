#include "drivers/multiviewer/mv_port_list.h"

#include <algorithm>

#include "comm/comm_port.h"
#include "platform/report.h"

void mv_port_list_add(MV_PORT_LIST& list, LPORT lport) {
  if (std::find(list.ports.begin(), list.ports.end(), lport) == list.ports.end()) list.ports.push_back(lport);
}

BOOL mv_port_list_lock(MV_PORT_LIST& list, LPORT* lport, WORD* current, WORD* next) {
  if (list.cpl_hdl == 0xFFFF) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  if (*lport == 0xFFFF) {
    lock_comm_port_list(list.cpl_hdl);
    if (list.ports.empty()) {
      unlock_comm_port_list(list.cpl_hdl);
      return FALSE;
    }
    *current = 0;
  }
  *lport = list.ports[*current];
  const WORD after = static_cast<WORD>(*current + 1);
  *next = after < list.ports.size() ? after : 0xFFFF;
  LOCKW_LOGICAL_PORT(list.model, *lport);
  return TRUE;
}

BOOL mv_port_list_unlock(MV_PORT_LIST& list, LPORT lport, WORD* current, WORD* next) {
  if (list.cpl_hdl == 0xFFFF || *current == *next) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  UNLOCKW_LOGICAL_PORT(list.model, lport);
  if (*next == 0xFFFF) {
    unlock_comm_port_list(list.cpl_hdl);
    return FALSE;
  }
  *current = *next;
  return TRUE;
}
