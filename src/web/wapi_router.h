// The web console's router crosspoint messages ("RX"): the list of every router's
// outputs with the input each selects now, sent to the asking client, and the push of
// one output's change (or of a router's going) to every client through ring 0.
//
// One message (reply, end marker and push alike), at most WAPI_REPLY_MAX bytes:
//   "WE" NUL "00" NUL "RX" <user> NUL      user empty in pushes
//   router index  4 hex digits             the unit's router index; "ffff" ends a list
//   router name   text, NUL
//   outputs       4 hex digits             outputs the router has
//   inputs        4 hex digits             inputs the router has
//   count         4 hex digits             entries in this message
//   entries       8 hex digits each        output number (4), the input it selects (4)
//   ETX
// Hex digits are lower case. Output and input numbers count from 1 as an installer
// writes them (the router's own numbers plus one); an output that selects nothing
// gives "ffff", a mixing output that selects several its first. A router whose
// entries do not fit one message goes in several with the same head and consecutive
// entries. A router's going is pushed with outputs, inputs and count "0000".
#pragma once

#include "qmx_types.h"
#include "router/rxpt.h"

// The command letters, and the router index of the end marker.
constexpr char WAPI_ROUTER_COMMAND[] = "RX";
constexpr WORD WAPI_ROUTER_END = 0xFFFF;
// The number written for an output that selects nothing.
constexpr WORD WAPI_ROUTER_NO_INPUT = 0xFFFF;
// Bytes of an entry.
constexpr WORD WAPI_ROUTER_ENTRY_SIZE = 8;

// Builds one message for `head` and `count` entries into buffer (size bytes); its
// length, 0 when it does not fit.
WORD wapi_router_message(char* buffer, WORD size, const char* user, const ROUTER_XPT_HEAD& head,
                         const ROUTER_XPT_ENTRY* entries, WORD count);
// Entries one message for `head` can carry with the user name `user`.
WORD wapi_router_entries_per_message(const char* user, const ROUTER_XPT_HEAD& head);

// "RX": every router in index order, its outputs in output-number order, then the end
// marker, each message sent to the client at once (wapi_send). Runs on the websocket
// task.
void wapi_router_xpt_return(BYTE web_socket_index, const char* UserName);

// Pushes of the router area (its hook rows). They build nothing while no client is
// online (rings 0 and 2 are emptied then, as for every broadcast) and never touch a
// socket: the message goes into ring 0 and the websocket task is woken.
// The output's crosspoints changed: its entry alone.
void wapi_router_xpt_report(MEMIDX router_index, MEMIDX output_index);
// The router is going: its index and name, outputs, inputs and count "0000".
void wapi_router_remove_report(MEMIDX router_index);
