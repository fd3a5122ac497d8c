// Debug pages of the unit's ports and networks: the unit network (type 6), the comm
// port assignments (10), the link monitor (18), the global network (31) and the front
// panel's IP tables (36). The unit network, the global network and the front panel sit
// beside this area: their data come through DBG_NET_HOOKS, filled at start-up; a row
// left empty shows blank or zero lines.
#pragma once

#include <cstddef>

#include "qmx_types.h"

constexpr WORD DBG_NET_NODES = 56;        // unit-network node slots; 56 means none or end
constexpr WORD DBG_NET_EVENT_ROWS = 16;   // counter rows of the unit network
constexpr WORD DBG_NET_DEBUG_EVENTS = 320;

struct DBG_NET_HOOKS {
  // ---- The unit network ----
  // Per-node wrapping counters (16 rows x 56 nodes).
  BYTE (*vidiru_event)[DBG_NET_EVENT_ROWS][DBG_NET_NODES];
  // The unit network's debug event bytes.
  BYTE (*vidiru_debug_event)[DBG_NET_DEBUG_EVENTS];
  // The last message texts received from and sent to each node (8 characters).
  char (*vidiru_msg_rx_dspy)[DBG_NET_NODES][8];
  char (*vidiru_msg_tx_dspy)[DBG_NET_NODES][8];
  // The node's unit id; 56 for none.
  WORD (*vidiru_dump_node_id)(WORD qmxnode);
  // The 4 slots of the configuration traffic log.
  void (*vidiru_traffic_log_read)(WORD counts[4]);
  // Items of the node at *qmxnode (56 starts), the cursor moved on (56 after the last).
  WORD (*vidiru_node_dump)(char* buffer, WORD buffersize, WORD* qmxnode, unsigned nitems, ...);
  // ---- The global network ----
  WORD (*gblnet_dump_node)(WORD dump_port, WORD index, char* output_buffer, WORD output_buffer_size);
  // ---- The front panel's IP tables ----
  WORD (*zez_ipport_dump)(WORD display_mode, WORD port_index, WORD ipa_index, char* buffer, WORD bufferlen);
  BOOL (*zez_ipsock_dump)(WORD display_mode, WORD* index, char* buffer, WORD bufferlen);
};

extern DBG_NET_HOOKS dbg_net_hooks;
extern const DBG_NET_HOOKS dbg_net_hooks_default;

// ---- Page functions ----
DWORD dump_vidiru_info(void* ptr);
DWORD dump_comm_ports(void* ptr);
DWORD dump_comled(void* ptr);
DWORD dump_gblnet(void* ptr);
DWORD dump_zez_pport(void* ptr);

// ---- Lines of the pages (the page functions draw them; tests read them) ----

constexpr size_t DBG_NET_LINE = 256;
constexpr WORD DBG_COMM_PORT_LINES = 20;
constexpr WORD DBG_NET_PAGE_LINES = 16;

// The comm-port page `page`: port k of the listing (classes 0-4 in turn, each in name
// order) stands on page k / 20, line k mod 20. Fills the lines of the page; their count.
WORD dbg_comm_port_lines(WORD page, char lines[DBG_COMM_PORT_LINES][DBG_NET_LINE]);

// The front-panel IP tables, mode 0 ("IP Ports") or 1 ("Sockets"): the 16 lines of
// page `page`; their count (lines of the page that hold a listing line).
WORD dbg_zez_lines(WORD mode, WORD page, char lines[DBG_NET_PAGE_LINES][DBG_NET_LINE]);

// The unit network's node slots of page 2 (16 slots of 20 characters).
void dbg_vidiru_node_slots(char slots[16][DBG_NET_LINE]);
