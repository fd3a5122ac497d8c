// Unit addresses and unit numbers (see comm_addr.h).
#include "comm/comm_addr.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "comm/comm_hooks.h"
#include "comm/comm_wait.h"
#include "comm/tcpip/comtcpip_netcfg.h"
#include "config/cfg_maint.h"
#include "config/cfg_save.h"
#include "exec/exec.h"
#include "exec/thread.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/fileuser.h"
#include "platform/paths.h"
#include "platform/report.h"
#include "platform/strutil.h"
#include "system/option_globals.h"
#include "system/watchdog.h"

// Starts as COMM_UNIT_NONE and takes its number from an AI record, comm_ID_change or
// comm_interface_no_change. DI handling compares and sends it as this unit's own number, and the
// node walks use it to leave out this unit's own entry.
WORD my_interface_no = COMM_UNIT_NONE;
// While FALSE, comm_setup_remote_address_files only marks a single node as new and returns; the
// full pass made with COMM_UNIT_NONE sets it and stores the records of the nodes marked until
// then.
BOOL comm_remote_address_files_ready = FALSE;

// Rows in the order of the decision table of the unit-address design: console,
// network, then file records; per source this unit's address first.
const DWORD di_logic[DI_LOGIC_ROWS] = {
    0x062 | 0x8000 | 0x1000000 | 0x2000 | 0x8000000 | 0x200,  // 0
    0x064 | 0x8000 | 0x2000000 | 0x2000 | 0x4000 | 0x200,     // 1
    0x061 | 0x8000 | 0x4000000 | 0x2000 | 0x4000 | 0x200,     // 2
    0x068 | 0x20000,                                          // 3
    0x052 | 0x8000 | 0x80000 | 0x400,                         // 4
    0x054 | 0x8000 | 0x100000 | 0x400,                        // 5
    0x051 | 0x8000 | 0x200000 | 0x400 | 0x200,                // 6
    0x058 | 0x8000 | 0x10000 | 0x2000,                        // 7
    0x122 | 0x1000000 | 0x2000 | 0x8000000 | 0x200,           // 8
    0x124 | 0x2000000 | 0x2000 | 0x4000 | 0x200,              // 9
    0x121 | 0x4000000 | 0x2000 | 0x4000 | 0x200,              // 10
    0x128 | 0x400,                                            // 11
    0x112 | 0x80000 | 0x400,                                  // 12
    0x114 | 0x100000 | 0x400,                                 // 13
    0x111 | 0x200000 | 0x400 | 0x200,                         // 14
    0x118 | 0x40000 | 0x400 | 0x400000,                       // 15
    0x0A2,                                                    // 16
    0x0A4,                                                    // 17
    0x0A1 | 0x200000 | 0x200,                                 // 18
    0x0A8,                                                    // 19
    0x092,                                                    // 20
    0x094,                                                    // 21
    0x091 | 0x200000 | 0x200,                                 // 22
    0x098,                                                    // 23
};

namespace {

constexpr int FLAG_MESSAGE_PROCESS = 1;  // "1 - message process"
constexpr int FLAG_UNIT_TRAFFIC = 11;    // traffic between units
constexpr int FLAG_ADDRESS_DEBUG = 61;   // address debugging

BOOL store_default(WORD mtype, const char* message, WORD length, WORD source, const char* cfile, int line) {
  return _cfg_store(mtype, message, length, source, cfile, line);
}

void sleep_default(DWORD ms) { Sleep(ms); }

// cs_address_files, shared with the start-up wait slots (created by whichever needs
// it first; start-up is single-threaded then).
class AddressFilesLock {
 public:
  // The destructor releases the section, so an early return in an update cannot leave it held.
  // Where the vidiru port lock is needed too, this file takes that one first and this one inside
  // it.
  AddressFilesLock() {
    if (!cs_address_files) InitializeCriticalSection(&cs_address_files, 0);
    EnterCriticalSection(&cs_address_files);
  }
  ~AddressFilesLock() { LeaveCriticalSection(&cs_address_files); }
  AddressFilesLock(const AddressFilesLock&) = delete;
  AddressFilesLock& operator=(const AddressFilesLock&) = delete;
};

// Both 0 and COMM_ADDRESS_NONE count as no address, so callers may pass either to leave out the
// delete or the store step of a file update.
bool given(DWORD address) { return address != 0 && address != COMM_ADDRESS_NONE; }
bool unit_given(WORD unit) { return unit < COMM_UNIT_NONE; }

// One faux-hex digit: 0-55, or -1 for any other character.
int unit_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  // Lower-case a to f repeat 10-15, but from g on the case matters: 'G' is 16 while 'g' is 36 and
  // 'z' is 55. Folding the case of a record would therefore change unit numbers.
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'g' && c <= 'z') return c - 'g' + 36;
  return -1;
}

// Reads exactly eight characters, most significant digit first, and needs no terminator; the
// caller must have checked the length. On a bad character *value is left as it was. "0000001f"
// gives 31.
bool hex8(const char* text, DWORD* value) {
  DWORD v = 0;
  for (int i = 0; i < 8; i++) {
    const char c = text[i];
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return false;
    v = (v << 4) | static_cast<DWORD>(d);
  }
  *value = v;
  return true;
}

// The DI record text of a unit and its (new) address; the old address field 0.
void di_record(char (&text)[COMM_DI_LENGTH + 1], WORD unit, DWORD address) {
  // The unit digit comes first, then the new address and the old one as eight hex digits each:
  // unit 5 at 0x0a000001 gives "50a00000100000000". TCPIP_address_create reads the same layout at
  // offsets 0, 1 and 9.
  MySnprintf(text, sizeof text, "%c%08lx%08lx", get_faux_hex_char(unit), static_cast<unsigned long>(address), 0ul);
}

// Writes "ID" and the unit digit, the form qmx_interface_no_assign expects from sources other than
// the console. The length 3 leaves out the terminator.
void store_ai(WORD unit) {
  char text[4];
  MySnprintf(text, sizeof text, "ID%c", get_faux_hex_char(unit));
  comm_addr_store.store(COMM_MTYPE_AI, text, 3, COMM_SOURCE_CONSOLE, __FILE__, __LINE__);
}

// The callers have just handed their records to the buffered store, so the reboot is set off with
// a delay instead of at once; with cfg_file_fast_save the delay is twice as long.
INT reboot_delay() { return cfg_file_fast_save ? 30000 : 15000; }

const char* source_name(WORD source) {
  switch (source) {
    case COMM_SOURCE_FILE:
      return "FILE";
    case COMM_SOURCE_CONSOLE:
      return "CON";
    case COMM_SOURCE_NETWORK:
      return "NET";
    default:
      return "?";
  }
}

void refused(const char* what) { REPORT_ERROR(RPT_WARNING, what); }

// Runs after a record has been worked through, also when it changed nothing; the early returns for
// refused records and resend requests skip it.
void finish() {
  comm_hooks.vidiru_local_node_check();
  comm_hooks.xover_setup_check();
}

// The actions of one decision-table row, in their order.
void di_execute(DWORD actions, DWORD key, WORD unit, DWORD new_ip, DWORD old_ip, DWORD own) {
  const bool both_different = (key & DI_KEY_BOTH_DIFFERENT) != 0;
  const bool old_only = (key & DI_KEY_OLD_ONLY) != 0;
  // Peers are told before any other action, because the lookup by old_ip needs the node entry that
  // a later step may rename or remove. The request carries the new address before the old one: 0
  // and own withdraw this unit's address, own and 0 announce it. A node number above 55 means
  // there is no peer to tell.
  if (actions & DI_ACT_NOTIFY_PEERS) {
    if (old_only) {
      const WORD node = comm_hooks.vidiru_node_find(old_ip);
      if (node <= 55) comm_hooks.vidiru_ipr_update_request(node, unit, 0, own);
    } else if (both_different) {
      comm_hooks.vidiru_ipr_update_request_all(unit, new_ip, own);
    } else {
      // The peer at the new address is told where this unit is. For a record of another
      // unit the number sent is this unit's own: the peer files it against this unit's
      // address, and the record's number (the peer's own) would make it take this unit
      // for its changeover partner.
      const WORD node = comm_hooks.vidiru_node_find(new_ip);
      const WORD who = (key & DI_KEY_OTHER_UNIT) ? my_interface_no : unit;
      if (node <= 55) comm_hooks.vidiru_ipr_update_request(node, who, own, 0);
    }
  }
  if (actions & DI_ACT_SHUTDOWN_OLD_INTERFACE) comm_hooks.vidiru_netdevice_interface_shutdown(old_ip);
  if (actions & DI_ACT_SHUTDOWN_ALL_PEERS) comm_hooks.vidiru_local_netdevice_shutdown();
  if (actions & DI_ACT_SHUTDOWN_OLD_UNIT) comm_hooks.vidiru_remote_netdevice_shutdown(old_ip);
  // Holds the number the assign calls return, which the file steps below take as the old unit
  // number. It stays COMM_UNIT_NONE after a rename, where the unit keeps its number and only the
  // address changes.
  WORD previous = COMM_UNIT_NONE;
  if (actions & DI_ACT_LOCAL_NODE) {
    if (both_different)
      comm_hooks.vidiru_node_rename(unit, new_ip, old_ip);
    else
      previous = comm_hooks.vidiru_local_node_assign(unit, new_ip);
  }
  if (actions & DI_ACT_REMOTE_NODE) {
    if (both_different) {
      comm_hooks.vidiru_node_rename(unit, new_ip, old_ip);
    } else {
      // The properties are asked before the node is assigned, since the return below ends the
      // whole row: no node entry, no file record, no connect and no console resend for such an
      // address.
      BOOL local = FALSE, unit_network = FALSE;
      comm_hooks.vidiru_ip_address_properties(new_ip, &local, &unit_network);
      // A second address of this unit is not a peer: nothing more to do.
      if (local && !unit_network) return;
      previous = comm_hooks._vidiru_node_assign(unit, new_ip, old_ip, __FILE__, __LINE__);
    }
  }
  if (actions & DI_ACT_REMOTE_FILES) {
    // This is the number under which the old record gets deleted. A rename uses the unit itself, a
    // plain assignment the previous number, and if there was none, the number filed for this
    // unit's own address.
    WORD other = both_different ? unit : previous;
    if (other == COMM_UNIT_NONE) other = comm_hooks.vidiru_node_id_find(own);
    comm_update_remote_address_files(unit, other, new_ip, old_ip);
  }
  // With only an old address, COMM_UNIT_NONE goes in as the new unit, so the old DI record is
  // deleted and neither a DI nor an AI record is stored.
  if (actions & DI_ACT_LOCAL_FILES) {
    if (old_only)
      comm_update_local_address_files(COMM_UNIT_NONE, unit, new_ip, old_ip);
    else
      comm_update_local_address_files(unit, both_different ? unit : previous, new_ip, old_ip);
  }
  if (actions & DI_ACT_LOCAL_ID_REBOOT) {
    // Passing no addresses leaves the DI records alone and stores the AI record. The result is
    // TRUE only if the number really changed: previous 3 and unit 5 reboot, previous 5 or
    // COMM_UNIT_NONE does not.
    if (comm_update_local_address_files(unit, previous, COMM_ADDRESS_NONE, COMM_ADDRESS_NONE))
      watchdog_timed_reboot(reboot_delay());
  }
  if (actions & DI_ACT_REMOVE_OLD_NODE) comm_hooks.vidiru_node_remove(old_ip);
  if (actions & DI_ACT_CHANGE_OWN_ADDRESS) comm_change_IP_address_request(new_ip);
  // A row that has just shut down all peers or the old unit does not start connecting again here.
  if (!(actions & (DI_ACT_SHUTDOWN_ALL_PEERS | DI_ACT_SHUTDOWN_OLD_UNIT))) comm_hooks._vidiru_connect(__FILE__, __LINE__);
  if (actions & DI_ACT_CONSOLE_RESEND) comm_hooks.vidiru_console_ipr_update_request();
}

}  // namespace

// The store and remove members go through the buffer task, while the local_execute members write
// at once, for callers that cannot wait for that task.
const COMM_ADDR_STORE comm_addr_store_default = {
    .store = store_default,
    .remove = cfg_delete,
    .store_local_execute = cfg_store_local_execute,
    .delete_local_execute = cfg_delete_local_execute,
    .write_local_id = cfg_write_local_id,
    .sleep = sleep_default,
};
// A changeable copy of the defaults. The DI and AI record writes and the waits in this file go
// through it, so replacing its members redirects them all.
COMM_ADDR_STORE comm_addr_store = comm_addr_store_default;

// Folds COMM_ADDRESS_NONE into 0, so callers need to test for 0 only.
DWORD comm_own_unit_address() {
  const DWORD own = exec_hooks._vidiru_get_local_IPDW(comtcpip_network_device[COMTCPIP_EPORT_VIDIRU]);
  return given(own) ? own : 0;
}

// ---- DI ----

BOOL TCPIP_address_create(char* message_buffer, WORD* message_length, WORD content_length, WORD message_source,
                          WORD) {
  // Set before any check, so that a refused or ignored record also reports its full length to the
  // caller.
  if (message_length) *message_length = COMM_DI_LENGTH;
  comm_hooks.vidiru_local_node_check();
  if (debug_flag[FLAG_UNIT_TRAFFIC]) dbg_printf("\nTCPIP_address_create ");
  const DWORD own = comm_own_unit_address();
  // Without an own address a record cannot be sorted into this unit's or another's, so it is
  // passed over and still answered with TRUE.
  if (!debug_flag[FLAG_MESSAGE_PROCESS] || own == 0) return TRUE;
  // The record may come from a peer: check its length and every character before
  // reading it, so a short or garbled record neither reads past the message nor
  // stands for unit 0 or a made-up address.
  const int unit = (message_buffer && content_length >= COMM_DI_LENGTH) ? unit_digit(message_buffer[0]) : -1;
  DWORD new_ip = 0, old_ip = 0;
  // The order of the tests matters: unit is -1 for a null or short message, which stops the
  // evaluation before hex8 reads offsets 1 to 16.
  if (unit < 0 || unit > 55 || !hex8(message_buffer + 1, &new_ip) || !hex8(message_buffer + 9, &old_ip)) {
    refused("DI record refused: short or not a unit address record");
    return TRUE;
  }
  if (debug_flag[FLAG_UNIT_TRAFFIC])
    dbg_printf("%d,%lx,%lx from %s ", unit, static_cast<unsigned long>(new_ip), static_cast<unsigned long>(old_ip),
               source_name(message_source));
  // A record with both addresses 0 names no address. From the console it is a request to send the
  // console update again, and it must not reach the key below, which would take it for a new
  // address of 0.
  if (new_ip == 0 && old_ip == 0) {
    if (message_source == COMM_SOURCE_CONSOLE)
      comm_hooks.vidiru_console_ipr_update_request();
    else if (message_source > 13)
      REPORT_ERROR(RPT_FATAL, "");
    return TRUE;
  }
  DWORD key;
  if (old_ip == 0)
    key = DI_KEY_NEW_ONLY;
  else if (new_ip == 0)
    key = DI_KEY_OLD_ONLY;
  else
    key = new_ip == old_ip ? DI_KEY_BOTH_EQUAL : DI_KEY_BOTH_DIFFERENT;
  // The old address decides whose record it is when there is one, because after a change the new
  // address is not yet this unit's. With own 0x0a000001, a record from 0x0a000001 to 0x0a000002 is
  // DI_KEY_THIS_UNIT although its new address is unknown here.
  key |= ((old_ip == 0 ? new_ip : old_ip) == own) ? DI_KEY_THIS_UNIT : DI_KEY_OTHER_UNIT;
  switch (message_source) {
    case COMM_SOURCE_CONSOLE:
      key |= DI_KEY_CONSOLE;
      break;
    case COMM_SOURCE_NETWORK:
      key |= DI_KEY_NETWORK;
      break;
    case COMM_SOURCE_FILE:
      key |= DI_KEY_FILE;
      dbi_printf("\nDI file: %.*s", static_cast<int>(COMM_DI_LENGTH), message_buffer);
      break;
    default:
      return TRUE;
  }
  // Three sources, two owners and four address forms make 24 keys, one for each row of the table,
  // so the first match is the only one. A new source or form needs its own rows, or its records do
  // nothing.
  for (const DWORD row : di_logic) {
    if ((row & DI_KEY_MASK) != key) continue;
    if (debug_flag[FLAG_ADDRESS_DEBUG])
      dbg_printf("\nTCPIP_address_create: key %03lx actions %08lx ", static_cast<unsigned long>(key),
                 static_cast<unsigned long>(row & ~DI_KEY_MASK));
    di_execute(row & ~DI_KEY_MASK, key, static_cast<WORD>(unit), new_ip, old_ip, own);
    break;
  }
  finish();
  return TRUE;
}

// ---- AI ----

BOOL qmx_interface_no_assign(char* message_buffer, WORD* message_length, WORD content_length,
                             WORD message_source, WORD) {
  comm_hooks.vidiru_local_node_check();
  if (message_source == COMM_SOURCE_FILE && message_buffer && content_length >= 3)
    dbi_printf("\nAI file: %.3s", message_buffer);
  // The console sends the bare digit and gets a message length of 1; other sources send "ID" and
  // the digit, and their message length is left untouched.
  if (message_source == COMM_SOURCE_CONSOLE) {
    if (message_length) *message_length = 1;
    if (!debug_flag[FLAG_MESSAGE_PROCESS]) return TRUE;
    const int unit = (message_buffer && content_length >= 1) ? unit_digit(message_buffer[0]) : -1;
    if (unit < 0 || unit > 55) {
      refused("AI record refused: no unit number");
      return TRUE;
    }
    const WORD number = static_cast<WORD>(unit);
    // Entering the number already in use stores nothing and does not reboot.
    if (number != my_interface_no) {
      const DWORD own = comm_own_unit_address();
      if (own == 0) {
        // Set before the file update, which reports a software error when it stores a number
        // without addresses that differs from my_interface_no.
        my_interface_no = number;
        comm_update_local_address_files(number, number, COMM_ADDRESS_NONE, COMM_ADDRESS_NONE);
      } else {
        comm_hooks.vidiru_node_id_assign(number, own);
        // Here the old number is still needed and my_interface_no must change only afterwards.
        // Going from 3 to 5 deletes the DI record of unit 3, stores one for unit 5 at the same
        // address and then stores "ID5".
        comm_update_local_address_files(number, my_interface_no, own, own);
        my_interface_no = number;
        comm_hooks._vidiru_connect(__FILE__, __LINE__);
      }
      watchdog_timed_reboot(reboot_delay());
    }
  } else if (message_buffer && content_length >= 2 && message_buffer[0] == 'I' && message_buffer[1] == 'D') {
    const int unit = content_length >= 3 ? unit_digit(message_buffer[2]) : -1;
    if (unit < 0 || unit > 55) {
      refused("AI record refused: no unit number");
      return TRUE;
    }
    // A number from a file or a peer is taken over without storing it again and without a reboot.
    // If the own address is still unknown, only the number is kept and no node is assigned.
    my_interface_no = static_cast<WORD>(unit);
    const DWORD own = comm_own_unit_address();
    if (own != 0) {
      comm_hooks._vidiru_node_assign(my_interface_no, own, 0, __FILE__, __LINE__);
      comm_hooks._vidiru_connect(__FILE__, __LINE__);
    }
  }
  finish();
  return TRUE;
}

// ---- Record files ----

namespace {

// Steps 1 and 2 of every address-file update: the old unit's record deleted, the new
// one stored (unless the new address is a second address of this unit). TRUE when
// either happened. `immediate` writes at once instead of through the buffer task.
bool di_files_update(WORD new_id, WORD old_id, DWORD new_ip, DWORD old_ip, bool immediate) {
  bool done = false;
  char text[COMM_DI_LENGTH + 1];
  // The delete comes before the store, so when both make the same text the record is still there
  // afterwards. A missing address or unit on either side skips just that step.
  if (given(old_ip) && unit_given(old_id)) {
    di_record(text, old_id, old_ip);
    if (immediate)
      comm_addr_store.delete_local_execute(COMM_MTYPE_DI, text, COMM_DI_LENGTH);
    else
      comm_addr_store.remove(COMM_MTYPE_DI, text, COMM_DI_LENGTH);
    done = true;
  }
  if (given(new_ip) && unit_given(new_id)) {
    BOOL local = FALSE, unit_network = FALSE;
    comm_hooks.vidiru_ip_address_properties(new_ip, &local, &unit_network);
    if (!local || unit_network) {
      di_record(text, new_id, new_ip);
      if (immediate)
        comm_addr_store.store_local_execute(COMM_MTYPE_DI, text, COMM_DI_LENGTH, COMM_SOURCE_CONSOLE);
      else
        comm_addr_store.store(COMM_MTYPE_DI, text, COMM_DI_LENGTH, COMM_SOURCE_CONSOLE, __FILE__, __LINE__);
      done = true;
    }
  }
  return done;
}

// Tells whether the identity changed, not whether something was written. A side that is not given
// is no change: new unit 5 with old COMM_UNIT_NONE gives FALSE, new 5 with old 3 gives TRUE.
BOOL local_files_changed(WORD new_id, WORD old_id, DWORD new_ip, DWORD old_ip) {
  const bool ids_differ = unit_given(new_id) && unit_given(old_id) && new_id != old_id;
  return (ids_differ || (given(new_ip) && given(old_ip) && new_ip != old_ip)) ? TRUE : FALSE;
}

}  // namespace

BOOL comm_update_remote_address_files(WORD new_id, WORD old_id, DWORD new_ip, DWORD old_ip) {
  AddressFilesLock lock;
  const bool done = di_files_update(new_id, old_id, new_ip, old_ip, false);
  if (!done) REPORT_ERROR(RPT_SOFTWARE, "Address file update not done");
  // Unlike the local variant, this returns whether a delete or store was issued at all.
  return done ? TRUE : FALSE;
}

BOOL comm_update_local_address_files(WORD new_id, WORD old_id, DWORD new_ip, DWORD old_ip) {
  AddressFilesLock lock;
  bool done = di_files_update(new_id, old_id, new_ip, old_ip, false);
  // No address on either side means that only the number is to be saved; the caller must have set
  // my_interface_no to it already.
  if (!given(new_ip) && !given(old_ip)) {
    store_ai(new_id);
    if (new_id != my_interface_no) REPORT_ERROR(RPT_SOFTWARE, "unexpected local interface number");
    done = true;
  }
  if (unit_given(new_id) && unit_given(old_id) && new_id != old_id) {
    store_ai(new_id);
    done = true;
  }
  if (!done) REPORT_ERROR(RPT_SOFTWARE, "Address file update not done");
  return local_files_changed(new_id, old_id, new_ip, old_ip);
}

// Writes at once instead of through the buffer task. The number alone is saved only when both
// addresses are exactly COMM_ADDRESS_NONE; 0 does not select that case here.
BOOL comm_update_local_address_files_execute(WORD new_id, WORD old_id, DWORD new_ip, DWORD old_ip) {
  AddressFilesLock lock;
  bool done = di_files_update(new_id, old_id, new_ip, old_ip, true);
  if (new_ip == COMM_ADDRESS_NONE && old_ip == COMM_ADDRESS_NONE) {
    char id[4];
    MySnprintf(id, sizeof id, "ID%c", get_faux_hex_char(new_id));
    comm_addr_store.store_local_execute(COMM_MTYPE_AI, id, 3, COMM_SOURCE_CONSOLE);
    if (new_id != my_interface_no) REPORT_ERROR(RPT_FATAL, "");
    done = true;
  }
  if (!done) REPORT_ERROR(RPT_SOFTWARE, "Address file update not done");
  return local_files_changed(new_id, old_id, new_ip, old_ip);
}

void comm_setup_remote_address_files(WORD node) {
  if (node == COMM_UNIT_NONE) {
    comm_remote_address_files_ready = TRUE;
  } else {
    // The mark is set even when the full pass has not run yet, so that pass finds the node and
    // stores it.
    comm_hooks.vidiru_new_node(node, TRUE);
    if (!comm_remote_address_files_ready) return;
  }
  comm_hooks._vidiru_port_lock(__LINE__);
  WORD current = node == COMM_UNIT_NONE ? 0 : node;
  while (current < COMM_UNIT_NONE) {
    char text[30];
    // The dump gets a copy of current, as the loop still needs the original for its own checks.
    // next starts as COMM_UNIT_NONE, which ends the walk if the dump names no further node.
    WORD walk = current, next = COMM_UNIT_NONE;
    const WORD length = comm_hooks.vidiru_node_dump2(text, sizeof text, &walk, &next);
    if (current != my_interface_no && length > 0) {
      // Passing FALSE takes the new mark back and returns whether it was set, so later passes do
      // not store the same record again.
      const BOOL was_new = comm_hooks.vidiru_new_node(current, FALSE);
      if (length != COMM_DI_LENGTH) {
        REPORT_ERROR(RPT_SOFTWARE, "Bad DI record length: (ID > 10 ?)");
      } else if (was_new) {
        AddressFilesLock lock;
        comm_addr_store.store(COMM_MTYPE_DI, text, COMM_DI_LENGTH, COMM_SOURCE_CONSOLE, __FILE__, __LINE__);
      }
    }
    // A single node needs one round only. In the full pass a next that does not advance ends the
    // loop, which could otherwise run forever with the port lock held.
    if (node != COMM_UNIT_NONE || next <= current) break;
    current = next;
  }
  comm_hooks._vidiru_port_unlock(__LINE__);
  comm_remote_address_files_ready = TRUE;
  comm_hooks.xover_setup_check();
}

// Deletes the stored DI records of the other units using the same walk as the setup; the node list
// itself is not changed.
void clear_remote_address_files() {
  comm_hooks._vidiru_port_lock(__LINE__);
  WORD current = 0;
  while (current < COMM_UNIT_NONE) {
    char text[30];
    WORD walk = current, next = COMM_UNIT_NONE;
    const WORD length = comm_hooks.vidiru_node_dump2(text, sizeof text, &walk, &next);
    if (current != my_interface_no && length == COMM_DI_LENGTH) {
      AddressFilesLock lock;
      comm_addr_store.remove(COMM_MTYPE_DI, text, COMM_DI_LENGTH);
    }
    if (next <= current) break;
    current = next;
  }
  comm_hooks._vidiru_port_unlock(__LINE__);
}

// The inner block releases the address file lock before the node is removed, so the hook runs
// without it.
void comm_node_shutdown(WORD interface_no, DWORD ip_address) {
  {
    AddressFilesLock lock;
    char text[COMM_DI_LENGTH + 1];
    di_record(text, interface_no, ip_address);
    comm_addr_store.remove(COMM_MTYPE_DI, text, COMM_DI_LENGTH);
  }
  comm_hooks.vidiru_node_remove(ip_address);
}

void comm_ID_change(WORD new_id) {
  // The number has to be in place first, since the update below checks its argument against it.
  my_interface_no = new_id;
  comm_update_local_address_files(new_id, new_id, COMM_ADDRESS_NONE, COMM_ADDRESS_NONE);
}

const char* get_my_interface_str() {
  // The text lives in a static buffer: the next call overwrites it and the caller must not free
  // it.
  static char text[10];
  MySnprintf(text, sizeof text, "%c", get_faux_hex_char(my_interface_no));
  return text;
}

BOOL comm_interface_no_change() {
  if (my_interface_no_update > 55) return FALSE;
  const WORD number = my_interface_no_update;
  // The pending number is cleared before it is compared, so a request is handled once even if it
  // names the current unit.
  my_interface_no_update = COMM_UNIT_NONE;
  if (number == my_interface_no) return FALSE;
  if (debug_flag[FLAG_ADDRESS_DEBUG])
    dbg_printf("\ninterface number change %d->%dfound in QMXARG.TXT ", static_cast<int>(my_interface_no),
               static_cast<int>(number));
  my_interface_no = number;
  char text[4];
  MySnprintf(text, sizeof text, "ID%c", get_faux_hex_char(number));
  // Written directly, not through the buffer task, because the reboot that follows almost at once
  // would not leave that task time.
  comm_addr_store.write_local_id(text);
  comm_hooks.vidiru_local_node_setup();
  watchdog_timed_reboot(1);
  // Keeps the caller from going on with the changed number while the reboot is due; TRUE is
  // returned only if the unit is still running after the wait.
  comm_addr_store.sleep(30000);
  return TRUE;
}

WORD my_interface_no_get() { return my_interface_no; }

// From here on new nodes are only marked, until comm_addr_post_cfg_init makes the full pass.
void comm_addr_setup() { comm_remote_address_files_ready = FALSE; }

void comm_addr_post_cfg_init() { comm_setup_remote_address_files(COMM_UNIT_NONE); }

// ---- This unit's address ----

void comm_change_IP_address_request(DWORD ip_address) { comm_hooks.device_supervisor_ipa_change_request(ip_address); }

void comm_change_IP_address_execute(DWORD ip_address) {
  char path[QMX_PATH_MAX];
  std::string unit_path = std::string("/") + my_ip_addr_file_name;
  if (qmx_root_resolve(path, sizeof path, unit_path.c_str()) != 0) {
    // The file holds four raw bytes, least significant first: 0x0100000a is written as 0a 00 00
    // 01, whatever the byte order of the machine.
    const BYTE bytes[4] = {static_cast<BYTE>(ip_address), static_cast<BYTE>(ip_address >> 8),
                           static_cast<BYTE>(ip_address >> 16), static_cast<BYTE>(ip_address >> 24)};
    FILE* f = fopen(path, "wb");
    // A failed or short write is only reported; the reboot below takes place in any case, as it
    // does when the path cannot be resolved.
    if (!f || fwrite(bytes, 1, sizeof bytes, f) != sizeof bytes) REPORT_ERROR(RPT_WARNING, "MYIP.ID not written");
    if (f) fclose(f);
  }
  // No file may be half written when the unit goes down.
  fileuser_open_w();
  comm_addr_store.sleep(200);
  watchdog_reboot();
  fileuser_close_w();
}
