// Linux network interface layer: the interface records and the interface and route
// requests (see comtcpip_linux.h).
#include "comm/tcpip/comtcpip_linux.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/route.h>
#include <netdb.h>
#include <netpacket/packet.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/paths.h"
#include "platform/report.h"

// Reads the machine's IPv4 interfaces and default gateway into a table of records, and changes
// addresses, masks, flags and the default route with ioctl requests. Both directions go through
// the replaceable operation table `comtcpip_if_ops`, except the interface listing itself, which
// comes straight from getifaddrs. A refresh fills a private copy of the table and swaps it in
// under `comtcpip_ifinfo_mx`. Changes pass through `change`, which refuses them with EPERM when
// the process would be altering the host's own interfaces. `TCPIP_SetIP` ends with a refresh, so
// the records follow what was set.
IFINFO ifinfo[COMTCPIP_IFINFO_COUNT];
// Guards `ifinfo`. It is held just for copying records in or out, never across a system request.
std::mutex comtcpip_ifinfo_mx;
TCPIPCFG_LINUX TCPIPCFG_linux;

namespace {

constexpr int FLAG_VIRTIP_DEBUG = 126;  // "virtIP debug"

// One IPv4 datagram socket for the length of one request.
class RequestSocket {
 public:
  // A failed socket() leaves fd_ negative with errno still set; users test fd() before the request
  // and return that errno.
  RequestSocket() : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {}
  ~RequestSocket() {
    if (fd_ >= 0) close(fd_);
  }
  // A copy would close the same descriptor twice, the second time perhaps after the number was
  // reused.
  RequestSocket(const RequestSocket&) = delete;
  RequestSocket& operator=(const RequestSocket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

ifreq request_for(const char* name) {
  ifreq ifr = {};
  // The record starts zeroed and the last byte is never written, so the name stays terminated; a
  // longer name is cut to IFNAMSIZ - 1 characters.
  strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
  return ifr;
}

int ioctl_request(unsigned long request, ifreq* ifr) {
  RequestSocket s;
  if (s.fd() < 0) return errno;
  // The result, errno included, is evaluated before the destructor of `s` runs, so close() cannot
  // overwrite the error.
  return ioctl(s.fd(), request, ifr) == 0 ? 0 : errno;
}

int sys_get_flags(const char* name, short* flags) {
  ifreq ifr = request_for(name);
  const int rc = ioctl_request(SIOCGIFFLAGS, &ifr);
  // On failure the caller's flags stay untouched.
  if (rc == 0) *flags = ifr.ifr_flags;
  return rc;
}

// Replaces the whole flag word: pass the flags just read with the wanted bit changed, or the
// others are cleared.
int sys_set_flags(const char* name, short flags) {
  ifreq ifr = request_for(name);
  ifr.ifr_flags = flags;
  return ioctl_request(SIOCSIFFLAGS, &ifr);
}

int set_inet(unsigned long request, const char* name, in_addr_t value) {
  ifreq ifr = request_for(name);
  sockaddr_in sin = {};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = value;
  // `value` is already in network byte order. The address and netmask members of ifreq share one
  // union, so filling ifr_addr serves both requests.
  memcpy(&ifr.ifr_addr, &sin, sizeof sin);
  return ioctl_request(request, &ifr);
}

int sys_set_address(const char* name, in_addr_t address) { return set_inet(SIOCSIFADDR, name, address); }
int sys_set_netmask(const char* name, in_addr_t mask) { return set_inet(SIOCSIFNETMASK, name, mask); }

int route_request(unsigned long request, in_addr_t gateway) {
  rtentry route = {};
  sockaddr_in any = {};
  any.sin_family = AF_INET;
  memcpy(&route.rt_dst, &any, sizeof any);
  memcpy(&route.rt_genmask, &any, sizeof any);
  sockaddr_in gw = any;
  gw.sin_addr.s_addr = gateway;
  memcpy(&route.rt_gateway, &gw, sizeof gw);
  route.rt_flags = RTF_UP | RTF_GATEWAY;
  route.rt_metric = 0;
  RequestSocket s;
  if (s.fd() < 0) return errno;
  return ioctl(s.fd(), request, &route) == 0 ? 0 : errno;
}

// Gateway 0 names no particular router, so the caller need not know the current one.
int sys_route_delete_default() { return route_request(SIOCDELRT, 0); }
int sys_route_add_default(in_addr_t gateway) { return route_request(SIOCADDRT, gateway); }

std::string ns_link(const char* path) {
  char target[128];
  const ssize_t n = readlink(path, target, sizeof target - 1);
  if (n <= 0) return std::string();
  // readlink does not terminate its text, so the string is built from the returned length. A
  // failure gives an empty string, which the caller takes as unreadable.
  return std::string(target, static_cast<size_t>(n));
}

// The kernel's first network namespace (its fixed proc inode number).
constexpr const char* INITIAL_NET_NAMESPACE = "net:[4026531833]";

BOOL sys_own_network_namespace() {
  const std::string self = ns_link("/proc/self/ns/net");
  // Our own link unreadable: assume the host's namespace (the safe answer).
  if (self.empty()) return FALSE;
  // PID 1's link may be closed to us (a container); then the kernel's first
  // namespace stands for the host's.
  std::string host = ns_link("/proc/1/ns/net");
  if (host.empty()) host = INITIAL_NET_NAMESPACE;
  return self != host ? TRUE : FALSE;
}

// A change request: applied when allowed, else printed and refused.
template <typename Apply>
int change(const char* what, const char* name, Apply apply) {
  // When refused, `apply` is not run, and EPERM reaches the caller like any other failed request.
  if (!comtcpip_if_change_allowed()) {
    dbg_printf("\nnetwork change not applied (host interfaces): %s %s ", what, name ? name : "");
    return EPERM;
  }
  return apply();
}

// Sets one dotted value through `op`: 0, EINVAL for a text that is no address, or
// the request's error.
int set_value(const char* name, const char* what, const char* text, int (*op)(const char*, in_addr_t)) {
  in_addr value = {};
  // The text is checked before permission, so a malformed address gives EINVAL even where changes
  // are refused. inet_aton leaves the value in network byte order, as `op` expects.
  if (inet_aton(text, &value) == 0) return EINVAL;
  return change(what, name, [&] { return op(name, value.s_addr); });
}

bool comtcpip_linux_is_digit(char c) { return c >= '0' && c <= '9'; }

// The first decimal number in name into *value; the character after it, or null
// when the name has no digit.
const char* first_number(const char* name, int* value) {
  const char* p = name;
  while (*p && !comtcpip_linux_is_digit(*p)) p++;
  if (!*p) return nullptr;
  // The bound keeps the number from overflowing: reading stops once it reaches 100000, so
  // "eth1234567" gives 123456 and the returned pointer is at "7".
  long v = 0;
  while (comtcpip_linux_is_digit(*p) && v < 100000) v = v * 10 + (*p++ - '0');
  *value = static_cast<int>(v);
  return p;
}

}  // namespace

const COMTCPIP_IF_OPS comtcpip_if_ops_system = {
    .get_flags = sys_get_flags,
    .set_flags = sys_set_flags,
    .set_address = sys_set_address,
    .set_netmask = sys_set_netmask,
    .route_delete_default = sys_route_delete_default,
    .route_add_default = sys_route_add_default,
    .own_network_namespace = sys_own_network_namespace,
    .route_file = "/proc/net/route",
};
// A writable copy of the system operations. The functions below call through it, so replacing an
// entry redirects them without touching the kernel.
COMTCPIP_IF_OPS comtcpip_if_ops = comtcpip_if_ops_system;

BOOL comtcpip_if_change_allowed() {
  // With the root at "/" changes are allowed outright; with another root, just when the process
  // has a network namespace apart from the host's.
  if (strcmp(qmx_root_get(), "/") == 0) return TRUE;
  return comtcpip_if_ops.own_network_namespace() ? TRUE : FALSE;
}

// ---- Reading ----

int getEthIndex(const char* name) {
  // -1 stands for a null name or one without a digit. "eth1" gives 1 and "eth1:1" also gives 1, so
  // an alias shares its interface's record.
  int value = -1;
  return (name && first_number(name, &value)) ? value : -1;
}

// Accepts a name that ends in exactly ":1" after its first number: "eth0:1" gives 0, while "eth0"
// and "eth0:2" give -1.
int getEthIndexVirtual(const char* name) {
  int value = -1;
  const char* rest = name ? first_number(name, &value) : nullptr;
  return (rest && strcmp(rest, ":1") == 0) ? value : -1;
}

// Finds the first route with destination 0 and a nonzero gateway. Either output may be null, and
// both keep their values when FALSE is returned.
BOOL TCPIP_getGatewayIP(in_addr_t* gateway, char* name, int namelen) {
  FILE* f = fopen(comtcpip_if_ops.route_file, "r");
  if (!f) return FALSE;
  char line[COMTCPIP_ROUTE_LINE_MAX];
  BOOL found = FALSE;
  while (!found && fgets(line, sizeof line, f)) {
    char* save = nullptr;
    const char* iface = strtok_r(line, " \t", &save);
    const char* destination = iface ? strtok_r(nullptr, " \t", &save) : nullptr;
    const char* gw = destination ? strtok_r(nullptr, " \t", &save) : nullptr;
    // This also drops the heading line, whose second word is not "00000000", and default routes
    // without a gateway.
    if (!gw || strcmp(destination, "00000000") != 0 || strncmp(gw, "00000000", 8) == 0) continue;
    char* end = nullptr;
    const unsigned long value = strtoul(gw, &end, 16);
    if (end == gw) continue;
    // The kernel writes the address as it lies in memory: the value is already in
    // network byte order.
    if (gateway) *gateway = static_cast<in_addr_t>(value);
    if (name && namelen > 0) MySnprintf(name, static_cast<size_t>(namelen), "%s", iface);
    found = TRUE;
  }
  fclose(f);
  return found;
}

// Fills `table` from the system's list, in which one interface appears once per address family.
// Returns the number of records that got a link-layer entry, or 0 when the list cannot be read;
// then the table is unchanged.
int TCPIP_setInterfaceInfo(IFINFO* table, const char* default_name, in_addr_t gateway) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    dbg_printf("\nWARNING: TCPIP_setInterfaceInfo: getifaddrs failed: %s ", strerror(errno));
    return 0;
  }
  // Cleared first so that a record is counted once, however many entries lead to it.
  for (int i = 0; i < COMTCPIP_IFINFO_COUNT; i++) table[i].updated = FALSE;
  const char* def = (default_name && default_name[0]) ? default_name : "eth1";
  int count = 0;
  for (ifaddrs* e = list; e; e = e->ifa_next) {
    // getifaddrs may list an interface without an address, so the pointer is tested before its
    // family is read.
    if (!e->ifa_addr || !e->ifa_name || strncmp(e->ifa_name, "lo", 2) == 0) continue;
    const int i = getEthIndex(e->ifa_name);
    if (i < 0 || i >= COMTCPIP_IFINFO_COUNT) continue;
    IFINFO& rec = table[i];
    if (e->ifa_addr->sa_family == AF_PACKET) {
      MySnprintf(rec.name, sizeof rec.name, "%s", e->ifa_name);
      const auto* ll = reinterpret_cast<const sockaddr_ll*>(e->ifa_addr);
      memcpy(rec.mac_addr, ll->sll_addr, sizeof rec.mac_addr);
      dbg_printf("\n%s mac address: %02x:%02x:%02x:%02x:%02x:%02x ", e->ifa_name, rec.mac_addr[0], rec.mac_addr[1],
                 rec.mac_addr[2], rec.mac_addr[3], rec.mac_addr[4], rec.mac_addr[5]);
      if (!rec.updated) {
        rec.updated = TRUE;
        count++;
      }
    } else if (e->ifa_addr->sa_family == AF_INET) {
      // An alias such as "eth0:1" fills the virtual address and mask of record 0 and leaves its
      // name alone, so the record keeps the real interface's name.
      const bool alias = getEthIndexVirtual(e->ifa_name) == i;
      if (!alias) MySnprintf(rec.name, sizeof rec.name, "%s", e->ifa_name);
      char text[NI_MAXHOST];
      const int rc = getnameinfo(e->ifa_addr, sizeof(sockaddr_in), text, sizeof text, nullptr, 0, NI_NUMERICHOST);
      if (rc != 0) {
        dbg_printf(" getnameinfo() failed: %s\n", gai_strerror(rc));
      } else {
        (alias ? rec.vip_addr : rec.ip_addr) = inet_addr(text);
      }
      if (e->ifa_netmask) {
        const int rm = getnameinfo(e->ifa_netmask, sizeof(sockaddr_in), text, sizeof text, nullptr, 0, NI_NUMERICHOST);
        if (rm != 0) {
          dbg_printf(" getnameinfo() failed: %s\n", gai_strerror(rm));
        } else {
          (alias ? rec.vnet_mask : rec.net_mask) = inet_addr(text);
        }
      }
      // Runs after the address and mask were stored, because TCPIPCFG_linux copies them from the
      // record.
      if (!alias && strncmp(e->ifa_name, def, 4) == 0) {
        rec.default_net = TRUE;
        rec.gateway = gateway;
        TCPIPCFG_linux.ip_addr = rec.ip_addr;
        TCPIPCFG_linux.net_mask = rec.net_mask;
      }
    }
  }
  freeifaddrs(list);
  return count;
}

// Refreshes `ifinfo` and returns the number of interfaces found. The slow system reads work on a
// local table, so other threads see either the old records or the new ones, never a cleared or
// half-filled table.
int comm_tcpip_init_linux() {
  IFINFO table[COMTCPIP_IFINFO_COUNT];
  {
    std::lock_guard<std::mutex> lock(comtcpip_ifinfo_mx);
    memcpy(table, ifinfo, sizeof table);
  }
  // Gateway, MAC address and `updated` keep their values until the read sets them.
  for (IFINFO& rec : table) {
    // Zeroed so that an interface that lost its address, or is gone, does not keep showing the old
    // one.
    rec.PCIslot = 0;
    rec.ip_addr = rec.vip_addr = rec.net_mask = rec.vnet_mask = 0;
    rec.name[0] = '\0';
    rec.default_net = FALSE;
  }
  in_addr_t gateway = 0;
  char name[64] = "";
  // Without a default route the gateway stays 0 and the name empty, which makes the next call fall
  // back to "eth1".
  TCPIP_getGatewayIP(&gateway, name, sizeof name);
  const int count = TCPIP_setInterfaceInfo(table, name, gateway);
  {
    std::lock_guard<std::mutex> lock(comtcpip_ifinfo_mx);
    memcpy(ifinfo, table, sizeof table);
  }
  VsbVars_linux.TCPIPIPGateway = gateway;
  return count;
}

BOOL comtcpip_ifinfo_get(int i, IFINFO* out) {
  // Callers may pass the -1 of getEthIndex straight in; it is refused here.
  if (i < 0 || i >= COMTCPIP_IFINFO_COUNT || !out) return FALSE;
  std::lock_guard<std::mutex> lock(comtcpip_ifinfo_mx);
  *out = ifinfo[i];
  return TRUE;
}

// TRUE means the index was in range, not that the interface has an address: an unfilled record
// gives 0. The address is in network byte order.
BOOL getEthIpaddress(const char* name, DWORD* address, int* index) {
  const int i = getEthIndex(name);
  IFINFO rec;
  if (!comtcpip_ifinfo_get(i, &rec)) return FALSE;
  if (address) *address = rec.ip_addr;
  if (index) *index = i;
  return TRUE;
}

// Returns 0 when the interface is up, and 1 when it is down, unreadable or the name is null.
int TCPIP_GetStatus(const char* name) {
  if (!name) return 1;
  short flags = 0;
  const int rc = comtcpip_if_ops.get_flags(name, &flags);
  if (rc != 0) {
    dbg_printf("\nWARNING: [ifdown: shutdown] %s %s-%d %s", name, __FILE__, __LINE__, strerror(rc));
    return 1;
  }
  if (flags & IFF_UP) return 0;
  dbg_printf("\nWARNING: Device %s is currently down..-- %u %s-%d ", name, static_cast<unsigned>(flags), __FILE__,
             __LINE__);
  return 1;
}

// ---- Setting ----

int TCPIP_SetIP(const char* name, const char* address, const char* mask, const char* gateway) {
  if (!name) return 1;
  char ifname[IFNAMSIZ];
  MySnprintf(ifname, sizeof ifname, "%s", name);
  short flags = 0;
  int rc = comtcpip_if_ops.get_flags(ifname, &flags);
  if (rc != 0) {
    dbg_printf("\n[ifdown: shutdown] %s %s-%d  %s", ifname, __FILE__, __LINE__, strerror(rc));
    return 1;
  }
  // The interface must be up before a route through it can be added, so this comes first.
  if (!(flags & IFF_UP)) {
    const short up = static_cast<short>(flags | IFF_UP);
    rc = change("interface up", ifname, [&] { return comtcpip_if_ops.set_flags(ifname, up); });
    if (rc != 0) {
      dbg_printf("\nWARNING: [ifup: failed] %s %s-%d  %s", ifname, __FILE__, __LINE__, strerror(rc));
      return 1;
    }
  }
  // A null argument skips its step. The first failure returns at once and leaves earlier steps
  // applied. The address goes before the mask because Linux gives a newly set address a default
  // mask, which would replace one set earlier.
  if (address && set_value(ifname, "address", address, comtcpip_if_ops.set_address) != 0) {
    dbg_printf("\nWARNING: [Cannot set IP address] %s %s-%d", ifname, __FILE__, __LINE__);
    return 1;
  }
  if (mask && set_value(ifname, "netmask", mask, comtcpip_if_ops.set_netmask) != 0) {
    dbg_printf("\nWARNING: [Cannot set net mask] %s %s-%d ", ifname, __FILE__, __LINE__);
    return 1;
  }
  if (gateway) {
    in_addr gw = {};
    inet_aton(gateway, &gw);
    // A failed delete, as when there is no default route yet, is just reported and the add is
    // still tried. Route errors do not change the result: the function returns 0.
    rc = change("default route delete", ifname, [] { return comtcpip_if_ops.route_delete_default(); });
    if (rc != 0) {
      char comment[96];
      MySnprintf(comment, sizeof comment, "SIOCDELRT failed to remove %s", strerror(rc));
      REPORT_ERROR(RPT_WARNING, comment);
    }
    rc = change("default route add", gateway, [&] { return comtcpip_if_ops.route_add_default(gw.s_addr); });
    if (rc != 0) {
      char comment[96];
      MySnprintf(comment, sizeof comment, "SIOCADDRT failed to add %s", strerror(rc));
      REPORT_ERROR(RPT_WARNING, comment);
    }
  }
  // Reads the interfaces back, so `ifinfo` holds what the kernel accepted rather than what was
  // asked for.
  comm_tcpip_init_linux();
  return 0;
}

// Works on the ":1" alias, so "eth0" becomes "eth0:1". Failures give -1, not the 1 of TCPIP_SetIP,
// and `ifinfo` is not refreshed here: its virtual address changes at the next
// comm_tcpip_init_linux.
int TCPIP_SetVirtualIP(const char* name, const char* address, const char* mask) {
  if (!name) return -1;
  char alias[IFNAMSIZ];
  MySnprintf(alias, sizeof alias, "%s:1", name);
  const bool report = debug_flag[FLAG_VIRTIP_DEBUG] != FALSE;
  short flags = 0;
  // The flags are read as a check and for the log line; they are not changed.
  if (comtcpip_if_ops.get_flags(alias, &flags) != 0) {
    if (report) REPORT_ERROR(RPT_WARNING, "Cannot read Virtual IP state ");
    return -1;
  }
  dbg_printf("\nVirtual IP %s: setting address and mask. Flags = %u", alias, static_cast<unsigned>(flags));
  if (address && set_value(alias, "virtual address", address, comtcpip_if_ops.set_address) != 0) {
    if (report) REPORT_ERROR(RPT_WARNING, "Cannot set virtual IP address.");
    return -1;
  }
  if (mask && set_value(alias, "virtual netmask", mask, comtcpip_if_ops.set_netmask) != 0) {
    if (report) REPORT_ERROR(RPT_WARNING, "Cannot set virtual subnet mask.");
    return -1;
  }
  return 0;
}

char* TCPIP_ntoa(DWORD address, char* buffer, WORD size) {
  if (!buffer) return nullptr;
  MySnprintf(buffer, size, "%u.%u.%u.%u", static_cast<unsigned>((address >> 24) & 0xFF),
             static_cast<unsigned>((address >> 16) & 0xFF), static_cast<unsigned>((address >> 8) & 0xFF),
             static_cast<unsigned>(address & 0xFF));
  return buffer;
}

int TCPIP_ConfigureIP(IFINFO* record) {
  if (!record) return 1;
  char address[16], mask[16], gateway[16];
  // A zero field becomes a null pointer, which TCPIP_SetIP takes as "leave this alone". Records
  // hold network byte order, hence ntohl before the text is made. Each value has its own buffer,
  // as all three texts must live until the call.
  const char* a = record->ip_addr ? TCPIP_ntoa(ntohl(record->ip_addr), address, sizeof address) : nullptr;
  const char* m = record->net_mask ? TCPIP_ntoa(ntohl(record->net_mask), mask, sizeof mask) : nullptr;
  const char* g = record->gateway ? TCPIP_ntoa(ntohl(record->gateway), gateway, sizeof gateway) : nullptr;
  return TCPIP_SetIP(record->name, a, m, g);
}
