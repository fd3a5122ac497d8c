// The hosts a station trusts: the start-up option trusted_hosts=<address>[/<prefix
// bits>],… (at most HOSTLIST_MAX IPv4 entries) and the one decision every door without
// a login makes with it.
//
// A door is a listening TCP port (the accept thread of the TCP layer asks before a
// connection gets a handle) or a bound UDP port (the UDP layer asks for each datagram
// before anyone reads it). While the list is set, a door serves only peers it lists: a
// TCP connection from another address is closed before one byte is read or sent, a
// datagram from another address is dropped unread by its receiver. Nothing is trusted
// implicitly, loopback included. A TCP listener installed as having its own login (the
// web console's websocket: _TCPIPInstallOwnLogin) is not a door here, whatever its port;
// the decision is the listener's, never a port number's. While the list is unset every door serves
// every host, as the unit always has.
//
// Each door says at most once a minute what it refused ("\ntrusted_hosts: refused …"),
// with the number of refusals since its previous line and the seconds that span.
//
// Locks: the list and the report table are guarded by one mutex inside the module; the
// calls may come from any thread. hostlist_trusted is a plain copy for the option table
// (its bytes are the setting a refused value keeps).
#pragma once

#include <cstddef>

#include "qmx_types.h"

constexpr size_t HOSTLIST_MAX = 16;

// One entry: the network in host byte order (first octet in the top byte) and its mask.
struct HOSTLIST_ENTRY {
  DWORD network;
  DWORD mask;
};

// The list: `set` FALSE while the option was never given (every door open).
struct HOSTLIST {
  BOOL set;
  WORD count;
  HOSTLIST_ENTRY entry[HOSTLIST_MAX];
};

// The list in force (written only by hostlist_set).
extern HOSTLIST hostlist_trusted;

// Door kinds.
enum class HostDoor : BYTE { Tcp, Udp };

// Parses a list: entries "a.b.c.d" or "a.b.c.d/n" (octets 0..255 in decimal, n 0..32)
// between commas, blanks around the whole text and around each entry allowed, the
// text ending at the end of the string or a line ending. Host bits beyond the prefix are
// dropped. FALSE (out untouched) for an empty text, an empty entry, a bad address or
// prefix, or more than HOSTLIST_MAX entries.
bool hostlist_parse(const char* text, HOSTLIST* out);
// Parses and puts the list in force; FALSE leaves the list in force as it was.
bool hostlist_set(const char* text);
// The option row's handler (trusted_hosts=<list>): puts the list in force and prints
// "\nQMXARG: trusted_hosts: %u entries"; FALSE refuses the value (the option processor
// prints the refusal) and changes nothing.
bool hostlist_option(const char* name, const char* text);
// What the option's last value did: never given, in force, or refused (a refused value
// leaves every door open unless an earlier value is in force: then Set).
enum class HostlistState : BYTE { Unset, Set, Refused };
HostlistState hostlist_state();
// The entries in force as the option writes them ("a.b.c.d[/n],…"; "" while unset),
// at most size - 1 characters.
void hostlist_text(char* out, size_t size);
// Forgets the list (every door open again) and the refusal reports; for tests.
void hostlist_clear();
// TRUE when the list is set and holds `address` (host byte order). FALSE while unset.
BOOL hostlist_listed(DWORD address);
// TRUE when the list is set.
BOOL hostlist_is_set();
// The door's decision for a peer (address in host byte order): TRUE to serve it. A
// refusal counts against the door and prints its line at most once a minute.
BOOL hostlist_door_admits(HostDoor kind, WORD port, DWORD address);
// The start-up line: the list in force and the doors named in `doors` (the caller's
// text of the ports its options open) that serve only those hosts, then `logins` (what
// keeps its own login; may be empty); or, unset, that those doors serve every host, and
// when a value was refused, that this is why.
void hostlist_startup_report(const char* doors, const char* logins);
// Milliseconds between two refusal lines of one door (60,000; tests shorten it).
extern DWORD hostlist_report_interval_ms;
