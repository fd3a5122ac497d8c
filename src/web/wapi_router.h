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
//   entries       each: output name, NUL, the name of the input it selects, NUL
//   ETX
// Hex digits are lower case. An I/O is named as the installer reads it: its device
// name, else its configured name ("001[1]" for a video hub's first output, as an
// expression writes it after "VH::"). An output that selects nothing gives an empty
// input name, a mixing output that selects several its first. Entries come in the order
// of the output's name; a router whose entries do not fit one message goes in several
// with the same head, each packed with as many of the next entries as fit. A router's
// going is pushed with outputs, inputs and count "0000".
#pragma once

#include <cstddef>

#include "qmx_types.h"
#include "router/rxpt.h"

// The command letters, and the router index of the end marker.
constexpr char WAPI_ROUTER_COMMAND[] = "RX";
constexpr WORD WAPI_ROUTER_END = 0xFFFF;

// Bytes the entry takes in a message.
size_t wapi_router_entry_size(const ROUTER_XPT_ENTRY& entry);
// Builds one message for `head` and `count` entries into buffer (size bytes); its
// length, 0 when it does not fit.
WORD wapi_router_message(char* buffer, WORD size, const char* user, const ROUTER_XPT_HEAD& head,
                         const ROUTER_XPT_ENTRY* entries, WORD count);
// How many of the `count` entries, from the first, one message for `head` carries with
// the user name `user` (as many as fit); 0 when not even the head fits.
WORD wapi_router_entries_fitting(const char* user, const ROUTER_XPT_HEAD& head, const ROUTER_XPT_ENTRY* entries,
                                 WORD count);

// "RX": every router in index order, its outputs in the order of their names, then the
// end marker, each message sent to the client at once (wapi_send). Runs on the websocket
// task; the list of one router is held on the heap.
void wapi_router_xpt_return(BYTE web_socket_index, const char* UserName);

// Pushes of the router area (its hook rows). They build nothing while no client is
// online (rings 0 and 2 are emptied then, as for every broadcast) and never touch a
// socket: the message goes into ring 0 and the websocket task is woken.
// The output's crosspoints changed: its entry alone.
void wapi_router_xpt_report(MEMIDX router_index, MEMIDX output_index);
// The router is going: its index and name, outputs, inputs and count "0000".
void wapi_router_remove_report(MEMIDX router_index);
