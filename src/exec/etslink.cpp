// The earlier embedded-kernel interface on Linux: debug names, the fast-clock signal
// callback, memory statistics, network interface queries and settings, the FTP
// server calls. The stubs are in etslink_stubs.cpp.
#include "exec/etslink.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "exec/handle.h"
#include "exec/thread.h"
#include "platform/dbgout.h"
#include "platform/report.h"

VSB_VARS_ex VsbVars_linux{};
EK_TCPIPCFG_ex EK_tcpipcfg{};
EK_TCPGATEWAYCFG_ex EK_tcpstackcfg{};
BOOL report_null_function = FALSE;

namespace {

// Taken from the handle record itself, so the truncation limit in EtsSetDebugName follows any
// change to that array's size.
constexpr size_t kNameSize = sizeof(WIN32_HANDLE::name_prt);
constexpr unsigned kDeviceNameLimit = 50;

// Interface records used until the transports install their own table.
IFINFO g_ifinfo_standin[ETS_IFINFO_COUNT];

// Writes "eth0" to "eth3". A larger number raises a FATAL report and leaves an empty string, so a
// caller that carries on still holds a terminated buffer.
char* default_ethname2(WORD ethno, char* buffer, WORD buflen) {
  if (!buffer || buflen == 0) return buffer;
  if (ethno > 3) {
    REPORT_ERROR(RPT_FATAL, "");
    buffer[0] = '\0';
    return buffer;
  }
  snprintf(buffer, buflen, "eth%u", static_cast<unsigned>(ethno));
  return buffer;
}

int default_get_ethname(int, char*, unsigned) { return -1; }

// First default route of /proc/net/route with a gateway (read only).
BOOL default_get_gateway_ip(DWORD* gw, char* defname, int deflen) {
  FILE* fp = fopen("/proc/net/route", "r");
  if (!fp) return FALSE;
  char line[256];
  BOOL found = FALSE;
  if (fgets(line, sizeof line, fp)) {
    while (!found && fgets(line, sizeof line, fp)) {
      char iface[64];
      unsigned dest = 0, gateway = 0;
      if (sscanf(line, "%63s %x %x", iface, &dest, &gateway) == 3 && dest == 0 && gateway != 0) {
        *gw = gateway;  // the file holds it in network byte order
        if (defname && deflen > 0) snprintf(defname, static_cast<size_t>(deflen), "%s", iface);
        found = TRUE;
      }
    }
  }
  fclose(fp);
  return found;
}

// Interface flags (read only): 0 when up.
int default_get_status(const char* iface_name) {
  if (!iface_name) return 1;
  // The socket sends nothing; the ioctl only needs a descriptor to address the interface flags. A
  // failed ioctl, for example for an unknown name, counts as not up.
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) {
    REPORT_ERROR(RPT_WARNING, "Could not get socket");
    return 1;
  }
  ifreq req{};
  snprintf(req.ifr_name, sizeof req.ifr_name, "%s", iface_name);
  int up = ioctl(fd, SIOCGIFFLAGS, &req) == 0 && (req.ifr_flags & IFF_UP) != 0;
  close(fd);
  if (!up) printf("\nWarning: interface %s is not up", iface_name);
  return up ? 0 : 1;
}

// Applying interface settings belongs to the transports; until they install
// their operations nothing is changed on the host.
int default_configure_ip(IFINFO*) {
  dbg_printf("\nEtsLink: no interface configuration installed");
  return 1;
}

long sys_phys_pages() { return sysconf(_SC_PHYS_PAGES); }
long sys_avphys_pages() { return sysconf(_SC_AVPHYS_PAGES); }
long sys_page_size() { return sysconf(_SC_PAGESIZE); }

// Multiplies in 64 bits before narrowing. With 4096-byte pages, 1048575 pages give 0xFFFFF000 and
// fit; one page more reaches 2^32 and is clamped to 0xFFFFFFFF. The first test also catches the -1
// sysconf returns on failure, which would otherwise turn into a huge unsigned count.
DWORD saturated_bytes(long pages, long page_size) {
  if (pages <= 0 || page_size <= 0) return 0;
  unsigned long long bytes = static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(page_size);
  return bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<DWORD>(bytes);
}

// Returns a pointer into the installed table, not a copy, so what the configuration calls write
// through the handle changes the shared record. The lowest matching index wins.
DEVHANDLE find_record(const char* ifname) {
  size_t n = strlen(ifname);
  IFINFO* table = etslink_net.ifinfo;
  if (!table) return nullptr;
  for (int i = 0; i < ETS_IFINFO_COUNT; ++i)
    if (strncmp(table[i].name, ifname, n) == 0) return &table[i];
  return nullptr;
}

}  // namespace

// The extern declaration in the header gives this constant external linkage; constexpr alone would
// keep it local to this source. Being constexpr, it also lets etslink_net be filled before any
// run-time initializer executes.
constexpr ETSLINK_NET_OPS etslink_net_default = {
    .ifinfo = g_ifinfo_standin,
    .ethname2 = default_ethname2,
    .get_ethname = default_get_ethname,
    .get_gateway_ip = default_get_gateway_ip,
    .get_status = default_get_status,
    .configure_ip = default_configure_ip,
};
ETSLINK_NET_OPS etslink_net = etslink_net_default;

constexpr ETSLINK_MEM_OPS etslink_mem_system = {
    .phys_pages = sys_phys_pages,
    .avphys_pages = sys_avphys_pages,
    .page_size = sys_page_size,
};
ETSLINK_MEM_OPS etslink_mem = etslink_mem_system;

// ---- Debug names and identity ----

void EtsSetDebugName(HANDLE hObject, const char* name) {
  WIN32_HANDLE* r = get_handle_info(hObject);
  if (!name) name = "";
  size_t n = strnlen(name, kNameSize - 1);
  memcpy(r->name_prt, name, n);
  r->name_prt[n] = '\0';
}

DWORD EtsSetCritSecDebugName(void* pCritSec, const char* pName) {
  if (!pCritSec) return FALSE;
  // The critical section's own value is used as a handle, so it must have been initialized before
  // it is named.
  EtsSetDebugName(*static_cast<CRITICAL_SECTION*>(pCritSec), pName);
  return TRUE;
}

DWORD EtsGetDebugName_ex(HANDLE hObject, char* pNameBuf, int lenNameBuf) {
  if (!pNameBuf || lenNameBuf <= 0) return 0;
  const WIN32_HANDLE* r = get_handle_info(hObject);
  // One byte is held back for the terminator: a buffer of 8 receives at most 7 characters. The
  // result is 0 whether or not a name was copied.
  size_t n = strnlen(r->name_prt, static_cast<size_t>(lenNameBuf - 1));
  memcpy(pNameBuf, r->name_prt, n);
  pNameBuf[n] = '\0';
  return 0;
}

DWORD EtsGetThreadId(HANDLE hThread) { return win32_handle_no(hThread); }

// ---- Callback and timer ----

BOOL EtsRegisterCallback(WORD, ETS_CALLBACK pCallback, DWORD, BOOL bAdd) {
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  if (bAdd == 1) {
    sa.sa_handler = pCallback;
    // Lets interrupted system calls that support it resume after each tick instead of failing with
    // EINTR in whatever thread took the signal.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &sa, nullptr);
    return TRUE;
  }
  if (bAdd == 0) {
    // The fast clock is never removed; the SIGUSR1 handler stays as it is.
    sa.sa_handler = SIG_IGN;
    sigaction(SIGUSR2, &sa, nullptr);
    return TRUE;
  }
  return FALSE;
}

ULONG EtsGetTimerPeriodEx() { return 4000; }
// The requested period is discarded; EtsGetTimerPeriodEx goes on returning its constant.
void EtsSetTimerPeriodEx(ULONG) {}

// ---- Memory ----

void EtsGetMemoryStats_ex(ETSMEMORYSTATS* lpms) {
  if (!lpms) return;
  // Sizes are taken in 64 bits: a host with a multiple of 4 GiB must not read as
  // 0 bytes. What a 32-bit field cannot hold saturates.
  long page = etslink_mem.page_size();
  lpms->dwTotal = saturated_bytes(etslink_mem.phys_pages(), page);
  lpms->dwAvailable = saturated_bytes(etslink_mem.avphys_pages(), page);
}

// Returns 0 when either figure is unavailable. Unlike dwTotal it does not clamp: 1048576 pages of
// 4096 bytes give 4294967296.
uint64_t etslink_installed_memory() {
  const long pages = etslink_mem.phys_pages();
  const long page = etslink_mem.page_size();
  if (pages <= 0 || page <= 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page);
}

// ---- Network ----

void* EtsGetVsbVarsPointer_ex() { return &VsbVars_linux; }

EK_TCPIPCFG_ex* EtsCustomGetTCPIPCfg_ex(EK_TCPIPCFG_ex* tp) { return tp; }

int EtsPCIFindDevice_ex(WORD deviceID, WORD vendorID, WORD index, EK_PCIDEVICE_ex*) {
  // deviceID serves as the index into the interface table below, so it must be bounded before that
  // access. The device record argument is never filled.
  if (index != 0 || deviceID > 3) return FALSE;
  if (deviceID == 0xFFFF && vendorID == 0xFFFF) return FALSE;
  IFINFO* table = etslink_net.ifinfo;
  return table && table[deviceID].name[0] != '\0' ? TRUE : FALSE;
}

// Takes the number after the leading text, builds the default name with ethname2, lets get_ethname
// replace it, then searches the table. "ether2" gives 2, then "eth2", unless slot 3 is mapped to
// another name.
DEVHANDLE EtsTCPGetDeviceHandle_ex(const char* pDeviceName) {
  if (!pDeviceName) return nullptr;
  unsigned count = 0;
  const char* p = pDeviceName;
  while (*p && !isdigit(static_cast<unsigned char>(*p))) {
    ++p;
    ++count;
  }
  if (!*p) return nullptr;
  // From the first digit on every character counts as a digit; the first digit is
  // counted twice, so a name of 50 characters or more never matches.
  ++count;
  unsigned long number = 0;
  for (; *p; ++p) {
    // For "ether0" the count is 5 after the letters, 6 before this loop and 7 after the digit, one
    // more than the length. A 49-character name ends at exactly 50 and passes.
    if (++count > kDeviceNameLimit) return nullptr;
    number = number * 10 + static_cast<unsigned long>(static_cast<unsigned char>(*p) - '0');
  }
  if (number > 3) return nullptr;
  char ifname[64];
  etslink_net.ethname2(static_cast<WORD>(number), ifname, sizeof ifname);
  char mapped[64] = {};
  // Interface numbers start at 0 and network slots at 1, hence the + 1. A negative result, which
  // the default table gives, keeps the ethname2 name.
  if (etslink_net.get_ethname(static_cast<int>(number) + 1, mapped, sizeof mapped - 1) >= 0) {
    mapped[sizeof mapped - 1] = '\0';
    memcpy(ifname, mapped, sizeof ifname);
  }
  return find_record(ifname);
}

// Ignores the slot mapping and stops at the end of the number, so "eth2abc" gives 2 here but is
// refused by the newer lookup. At least one non-digit must come first: "2" alone returns null.
DEVHANDLE old_EtsTCPGetDeviceHandle_ex(const char* pDeviceName) {
  if (!pDeviceName) return nullptr;
  int number = -1;
  int used = 0;
  if (sscanf(pDeviceName, "%*[^0123456789]%d%n", &number, &used) != 1) return nullptr;
  if (number < 0 || number > 3) return nullptr;
  char ifname[64];
  etslink_net.ethname2(static_cast<WORD>(number), ifname, sizeof ifname);
  return find_record(ifname);
}

int EtsTCPGetDeviceName_ex(DEVHANDLE hDevice, char* nameBuf, unsigned int nameBufLen) {
  if (!hDevice || !nameBuf) return 1;
  strncpy(nameBuf, hDevice->name, nameBufLen);
  return 1;
}

int EtsTCPConfigureDevice_ex(DEVHANDLE hDevice, const EK_TCPIPCFG_ex* pTCPCfg, void*) {
  if (!hDevice || !pTCPCfg) return 1;
  // Both sides are in network byte order and compare directly. An unchanged setting returns before
  // configure_ip, so the interface is not configured again needlessly.
  if (hDevice->ip_addr == pTCPCfg->nwIPAddress && hDevice->net_mask == pTCPCfg->nwSubnetMask) return 0;
  hDevice->ip_addr = pTCPCfg->nwIPAddress;
  hDevice->net_mask = pTCPCfg->nwSubnetMask;
  return etslink_net.configure_ip(hDevice);
}

void EtsTCPGetStackCfg_ex(EK_TCPSTACKCFG_ex*, EK_TCPDNSCFG_ex*, EK_TCPGATEWAYCFG_ex* gwCfg) {
  // Read into a local first, so a failed lookup leaves both the global record and the caller's at
  // their earlier values. The stack and DNS arguments are ignored.
  DWORD gw = 0;
  if (!etslink_net.get_gateway_ip(&gw, nullptr, 0)) return;
  EK_tcpstackcfg.nwGatewayIPAddress = gw;
  if (gwCfg) gwCfg->nwGatewayIPAddress = gw;
}

void EtsTCPSetStackCfg_ex(EK_TCPSTACKCFG_ex*, EK_TCPDNSCFG_ex*, EK_TCPGATEWAYCFG_ex* gwCfg) {
  if (!gwCfg || gwCfg->nwGatewayIPAddress == 0) return;
  IFINFO* table = etslink_net.ifinfo;
  if (!table) return;
  IFINFO* chosen = nullptr;
  for (int i = 0; i < ETS_IFINFO_COUNT && !chosen; ++i)
    if (table[i].default_net) chosen = &table[i];
  // Without a default interface the first record is used and current stays 0. Since a zero gateway
  // was refused above, wanted then always differs and the record is applied.
  DWORD current = 0;
  if (chosen) {
    current = chosen->gateway;
  } else {
    chosen = &table[0];
  }
  DWORD wanted = ntohl(gwCfg->nwGatewayIPAddress);
  if (wanted == current) return;
  chosen->gateway = wanted;
  etslink_net.configure_ip(chosen);
}

int EtsTCPGetDeviceStatus_ex(DEVHANDLE hDevice, void* pDevStatus) {
  // A null handle is passed on as a null name, which the default operation reports as not up.
  // Flags is written only on success, so callers must check the result before reading it.
  int rc = etslink_net.get_status(hDevice ? hDevice->name : nullptr);
  if (rc == 0 && pDevStatus) static_cast<EK_TCPETHSTATUS_ex*>(pDevStatus)->DevStatus.Flags = 2;
  return rc;
}

EK_TCPIPCFG_ex* EtsTCPGetDeviceCfg_ex(DEVHANDLE hDevice) {
  if (!hDevice) return nullptr;
  // Only address and mask are refreshed; the other fields keep what they held. All callers share
  // this one record, so copy the values out before asking about a second device.
  EK_tcpipcfg.nwIPAddress = hDevice->ip_addr;
  EK_tcpipcfg.nwSubnetMask = hDevice->net_mask;
  return &EK_tcpipcfg;
}

// ---- FTP server ----

BOOL FtpStartServer(FTP_CONFIG*) {
  // Reports on every call, whatever report_null_function holds, and as SOFTWARE where the stubs
  // use FATAL.
  _report_error(RPT_SOFTWARE, str_undefined_function, "FtpStartServer", __LINE__, FALSE, FALSE);
  dbg_printf("\nIntegrated FTP server not supported under Linux ");
  return FALSE;
}

void FtpStopServer() {
  _report_error(RPT_SOFTWARE, str_undefined_function, "FtpStopServer", __LINE__, FALSE, FALSE);
  dbg_printf("\nIntegrated FTP server not supported under Linux ");
}
