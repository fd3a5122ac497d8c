// The trusted hosts of the doors without a login (see hostlist.h).
#include "comm/hostlist.h"

#include <arpa/inet.h>

#include <cstring>
#include <mutex>

#include "platform/dbgout.h"
#include "platform/timebase.h"

// Turns the option text into a table of network and mask pairs and answers, for each peer address,
// whether a door serves it. Text flows through hostlist_option, hostlist_set and hostlist_parse
// into a local list, which replaces the shared one only after the whole text has parsed. Peers go
// through hostlist_door_admits, which looks up the address and, on a refusal, does the door's
// counting and rate-limited printing. One non-recursive mutex guards the list, the refused flag
// and the door table, so helpers ending in _locked expect the caller to hold it.
HOSTLIST hostlist_trusted = {};
namespace {
// A value was given and refused (hostlist_option), and none is in force.
bool hostlist_refused = false;
}  // namespace
DWORD hostlist_report_interval_ms = 60000;

namespace {

std::mutex hostlist_mx;

// One door's refusals since its last line.
struct DOOR_REPORT {
  HostDoor kind;
  // Kind and port together identify a slot, so TCP and UDP on the same port number count
  // separately.
  WORD port;
  BOOL reported;   // a line was printed at `last_tick`
  DWORD last_tick;
  DWORD refused;   // refusals not yet named in a line
};
constexpr size_t kDoorsMax = 64;
DOOR_REPORT doors[kDoorsMax];
// Only the first door_count slots are meaningful; door_locked initialises a slot when it hands it
// out, so resetting this to 0 is enough to forget them all.
size_t door_count = 0;

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_end(char c) { return c == '\0' || c == '\r' || c == '\n'; }

// A decimal number of at most `digits` digits, no more than `max`; advances *p.
bool read_number(const char** p, int digits, DWORD max, DWORD* value) {
  const char* s = *p;
  DWORD v = 0;
  int n = 0;
  while (*s >= '0' && *s <= '9') {
    // Checked before the arithmetic, so v cannot overflow. Leading zeros count as digits and stay
    // decimal: "010" is 10, "0010" is refused for an octet.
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
  // Stops on the comma without consuming it, since the caller uses it to tell whether another
  // entry must follow.
  if (*s != ',' && !is_end(*s)) return false;
  // Prefix 0 is handled apart because shifting a 32-bit value by 32 is undefined; its mask 0
  // matches every address. For 0x0A010203 with /8 the shift is 24, the mask 0xFF000000 and the
  // network 0x0A000000.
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
    // Works only because read_entry already cleared the host bits of network; a stray bit there
    // would make the entry match nothing.
    if ((address & e.mask) == e.network) return true;
  }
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
  // Counts the leading one bits, which gives back the prefix because read_entry builds only
  // contiguous masks: 0xFFFFFF00 gives 24.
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
    // Tested before the read, so a seventeenth entry is refused rather than written beyond the
    // array.
    if (list.count >= HOSTLIST_MAX) return false;
    if (!read_entry(&p, &list.entry[list.count])) return false;
    ++list.count;
    if (*p != ',') break;
    // After a comma another entry is required, so a trailing comma fails in read_entry on the
    // missing digit.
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
  // hostlist_set takes and releases the mutex itself; holding it across this call would deadlock.
  if (!hostlist_set(text)) {
    std::lock_guard<std::mutex> g(hostlist_mx);
    hostlist_refused = true;
    return false;
  }
  {
    std::lock_guard<std::mutex> g(hostlist_mx);
    hostlist_refused = false;
  }
  std_printf("\nQMXARG: trusted_hosts: %u %s", static_cast<unsigned>(hostlist_trusted.count),
             hostlist_trusted.count == 1 ? "entry" : "entries");
  return true;
}

void hostlist_clear() {
  std::lock_guard<std::mutex> g(hostlist_mx);
  hostlist_trusted = {};
  hostlist_refused = false;
  door_count = 0;
}

BOOL hostlist_listed(DWORD address) {
  std::lock_guard<std::mutex> g(hostlist_mx);
  return listed_locked(address) ? TRUE : FALSE;
}

HostlistState hostlist_state() {
  std::lock_guard<std::mutex> g(hostlist_mx);
  // Tested first because a refused value can follow an accepted one: then both the list and the
  // refused flag are set, and the list still decides.
  if (hostlist_trusted.set) return HostlistState::Set;
  return hostlist_refused ? HostlistState::Refused : HostlistState::Unset;
}

void hostlist_text(char* out, size_t size) {
  if (!out || size == 0) return;
  out[0] = '\0';
  HOSTLIST list;
  {
    std::lock_guard<std::mutex> g(hostlist_mx);
    list = hostlist_trusted;
  }
  if (!list.set) return;
  size_t used = 0;
  for (WORD i = 0; i < list.count && used + 1 < size; ++i) {
    char entry[24];
    print_entry(list.entry[i], entry, sizeof entry);
    const int n = snprintf(out + used, size - used, "%s%s", i ? "," : "", entry);
    if (n < 0) break;
    // snprintf returns the length it wanted, not what it wrote. On truncation used becomes size -
    // 1, which ends the loop; the text may then stop in the middle of an entry.
    used += static_cast<size_t>(n) < size - used ? static_cast<size_t>(n) : size - used - 1;
  }
}

BOOL hostlist_is_set() {
  std::lock_guard<std::mutex> g(hostlist_mx);
  return hostlist_trusted.set;
}

BOOL hostlist_door_admits(HostDoor kind, WORD port, DWORD address) {
  DWORD refused = 0;
  DWORD span_ms = 0;
  BOOL first = FALSE;
  {
    std::lock_guard<std::mutex> g(hostlist_mx);
    // Both tests happen under one lock hold, so the list cannot change between them.
    if (!hostlist_trusted.set || listed_locked(address)) return TRUE;
    DOOR_REPORT& d = door_locked(kind, port);
    ++d.refused;
    const DWORD now = read_timer_tick();
    // Unsigned subtraction keeps the elapsed time right when the tick counter wraps. With the
    // 60,000 ms interval, a first refusal prints at once; five more within the minute are only
    // counted, and one at 61 s prints "6 refused in the last 61 s".
    if (d.reported && now - d.last_tick < hostlist_report_interval_ms) return FALSE;
    // The count is every refusal since the door's previous line, so the line names that
    // span itself: a minute at least, longer when the stranger paused.
    first = !d.reported;
    span_ms = now - d.last_tick;
    d.reported = TRUE;
    d.last_tick = now;
    refused = d.refused;
    d.refused = 0;
  }
  // Formatting and printing use the values copied above, so other threads asking for a decision do
  // not wait for output.
  in_addr a{htonl(address)};
  char dotted[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &a, dotted, sizeof dotted);
  const char* proto = kind == HostDoor::Tcp ? "TCP" : "UDP";
  if (first)
    std_printf("\ntrusted_hosts: refused %s port %u to %s (the first refused at this door)", proto,
               static_cast<unsigned>(port), dotted);
  else
    std_printf("\ntrusted_hosts: refused %s port %u to %s (%lu refused in the last %lu s)", proto,
               static_cast<unsigned>(port), dotted, static_cast<unsigned long>(refused),
               static_cast<unsigned long>(span_ms / 1000));
  return FALSE;
}

namespace {

void print_pieces(const char* text) { std_print_text(text, text ? strlen(text) : 0); }

}  // namespace

// Works from a copy of the list and flag, so the mutex is not held while printing. The parameter
// doors hides the door table of the same name here.
void hostlist_startup_report(const char* doors, const char* logins) {
  HOSTLIST list;
  bool refused;
  {
    std::lock_guard<std::mutex> g(hostlist_mx);
    list = hostlist_trusted;
    refused = hostlist_refused;
  }
  // Each line in pieces: a single print holds at most 198 characters.
  if (!list.set) {
    if (refused)
      std_printf("\ntrusted_hosts refused (its value was ignored): every door without a login serves every host (");
    else
      std_printf("\ntrusted_hosts not set: every door without a login serves every host (");
    print_pieces(doors);
    std_printf(")");
    return;
  }
  std_printf("\ntrusted_hosts: the doors without a login serve only ");
  for (WORD i = 0; i < list.count; ++i) {
    char entry[24];
    print_entry(list.entry[i], entry, sizeof entry);
    std_printf("%s%s", i ? "," : "", entry);
  }
  std_printf(" (");
  print_pieces(doors);
  std_printf(")");
  if (logins && *logins) {
    std_printf("; ");
    print_pieces(logins);
  }
}
