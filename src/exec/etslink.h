// The earlier embedded-kernel interface kept on Linux so its callers run unchanged:
// debug names of the emulation layer's handles, the fast-clock signal callback,
// network interface queries and settings, memory statistics, the FTP server calls
// and a family of stubs that change nothing and return a fixed value.
//
// Everything that would touch the host (interface addresses, routes, installed
// memory) goes through one replaceable operations table (etslink_net, etslink_mem)
// that tests replace.
#pragma once

#include <csignal>

#include "qmx_types.h"

// ---- Records ----

// Network interface record of the transports (4 of them).
struct IFINFO {
  DWORD ip_addr;     // network byte order
  DWORD net_mask;    // network byte order
  DWORD gateway;     // host byte order
  char name[64];     // Linux interface name
  BOOL default_net;  // interface of the default route
  int PCIslot;
  DWORD vip_addr;
  DWORD vnet_mask;
  BYTE mac_addr[6];
  BOOL updated;
};
typedef IFINFO* DEVHANDLE;
constexpr int ETS_IFINFO_COUNT = 4;

struct VSB_VARS_ex {
  DWORD TCPIPIPGateway;  // default gateway, host byte order
};
extern VSB_VARS_ex VsbVars_linux;

struct EK_TCPIPCFG_ex {
  DWORD nwIPAddress;    // network byte order
  DWORD nwSubnetMask;   // network byte order
  DWORD DelayBringingUp;
  BYTE HostName[64];
  BYTE DomainName[256];
  BYTE EthernetAddress[6];
};

struct EK_TCPGATEWAYCFG_ex {
  DWORD nwGatewayIPAddress;  // network byte order
  DEVHANDLE DeviceHandle;
};

struct EK_TCPSTACKCFG_ex {
  DWORD length;
  DWORD NumSockets;
  DWORD NumNetworkDevices;
  DWORD RoutingEnabled;
};

struct EK_TCPDNSCFG_ex {
  DWORD nwDNSServerIPAddress;
  DWORD DNSRetries;
  DWORD DNSRetryWait;
};

struct EK_TCPDEVSTATUS_ex {
  int Type;
  int ID;
  DWORD Flags;
};

struct EK_TCPETHSTATUS_ex {
  DWORD length;
  EK_TCPDEVSTATUS_ex DevStatus;
};

struct ETSMEMORYSTATS {
  DWORD dwTotal;
  DWORD dwInitAvailable;
  DWORD dwAppAvailable;
  DWORD dwAvailable;
  DWORD dwContiguous;
  DWORD dwHeapAvail;
  DWORD dwHeapContig;
};

struct EK_PCIDEVICE_ex {
  DWORD bus;
  DWORD device;
  DWORD function;
  DWORD carryFlag;
  DWORD result;
  DWORD returnCode;
};

struct EK_PCIBIOSINFO_ex {
  DWORD dummy;
};

struct ETSHANDLERINFO {
  DWORD offset;
  WORD sel;
  BOOL fdxcompat;
};
typedef ETSHANDLERINFO* PETSHANDLERINFO;

struct FTP_CONFIG {
  DWORD dummy;
};

typedef void (*ETS_CALLBACK)(int signal_number);
typedef int (*ETS_PRINTF)(const char* format, ...);

// The record EtsTCPGetDeviceCfg_ex returns (overwritten by every call).
extern EK_TCPIPCFG_ex EK_tcpipcfg;
// The gateway last read by EtsTCPGetStackCfg_ex.
extern EK_TCPGATEWAYCFG_ex EK_tcpstackcfg;

// Debug switch: while set, every stub first issues the FATAL report
// "Undefined function executed" naming itself. FALSE at start; nothing sets it.
extern BOOL report_null_function;

// ---- Seams ----

// The transports' interface services the network calls use. The default table
// reads the host (interface flags, /proc/net/route) and refuses to configure;
// the transports install their own at start-up, tests install fakes.
struct ETSLINK_NET_OPS {
  IFINFO* ifinfo;                                             // the 4 interface records
  char* (*ethname2)(WORD ethno, char* buffer, WORD buflen);   // "eth0".."eth3"
  int (*get_ethname)(int netno, char* name, unsigned namelen);  // network-slot mapping; -1 none
  BOOL (*get_gateway_ip)(DWORD* gw, char* defname, int deflen);  // default route, network order
  int (*get_status)(const char* iface_name);                  // 0 when up
  int (*configure_ip)(IFINFO* ptr);                           // apply a record; 0 on success
};
extern ETSLINK_NET_OPS etslink_net;
extern const ETSLINK_NET_OPS etslink_net_default;

// Installed memory as the system reports it (sysconf).
struct ETSLINK_MEM_OPS {
  long (*phys_pages)();
  long (*avphys_pages)();
  long (*page_size)();
};
extern ETSLINK_MEM_OPS etslink_mem;
extern const ETSLINK_MEM_OPS etslink_mem_system;

// ---- Debug names and identity ----

// Stores the name of the critical section *pCritSec points to. TRUE.
DWORD EtsSetCritSecDebugName(void* pCritSec, const char* pName);
// A thread's identity is its handle number.
DWORD EtsGetThreadId(HANDLE hThread);

// ---- Callback and timer ----

// bAdd 1: installs pCallback as the SIGUSR1 handler, TRUE. bAdd 0: SIGUSR2 ignored,
// SIGUSR1 handler kept, TRUE. Any other bAdd: FALSE, nothing changed.
BOOL EtsRegisterCallback(WORD Type, ETS_CALLBACK pCallback, DWORD ulOpaque, BOOL bAdd);
ULONG EtsGetTimerPeriodEx();  // 4000
void EtsSetTimerPeriodEx(ULONG period);

// ---- Memory ----

// dwTotal and dwAvailable in bytes from the installed and available pages; sizes of
// 4 GiB or more saturate at 0xFFFFFFFF. Other fields untouched.
void EtsGetMemoryStats_ex(ETSMEMORYSTATS* lpms);
// The installed memory in bytes as a 64-bit figure (the 32-bit dwTotal above
// saturates at 4 GiB - 1).
uint64_t etslink_installed_memory();

// ---- Network ----

void* EtsGetVsbVarsPointer_ex();
EK_TCPIPCFG_ex* EtsCustomGetTCPIPCfg_ex(EK_TCPIPCFG_ex* tp);
// TRUE when index is 0, deviceID 0..3, the IDs not both 0xFFFF and that interface named.
int EtsPCIFindDevice_ex(WORD deviceID, WORD vendorID, WORD index, EK_PCIDEVICE_ex* pDev);
int EtsPCIInit_ex(EK_PCIBIOSINFO_ex* pInfo);  // stub, 1
// The interface record for a device name such as "ether0" (number + network-slot
// mapping), or null (no digit, 50 characters or more, number above 3, no record).
DEVHANDLE EtsTCPGetDeviceHandle_ex(const char* pDeviceName);
DEVHANDLE old_EtsTCPGetDeviceHandle_ex(const char* pDeviceName);
// Copies the record's name (at most nameBufLen bytes, like strncpy). 1.
int EtsTCPGetDeviceName_ex(DEVHANDLE hDevice, char* nameBuf, unsigned int nameBufLen);
// 0 when address and mask are already the record's; else stores them and applies
// the record (0 on success).
int EtsTCPConfigureDevice_ex(DEVHANDLE hDevice, const EK_TCPIPCFG_ex* pTCPCfg, void* pExtendedInfo);
// Reads the default gateway into EK_tcpstackcfg and *gwCfg (when there is one).
void EtsTCPGetStackCfg_ex(EK_TCPSTACKCFG_ex* stkCfg, EK_TCPDNSCFG_ex* dnsCfg, EK_TCPGATEWAYCFG_ex* gwCfg);
// Sets the default gateway on the default interface when it changes (0: nothing).
void EtsTCPSetStackCfg_ex(EK_TCPSTACKCFG_ex* stkCfg, EK_TCPDNSCFG_ex* dnsCfg, EK_TCPGATEWAYCFG_ex* gwCfg);
// The interface's state (0 up; then Flags = 2).
int EtsTCPGetDeviceStatus_ex(DEVHANDLE hDevice, void* pDevStatus);
// Null for a null handle; else EK_tcpipcfg filled with the record's address and mask.
EK_TCPIPCFG_ex* EtsTCPGetDeviceCfg_ex(DEVHANDLE hDevice);

// ---- FTP server (not supported: SOFTWARE report and a debug line) ----

BOOL FtpStartServer(FTP_CONFIG* pFtpCfg);
void FtpStopServer();

// ---- Stubs: no effect, result 0 / FALSE / null ----

// Port and interrupt hardware.
int EtsInp(unsigned int port);
void EtsOutp(unsigned int port, int databyte);
BOOL EtsSaveInterruptHandler(unsigned int IntNumber, PETSHANDLERINFO pSaveArea);  // FALSE, never reports
BOOL EtsRestoreInterruptHandler(unsigned int IntNumber, PETSHANDLERINFO pSaveArea);
BOOL EtsSetISRPriority(unsigned int IntNumber);
BOOL EtsClearISRPriority(unsigned int IntNumber);
BOOL EtsCheckISRPriority(unsigned int IntNumber);
BOOL EtsSaveIDTHandler(unsigned int IntNumber, PETSHANDLERINFO pSaveArea);
BOOL EtsRestoreIDTHandler(unsigned int IntNumber, PETSHANDLERINFO pSaveArea);
BOOL EtsSetIDTHandler(unsigned int IntNumber, void* handler);
BOOL EtsSetInterruptFlag(BOOL enable);
void EtsPicEOI(unsigned int irq);
BOOL EtsPicEnable(unsigned int irq, BOOL enable);
int EtsPicGetIRQIntNumber(unsigned int irq);
int EtsPicGetIRQNumber(unsigned int IntNumber);
// PC cards and PCI.
int EtsPcCardGetATA(int index, void* info);
int EtsPcCardGetATACount();
int EtsPcCardGetSerialPortCount();
int EtsPcCardGetSerialPort(int index, void* info);
BOOL EtsPcCardIsaNS486SXF();
void EtsPcCardSetIOProbeFlag(BOOL flag);
// Process, host and kernel.
int EtsHostGetCommandLineLen();
int EtsHostGetEnvSize();
void EtsCallExitHandlers();
int EtsGetKernelRunMode();
BOOL EtsAddSubsysData(void* data);
void EtsInvokeInitFuncs();
void EtsResetEnvironment();
DWORD EtsGetLimitedVirtualMemory();
BOOL EtsReadVsbVars(void* vars);
BOOL EtsWriteVsbVars(void* vars);
void* EtsCustomGetScreenDriver();
void EtsExitProcess(UINT uExitCode);  // nothing, never reports
// File systems and console.
BOOL EtsSelectFileSystem(void* fs);
void* EtsQueryFileHandle(int fd);
BOOL EtsDismountFileSystem(const char* drive);
BOOL EtsMountFileSystem(const char* drive, void* fs);
BOOL EtsSelectConsole(int console);
// Time.
BOOL EtsSetTimerPeriod(ULONG period);
ULONG EtsGetTimerPeriod();
DWORD EtsGetTickCount();
BOOL EtsSetTimeSlice(ULONG slice);
ULONG EtsGetTimeSlice();
void EtsMarkTimeSlice();
BOOL EtsResetSystemTimeFromRTC();
BOOL EtsGetRTCTime(void* time);
// Threads.
BOOL EtsMoveThreadToFront(HANDLE thread);
void EtsDumpThreads(ETS_PRINTF printer);
DWORD EtsSetThreadDebugName(HANDLE thread, const char* name);
BOOL EtsTestCritSecOwner(void* pCritSec);
int EtsEnumerateThreads(HANDLE* threads, int count);
void EtsEnableThreadTimeCounting();
void EtsDisableThreadTimeCounting();
void EtsResetThreadTimeCounts();
int EtsEnumerateThreadTimeCounts(void* counts, int count);
void EtsFreeUnusedThreadBlocks();
void EtsDisableThreadStackOvfCheck();
void EtsEnableThreadStackOvfCheck();
HANDLE EtsGetThreadHandle(DWORD id);
// Messages.
void EtsDisplayError(const char* text);
void EtsDisplayErrorEx(const char* text, DWORD code);
int EtsGetMessageLevel();
void EtsDisplayMessage(const char* text);
void EtsDisplayMessageISR(const char* text);
// Page builder.
void* html_stropen(char* buffer, int length);
int html_strclose(void* page);
void* html_fopen(const char* name);
int html_fclose(void* page);
int html_tag(void* page, const char* tag);
int html_textn(void* page, const char* text, int length);
int html_tagtext(void* page, const char* tag, const char* text);
int html_brtext(void* page, const char* text);
int html_incfile(void* page, const char* name);
int html_sethtmlpage(void* page);
int html_rawtextn(void* page, const char* text, int length);
// SNMP agent.
int __p_snmp_SnGetCurrentCommand();
int __p_snmp_snRegisterMibGroup();
int __p_snmp_snUnregisterMibGroup();
