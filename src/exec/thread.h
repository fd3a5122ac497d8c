// Threads of the emulation layer: every thread of the process has a thread handle
// whose number (1..2047) is the thread number printed in reports and debug lines.
#pragma once

#include "qmx_types.h"

// The calling thread's handle, or all ones when it has none; never creates one.
DWORD FindCurrentThreadId();
// The calling thread's handle; a thread not yet listed gets one on the spot.
HANDLE GetCurrentThread();
// Copies the debug name of hObject into pNameBuf (at most lenNameBuf-1 chars + NUL); returns 0.
DWORD EtsGetDebugName_ex(HANDLE hObject, char* pNameBuf, int lenNameBuf);
// Stores the debug name of hObject.
void EtsSetDebugName(HANDLE hObject, const char* name);
