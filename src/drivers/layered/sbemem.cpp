// Sony SBE mirrored table pages, lookup stores and the table task (see sbemem.h).
#include "drivers/layered/sbemem.h"

#include <pthread.h>

#include <cctype>
#include <cstring>

#include "comm/comm_wait.h"
#include "drivers/layered/layered_time.h"
#include "exec/thread.h"
#include "memory/object.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "queue/queuedw.h"
#include "router/router.h"

namespace {

constexpr BYTE SBE_TABLE_LOCK_LEVEL = 72;
constexpr WORD STORE_BLOCK = 16;
// Upper bound, before layered_ms scaling, on the task's mailbox wait. Clearing run or setting
// memory_process posts nothing to the mailbox, so the running task notices either one only when
// this wait ends.
constexpr DWORD SBEMEM_TASK_WAIT_MS = 250;
constexpr DWORD SBEMEM_REMOVE_STEP_MS = 20;
constexpr DWORD THREAD_NONE = 0xFFFFFFFF;

bool sbemem_trace(WORD bits) { return sbe_trace(bits); }

// Marks the source position the table task has reached (read by the debug console).
#define SBE_TRACE_POINT() (trace_event[6] = static_cast<WORD>(__LINE__))

// Covers the starts of both tally blocks, four groups of 32 bytes each: 0x17C0 to 0x183F and
// 0x18E4 to 0x1963.
bool tally_start_region(DWORD a) {
  return (a >= SBE_OFS_TALLY1 && a < SBE_OFS_TALLY1 + 0x80) || (a >= SBE_OFS_TALLY2 && a < SBE_OFS_TALLY2 + 0x80);
}

// Gives the group only when the address is exactly its first byte, otherwise -1. For example
// 0x17E0 is group 1, 0x1904 is group 5 and 0x17E1 is no group.
int tally_group_at(DWORD a) {
  for (int g = 0; g < 4; ++g) {
    if (a == SBE_OFS_TALLY1 + static_cast<DWORD>(g) * 32) return g;
    if (a == SBE_OFS_TALLY2 + static_cast<DWORD>(g) * 32) return g + 4;
  }
  return -1;
}

// Writes the low `bytes` bytes of the value with the highest first, so the key bytes do not depend
// on host byte order. Type 17, number 5 gives the value 0x00110005 and the key 00 11 00 05.
void be_key(BYTE* key, DWORD value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) {
    key[i] = static_cast<BYTE>(value);
    value >>= 8;
  }
}

// The field of `chars` bytes at `p` as text (up to the first NUL).
void field_text(const BYTE* p, char* out) {
  // A name that fills all eight bytes has no NUL in the page, so the count ends the loop as well;
  // `out` needs room for nine characters.
  WORD n = 0;
  while (n < SBE_NAME_CHARS && p[n]) {
    out[n] = static_cast<char>(p[n]);
    ++n;
  }
  out[n] = '\0';
}

// Enters one record in both directions: (type, number) to crosspoint index, and crosspoint index
// back to (type, number). Records that SBEd_record_decode rejects add nothing. The key layouts
// must stay the same as those built in find_idx and find_tpn, or lookups miss.
void insert_record(SBED_CTRL& c, BOOL dst, WORD index, WORD port) {
  BYTE type = 0;
  WORD number = 0;
  SONY_XPT_TABLE_INDEX xpt = 0;
  BYTE levels = 0;
  if (!SBEd_record_decode(port, dst, index, &type, &number, &xpt, &levels)) return;
  BYTE key4[4];
  be_key(key4, static_cast<DWORD>(type) << 16 | number, 4);
  BYTE key2[2];
  be_key(key2, xpt, 2);
  // Packed as levels in bits 24-31, type in bits 16-23 and number in bits 0-15; sources carry zero
  // levels. SBEd_dst_tn_find and SBEd_src_tn_find unpack the same layout.
  const DWORD tpn = static_cast<DWORD>(dst ? levels : 0) << 24 | static_cast<DWORD>(type) << 16 | number;
  BYTE idx_payload[2];
  memcpy(idx_payload, &xpt, 2);
  BYTE tpn_payload[4];
  memcpy(tpn_payload, &tpn, 4);
  object_create2(dst ? c.db_dst_idx : c.db_src_idx, reinterpret_cast<const char*>(key4), idx_payload);
  object_create2(dst ? c.db_dst_tpn : c.db_src_tpn, reinterpret_cast<const char*>(key2), tpn_payload);
}

void on_table_task(const SBED_CTRL& c, const char* what) {
  // THREAD_NONE passes, so tables may be processed from another thread until the task has stored
  // its own id.
  if (c.ThreadID != THREAD_NONE && c.ThreadID != GetCurrentThreadId()) REPORT_ERROR(RPT_FATAL, what);
}

}  // namespace

SBED_CTRL SBEd_port_ctrl[SBE_PORTS];
char SBEd_tally_bus_prefix[SBE_NAME_CHARS + 1] = "Tly";
const char SBEd_confirm_bus_prefix = '$';
const char SBEd_physical_io_prefix = '#';
const char* const SBEd_tally_dst_name[SBE_TALLY_GROUPS][2] = {{"G1", "R1"}, {"G2", "R2"}, {"G3", "R3"}, {"G4", "R4"},
                                                               {"G5", "R5"}, {"G6", "R6"}, {"G7", "R7"}, {"G8", "R8"}};

// ---- Life ----

void SBEd_port_init(WORD port) {
  SBED_CTRL& c = SBEd_port_ctrl[port];
  memset(c._TableDataNew, 0, sizeof c._TableDataNew);
  memset(c._TableDataOld, 0, sizeof c._TableDataOld);
  memset(c._TableDataChange, 0, sizeof c._TableDataChange);
  memset(c._TableDataUpdate, 0, sizeof c._TableDataUpdate);
  memset(c._DestChanged, 0, sizeof c._DestChanged);
  c._TableDataCount = 0;
  c.TableDataChangeFlag = c.NamesChanged = c.CrosspointsChanged = c.TallyChanged = c.Reset = FALSE;
  // 0xFFFF means no store. The lookups test for it and report not found, so they can be called
  // before setup and after removal.
  c.db_dst_tpn = c.db_src_tpn = c.db_dst_idx = c.db_src_idx = c.db_type = c.db_level = 0xFFFF;
  c.router_index = 0xFFFF;
  c.router_name[0] = '\0';
  c.new_io_queue.start = c.new_io_queue.end = 0xFFFF;
  c.new_io_timer = 0;
  c.new_io_gtick = 0;
  c.memory_process = FALSE;
  c.run = FALSE;
  c.task_no = TASK_NONE;
  c.ThreadID = THREAD_NONE;
  // COMM_WAIT_SLOTS stands for no wait slot held; SBEd_port_remove ends the wait only when the
  // value is below it.
  c.table_process_wait = COMM_WAIT_SLOTS;
  for (auto& g : c.tally_bus) g[0] = g[1] = 0xFFFF;
  for (BOOL& r : c.tally_bus_report) r = FALSE;
  c.tally_bus_reported = FALSE;
  for (WORD page = 0; page < SBE_PAGES; ++page) {
    // First above last marks an empty stretch, so SBEd_memory_classify skips the page until a
    // packet changes something.
    c.change_first[page] = SBE_BITMAP_SIZE;
    c.change_last[page] = 0;
  }
  memset(c.dest_forms, 0, sizeof c.dest_forms);
}

void SBEd_init() {
  // The event and the lock are created on the first call only. Later calls put the port fields
  // back to their defaults and unsignal the existing event.
  static BOOL made = FALSE;
  for (WORD port = 0; port < SBE_PORTS; ++port) {
    SBED_CTRL& c = SBEd_port_ctrl[port];
    SBEd_port_init(port);
    if (!made) {
      // Manual reset: once set, the event stays signalled until SBEd_init or SBEd_setup resets it.
      c.table_receive_wait = CreateEvent(nullptr, TRUE, FALSE, "SbeTableWait");
      char name[20];
      MySnprintf(name, sizeof name, "rws_SBEd_%02d", port);
      rws_init(&c.rws_SBEd, name, SBE_TABLE_LOCK_LEVEL);
    } else {
      ResetEvent(c.table_receive_wait);
    }
  }
  made = TRUE;
}

namespace {

DWORD SBEd_task(void* ptr);

}  // namespace

void SBEd_stores_create(WORD port) {
  SBED_CTRL& c = SBEd_port_ctrl[port];
  // The sizes are payload first, then key: here a 4-byte packed type and number under a 2-byte
  // crosspoint index. The idx stores swap the two, and the name stores hold a 1-byte index under a
  // text key of up to eight characters and its NUL.
  c.db_dst_tpn = object_type_create(STORE_BLOCK, 4, 2, FALSE);
  c.db_src_tpn = object_type_create(STORE_BLOCK, 4, 2, FALSE);
  c.db_dst_idx = object_type_create(STORE_BLOCK, 2, 4, FALSE);
  c.db_src_idx = object_type_create(STORE_BLOCK, 2, 4, FALSE);
  c.db_type = object_type_create(STORE_BLOCK, 1, SBE_NAME_CHARS + 1, TRUE);
  c.db_level = object_type_create(STORE_BLOCK, 1, SBE_NAME_CHARS + 1, TRUE);
}

void SBEd_setup(WORD port, MEMIDX router_index) {
  if (port >= SBE_PORTS) return;
  SBED_CTRL& c = SBEd_port_ctrl[port];
  // One task per port: task_no goes back to TASK_NONE only at the very end of the task, so a setup
  // during removal is refused here.
  if (c.task_no != TASK_NONE) {
    REPORT_ERROR(RPT_FATAL, "SBEd_setup: table task exists");
    return;
  }
  SBEd_stores_create(port);
  c.router_index = router_index;
  c.router_name[0] = '\0';
  if (get_router_name(c.router_name, sizeof c.router_name, router_index) == 0) {
    REPORT_ERROR(RPT_FATAL, "SBEd_setup: router without a name");
  }
  // Ended by the task after its first complete pass, or by SBEd_port_remove if the port goes away
  // before that.
  comm_wait_start(&c.table_process_wait);
  rws_lockw(&c.rws_SBEd);
  memset(c._TableDataNew, 0, sizeof c._TableDataNew);
  memset(c._TableDataOld, 0, sizeof c._TableDataOld);
  memset(c._TableDataChange, 0, sizeof c._TableDataChange);
  memset(c._TableDataUpdate, 0, sizeof c._TableDataUpdate);
  memset(c._DestChanged, 0, sizeof c._DestChanged);
  c._TableDataCount = 0;
  for (BOOL& r : c.tally_bus_report) r = FALSE;
  c.tally_bus_reported = FALSE;
  rws_unlockw(&c.rws_SBEd);
  ResetEvent(c.table_receive_wait);
  exec_mailbox_setup(&c.task_rdy);
  // Set before the task is created, because the task leaves its loop as soon as it sees run FALSE.
  c.run = TRUE;
  const TASKHDL task = exec_task_assign();
  if (task == TASK_NONE) return;
  c.task_no = task;
  _exec_task_report_except2(task, __FILE__, __LINE__);
  if (exec_task_create_ex(task, SBEd_task, 8000, 2, 0, 0, reinterpret_cast<void*>(static_cast<uintptr_t>(port)), port,
                          TRUE, __FILE__, __LINE__) != RET_OK) {
    exec_task_unassign(task);
    c.task_no = TASK_NONE;
  }
}

void SBEd_reset(WORD port) {
  if (port >= SBE_PORTS) return;
  SBED_CTRL& c = SBEd_port_ctrl[port];
  rws_lockw(&c.rws_SBEd);
  // The count and the update bits are cleared together, since the count equals the number of set
  // update bits. The mirrored bytes stay, so after a reconnection identical data counts towards
  // completeness again without being marked as changed. Reset makes the next processing call
  // SBEd_router_bind even if nothing differs.
  c._TableDataCount = 0;
  c.Reset = TRUE;
  memset(c._TableDataUpdate, 0, sizeof c._TableDataUpdate);
  rws_unlockw(&c.rws_SBEd);
}

BOOL SBEd_ready(WORD port) {
  // Each byte is counted only when its update bit goes from clear to set, so repeated packets
  // cannot push the count past 0x8000.
  return port < SBE_PORTS && SBEd_port_ctrl[port]._TableDataCount == SBE_TABLE_COMPLETE;
}

void SBEd_tables_ready(WORD port) {
  if (port < SBE_PORTS) SetEvent(SBEd_port_ctrl[port].table_receive_wait);
}

void SBEd_memory_process_request(WORD port) {
  if (port >= SBE_PORTS) return;
  // The flag is set before the event, so a task released from its first wait by this call already
  // finds the request.
  SBEd_port_ctrl[port].memory_process = TRUE;
  SBEd_tables_ready(port);
}

void SBEd_remove(WORD port) {
  if (port >= SBE_PORTS) return;
  SBED_CTRL& c = SBEd_port_ctrl[port];
  // run must be cleared before the event is set: a task still waiting for its first tables then
  // wakes, sees run FALSE and exits. The loop below lasts until the task clears task_no, so a call
  // from the table task itself would never return.
  c.run = FALSE;
  SetEvent(c.table_receive_wait);
  exec_task_stop_ask(c.task_no);
  while (c.task_no != TASK_NONE) Sleep(layered_ms(SBEMEM_REMOVE_STEP_MS));
}

void SBEd_port_remove(WORD port) {
  SBED_CTRL& c = SBEd_port_ctrl[port];
  // Runs on the table task as it exits. Every handle is set back to its no-value mark, so a later
  // SBEd_setup starts from the state that SBEd_port_init leaves.
  c.ThreadID = THREAD_NONE;
  for (OBTHDL* h : {&c.db_dst_tpn, &c.db_src_tpn, &c.db_dst_idx, &c.db_src_idx, &c.db_type, &c.db_level}) {
    if (*h != 0xFFFF) object_type_delete2(*h);
    *h = 0xFFFF;
  }
  exec_mailbox_delete(&c.task_rdy);
  DWORD entry = 0;
  // Empties the queue entry by entry and drops the values; it stops when the start is 0xFFFF or
  // nothing more can be taken.
  while (c.new_io_queue.start != 0xFFFF &&
         _unqueueDW(&entry, c.new_io_queue.start, &c.new_io_queue.start, &c.new_io_queue.end, __FILE__, __LINE__)) {
  }
  c.router_index = 0xFFFF;
  if (c.table_process_wait < COMM_WAIT_SLOTS) comm_wait_end(&c.table_process_wait);
  c.table_process_wait = COMM_WAIT_SLOTS;
}

// ---- Packets ----

void SBEd_memory_report(WORD port, WORD page, DWORD addr, const BYTE* data, DWORD length) {
  if (port >= SBE_PORTS) return;
  if (page >= SBE_PAGES) {
    if (sbemem_trace(0)) dbg_printf("\nSBE: memrpt range err1: pg=%x addr=%x len=%x ", page, addr, length);
    return;
  }
  if (addr >= SBE_PAGE_SIZE) {
    if (sbemem_trace(0)) dbg_printf("\nSBE: memrpt range err2: pg=%x addr=%x len=%x ", page, addr, length);
    return;
  }
  if (addr + length > SBE_PAGE_SIZE) {
    if (sbemem_trace(0)) dbg_printf("\nSBE: memrpt range err3: pg=%x addr=%x len=%x ", page, addr, length);
    return;
  }
  SBED_CTRL& c = SBEd_port_ctrl[port];
  // Held for the whole packet, so the mirror, the bitmaps, the count and the tally flags change
  // together as seen by the task.
  rws_lockw(&c.rws_SBEd);
  BYTE* now = c._TableDataNew[page];
  BYTE* old = c._TableDataOld[page];
  BYTE* change = c._TableDataChange[page];
  BYTE* update = c._TableDataUpdate[page];
  DWORD j = addr;
  const DWORD end = addr + length;
  BOOL marked = FALSE;
  while (j < end) {
    // Eight bytes are taken at once only where they match a whole bitmap byte. A packet at address
    // 5 with 20 bytes handles 5-7 singly, 8-15 and 16-23 as blocks, and 24 singly.
    if ((j & 7) == 0 && end - j >= 8) {
      // A whole bitmap byte at once: one bit per differing byte.
      DDWORD a = 0;
      DDWORD b = 0;
      memcpy(&a, old + j, 8);
      memcpy(&b, data + (j - addr), 8);
      DDWORD x = a ^ b;
      if (x) {
        // The three shifts fold every bit of a byte into its lowest bit. The mask keeps those
        // eight bits and the multiplication gathers them in the top byte, byte i becoming bit i.
        // If only bytes 0 and 3 differ, diff is 0x09, matching the 1 << (j & 7) numbering of the
        // single-byte path.
        x |= x >> 4;
        x |= x >> 2;
        x |= x >> 1;
        const BYTE diff = static_cast<BYTE>(((x & 0x0101010101010101ULL) * 0x0102040810204080ULL) >> 56);
        change[j >> 3] = static_cast<BYTE>(change[j >> 3] | diff);
        marked = TRUE;
        memcpy(old + j, &b, 8);
        memcpy(now + j, &b, 8);
        c.TableDataChangeFlag = TRUE;
      }
      const BYTE upd = update[j >> 3];
      if (upd != 0xFF) {
        // Only bits that were still clear are counted. With upd 0xF0, four bytes are new and the
        // count rises by 4.
        c._TableDataCount += static_cast<DWORD>(__builtin_popcount(static_cast<unsigned>(~upd & 0xFF)));
        update[j >> 3] = 0xFF;
      }
      j += 8;
      continue;
    }
    const BYTE b = data[j - addr];
    const BYTE bit = static_cast<BYTE>(1u << (j & 7));
    // The comparison is with the old copy, and both copies take the new byte. The change bit is
    // therefore the only record that the byte differed, and it stays until SBEd_memory_classify
    // clears it.
    if (old[j] != b) {
      change[j >> 3] = static_cast<BYTE>(change[j >> 3] | bit);
      marked = TRUE;
      old[j] = b;
      now[j] = b;
      c.TableDataChangeFlag = TRUE;
    }
    if (!(update[j >> 3] & bit)) {
      update[j >> 3] = static_cast<BYTE>(update[j >> 3] | bit);
      ++c._TableDataCount;
    }
    ++j;
  }
  // The stretch grows by the whole packet rather than the exact bytes that differ, so it may be
  // too wide but never misses a set bit. A changed packet at 0x100 with 16 bytes covers bitmap
  // bytes 32 to 33.
  if (marked) {
    if (addr / 8 < c.change_first[page]) c.change_first[page] = addr / 8;
    if ((end - 1) / 8 > c.change_last[page]) c.change_last[page] = (end - 1) / 8;
  }
  // Depends on where the packet starts, not on whether bytes changed, so a repeated tally table is
  // reported again. The walk goes byte by byte to a group start, then in steps of 32.
  if (tally_start_region(addr)) {
    DWORD pos = addr;
    while (pos < end) {
      const int g = tally_group_at(pos);
      if (g < 0) {
        ++pos;
        continue;
      }
      // The bytes are already in the mirror; only the report of a group that the packet does not
      // cover to its end is dropped.
      if (end - pos < 32) {
        REPORT_ERROR(RPT_WARNING, "partial tally table received");
        break;
      }
      c.tally_bus_report[g] = TRUE;
      c.tally_bus_reported = TRUE;
      // The message carries no data and serves to wake the task; tally_bus_report says which
      // groups arrived.
      MAILBOX_DATA zero{};
      exec_mailbox_post(zero, &c.task_rdy);
      pos += 32;
    }
  }
  rws_unlockw(&c.rws_SBEd);
}

// ---- Decoding ----

BOOL SBEd_record_decode(WORD port, BOOL dst, WORD index, BYTE* type, WORD* number, SONY_XPT_TABLE_INDEX* xpt_index,
                        BYTE* level_bits) {
  // Reads the mirror without taking the lock; SBEd_memory_process calls it with the lock held.
  // Index 600 is record 88 of page 1: its source entry starts at 0x0260 and its destination entry
  // at 0x0AB8.
  if (port >= SBE_PORTS || index >= SBE_RECORDS) return FALSE;
  const SBED_CTRL& c = SBEd_port_ctrl[port];
  const WORD page = static_cast<WORD>(index / SBE_RECORDS_PER_PAGE);
  const WORD r = static_cast<WORD>(index % SBE_RECORDS_PER_PAGE);
  const BYTE* p = c._TableDataNew[page] + (dst ? SBE_OFS_DESTS + r * 5u : SBE_OFS_SOURCES + r * 4u);
  if (p[0] == 0 && p[1] == 0) return FALSE;
  // The stored crosspoint is one-based, high byte first. Zero and values above 1024 reject the
  // record, so the index handed out is 0 to 1023.
  const WORD xfield = static_cast<WORD>(p[2] << 8 | p[3]);
  if (xfield == 0 || xfield > SBE_RECORDS) return FALSE;
  BYTE t = 0;
  WORD n = 0;
  // Page 1 is always binary; page 0 is binary only when the encoding byte of page 1 is nonzero.
  // That byte therefore counts as a name change in SBEd_memory_classify, because it alters how
  // page 0 records are read.
  if (page == 1 || c._TableDataNew[1][SBE_OFS_ENCODING] != 0) {
    const WORD v = static_cast<WORD>(p[0] << 8 | p[1]);
    // The type's fifth bit sits in bit 11, below its low four bits. 0x1805 gives type 1 + 16 = 17
    // and number 5.
    t = static_cast<BYTE>(((v >> 12) & 0x0F) | (((v >> 11) & 1) << 4));
    n = static_cast<WORD>(v & 0x3FF);
  } else {
    // Decimal form: the high nibble is the type, so only 0 to 15, and the other three nibbles are
    // digits. 0x21 0x05 gives type 2, number 105.
    t = static_cast<BYTE>(p[0] >> 4);
    n = static_cast<WORD>((p[0] & 0x0F) * 100 + (p[1] >> 4) * 10 + (p[1] & 0x0F));
  }
  if (type) *type = t;
  if (number) *number = n;
  if (xpt_index) *xpt_index = static_cast<WORD>(xfield - 1);
  if (level_bits) *level_bits = dst ? p[4] : 0;
  return TRUE;
}

void SBEd_type_name(WORD port, BYTE type, char* name) {
  name[0] = '\0';
  if (port >= SBE_PORTS || type >= SBE_TYPES) return;
  // Each page holds 16 type names of 8 bytes, so type 20 is at offset 0x20 of page 1. An index out
  // of range leaves the name empty.
  field_text(SBEd_port_ctrl[port]._TableDataNew[type / 16] + SBE_OFS_TYPES + (type % 16) * 8u, name);
}

void SBEd_level_name(WORD port, BYTE level, char* name) {
  name[0] = '\0';
  if (port >= SBE_PORTS || level >= SBE_LEVELS) return;
  // Each page holds 8 level names, so level 9 is at offset 0x88 of page 1.
  field_text(SBEd_port_ctrl[port]._TableDataNew[level / 8] + SBE_OFS_LEVELS + (level % 8) * 8u, name);
}

WORD SBEd_ext_xpt_get(WORD port, WORD page, BYTE level, WORD dest) {
  if (port >= SBE_PORTS || page >= SBE_PAGES || level >= SBE_XPT_LEVELS || dest >= SBE_RECORDS_PER_PAGE) return 0;
  const BYTE* p = SBEd_port_ctrl[port]._TableDataNew[page] + SBE_OFS_EXT_XPT + (level * 512u + dest) * 2u;
  return static_cast<WORD>(p[0] << 8 | p[1]);
}

void SBEd_ext_xpt_set(WORD port, WORD page, BYTE level, WORD dest, WORD value) {
  if (port >= SBE_PORTS || page >= SBE_PAGES || level >= SBE_XPT_LEVELS || dest >= SBE_RECORDS_PER_PAGE) return;
  SBED_CTRL& c = SBEd_port_ctrl[port];
  const DWORD a = SBE_OFS_EXT_XPT + (level * 512u + dest) * 2u;
  rws_lockw(&c.rws_SBEd);
  // Both copies are written and no change bit is set. When a packet later brings the same value,
  // it matches the old copy and is not taken for a change.
  for (BYTE* p : {c._TableDataNew[page] + a, c._TableDataOld[page] + a}) {
    p[0] = static_cast<BYTE>(value >> 8);
    p[1] = static_cast<BYTE>(value);
  }
  rws_unlockw(&c.rws_SBEd);
}

BOOL SBEd_dest_changed_take(WORD port, WORD page, BYTE level, WORD dest) {
  if (port >= SBE_PORTS || page >= SBE_PAGES || level >= SBE_XPT_LEVELS || dest >= SBE_RECORDS_PER_PAGE) return FALSE;
  // Eight destinations share the byte that is rewritten here, and this function takes no lock
  // itself, while SBEd_memory_classify sets bits in the same array under the table lock.
  BYTE& b = SBEd_port_ctrl[port]._DestChanged[page][level][dest / 8];
  const BYTE bit = static_cast<BYTE>(1u << (dest % 8));
  const BOOL set = (b & bit) != 0;
  b = static_cast<BYTE>(b & ~bit);
  return set;
}

// ---- Processing ----

void SBEd_memory_classify(WORD port) {
  if (port >= SBE_PORTS) return;
  SBED_CTRL& c = SBEd_port_ctrl[port];
  rws_lockw(&c.rws_SBEd);
  if (c.TableDataChangeFlag) {
    for (WORD page = 0; page < SBE_PAGES; ++page) {
      BYTE* change = c._TableDataChange[page];
      // Rounded down to a multiple of 8 so that the scan can test 64 change bits per step; the
      // page's stretch is emptied before the scan, under the same lock that packets need to widen
      // it.
      const DWORD first = c.change_first[page] & ~7u;
      const DWORD last = c.change_last[page];
      c.change_first[page] = SBE_BITMAP_SIZE;
      c.change_last[page] = 0;
      for (DWORD w = first; w <= last && w < SBE_BITMAP_SIZE; w += 8) {
        DDWORD word;
        memcpy(&word, change + w, 8);
        if (word == 0) continue;
        for (DWORD k = w; k < w + 8; ++k) {
          BYTE bits = change[k];
          if (!bits) continue;
          change[k] = 0;
          for (DWORD bit = 0; bit < 8; ++bit) {
            if (!(bits & (1u << bit))) continue;
            const DWORD a = k * 8 + bit;
            // Names cover the type and level names, the bytes 0x00FD to 0x00FF, and the source and
            // destination records, which end at 0x12FF.
            if (a < 0x00C0 || (a >= 0x00FD && a <= 0x00FF) || (a >= SBE_OFS_SOURCES && a < 0x1300)) {
              c.NamesChanged = TRUE;
            } else if (a >= SBE_OFS_XPT_AREA && a < SBE_OFS_XPT_AREA + 0x80) {
              c.CrosspointsChanged = TRUE;
            } else if (a >= SBE_OFS_EXT_XPT) {
              c.CrosspointsChanged = TRUE;
              // Entries are two bytes, 512 per level, so either byte marks the same destination.
              // Address 0x2406 gives entry 515, which is level 1, destination 3. The area runs to
              // the end of the page, which keeps level within 0 to 7.
              const DWORD e = (a - SBE_OFS_EXT_XPT) / 2;
              const DWORD level = e / 512;
              const DWORD dest = e % 512;
              BYTE& d = c._DestChanged[page][level][dest / 8];
              d = static_cast<BYTE>(d | (1u << (dest % 8)));
            } else if (tally_start_region(a)) {
              c.TallyChanged = TRUE;
            }
          }
        }
      }
    }
  }
  rws_unlockw(&c.rws_SBEd);
}

BOOL SBEd_memory_process(WORD port) {
  if (port >= SBE_PORTS) return FALSE;
  SBED_CTRL& c = SBEd_port_ctrl[port];
  on_table_task(c, "SBEd_memory_process: not on the table task");
  // Held through to the end, so packets wait until the stores and the router binding have been
  // worked out from one state of the mirror. SBEd_memory_classify takes the lock again, which
  // works because it is recursive.
  rws_lockw(&c.rws_SBEd);
  SBEd_memory_classify(port);
  // The stores are filled before SBEd_router_bind is called below. Empty type and level names are
  // skipped, so no empty key is entered.
  if (c.NamesChanged) {
    for (BYTE t = 0; t < SBE_TYPES; ++t) {
      char name[SBE_NAME_CHARS + 1];
      SBEd_type_name(port, t, name);
      if (name[0]) object_create2(c.db_type, name, &t);
    }
    for (BYTE l = 0; l < SBE_LEVELS; ++l) {
      char name[SBE_NAME_CHARS + 1];
      SBEd_level_name(port, l, name);
      if (name[0]) object_create2(c.db_level, name, &l);
    }
    for (WORD i = 0; i < SBE_RECORDS; ++i) {
      insert_record(c, TRUE, i, port);
      insert_record(c, FALSE, i, port);
    }
  }
  BOOL changed = FALSE;
  if (c.Reset || c.NamesChanged || c.CrosspointsChanged) changed = SBEd_router_bind(port, c.NamesChanged, c.Reset);
  if (c.TallyChanged) SBEd_tally_table_update(port);
  // Cleared only after the calls above have used them, and still under the lock, so no
  // classification can slip in between.
  c.CrosspointsChanged = c.NamesChanged = c.TallyChanged = c.Reset = FALSE;
  rws_unlockw(&c.rws_SBEd);
  return changed;
}

// ---- Lookups ----

namespace {

// A type or level name's index from its store.
BOOL name_find(WORD port, OBTHDL SBED_CTRL::*store, const char* name, BYTE* index) {
  // The member pointer lets one function serve both name stores. Names above eight characters are
  // refused before the search because they would not fit the store's key.
  if (port >= SBE_PORTS || !name || strlen(name) > SBE_NAME_CHARS) return FALSE;
  const OBTHDL type = SBEd_port_ctrl[port].*store;
  if (type == 0xFFFF) return FALSE;
  BYTE found = 0;
  if (_object_find2(type, name, &found, __FILE__, __LINE__) == 0xFFFF) return FALSE;
  if (index) *index = found;
  return TRUE;
}

}  // namespace

BOOL SBEd_type_find(WORD port, const char* type_name, SONY_TYPE_INDEX* type_index) {
  return name_find(port, &SBED_CTRL::db_type, type_name, type_index);
}

BOOL SBEd_level_find(WORD port, const char* level_name, SONY_LEVEL_INDEX* level_index) {
  return name_find(port, &SBED_CTRL::db_level, level_name, level_index);
}

namespace {

BOOL find_idx(OBTHDL store, BYTE type, WORD number, SONY_XPT_TABLE_INDEX* xpt_index, const char* file, int line) {
  if (store == 0xFFFF) return FALSE;
  BYTE key[4];
  be_key(key, static_cast<DWORD>(type) << 16 | number, 4);
  WORD x = 0;
  if (_object_find2(store, reinterpret_cast<const char*>(key), &x, file, line) == 0xFFFF) return FALSE;
  if (xpt_index) *xpt_index = x;
  return TRUE;
}

BOOL find_tpn(OBTHDL store, SONY_XPT_TABLE_INDEX xpt_index, DWORD* tpn) {
  if (store == 0xFFFF) return FALSE;
  BYTE key[2];
  be_key(key, xpt_index, 2);
  return _object_find2(store, reinterpret_cast<const char*>(key), tpn, __FILE__, __LINE__) != 0xFFFF;
}

}  // namespace

BOOL SBEd_dst_find1(WORD port, BYTE type, WORD number, SONY_XPT_TABLE_INDEX* xpt_index, const char* file, int line) {
  return port < SBE_PORTS && find_idx(SBEd_port_ctrl[port].db_dst_idx, type, number, xpt_index, file, line);
}

BOOL SBEd_src_find1(WORD port, BYTE type, WORD number, SONY_XPT_TABLE_INDEX* xpt_index, const char* file, int line) {
  return port < SBE_PORTS && find_idx(SBEd_port_ctrl[port].db_src_idx, type, number, xpt_index, file, line);
}

BOOL SBEd_src_find2(WORD port, const char* io_name, SONY_XPT_TABLE_INDEX* xpt_index, const char* file, int line) {
  SONY_MNEMONIC m;
  const WORD flags = SBEd_extract_names(io_name, &m, file, line);
  // Both the number and the type name are required; a level part in the name is accepted but plays
  // no part in the search.
  if ((flags & 6) != 6) return FALSE;
  SONY_TYPE_INDEX t = 0;
  if (!SBEd_type_find(port, m.type_name, &t)) return FALSE;
  return SBEd_src_find1(port, t, m.number, xpt_index, file, line);
}

BOOL SBEd_dst_tn_find(WORD port, SONY_XPT_TABLE_INDEX xpt_index, BYTE* type, WORD* number, BYTE* level_bits) {
  DWORD tpn = 0;
  if (port >= SBE_PORTS || !find_tpn(SBEd_port_ctrl[port].db_dst_tpn, xpt_index, &tpn)) return FALSE;
  // Undoes the packing of insert_record: 0x03110005 gives level bits 3, type 17 and number 5.
  if (type) *type = static_cast<BYTE>(tpn >> 16);
  if (number) *number = static_cast<WORD>(tpn);
  if (level_bits) *level_bits = static_cast<BYTE>(tpn >> 24);
  return TRUE;
}

BOOL SBEd_src_tn_find(WORD port, SONY_XPT_TABLE_INDEX xpt_index, BYTE* type, WORD* number) {
  DWORD tpn = 0;
  if (port >= SBE_PORTS || !find_tpn(SBEd_port_ctrl[port].db_src_tpn, xpt_index, &tpn)) return FALSE;
  if (type) *type = static_cast<BYTE>(tpn >> 16);
  if (number) *number = static_cast<WORD>(tpn);
  return TRUE;
}

// ---- Names ----

WORD SBEd_extract_names(const char* name, SONY_MNEMONIC* m, const char* file, int line) {
  // Splits from the right: an optional level in brackets, then up to three digits, and the rest is
  // the type. "CAM012[V]" gives level V, number 12, type CAM and flags 7. When 0 is returned, some
  // fields may already be filled, so callers must go by the flags.
  SONY_MNEMONIC local;
  if (!m) m = &local;
  m->type_name[0] = m->level_name[0] = '\0';
  m->number = 0;
  if (!name) return 0;
  const size_t len = strnlen(name, 64);
  // Names of three characters or fewer, and those with no NUL within the first 64, are unusable.
  if (len <= 3 || len >= 64) return 0;
  WORD flags = 0;
  size_t head = len;  // characters before the level part
  if (name[len - 1] == ']') {
    const char* open = nullptr;
    // Searches backwards from just before the closing bracket, so the last opening bracket begins
    // the level part.
    for (size_t i = len - 1; i-- > 0;)
      if (name[i] == '[') {
        open = name + i;
        break;
      }
    if (!open) return 0;
    const size_t level_len = static_cast<size_t>(name + len - 1 - (open + 1));
    if (level_len > SBE_NAME_CHARS) return 0;  // no device level is that long
    memcpy(m->level_name, open + 1, level_len);
    m->level_name[level_len] = '\0';
    if (level_len) flags |= 1;
    head = static_cast<size_t>(open - name);
  }
  // With fewer than three characters before the level, all of them must be digits: "12[AB]" gives
  // number 12, no type and flags 3. With none, as in "[ABC]", only the level flag is set.
  const size_t digits = head < 3 ? head : 3;
  WORD number = 0;
  for (size_t i = head - digits; i < head; ++i) {
    if (!isdigit(static_cast<unsigned char>(name[i]))) {
      _report_error(RPT_WARNING, name, file, line, FALSE, FALSE);
      return 0;
    }
    number = static_cast<WORD>(number * 10 + (name[i] - '0'));
  }
  if (digits) flags |= 2;
  m->number = number;
  const size_t type_len = head - digits;
  if (type_len > SBE_NAME_CHARS) return 0;  // no device type is that long
  memcpy(m->type_name, name, type_len);
  m->type_name[type_len] = '\0';
  if (type_len) flags |= 4;
  return flags;
}

void SBEd_set_tally_bus_prefix(WORD, const char* value) {
  // One prefix serves all ports, which is why the port argument is unnamed. Null or empty text
  // keeps the current prefix.
  if (!value || !value[0]) return;
  MySnprintf(SBEd_tally_bus_prefix, sizeof SBEd_tally_bus_prefix, "%s", value);
}

// ---- Table task ----

namespace {

DWORD SBEd_task(void* ptr) {
  const WORD port = static_cast<WORD>(reinterpret_cast<uintptr_t>(ptr));
  SBED_CTRL& c = SBEd_port_ctrl[port];
  SBE_TRACE_POINT();
  if (sbemem_trace(0)) dbg_printf("\nSBEd: SBEd_task started, wait for tables ...");
  c.memory_process = FALSE;
  // No timeout: the task stays here until SBEd_tables_ready, a processing request or SBEd_remove
  // sets the event.
  WaitForSingleObject(c.table_receive_wait, INFINITE);
  if (sbemem_trace(0)) dbg_printf("\nSBEd: SBEd_task started, tables received ...");
  c.ThreadID = GetCurrentThreadId();
  c.new_io_timer = 0;
  exec_elapsed_time(&c.new_io_gtick);
  BOOL first = TRUE;
  for (;;) {
    SBE_TRACE_POINT();
    if (!c.run) {
      // Kept in a local for the unassign call. task_no is cleared last because SBEd_remove polls
      // it and SBEd_setup refuses while it is set; by then the stores and the mailbox are gone.
      const TASKHDL task = c.task_no;
      SBEd_port_remove(port);
      if (debug_flag[SBE_DEBUG_FLAG]) dbg_printf("\nThread %s exited ", "SBEd_task");
      exec_task_unassign(task);
      c.task_no = TASK_NONE;
      return 0;
    }
    MAILBOX_DATA data{};
    exec_mailbox_pend(&data, &c.task_rdy, layered_ms(SBEMEM_TASK_WAIT_MS));
    SBE_TRACE_POINT();
    BOOL groups[SBE_TALLY_GROUPS];
    // The flags are copied and cleared under the lock, and the groups are updated after it is
    // released. A group reported after the copy sets its flag again and is handled on the next
    // pass.
    rws_lockw(&c.rws_SBEd);
    for (WORD g = 0; g < SBE_TALLY_GROUPS; ++g) {
      groups[g] = c.tally_bus_report[g];
      c.tally_bus_report[g] = FALSE;
    }
    c.tally_bus_reported = FALSE;
    rws_unlockw(&c.rws_SBEd);
    for (WORD g = 0; g < SBE_TALLY_GROUPS; ++g)
      if (groups[g]) SBEd_tally_group_update(port, g);
    SBE_TRACE_POINT();
    if (c.memory_process) {
      // Cleared before processing, so a request that arrives while the tables are being processed
      // is kept for the next pass.
      c.memory_process = FALSE;
      SBEd_memory_process(port);
    }
    SBE_TRACE_POINT();
    SBEd_newio_check(port);
    // The wait begun in SBEd_setup ends only after one full pass, so tables requested before the
    // task woke have been processed by then.
    if (first) {
      first = FALSE;
      comm_wait_end(&c.table_process_wait);
      c.table_process_wait = COMM_WAIT_SLOTS;
    }
    exec_task_return(c.task_no);
  }
}

}  // namespace
