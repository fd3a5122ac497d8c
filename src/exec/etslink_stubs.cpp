// Stubs of the earlier embedded-kernel interface: each ignores its arguments,
// changes nothing and returns 0, FALSE or null. While report_null_function is set
// each first issues a FATAL report naming itself in place of a source file.
#include "exec/etslink.h"
#include "platform/report.h"

// This has to be a macro: __func__ and __LINE__ expand inside each stub, so the report names that
// stub and its line, where a shared helper function would name only itself. The do/while (0) makes
// the use with its semicolon a single statement. The flag is read on each call, so setting it
// takes effect from the next stub executed.
#define ETS_STUB()                                                                       \
  do {                                                                                   \
    if (report_null_function)                                                            \
      _report_error(RPT_FATAL, str_undefined_function, __func__, __LINE__, FALSE, FALSE); \
  } while (0)

// Port and interrupt hardware.
int EtsInp(unsigned int) { ETS_STUB(); return 0; }
void EtsOutp(unsigned int, int) { ETS_STUB(); }
// Leaves out ETS_STUB, so it stays silent even while the debug flag is set. The save area is not
// written and must not be read as a saved handler.
BOOL EtsSaveInterruptHandler(unsigned int, PETSHANDLERINFO) { return FALSE; }
BOOL EtsRestoreInterruptHandler(unsigned int, PETSHANDLERINFO) { ETS_STUB(); return FALSE; }
BOOL EtsSetISRPriority(unsigned int) { ETS_STUB(); return FALSE; }
BOOL EtsClearISRPriority(unsigned int) { ETS_STUB(); return FALSE; }
BOOL EtsCheckISRPriority(unsigned int) { ETS_STUB(); return FALSE; }
BOOL EtsSaveIDTHandler(unsigned int, PETSHANDLERINFO) { ETS_STUB(); return FALSE; }
BOOL EtsRestoreIDTHandler(unsigned int, PETSHANDLERINFO) { ETS_STUB(); return FALSE; }
BOOL EtsSetIDTHandler(unsigned int, void*) { ETS_STUB(); return FALSE; }
// FALSE comes back for enabling and disabling alike, so the result says nothing about an earlier
// interrupt state.
BOOL EtsSetInterruptFlag(BOOL) { ETS_STUB(); return FALSE; }
void EtsPicEOI(unsigned int) { ETS_STUB(); }
BOOL EtsPicEnable(unsigned int, BOOL) { ETS_STUB(); return FALSE; }
int EtsPicGetIRQIntNumber(unsigned int) { ETS_STUB(); return 0; }
int EtsPicGetIRQNumber(unsigned int) { ETS_STUB(); return 0; }

// PC cards and PCI.
int EtsPcCardGetATA(int, void*) { ETS_STUB(); return 0; }
// A count of 0 keeps a caller that loops over the cards from reaching EtsPcCardGetATA, which would
// leave its info record unfilled.
int EtsPcCardGetATACount() { ETS_STUB(); return 0; }
int EtsPcCardGetSerialPortCount() { ETS_STUB(); return 0; }
int EtsPcCardGetSerialPort(int, void*) { ETS_STUB(); return 0; }
BOOL EtsPcCardIsaNS486SXF() { ETS_STUB(); return FALSE; }
void EtsPcCardSetIOProbeFlag(BOOL) { ETS_STUB(); }
// The one stub here that returns 1 instead of a zero value.
int EtsPCIInit_ex(EK_PCIBIOSINFO_ex*) { ETS_STUB(); return 1; }

// Process, host and kernel.
int EtsHostGetCommandLineLen() { ETS_STUB(); return 0; }
int EtsHostGetEnvSize() { ETS_STUB(); return 0; }
void EtsCallExitHandlers() { ETS_STUB(); }
int EtsGetKernelRunMode() { ETS_STUB(); return 0; }
BOOL EtsAddSubsysData(void*) { ETS_STUB(); return FALSE; }
void EtsInvokeInitFuncs() { ETS_STUB(); }
void EtsResetEnvironment() { ETS_STUB(); }
DWORD EtsGetLimitedVirtualMemory() { ETS_STUB(); return 0; }
// The caller's buffer is not filled. EtsGetVsbVarsPointer_ex gives access to the record that does
// exist.
BOOL EtsReadVsbVars(void*) { ETS_STUB(); return FALSE; }
BOOL EtsWriteVsbVars(void*) { ETS_STUB(); return FALSE; }
void* EtsCustomGetScreenDriver() { ETS_STUB(); return nullptr; }
// Returns to the caller without ending the process or reporting, so the statements after a call
// still run.
void EtsExitProcess(UINT) {}

// File systems and console.
BOOL EtsSelectFileSystem(void*) { ETS_STUB(); return FALSE; }
// Null for every descriptor, open or not, so a caller must test the result before using it.
void* EtsQueryFileHandle(int) { ETS_STUB(); return nullptr; }
BOOL EtsDismountFileSystem(const char*) { ETS_STUB(); return FALSE; }
BOOL EtsMountFileSystem(const char*, void*) { ETS_STUB(); return FALSE; }
BOOL EtsSelectConsole(int) { ETS_STUB(); return FALSE; }

// Time.
BOOL EtsSetTimerPeriod(ULONG) { ETS_STUB(); return FALSE; }
// Differs from EtsGetTimerPeriodEx, which returns 4000; a caller that divides by the period must
// not use this one.
ULONG EtsGetTimerPeriod() { ETS_STUB(); return 0; }
// The count never advances: the difference between two readings is 0, and a loop waiting for it to
// grow would not end.
DWORD EtsGetTickCount() { ETS_STUB(); return 0; }
BOOL EtsSetTimeSlice(ULONG) { ETS_STUB(); return FALSE; }
ULONG EtsGetTimeSlice() { ETS_STUB(); return 0; }
void EtsMarkTimeSlice() { ETS_STUB(); }
BOOL EtsResetSystemTimeFromRTC() { ETS_STUB(); return FALSE; }
// The time record stays as the caller left it, so FALSE must be checked before its fields are
// used.
BOOL EtsGetRTCTime(void*) { ETS_STUB(); return FALSE; }

// Threads.
BOOL EtsMoveThreadToFront(HANDLE) { ETS_STUB(); return FALSE; }
void EtsDumpThreads(ETS_PRINTF) { ETS_STUB(); }
// The name is dropped. EtsSetDebugName is the call that stores one in a handle's record.
DWORD EtsSetThreadDebugName(HANDLE, const char*) { ETS_STUB(); return 0; }
// FALSE even when the calling thread owns the section, so it cannot serve as an ownership
// assertion.
BOOL EtsTestCritSecOwner(void*) { ETS_STUB(); return FALSE; }
// Writes no handles; the 0 tells the caller that no array entry is valid.
int EtsEnumerateThreads(HANDLE*, int) { ETS_STUB(); return 0; }
void EtsEnableThreadTimeCounting() { ETS_STUB(); }
void EtsDisableThreadTimeCounting() { ETS_STUB(); }
void EtsResetThreadTimeCounts() { ETS_STUB(); }
int EtsEnumerateThreadTimeCounts(void*, int) { ETS_STUB(); return 0; }
void EtsFreeUnusedThreadBlocks() { ETS_STUB(); }
void EtsDisableThreadStackOvfCheck() { ETS_STUB(); }
void EtsEnableThreadStackOvfCheck() { ETS_STUB(); }
// Null even for an identity obtained from EtsGetThreadId, so the two calls do not form a round
// trip.
HANDLE EtsGetThreadHandle(DWORD) { ETS_STUB(); return nullptr; }

// Messages.
void EtsDisplayError(const char*) { ETS_STUB(); }
// Text and code are both lost. With the debug flag set, the report carries the stub's name, not
// the message.
void EtsDisplayErrorEx(const char*, DWORD) { ETS_STUB(); }
int EtsGetMessageLevel() { ETS_STUB(); return 0; }
void EtsDisplayMessage(const char*) { ETS_STUB(); }
void EtsDisplayMessageISR(const char*) { ETS_STUB(); }

// Page builder.
void* html_stropen(char*, int) { ETS_STUB(); return nullptr; }
// Accepts the null page that html_stropen returns, as do the other page calls, because the pointer
// is never followed. A whole open, write and close sequence therefore runs through, and the
// caller's buffer keeps its previous content.
int html_strclose(void*) { ETS_STUB(); return 0; }
void* html_fopen(const char*) { ETS_STUB(); return nullptr; }
int html_fclose(void*) { ETS_STUB(); return 0; }
int html_tag(void*, const char*) { ETS_STUB(); return 0; }
int html_textn(void*, const char*, int) { ETS_STUB(); return 0; }
int html_tagtext(void*, const char*, const char*) { ETS_STUB(); return 0; }
int html_brtext(void*, const char*) { ETS_STUB(); return 0; }
int html_incfile(void*, const char*) { ETS_STUB(); return 0; }
int html_sethtmlpage(void*) { ETS_STUB(); return 0; }
int html_rawtextn(void*, const char*, int) { ETS_STUB(); return 0; }

// SNMP agent.
int __p_snmp_SnGetCurrentCommand() { ETS_STUB(); return 0; }
// Registers nothing, so the 0 is no evidence that a group is present.
int __p_snmp_snRegisterMibGroup() { ETS_STUB(); return 0; }
int __p_snmp_snUnregisterMibGroup() { ETS_STUB(); return 0; }
