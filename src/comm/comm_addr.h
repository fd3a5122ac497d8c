// Unit addresses and unit numbers: the handlers of the DI record (a unit's number
// and address) and the AI record (this unit's own number), the record files kept in
// step with the unit network's node table, a unit number given at start-up, and a
// change of this unit's own address ("MYIP.ID" and a reboot).
//
// DI record, 17 characters "%c%08lx%08lx": unit number as one faux-hex digit
// (0-9, A-Z, g-z = 0-55; a-f read as A-F), the new address and the old address as 8
// hexadecimal digits each (first octet in the top byte, 00000000 none). AI record in
// the file: "ID%c".
//
// Locks: cs_address_files (comm_wait.h, shared with the start-up wait slots)
// serialises every change of the two record files; the node walks take the unit
// network's port lock first.
#pragma once

#include "qmx_types.h"

constexpr WORD COMM_UNIT_NONE = 56;
constexpr DWORD COMM_ADDRESS_NONE = 0xFFFFFFFF;
constexpr WORD COMM_DI_LENGTH = 17;
constexpr WORD COMM_MTYPE_AI = 8;
constexpr WORD COMM_MTYPE_DI = 15;
// Message sources the handlers tell apart.
constexpr WORD COMM_SOURCE_FILE = 1;
constexpr WORD COMM_SOURCE_CONSOLE = 2;
constexpr WORD COMM_SOURCE_NETWORK = 3;

// This unit's number (56 until assigned).
extern WORD my_interface_no;
WORD my_interface_no_get();
// TRUE once the configuration has loaded (peer records are written from then on).
extern BOOL comm_remote_address_files_ready;

// The decision table: low 9 bits the key, the upper bits the actions (DI_ACT_*).
constexpr int DI_LOGIC_ROWS = 24;
extern const DWORD di_logic[DI_LOGIC_ROWS];
// Key bits.
constexpr DWORD DI_KEY_NEW_ONLY = 0x1, DI_KEY_BOTH_DIFFERENT = 0x2, DI_KEY_BOTH_EQUAL = 0x4, DI_KEY_OLD_ONLY = 0x8;
constexpr DWORD DI_KEY_OTHER_UNIT = 0x10, DI_KEY_THIS_UNIT = 0x20;
constexpr DWORD DI_KEY_CONSOLE = 0x40, DI_KEY_FILE = 0x80, DI_KEY_NETWORK = 0x100;
constexpr DWORD DI_KEY_MASK = 0x1FF;
// Action bits.
constexpr DWORD DI_ACT_CONSOLE_RESEND = 0x200;
constexpr DWORD DI_ACT_REMOTE_FILES = 0x400;
constexpr DWORD DI_ACT_LOCAL_FILES = 0x2000;
constexpr DWORD DI_ACT_LOCAL_ID_REBOOT = 0x4000;
constexpr DWORD DI_ACT_NOTIFY_PEERS = 0x8000;
constexpr DWORD DI_ACT_SHUTDOWN_OLD_UNIT = 0x10000;
constexpr DWORD DI_ACT_SHUTDOWN_ALL_PEERS = 0x20000;
constexpr DWORD DI_ACT_SHUTDOWN_OLD_INTERFACE = 0x40000;
constexpr DWORD DI_ACT_REMOTE_NODE = 0x80000 | 0x100000 | 0x200000;
constexpr DWORD DI_ACT_REMOVE_OLD_NODE = 0x400000;
constexpr DWORD DI_ACT_LOCAL_NODE = 0x1000000 | 0x2000000 | 0x4000000;
constexpr DWORD DI_ACT_CHANGE_OWN_ADDRESS = 0x8000000;

// ---- Seam: the record store ----

// The configuration store's calls (config/cfg_save.h, config/cfg_maint.h); tests
// install recorders.
struct COMM_ADDR_STORE {
  BOOL (*store)(WORD mtype, const char* message, WORD length, WORD source, const char* cfile, int line);
  BOOL (*remove)(WORD mtype, const char* message, WORD length);
  BOOL (*store_local_execute)(WORD mtype, const char* message, WORD length, WORD source);
  BOOL (*delete_local_execute)(WORD mtype, const char* message, WORD length);
  BOOL (*write_local_id)(const char* message);
  void (*sleep)(DWORD ms);  // the pauses before a reboot
};
extern COMM_ADDR_STORE comm_addr_store;
extern const COMM_ADDR_STORE comm_addr_store_default;

// ---- Handlers (configuration-message table) ----

// DI record. *message_length = 17 when given. Always TRUE; a record shorter than 17
// characters or not of the form above is accepted without effect (WARNING report).
BOOL TCPIP_address_create(char* message_buffer, WORD* message_length, WORD content_length, WORD message_source,
                          WORD message_priority);
// AI record. Always TRUE; a record without a valid unit digit has no effect (WARNING).
BOOL qmx_interface_no_assign(char* message_buffer, WORD* message_length, WORD content_length,
                             WORD message_source, WORD message_priority);

// ---- Record files ----

BOOL comm_update_remote_address_files(WORD new_id, WORD old_id, DWORD new_ip, DWORD old_ip);
// TRUE when the unit number or the address changed.
BOOL comm_update_local_address_files(WORD new_id, WORD old_id, DWORD new_ip, DWORD old_ip);
BOOL comm_update_local_address_files_execute(WORD new_id, WORD old_id, DWORD new_ip, DWORD old_ip);
// DI records of one peer node, or of all nodes for node 56.
void comm_setup_remote_address_files(WORD node);
void clear_remote_address_files();
void comm_node_shutdown(WORD interface_no, DWORD ip_address);
void comm_ID_change(WORD new_id);
// This unit's number as one faux-hex digit (static buffer).
const char* get_my_interface_str();
// Start-up number change ("qmx-id="): TRUE when the number changed (the unit reboots).
BOOL comm_interface_no_change();
// Start of the address files' life: not ready until the configuration has loaded.
void comm_addr_setup();
// After the configuration load: the peers' records written, the files ready.
void comm_addr_post_cfg_init();

// ---- This unit's address ----

void comm_change_IP_address_request(DWORD ip_address);
// Writes "MYIP.ID" (the address, least significant byte first), holds every file
// lock, waits 200 ms and reboots through the watchdog.
void comm_change_IP_address_execute(DWORD ip_address);
// The unit network address of this unit (host order); 0 when it has none.
DWORD comm_own_unit_address();
