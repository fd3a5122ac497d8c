// Record and item requests of web and external clients.
#include "net/extport_cfgreq.h"

#include "net/extport.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "config/cfg_file.h"
#include "config/cfg_load.h"
#include "config/cfg_msgtab.h"
#include "config/cfgbuf.h"
#include "exec/thread.h"
#include "memory/array.h"
#include "memory/atom.h"
#include "memory/memmap.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "statdev/sdvalloc.h"

MTYPE_REQUEST extport_mtype_request[EXTPORT_REQUESTS];
WORD extport_mtype_request_put = 0;
WORD extport_mtype_request_get = 0;
ARRAY_ITEM_REQUEST extport_array_item_ctrl[EXTPORT_REQUESTS];
WORD extport_array_item_request_put = 0;
WORD extport_array_item_request_get = 0;
DEVIDX extport_array_item_request = DEVIDX_NONE;
WORD extport_mtype_request_socket = EXTPORT_SOCKET_NONE;
CRITICAL_SECTION cs_ExtPort;
EXTPORT_SEND_FNC extport_cfg_sender = nullptr;

namespace {

constexpr WORD kDebugWapi = 9;
constexpr DWORD kWaitMs = 500;
constexpr WORD kRecordReply = 4 + EXTPORT_RECORD_TEXT;  // 512
constexpr WORD kItemReply = 4 + EXTPORT_ITEM_TEXT;      // 1024

std::once_flag lock_once;
// Record requests queued and removed so far: a "ZZCFGRQ" waits for its own.
DWORD requests_queued = 0;
DWORD requests_done = 0;

struct ExtportCfgreqLock {
  ExtportCfgreqLock() { EnterCriticalSection(&cs_ExtPort); }
  ~ExtportCfgreqLock() { LeaveCriticalSection(&cs_ExtPort); }
  ExtportCfgreqLock(const ExtportCfgreqLock&) = delete;
  ExtportCfgreqLock& operator=(const ExtportCfgreqLock&) = delete;
};

void make_lock() {
  std::call_once(lock_once, [] { InitializeCriticalSection(&cs_ExtPort, 0); });
}

bool trace() { return debug_flag[kDebugWapi] && (debug_output_verbosity & 0x40); }

WORD next(WORD at) { return static_cast<WORD>((at + 1) % EXTPORT_REQUESTS); }

void header(char* reply, WORD count, WORD total) {
  reply[0] = static_cast<char>(count & 0xFF);
  reply[1] = static_cast<char>(count >> 8);
  reply[2] = static_cast<char>(total & 0xFF);
  reply[3] = static_cast<char>(total >> 8);
}

const MTYPE_REQUEST kInitial = {.mtype = CFG_MTYPE_COUNT, .web_socket_index = 255, .count = 0, .total = 0,
                                .user_index = 8, .user_object_index = 0xFFFF, .record_index = 0xFFFF,
                                .record_type_name_index = 0xFFFF, .fnc = nullptr, .external = FALSE, .any_account = FALSE,
                                .sequence = 0};

// Under cs_ExtPort: appends one record request; FALSE when the ring is full.
bool record_queue(const MTYPE_REQUEST& request) {
  if (next(extport_mtype_request_put) == extport_mtype_request_get) {
    REPORT_ERROR(RPT_WARNING, "record request queue full");
    return false;
  }
  MTYPE_REQUEST& entry = extport_mtype_request[extport_mtype_request_put];
  entry = request;
  entry.sequence = requests_queued++;
  extport_mtype_request_put = next(extport_mtype_request_put);
  return true;
}

// Under cs_ExtPort: takes the head record request away.
void record_remove(BOOL* firstcall) {
  extport_mtype_request_get = next(extport_mtype_request_get);
  ++requests_done;
  *firstcall = TRUE;
}

// The reply operation of an external request: the record and its ETX on the
// requesting slot; the empty set sends nothing.
void external_reply(BYTE socket, WORD, WORD, WORD total, char* message, WORD length, BOOL) {
  if (total == 0 || !message || length <= 4 || !extport_cfg_sender) return;
  char out[kRecordReply + 1];
  WORD n = static_cast<WORD>(length - 4);
  memcpy(out, message + 4, n);
  if (out[n - 1] != 0x03) out[n++] = 0x03;
  extport_cfg_sender(socket, out, n);
}

}  // namespace

void ExtPortCfgRequestInit() {
  make_lock();
  ExtportCfgreqLock hold;
  for (MTYPE_REQUEST& entry : extport_mtype_request) entry = kInitial;
  for (ARRAY_ITEM_REQUEST& entry : extport_array_item_ctrl) entry = ARRAY_ITEM_REQUEST{};
  extport_mtype_request_put = extport_mtype_request_get = 0;
  extport_array_item_request_put = extport_array_item_request_get = 0;
  extport_array_item_request = DEVIDX_NONE;
  extport_mtype_request_socket = EXTPORT_SOCKET_NONE;
  requests_queued = requests_done = 0;
}

void ExtPortInit() {
  ExtPortCfgRequestInit();
  ExtPortClear();
  name_type_create(EXTPORT_NAME_TYPE, 64);
}

namespace {

BOOL web_record_request(WORD mtype, BYTE web_socket_index, WORD user_index, WORD user_object_index,
                        WORD record_type_name_index, EXTPORT_REPLY_FNC fnc, BOOL any_account) {
  if (mtype >= CFG_MTYPE_COUNT) {
    REPORT_ERROR(RPT_WARNING, "record request for no message type");
    return FALSE;
  }
  make_lock();
  MTYPE_REQUEST request = kInitial;
  request.mtype = mtype;
  request.web_socket_index = web_socket_index;
  request.user_index = user_index;
  request.user_object_index = user_object_index;
  request.record_type_name_index = record_type_name_index;
  request.fnc = fnc;
  request.any_account = any_account;
  bool queued;
  {
    ExtportCfgreqLock hold;
    queued = record_queue(request);
  }
  if (!queued) return FALSE;
  cfgbuf_post();
  if (debug_flag[kDebugWapi]) dbg_printf("\nExtPortCfgRequest done ");
  return TRUE;
}

}  // namespace

BOOL ExtPortCfgRequest2(WORD mtype, BYTE web_socket_index, WORD user_index, WORD user_object_index,
                        WORD record_type_name_index, EXTPORT_REPLY_FNC fnc) {
  if (trace()) dbg_printf("\nExtPortCfgRequest2 ");
  return web_record_request(mtype, web_socket_index, user_index, user_object_index, record_type_name_index, fnc,
                            FALSE);
}

BOOL ExtPortCfgRequestForSession(WORD mtype, BYTE web_socket_index, WORD user_index, WORD user_object_index,
                                 EXTPORT_REPLY_FNC fnc) {
  if (trace()) dbg_printf("\nExtPortCfgRequestForSession ");
  return web_record_request(mtype, web_socket_index, user_index, user_object_index, 0xFFFF, fnc, TRUE);
}

BOOL ExtPortCfgGenericRequest(BYTE web_socket_index, WORD user_index, WORD user_object_index, WORD mtype,
                              MEMHDL array_type, EXTPORT_ITEM_FNC fnc, EXTPORT_REPLY_FNC reply) {
  make_lock();
  {
    ExtportCfgreqLock hold;
    if (extport_array_item_request != DEVIDX_NONE) REPORT_ERROR(RPT_SOFTWARE, "");
    if (next(extport_array_item_request_put) == extport_array_item_request_get) {
      REPORT_ERROR(RPT_WARNING, "item request queue full");
      return FALSE;
    }
    ARRAY_ITEM_REQUEST& entry = extport_array_item_ctrl[extport_array_item_request_put];
    entry = ARRAY_ITEM_REQUEST{};
    entry.web_socket_index = web_socket_index;
    entry.user_index = user_index;
    entry.user_object_index = user_object_index;
    entry.mtype = mtype;
    entry.array_type = array_type;
    entry.fnc = fnc;
    entry.reply = reply;
    extport_array_item_request_put = next(extport_array_item_request_put);
  }
  cfgbuf_post();
  return TRUE;
}

void ExtPortCfgRequest(WORD socket, const char* str, WORD length) {
  make_lock();
  if (!str || length < 2) return;
  char digits[3] = {str[0], str[1], 0};
  const long count = strtol(digits, nullptr, 16);
  WORD at = 2;
  DWORD last = 0;
  bool any = false;
  {
    ExtportCfgreqLock hold;
    extport_mtype_request_socket = socket;
  }
  for (long i = 0; i < count && at < length; ++i) {
    const void* nul = memchr(str + at, '\0', static_cast<size_t>(length - at));
    if (!nul) break;
    const char* name = str + at;
    at = static_cast<WORD>(static_cast<const char*>(nul) - str + 1);
    const WORD mtype = cfgsave_mtype_get(name);
    if (mtype == CFG_MTYPE_NONE) continue;
    MTYPE_REQUEST request = kInitial;
    request.mtype = mtype;
    request.web_socket_index = static_cast<BYTE>(socket);
    request.fnc = external_reply;
    request.external = TRUE;
    ExtportCfgreqLock hold;
    if (record_queue(request)) {
      last = requests_queued;
      any = true;
    }
  }
  if (!any) return;
  cfgbuf_post();
  for (;;) {
    {
      ExtportCfgreqLock hold;
      if (static_cast<LONG>(requests_done - last) >= 0) break;
    }
    Sleep(kWaitMs);
  }
  if (debug_flag[kDebugWapi]) dbg_printf("\nExtPortCfgRequest done ");
}

BOOL ExtPortCfgRequestExecute(HASHSCAN_WKSPC*, BOOL*) { return FALSE; }

BOOL ExtPortCfgRequestExecute2(HASHSCAN_WKSPC* wkspc_ptr, BOOL* firstcall, WORD* count, WORD* total) {
  make_lock();
  ExtportCfgreqLock hold;
  if (extport_mtype_request_get == extport_mtype_request_put) return FALSE;
  MTYPE_REQUEST& request = extport_mtype_request[extport_mtype_request_get];
  const char* name = cfgsave_mtype_name_get(request.mtype);
  if (trace())
    dbg_printf("\nExtPortCfgRequestExecute2 mt=%d,%s user=%d ", request.mtype, name ? name : "", request.user_index);
  const char* refusal = nullptr;
  const BOOL checked = request.external || request.any_account;
  if (!checked && request.user_index == 0) refusal = "unknown user";
  else if (!checked && request.record_type_name_index == 0xFFFF) refusal = "unknown record type name index";
  if (refusal) {
    // Taken away with its report, so that it blocks nobody; a web client's set ends
    // with the empty reply.
    REPORT_ERROR(RPT_WARNING, refusal);
    if (request.fnc) request.fnc(request.web_socket_index, request.mtype, 0, 0, nullptr, 0, FALSE);
    record_remove(firstcall);
    return TRUE;
  }
  if (*firstcall) {
    *total = cfg_get_record_number(request.mtype);
    *count = 0;
    if (trace()) dbg_printf("(total=%d) (firstcall) ", *total);
  }
  char reply[kRecordReply];
  header(reply, *count, *total);
  MEMIDX record_no = 0xFFFF;
  WORD length = 0;
  if (cfgsave_scan(request.mtype, *firstcall, wkspc_ptr, &record_no, reply + 4, EXTPORT_RECORD_TEXT, &length)) {
    if (trace()) dbg_printf("(recno=%d) ", record_no);
    *firstcall = FALSE;
    if (length > EXTPORT_RECORD_TEXT) length = EXTPORT_RECORD_TEXT;
    WORD n = static_cast<WORD>(4 + length);
    if (n <= kRecordReply - 1) reply[n++] = 0x03;
    if (request.fnc) {
      request.fnc(request.web_socket_index, request.mtype, *count, *total, reply, n, FALSE);
      ++*count;
    }
    return TRUE;
  }
  if (trace()) dbg_printf("(rec not found) ");
  if (*firstcall && request.fnc) request.fnc(request.web_socket_index, request.mtype, 0, 0, nullptr, 0, FALSE);
  record_remove(firstcall);
  return TRUE;
}

BOOL ExtPortCfgGenericRequestExecute() {
  make_lock();
  ExtportCfgreqLock hold;
  if (extport_array_item_request_get == extport_array_item_request_put) return FALSE;
  const ARRAY_ITEM_REQUEST request = extport_array_item_ctrl[extport_array_item_request_get];
  extport_array_item_request_get = next(extport_array_item_request_get);
  extport_array_item_request = 0;
  WORD count = 0;
  WORD total = 0;
  static char reply[kItemReply];
  const auto send = [&](DEVIDX item) {
    header(reply, count, total);
    WORD length = request.fnc ? request.fnc(item, reply + 4, EXTPORT_ITEM_TEXT) : 0;
    if (length > EXTPORT_ITEM_TEXT) length = EXTPORT_ITEM_TEXT;
    WORD n = static_cast<WORD>(4 + length);
    if (n <= kItemReply - 1) reply[n++] = 0x03;
    if (request.reply) request.reply(request.web_socket_index, request.mtype, count, total, reply, n, FALSE);
    ++count;
  };
  if (request.array_type == atp_statdev) {
    total = static_cast<WORD>(sdvalloc_used());
    SDVIDX index = 0;
    OBJIDX objidx = 0xFFFF;
    while (sdvalloc_scan_all(&index, &objidx)) {
      extport_array_item_request = index;
      send(index);
    }
  } else {
    total = array_used(request.array_type);
    WORD index = 0;
    while (array_scan2(request.array_type, &index)) {
      extport_array_item_request = index;
      send(index);
      ++index;
    }
  }
  if (count == 0 && request.reply) {
    header(reply, 0, 0);
    reply[4] = '\0';
    request.reply(request.web_socket_index, request.mtype, 0, 0, reply, 0, FALSE);
  }
  extport_array_item_request = DEVIDX_NONE;
  return TRUE;
}

void ExtPortCfgGenericRequestExecute_row() { ExtPortCfgGenericRequestExecute(); }
