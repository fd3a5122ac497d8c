// The configuration area's start-up settings, and the operations of the option rows
// that set them (the program's option table names both).
#pragma once

#include "qmx_types.h"

// Check of the record files at the buffer task's start (option cfgfile_check, TRUE).
extern BOOL cfgbuf_filecheck_enabled;
// Hold of the configuration-change buffer and its time in ms (option cfgbufwait:
// FALSE, 250).
extern BOOL cfgbuf_wait_enable;
extern DWORD cfgbuf_wait_time;
// Writing of the console program's project file (option qmvwrite, TRUE).
extern BOOL qmvfile_enable;

// "qmvwrite=": "on" or "off" (any case) set qmvfile_enable and print
// "\nQMXARG: QMV write enabled " / "disabled "; another word sets "_READVAR_WEBSERVER"
// to "?". Always TRUE (the row matched).
bool cfg_option_qmvwrite(const char* name, const char* word);
// "cfgbufwait=": "on", "off" or a hold of 1-999 ms ("\nCfgBufWait: ..." texts); a
// time out of range changes nothing. Always TRUE.
bool cfg_option_cfgbufwait(const char* name, const char* word);
