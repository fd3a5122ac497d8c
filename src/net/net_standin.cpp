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
DWORD update_count = 0;
NET_STANDIN_UPDATE updates[NET_STANDIN_DIMSG_KEEP];

void update_record(const NET_STANDIN_UPDATE& head, const char* message) {
  std::lock_guard<std::mutex> hold(record_lock);
  if (update_count < NET_STANDIN_DIMSG_KEEP) {
    NET_STANDIN_UPDATE& entry = updates[update_count];
    entry = head;
    if (message) memcpy(entry.message, message, head.length < NET_DIMSG_MAX ? head.length : NET_DIMSG_MAX);
  }
  ++update_count;
}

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

void _vidiru_msg_update_request(const char* message, WORD length, BOOL include_partners, int) {
  if (length > NET_DIMSG_MAX) {
    REPORT_ERROR(RPT_SOFTWARE, "message too long");
    return;
  }
  update_record({.kind = NET_STANDIN_MSG, .length = length, .source = 0, .include_partners = include_partners,
                 .fnc = nullptr, .message = {}},
                message);
}

void vidiru_cfg_update_request(const char* message, WORD length, WORD message_source, QMXM_CREATE_FN fnc) {
  update_record({.kind = NET_STANDIN_CFG, .length = length, .source = message_source, .include_partners = FALSE,
                 .fnc = fnc, .message = {}},
                message);
}

DWORD net_standin_update_count() {
  std::lock_guard<std::mutex> hold(record_lock);
  return update_count;
}

BOOL net_standin_update(WORD n, NET_STANDIN_UPDATE* out) {
  std::lock_guard<std::mutex> hold(record_lock);
  if (!out || n >= NET_STANDIN_DIMSG_KEEP || n >= update_count) return FALSE;
  *out = updates[n];
  return TRUE;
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
  update_count = 0;
}
