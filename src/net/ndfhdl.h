// The network definition file "GNDF.TXT": named servers, the addresses of the units
// this unit shares routers with or serves as console-over-TCP clients, a few settings
// and server folders. Sections are separated by lines that begin with "--" (lines
// before the first one are ignored); what a line defines goes to the operations of the
// callback table ndfhdl_info (one row per section, section 4 and later use row 4).
#pragma once

#include <cstdio>

#include "qmx_types.h"

enum NDEF_CODE : WORD {
  NDEF_QMXNAME = 0,
  NDEF_DIAGNOSTIC = 1,
  NDEF_FILEFILE = 2,
  NDEF_LOGDURATION = 3,
  NDEF_LOGSIZE = 4,
  NDEF_MINGCFSIZE = 5,
  NDEF_LOGFILERENCHAR = 6,
  NDEF_LOGCHECKTIME = 7,
  NDEF_GCFDEFAULTPRI = 8,
  NDEF_QMVDEFAULTPRI = 9,
  NDEF_QMVNETAUTO = 10,
};

// What the file's settings said.
struct NETWORK_DEF {
  DWORD LogFileSize;
  DWORD LogFileDuration;
  DWORD LogCheckTime;
  BYTE LogFileRenChar;
  DWORD MinGCFSize;
  char FileFileName[13];
  char QmxName[21];
  BOOL DiagnosticEnable;
  BOOL QmvnetAutoSetup;
  DWORD QmvCfgPriority;
};

// One callback: (line or code, text, text, p1, p2, p3).
typedef void (*NDFHDL_FNC)(WORD line, const char* str1, const char* str2, DWORD p1, DWORD p2, DWORD p3);
struct NDFHDL_INFO {
  NDFHDL_FNC fnc[3];  // null: none
};
constexpr WORD NDFHDL_ROWS = 5;

extern NDFHDL_INFO ndfhdl_info[NDFHDL_ROWS];
// The operations an address line's letter selects: 'G' calls only the router-sharing
// one, 'T' only the console-client one.
extern NDFHDL_FNC ndfhdl_router_sharing_fnc;
extern NDFHDL_FNC ndfhdl_console_client_fnc;
extern NETWORK_DEF network_info;
// Priority of configuration messages from the configuration file store (128).
extern WORD gcf_message_default_priority;

// Reads "GNDF.TXT" (print "\nGNDF not found " when it is missing). TRUE.
BOOL ndfhdl_execute();
// The start-up row: ndfhdl_execute without its result.
void ndfhdl_execute_step();
// Reads the definition from an open stream (the file, or text in memory). TRUE.
BOOL ndfhdl_read(FILE* fp);
void ndfhdl_init();
// Prints where the unit can be reached and parks the calling task for good.
void suspend();
void dummy();
// The console-client callback in the table's shape.
void ndfhdl_qmvnet_client_define(WORD line, const char* str1, const char* str2, DWORD p1, DWORD p2, DWORD p3);
