// The discovery responder on UDP 10020 (see queryqmx.h).
#include "net/queryqmx.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "comm/tcpip/comtcpip.h"
#include "comm/tcpip/comtcpip_netcfg.h"
#include "comm/udp/comudp.h"
#include "exec/exec.h"
#include "comm/comm_addr.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/paths.h"
#include "platform/report.h"

WORD QueryQMX_task_no = TASK_NONE;
WORD QueryQMX_socket = COMUDP_HANDLES;

namespace {

constexpr int FLAG_EXTPORT = 32;  // "0 - ExtPort debug"
constexpr int FLAG_COMUDP = 57;   // "9 - Show ComUdp"
constexpr BYTE CMD_QUERY = 0x80;
constexpr unsigned RX_SIZE = 512;
constexpr DWORD RX_TIMEOUT_MS = 5000;

WORD get16(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }

// One "NN:value" field and its NUL, when it fits whole in the data area.
void put_field(BYTE* data, unsigned* used, const char* text) {
  const size_t n = strnlen(text, QUERYQMX_DATA_SIZE);
  if (*used + n + 1 > QUERYQMX_DATA_SIZE) return;
  memcpy(data + *used, text, n);
  data[*used + n] = 0;
  *used += static_cast<unsigned>(n + 1);
}

void put_address(BYTE* data, unsigned* used, const char* tag, DWORD a) {
  char text[32];
  MySnprintf(text, sizeof text, "%s:%u.%u.%u.%u", tag, a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
  put_field(data, used, text);
}

void set_reply_header(PTCL5312_HEADER* h, WORD data_length) {
  memset(h, 0, sizeof *h);
  h->cmd = CMD_QUERY;
  h->FunctionCode = 0x10;
  h->MessageClass = 5;
  h->Flags = 1;
  h->DataLength = data_length;
  h->length = static_cast<WORD>(data_length ? data_length + 5 : 0);
}

void print_datagram(const BYTE* b, unsigned length) {
  if (!debug_flag[FLAG_COMUDP]) return;
  char line[RX_SIZE * 4 + 16];
  size_t at = static_cast<size_t>(MySnprintf(line, sizeof line, "\nKMUDP:"));
  for (unsigned i = 0; i < length && at + 5 < sizeof line; i++) {
    if (b[i] >= 0x20 && b[i] < 0x7F)
      line[at++] = static_cast<char>(b[i]);
    else
      at += static_cast<size_t>(MySnprintf(line + at, sizeof line - at, "<%02x>", b[i]));
  }
  line[at] = '\0';
  dbg_printf("%s", line);
}

}  // namespace

BOOL QueryQMX_datagram_valid(const BYTE* datagram, unsigned length) {
  if (!datagram || length < sizeof(PTCL5312_HEADER)) return FALSE;
  const unsigned data_length = get16(datagram + offsetof(PTCL5312_HEADER, DataLength));
  return data_length <= length - sizeof(PTCL5312_HEADER) ? TRUE : FALSE;
}

unsigned QueryQMX_build_reply(const BYTE* datagram, unsigned length, WORD source_port, const QUERYQMX_UNIT_INFO& info,
                              QUERYQMX_TX_BUFFER* tx) {
  if (!tx || source_port != QUERYQMX_PORT || !QueryQMX_datagram_valid(datagram, length)) return 0;
  PTCL5312_HEADER rx;
  memcpy(&rx, datagram, sizeof rx);
  if (rx.cmd != CMD_QUERY || rx.Flags != 1) return 0;
  memset(tx, 0, sizeof *tx);
  if (rx.FunctionCode == 0x10 && rx.MessageClass == 4) {
    unsigned n = 0;
    char text[32];
    MySnprintf(text, sizeof text, "05:%u", info.serial);
    put_field(tx->buffer, &n, text);
    put_address(tx->buffer, &n, "07", info.address);
    put_address(tx->buffer, &n, "08", info.mask);
    put_address(tx->buffer, &n, "09", info.gateway);
    MySnprintf(text, sizeof text, "0E:%u", info.unit_id > 55 ? 56u : static_cast<unsigned>(info.unit_id));
    put_field(tx->buffer, &n, text);
    set_reply_header(&tx->header, static_cast<WORD>(n));
    return n + sizeof(PTCL5312_HEADER);
  }
  if (rx.FunctionCode == 0x12 && rx.MessageClass == 1) {
    set_reply_header(&tx->header, 0);
    return sizeof(PTCL5312_HEADER);
  }
  return 0;
}

DWORD QueryQMX_serial_number() {
  char path[QMX_PATH_MAX];
  if (qmx_root_resolve(path, sizeof path, "/SERIAL.ID") == 0) return 0;
  FILE* f = fopen(path, "r");
  if (!f) return 0;
  char text[24] = {};
  const size_t n = fread(text, 1, sizeof text - 1, f);
  fclose(f);
  text[n] = '\0';
  char* end = nullptr;
  const unsigned long v = strtoul(text, &end, 10);
  if (end == text || v > 0xFFFFFFFFul) return 0;
  return static_cast<DWORD>(v);
}

void QueryQMX_init() {}

void QueryQMX_setup() {
  if (!TCPIP_installed) return;
  const TASKHDL t = exec_task_assign();
  if (t == TASK_NONE) {
    REPORT_ERROR(RPT_WARNING, "");
    return;
  }
  WORD handle = COMUDP_HANDLES;
  if (_UDPInstall(0, QUERYQMX_PORT, TRUE, &handle, "KMUDP001") != COMERR_OK) {
    REPORT_ERROR(RPT_WARNING, "QueryQMX: UDP port 10020 could not be opened");
    exec_task_unassign(t);
    return;
  }
  QueryQMX_socket = handle;
  comudp_set_tx_network_adapter(0);
  exec_message_setup_ex(t, TRUE, TRUE);
  QueryQMX_task_no = t;
  if (exec_task_create_ex(t, QueryQMX_task, 4000, 1, 0, 0, nullptr, 0, TRUE, __FILE__, __LINE__) != RET_OK)
    REPORT_ERROR(RPT_WARNING, "");
}

DWORD QueryQMX_task(void*) {
  const TASKHDL me = QueryQMX_task_no;
  BYTE rx[RX_SIZE];
  QUERYQMX_TX_BUFFER tx;
  for (;;) {
    exec_task_report();
    DWORD address = 0;
    WORD port = 0;
    unsigned length = sizeof rx;
    const COMERR r = _UDPReceiveBuffer(QueryQMX_socket, &address, &port, rx, &length, RX_TIMEOUT_MS);
    if (r == COMERR_OK) {
      print_datagram(rx, length);
      QUERYQMX_UNIT_INFO info{};
      info.serial = QueryQMX_serial_number();
      comtcpip_local_network_info_get(nullptr, &info.address, &info.mask, &info.gateway, nullptr, nullptr, nullptr);
      info.unit_id = my_interface_no_get();
      const unsigned n = QueryQMX_build_reply(rx, length, port, info, &tx);
      if (n) {
        _UDPSendBuffer(QueryQMX_socket, address, port, reinterpret_cast<BYTE*>(&tx), n, 0, TRUE);
      } else if (debug_flag[FLAG_EXTPORT]) {
        const bool whole = length >= sizeof(PTCL5312_HEADER);
        dbg_printf("\nQueryQMX: dropped from port %u cmd=0x%02x fc=0x%02x mc=0x%02x flags=0x%02x ", port,
                   length > 8 ? rx[8] : 0, whole ? rx[19] : 0, whole ? rx[20] : 0, whole ? rx[21] : 0);
      }
    } else if (r != COMERR_RCVTIMEOUT && debug_flag[FLAG_EXTPORT]) {
      dbg_printf("\nQueryQMX: RX error code=0x%x ", static_cast<unsigned>(r));
    }
    if (exec_task_return(me)) break;
  }
  return 0;
}
