// The trusted hosts of the doors without a login (see hostlist.h).
#include "comm/hostlist.h"

#include <arpa/inet.h>

#include <cstring>
#include <mutex>

#include "platform/dbgout.h"
#include "platform/timebase.h"

HOSTLIST hostlist_trusted = {};
DWORD hostlist_report_interval_ms = 60000;

namespace {

std::mutex hostlist_mx;

// Ports with their own login (the websocket): not doors of the list.
constexpr size_t kLoginPortsMax = 8;
WORD login_ports[kLoginPortsMax];
size_t login_port_count = 0;

// One door's refusals since its last line.
struct DOOR_REPORT {
  HostDoor kind;
  WORD port;
  BOOL reported;   // a line was printed at `last_tick`
  DWORD last_tick;
  DWORD refused;   // refusals not yet named in a line
};
constexpr size_t kDoorsMax = 64;
DOOR_REPORT doors[kDoorsMax];
size_t door_count = 0;

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_end(char c) { return c == '\0' || c == '\r' || c == '\n'; }

// A decimal number of at most `digits` digits, no more than `max`; advances *p.
bool read_number(const char** p, int digits, DWORD max, DWORD* value) {
  const char* s = *p;
  DWORD v = 0;
  int n = 0;
  while (*s >= '0' && *s <= '9') {
    if (++n > digits) return false;
    v = v * 10 + static_cast<DWORD>(*s - '0');
    ++s;
  }
  if (n == 0 || v > max) return false;
  *p = s;
  *value = v;
  return true;
}

// One entry at *p, up to its comma or the end; advances *p past it.
bool read_entry(const char** p, HOSTLIST_ENTRY* entry) {
  const char* s = *p;
  while (is_blank(*s)) ++s;
  DWORD address = 0;
  for (int octet = 0; octet < 4; ++octet) {
    if (octet > 0) {
      if (*s != '.') return false;
      ++s;
    }
    DWORD v = 0;
    if (!read_number(&s, 3, 255, &v)) return false;
    address = (address << 8) | v;
  }
  DWORD bits = 32;
  if (*s == '/') {
    ++s;
    if (!read_number(&s, 2, 32, &bits)) return false;
  }
  while (is_blank(*s)) ++s;
  if (*s != ',' && !is_end(*s)) return false;
  const DWORD mask = bits == 0 ? 0 : 0xFFFFFFFFu << (32 - bits);
  entry->network = address & mask;
  entry->mask = mask;
  *p = s;
  return true;
}

bool listed_locked(DWORD address) {
  if (!hostlist_trusted.set) return false;
  for (WORD i = 0; i < hostlist_trusted.count; ++i) {
    const HOSTLIST_ENTRY& e = hostlist_trusted.entry[i];
    if ((address & e.mask) == e.network) return true;
  }
  return false;
}

bool login_port_locked(WORD port) {
  for (size_t i = 0; i < login_port_count; ++i)
    if (login_ports[i] == port) return true;
  return false;
}

// The door's report slot (the last one is shared once the table is full).
DOOR_REPORT& door_locked(HostDoor kind, WORD port) {
  for (size_t i = 0; i < door_count; ++i)
    if (doors[i].kind == kind && doors[i].port == port) return doors[i];
  if (door_count < kDoorsMax) {
    doors[door_count] = {kind, port, FALSE, 0, 0};
    return doors[door_count++];
  }
  return doors[kDoorsMax - 1];
}

void print_entry(const HOSTLIST_ENTRY& e, char* out, size_t size) {
  in_addr a{htonl(e.network)};
  char dotted[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &a, dotted, sizeof dotted);
  int bits = 0;
  for (DWORD m = e.mask; m & 0x80000000u; m <<= 1) ++bits;
  if (bits == 32)
    snprintf(out, size, "%s", dotted);
  else
    snprintf(out, size, "%s/%d", dotted, bits);
}

}  // namespace

bool hostlist_parse(const char* text, HOSTLIST* out) {
  if (!text || !out) return false;
  HOSTLIST list = {};
  const char* p = text;
  while (is_blank(*p)) ++p;
  if (is_end(*p)) return false;
  for (;;) {
    if (list.count >= HOSTLIST_MAX) return false;
    if (!read_entry(&p, &list.entry[list.count])) return false;
    ++list.count;
    if (*p != ',') break;
    ++p;
  }
  if (!is_end(*p)) return false;
  // Only a line ending may follow.
  while (*p == '\r' || *p == '\n') ++p;
  if (*p != '\0') return false;
  list.set = TRUE;
  *out = list;
  return true;
}

bool hostlist_set(const char* text) {
  HOSTLIST list = {};
  if (!hostlist_parse(text, &list)) return false;
  std::lock_guard<std::mutex> g(hostlist_mx);
  hostlist_trusted = list;
  return true;
}

bool hostlist_option(const char*, const char* text) {
  if (!hostlist_set(text)) return false;
  std_printf("\nQMXARG: trusted_hosts: %u %s", static_cast<unsigned>(hostlist_trusted.count),
             hostlist_trusted.count == 1 ? "entry" : "entries");
  return true;
}

void hostlist_clear() {
  std::lock_guard<std::mutex> g(hostlist_mx);
  hostlist_trusted = {};
  door_count = 0;
  login_port_count = 0;
}

BOOL hostlist_listed(DWORD address) {
  std::lock_guard<std::mutex> g(hostlist_mx);
  return listed_locked(address) ? TRUE : FALSE;
}

BOOL hostlist_is_set() {
  std::lock_guard<std::mutex> g(hostlist_mx);
  return hostlist_trusted.set;
}

void hostlist_login_port(WORD port) {
  std::lock_guard<std::mutex> g(hostlist_mx);
  if (login_port_locked(port) || login_port_count >= kLoginPortsMax) return;
  login_ports[login_port_count++] = port;
}

BOOL hostlist_door_admits(HostDoor kind, WORD port, DWORD address) {
  DWORD refused = 0;
  {
    std::lock_guard<std::mutex> g(hostlist_mx);
    if (!hostlist_trusted.set || listed_locked(address)) return TRUE;
    if (kind == HostDoor::Tcp && login_port_locked(port)) return TRUE;
    DOOR_REPORT& d = door_locked(kind, port);
    ++d.refused;
    const DWORD now = read_timer_tick();
    if (d.reported && now - d.last_tick < hostlist_report_interval_ms) return FALSE;
    d.reported = TRUE;
    d.last_tick = now;
    refused = d.refused;
    d.refused = 0;
  }
  in_addr a{htonl(address)};
  char dotted[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &a, dotted, sizeof dotted);
  if (kind == HostDoor::Tcp)
    std_printf("\ntrusted_hosts: refused TCP port %u to %s (%lu refused in the last minute)",
               static_cast<unsigned>(port), dotted, static_cast<unsigned long>(refused));
  else
    std_printf("\ntrusted_hosts: refused UDP port %u to %s (%lu refused in the last minute)",
               static_cast<unsigned>(port), dotted, static_cast<unsigned long>(refused));
  return FALSE;
}

void hostlist_startup_report(const char* doors) {
  HOSTLIST list;
  {
    std::lock_guard<std::mutex> g(hostlist_mx);
    list = hostlist_trusted;
  }
  if (!list.set) {
    // One line, in pieces (a single print holds at most 198 characters).
    std_printf("\ntrusted_hosts not set: every door without a login serves every host (");
    std_printf("%s)", doors ? doors : "");
    return;
  }
  // One line, written an entry at a time (a single print holds at most 198 characters).
  std_printf("\ntrusted_hosts: the doors without a login serve only ");
  for (WORD i = 0; i < list.count; ++i) {
    char entry[24];
    print_entry(list.entry[i], entry, sizeof entry);
    std_printf("%s%s", i ? "," : "", entry);
  }
}
