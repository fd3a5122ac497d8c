// The Sigma router placeholder (see sigmaa.h).
#include "drivers/router/sigmaa.h"

BOOL sigmaa_setup(LPORT, DWORD, DWORD, const char*, WORD, DEVIDX, BOOL) { return FALSE; }
BOOL sigmaa_remove(LPORT, DEVIDX, BOOL) { return FALSE; }
void sigmaa_register(WORD, WORD, BOOL, COMM_IO_EVENT_FNC) {}
