// The configuration state file (see qmxstate.h).
#include "config/qmxstate.h"

#include <cstring>

#include "exec/handle.h"
#include "platform/crc16.h"
#include "platform/dbgout.h"
#include "platform/fileuser.h"
#include "platform/report.h"

// Keeps two state words in memory and mirrors them in a small file with a checksum.
// _qmxstate_update changes only the current words; qmxstate_save compares them with the record,
// rebuilds the record on a difference and writes it out, while qmxstate_retrieve goes the other
// way and adopts the file's words if they pass the checks. qmxstate_init has to run first, because
// it creates the critical section that the functions touching the states enter.
QMXSTATE qmxstate;
WORD cfgsave_cfg_file_status = CFGF_UNKNOWN;
WORD cfgsave_ipid_file_status = CFGF_UNKNOWN;
const char qmxstate_file[] = "QMXSTATE.BIN";
const char qmxstate_file_tag[] = "QMXSTAT";

namespace {

constexpr int kTraceFlag = 62;  // "E - Debug ConBkp"
constexpr WORD kStateVersion = 1;
const char* const cfgstate_str[] = {"UNKNOWN", "DELETED", "ERROR", "INITD", "WRITTEN"};

CRITICAL_SECTION cs_cfgstate;

class StateLock {
 public:
  StateLock() { EnterCriticalSection(&cs_cfgstate); }
  ~StateLock() { LeaveCriticalSection(&cs_cfgstate); }
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;
};

bool tracing() { return debug_flag[kTraceFlag] != FALSE; }

// CRC of the record with its crc field taken as 0.
WORD state_crc(QMXSTATE record) {
  // The record is passed by value, so clearing the field here leaves the caller's crc as it was.
  record.crc = 0;
  return _calculate_array_CRC2(reinterpret_cast<const BYTE*>(&record), sizeof record, 0, __LINE__);
}

}  // namespace

void qmxstate_init() {
  static bool made = false;
  if (!made) {
    InitializeCriticalSection(&cs_cfgstate, 0);
    made = true;
  }
  StateLock lock;
  qmxstate.cfgstate = 0xFFFF;
  qmxstate.ipidstate = 0xFFFF;
}

void _qmxstate_update(WORD property, WORD value, int line) {
  StateLock lock;
  if (property == QMXSTATE_CFG) {
    cfgsave_cfg_file_status = value;
    if (tracing()) dbg_printf("\nqmxstate_update(%d) %s ", line, qmxstate_name(value));
  } else if (property == QMXSTATE_IPID) {
    cfgsave_ipid_file_status = value;
  } else {
    LOG_ERROR(RPT_FATAL, "");
  }
}

void qmxstate_save() {
  QMXSTATE copy;
  {
    StateLock lock;
    if (cfgsave_cfg_file_status == qmxstate.cfgstate && cfgsave_ipid_file_status == qmxstate.ipidstate) return;
    if (tracing()) dbg_printf("\nqmxstate_save %s ", qmxstate_name(cfgsave_cfg_file_status));
    memset(&qmxstate, 0, sizeof qmxstate);
    memcpy(qmxstate.filetag, qmxstate_file_tag, sizeof qmxstate_file_tag);
    qmxstate.version = kStateVersion;
    qmxstate.cfgstate = cfgsave_cfg_file_status;
    qmxstate.ipidstate = cfgsave_ipid_file_status;
    // The CRC comes last because it covers the tag, version and both state words; a field set
    // after this line would make the next retrieve reject the file.
    qmxstate.crc = state_crc(qmxstate);
    copy = qmxstate;
  }
  FILE* fp = _file_open(0, qmxstate_file, "wb", __FILE__, __LINE__);
  if (!fp) return;
  fwrite(&copy, 1, sizeof copy, fp);
  _file_close(0, fp, __FILE__, __LINE__);
}

void qmxstate_retrieve() {
  if (tracing()) dbg_printf("\nqmxstate_retrieve ");
  FILE* fp = _file_open(0, qmxstate_file, "rb", __FILE__, __LINE__);
  if (!fp) {
    LOG_ERROR(RPT_WARNING, "QMX state file not found ");
    StateLock lock;
    // Zero equals CFGF_UNKNOWN, the start-up value of both current words, so a save before any
    // update finds no difference and creates no file.
    qmxstate.cfgstate = 0;
    qmxstate.ipidstate = 0;
    return;
  }
  // Zero-filled, so that a short file leaves defined bytes in the part it did not reach.
  QMXSTATE read{};
  const bool whole = fread(&read, 1, sizeof read, fp) == sizeof read;
  _file_close(0, fp, __FILE__, __LINE__);
  const WORD stored_crc = read.crc;
  read.crc = 0;
  StateLock lock;
  if (!whole || state_crc(read) != stored_crc) {
    LOG_ERROR(RPT_WARNING, "QMX state file error (2)");
  } else if (strncmp(read.filetag, qmxstate_file_tag, sizeof read.filetag) != 0) {
    LOG_ERROR(RPT_WARNING, "QMX state file error (1)");
  } else {
    cfgsave_cfg_file_status = read.cfgstate;
    cfgsave_ipid_file_status = read.ipidstate;
  }
  qmxstate = read;
}

void qmxstate_read(WORD* cfgstate, WORD* ipidstate) {
  StateLock lock;
  if (cfgstate) *cfgstate = qmxstate.cfgstate;
  if (ipidstate) *ipidstate = qmxstate.ipidstate;
}

// The table is indexed by the enum value, so its order must follow CFGF_STATE: 3 gives "INITD",
// while 5 or the initial 0xFFFF gives "?".
const char* qmxstate_name(WORD state) { return state <= CFGF_WRITTEN ? cfgstate_str[state] : "?"; }
