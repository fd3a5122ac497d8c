// Recording stand-ins of the unit network's calls from the web console.
#include "net/net_standin.h"

#include <cstring>
#include <mutex>

#include "platform/report.h"

namespace {

std::mutex record_lock;
DWORD refresh_requests = 0;
DWORD dimsg_count = 0;
NET_STANDIN_DIMSG kept[NET_STANDIN_DIMSG_KEEP];

}  // namespace

void vidiru_wapi_user_refresh_request() {
  std::lock_guard<std::mutex> hold(record_lock);
  ++refresh_requests;
}

void vidiru_dimsg_update_queue(WORD qmxnode, const char* message, WORD length, int) {
  if (!message || length > NET_DIMSG_MAX) {
    REPORT_ERROR(RPT_SOFTWARE, "dimsg update too long");
    return;
  }
  std::lock_guard<std::mutex> hold(record_lock);
  if (dimsg_count < NET_STANDIN_DIMSG_KEEP) {
    NET_STANDIN_DIMSG& entry = kept[dimsg_count];
    entry.qmxnode = qmxnode;
    entry.length = length;
    memcpy(entry.message, message, length);
  }
  ++dimsg_count;
}

DWORD net_standin_refresh_requests() {
  std::lock_guard<std::mutex> hold(record_lock);
  return refresh_requests;
}

DWORD net_standin_dimsg_count() {
  std::lock_guard<std::mutex> hold(record_lock);
  return dimsg_count;
}

BOOL net_standin_dimsg(WORD n, NET_STANDIN_DIMSG* out) {
  std::lock_guard<std::mutex> hold(record_lock);
  if (!out || n >= NET_STANDIN_DIMSG_KEEP || n >= dimsg_count) return FALSE;
  *out = kept[n];
  return TRUE;
}

void net_standin_clear() {
  std::lock_guard<std::mutex> hold(record_lock);
  refresh_requests = 0;
  dimsg_count = 0;
}
