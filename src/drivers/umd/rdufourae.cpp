// For-A display driver over TCP: driver ports, binding, pairing and removal of
// displays, posting, evaluation, the frame and message output. The port task is in
// rdufourae_task.cpp.
#include "drivers/umd/rdufourae.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "comm/comled.h"
#include "comm/comm_change.h"
#include "comm/comm_class.h"
#include "drivers/umd/rdufourae_internal.h"
#include "drivers/umd/tsl4_message.h"
#include "drivers/umd/umd_porttask.h"
#include "drivers/umd/umd_time.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "statdev/queuesdv.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev.h"
#include "statdev/statdev_dispatch.h"
#include "statdev/statdev_internal.h"
#include "statdev/statdev_net.h"
#include "tally/tally_sdr.h"

// Binds displays to a few named driver ports and sends their results as fixed-size frames over
// sockets. rdufourae_setup picks the port by name, attaches a socket, pairs the display and starts
// the port task when none runs. An evaluation that finds a change queues the display and posts the
// port's mailbox; rdufourae_message_output reads the texts, renders the frame, then buffers and
// sends it. The driver lock is taken before a port lock, and rdufourae_init must have run before
// either is used.
FOURAE_CTRL* const rdufourae_ctrl = new FOURAE_CTRL[RDUFOURAE_PORTS];
const UMD_NETPORT_TEXTS rdufourae_texts = {.tag = "RDUFOURAE",
                                           .watchdog_name = "RDUFOURAE",
                                           .send1_name = "rdufourae_send1",
                                           .send2_name = "rdufourae_send2",
                                           .send4_name = "rdufourae_send4",
                                           .message_size = RDUFOURAE_FRAME_SIZE};

namespace {

// One past the last valid port number, so the single test port >= RDUFOURAE_PORTS rejects an
// unbound display and a bad argument alike.
constexpr WORD kRdufouraeNoPort = RDUFOURAE_PORTS;
constexpr BYTE kRdufouraeDriverLockLevel = 32;
constexpr BYTE kRdufouraePortLockLevel = 37;
constexpr DWORD kRdufouraeRefreshPeriodMs = 1000;
constexpr DWORD kNoPair = 0xFFFFFFFF;
// A paired frame gives columns 0-31 to the first half and 32-63 to the second; a lone display has
// all 64.
constexpr WORD kTextColumns = 64;
constexpr WORD kHalfColumns = 32;

// Driver-wide state under the driver lock: the free driver-port numbers (a stack, 0
// handed out first) and the port names in use.
RW_SEMAPHORE rdufourae_rws;
// The containers are heap objects behind references, so no destructor runs for them at program
// exit and a late caller still finds them.
std::vector<WORD>& rdufourae_port_free_list = *new std::vector<WORD>;
std::map<std::string, WORD>& rdufourae_port_names = *new std::map<std::string, WORD>;
bool rdufourae_initialised = false;

// Info words 0 to 3 hold a display's binding: marker, driver port, node in the port's device list,
// and socket. The pair is kept apart as a double word.
WORD rdufourae_word_get(SDVIDX index, WORD n) { return statdev_info_get(index, n, nullptr); }
void rdufourae_word_set(SDVIDX index, WORD n, WORD v) { statdev_info_set(index, n, v); }
DWORD rdufourae_pair_get(SDVIDX index) { return statdev_info_dw_get(index, 4, nullptr); }
void rdufourae_pair_set(SDVIDX index, DWORD pair) { statdev_info_dw_set(index, 4, pair); }

WORD rdufourae_device_list_append(FOURAE_CTRL& c, SDVIDX index) {
  // The new entry becomes the list's end, so the end read straight afterwards is its node. The
  // port lock must be held, or another append could move the end in between.
  queueSDV_after(c.sdv_queue_user[FOURAE_USER_DEVICES], index, c.device_list.end, &c.device_list.start,
                 &c.device_list.end);
  return c.device_list.end;
}

// Displays of the port paired with `index` lose their pair (port lock held).
void pairs_release(FOURAE_CTRL& c, SDVIDX index) {
  rdufourae_devices_walk(c, [&](SDVIDX other) {
    // A stale pair index would make rdufourae_message_output mix in the text of a display that has
    // left the port.
    if (other != index && rdufourae_pair_get(other) == index) rdufourae_pair_set(other, kNoPair);
  });
}

// The first other display of the port with the same ID becomes the display's pair,
// and the display becomes its pair (port lock held).
void pair_find(FOURAE_CTRL& c, SDVIDX index) {
  const WORD id = statdev_get_id(index);
  // Cleared first, so a display whose ID matches no other ends up unpaired instead of keeping an
  // earlier partner.
  rdufourae_pair_set(index, kNoPair);
  bool found = false;
  rdufourae_devices_walk(c, [&](SDVIDX other) {
    // The walk has no early stop; once found is set, the remaining calls return at once and the
    // first match stands.
    if (found || other == index || statdev_get_id(other) != id) return;
    rdufourae_pair_set(index, other);
    rdufourae_pair_set(other, index);
    found = true;
  });
}

// The port for a port name, made when new; kRdufouraeNoPort when all 8 are taken. Every new
// port gets its own four queue users.
WORD rdufourae_port_for_name(const char* port_name, DEVIDX index, WORD device_model) {
  const auto known = rdufourae_port_names.find(port_name);
  // Displays that name the same port share one control block, and so one task and one set of
  // queues.
  if (known != rdufourae_port_names.end()) return known->second;
  if (rdufourae_port_free_list.empty()) return kRdufouraeNoPort;
  const WORD port = rdufourae_port_free_list.back();
  rdufourae_port_free_list.pop_back();
  FOURAE_CTRL& c = rdufourae_ctrl[port];
  // The caller holds the driver lock, which covers the name map and the free list; the port lock
  // is added for the control block.
  FouraePortLock lock(port);
  umd_netport_init(&c.net, &rdufourae_texts, port);
  c.net.device_model = device_model;
  c.net.ip_port = comm_get_device_ipport(device_model, index);
  strncpy(c.port_name, port_name, sizeof c.port_name - 1);
  c.port_name[sizeof c.port_name - 1] = '\0';
  for (WORD& user : c.sdv_queue_user) user = queueSDV_user_alloc();
  // 0xFFFF in both ends marks an empty list.
  c.changed_rdu = c.new_rdu = c.device_list = QUEUE_START{0xFFFF, 0xFFFF};
  c.in_use = true;
  rdufourae_port_names.emplace(port_name, port);
  return port;
}

// The port's first display (or the first after the task ended): a task.
void rdufourae_task_start(WORD port, WORD device_model) {
  FOURAE_CTRL& c = rdufourae_ctrl[port];
  if (rdufourae_debug_lines() && (debug_output_verbosity & 1)) dbg_printf("(new task)");
  // A nonzero change_model means the port is already registered, so starting a task again does not
  // register it twice.
  if (c.change_model == 0) {
    comm_change_register(device_model, port);
    c.change_model = device_model;
  }
  c.watchdog_handle = 0xFFFF;
  // Posts left over from an earlier task would wake the new one for nothing, so both mailboxes are
  // emptied before it exists.
  umd_mailbox_empty(&c.rdy);
  umd_mailbox_empty(&c.startup);
  {
    std::lock_guard<std::recursive_mutex> g(c.cs_startup);
    c.fourae_startup_time = static_cast<LONG>(umd_ms(10000));
  }
  // Set before the task is created, because the task may run at once and must not have its own
  // state overwritten.
  c._task_state = TASK_RESET;
  umd_task_create(&c.task_no, rdufourae_task, port);
}

// A display bound before: its usage moves from the old socket (counted down in the
// old port's table) to the new one, and the display to the new port's device list
// when the port changed. Its old pairs are released. The display's node.
WORD rdufourae_rebind(SDVIDX index, WORD port, WORD new_socket) {
  const WORD old_port = rdufourae_word_get(index, 1);
  const WORD node = rdufourae_word_get(index, 2);
  const WORD old_socket = rdufourae_word_get(index, 3);
  if (old_port >= RDUFOURAE_PORTS || node == 0xFFFF || old_socket == 0xFFFF) REPORT_ERROR(RPT_FATAL, "");
  FOURAE_CTRL& c = rdufourae_ctrl[port];
  // Without a valid old port there is no socket count or list entry to undo, so the display is
  // bound as if new.
  if (old_port >= RDUFOURAE_PORTS) {
    umd_socket_use(&c.net, new_socket);
    return rdufourae_device_list_append(c, index);
  }
  FOURAE_CTRL& o = rdufourae_ctrl[old_port];
  std::optional<FouraePortLock> old_lock;
  // The caller already holds the new port's lock. The old port's is added only when it is a
  // different one, and then stays held until the function returns.
  if (old_port != port) old_lock.emplace(old_port);
  pairs_release(o, index);
  WORD result = node;
  // With port and socket both unchanged the usage stays as it is. With only a new socket, one
  // count goes down, one goes up, and the node is kept.
  if (old_socket != new_socket || old_port != port) {
    umd_socket_unuse(&o.net, old_socket);
    umd_socket_use(&c.net, new_socket);
    if (old_port != port) {
      unqueueSDV(o.sdv_queue_user[FOURAE_USER_DEVICES], nullptr, node, &o.device_list.start, &o.device_list.end);
      result = rdufourae_device_list_append(c, index);
    }
  }
  return result;
}

// Copies a display's section and result text under its record lock; FALSE when it
// has no record.
bool display_read(SDVIDX index, WORD* id, WORD* section, char* text, size_t size) {
  STATDEV_WRITE(w, index);
  if (w.sd == nullptr) return false;
  if (id != nullptr) *id = w.sd->id;
  *section = w.sd->section;
  // Bounded by the destination and by the field itself, so a field without a terminator is not
  // read past its end.
  const size_t n = strnlen(w.sd->text[1], std::min(size - 1, sizeof w.sd->text[1]));
  memcpy(text, w.sd->text[1], n);
  text[n] = '\0';
  return true;
}

// TRUE when an ID's low byte addresses a display (0-126); else the debug line.
bool id_addressable(WORD id) {
  // Just the low byte counts: ID 300 passes as 44, while ID 255 is refused.
  const WORD low = id & 0xFF;
  if (low <= 126) return true;
  if (rdufourae_debug_lines()) dbg_printf("\nFOURAE: ID %d out of range ", low);
  return false;
}

}  // namespace

// ---- Locks ----

void rdufourae_lockw() { rws_lockw(&rdufourae_rws); }
void rdufourae_unlockw() { rws_unlockw(&rdufourae_rws); }
void rdufourae_port_lockw(WORD port) { rws_lockw(&rdufourae_ctrl[port].port_rws); }
void rdufourae_port_unlockw(WORD port) { rws_unlockw(&rdufourae_ctrl[port].port_rws); }

bool rdufourae_debug_lines() { return debug_flag[19] || debug_flag[65]; }

// Callers hold the port lock, so the list stays put while f runs.
void rdufourae_devices_walk(FOURAE_CTRL& c, const std::function<void(SDVIDX)>& f) {
  umd_devices_walk(c.sdv_queue_user[FOURAE_USER_DEVICES], c.device_list, f);
}

// ---- Frames ----

WORD rdufourae_form_cmd3(WORD id, char* text, WORD tally, BYTE tally1, BYTE tally2) {
  // text is input and output: its characters are read first, then the whole frame is written over
  // it. The buffer must therefore hold RDUFOURAE_FRAME_SIZE bytes, however short the text is.
  rdufourae::TSL4_MESSAGE m{};
  // IDs 0-126 give headers 0x80-0xFE; ID 5 gives 0x85.
  m.header = static_cast<BYTE>(id + 0x80);
  m.ctrl = static_cast<BYTE>(0x30 + (tally & 0x0F));
  memcpy(m.text, text, strnlen(text, sizeof m.text));
  for (BYTE& b : m.text)
    // A byte with bit 7 set would read as the header of a new frame on the stream.
    if (b == 0 || (b & 0x80) != 0) b = ' ';
  unsigned sum = 0;
  const BYTE* bytes = reinterpret_cast<const BYTE*>(&m);
  for (size_t i = 0; i < offsetof(rdufourae::TSL4_MESSAGE, cs); ++i) sum += bytes[i];
  // The checksum brings the sum to a multiple of 128: a sum of 300 leaves 44, so cs is 84 and the
  // total 384. The three bytes set below come after the sum and are not covered by it.
  m.cs = static_cast<BYTE>((0U - sum) & 0x7FU);
  m.vbc = 2;
  m.xdata1 = tally1;
  m.xdata2 = tally2;
  memcpy(text, &m, sizeof m);
  return RDUFOURAE_FRAME_SIZE;
}

WORD rdufourae_form_cmd2(SDVIDX index, char* text, WORD tally, BYTE tally1, BYTE tally2) {
  const WORD id = statdev_get_id(index);
  // An empty text and length 0 tell the caller that there is no frame.
  if (!id_addressable(id)) {
    text[0] = '\0';
    return 0;
  }
  return rdufourae_form_cmd3(id & 0xFF, text, tally, tally1, tally2);
}

BOOL rdufourae_render(WORD id, const char* own_text, WORD own_section, const char* pair_text, WORD pair_section,
                      BYTE* frame) {
  // The whole ID is limited before its low byte is tested: 4096 still passes, as 0, and 4097 does
  // not.
  if (id > 4096 || !id_addressable(id)) return FALSE;
  const TSL4_HALVES h = tsl4_halves(own_text, own_section, pair_text, pair_section);
  char text[RDUFOURAE_FRAME_SIZE + 1];
  memset(text, ' ', sizeof text);
  text[kTextColumns] = '\0';
  BYTE tally1 = 0;
  BYTE tally2 = 0;
  // Both halves are read into this one object, so the control byte carries their common tally
  // bits, while tally1 and tally2 stay 0 for a half that is absent.
  TSL4_SHARED shared;
  const WORD columns = h.paired ? kHalfColumns : kTextColumns;
  // A lone display of section 1 fills the frame as the first half, any other as the
  // second: all 64 characters either way, its tally in its own byte.
  if (h.text_a != nullptr) tsl4_half_read(h.text_a, text, columns, &tally1, &shared);
  if (h.text_b != nullptr) tsl4_half_read(h.text_b, text + (h.paired ? kHalfColumns : 0), columns, &tally2, &shared);
  rdufourae_form_cmd3(id & 0xFF, text, shared.tally_bits, tally1, tally2);
  memcpy(frame, text, RDUFOURAE_FRAME_SIZE);
  return TRUE;
}

// ---- Driver-table operations ----

BOOL rdufourae_init() {
  // A second run would refill the free list and hand out ports that already have displays.
  if (rdufourae_initialised) return TRUE;
  rdufourae_initialised = true;
  rws_init(&rdufourae_rws, "rdufourae", kRdufouraeDriverLockLevel);
  rdufourae_port_free_list.clear();
  for (int p = RDUFOURAE_PORTS - 1; p >= 0; --p) rdufourae_port_free_list.push_back(static_cast<WORD>(p));
  for (WORD p = 0; p < RDUFOURAE_PORTS; ++p) {
    FOURAE_CTRL& c = rdufourae_ctrl[p];
    rws_init2(&c.port_rws, "rdufouraeport", p, kRdufouraePortLockLevel);
    exec_mailbox_setup(&c.rdy);
    exec_mailbox_setup(&c.startup);
    umd_netport_init(&c.net, &rdufourae_texts, p);
    c.net.device_model = 124;
  }
  return TRUE;
}

BOOL rdufourae_setup(LPORT, DWORD device_address1, DWORD, const char*, WORD device_model, DEVIDX index, BOOL) {
  // Refused before any lock is taken or binding word written, so an earlier binding of the display
  // stays as it was.
  if (device_address1 == 0 || device_address1 == 0xFFFFFFFF) {
    REPORT_ERROR(RPT_WARNING, "Invalid IP address - setup ignored");
    return FALSE;
  }
  char socket_name[UMD_NAME_SIZE] = "";
  char port_name[UMD_NAME_SIZE] = "";
  statdev_name_extract(index, socket_name, sizeof socket_name, port_name, sizeof port_name, "RDUFOURAE~");

  {
    FouraeDriverLock driver;
    const WORD port = rdufourae_port_for_name(port_name, index, device_model);
    if (port == kRdufouraeNoPort) {
      // Nothing is bound and nothing posted: the display has no port to stand on.
      REPORT_ERROR(RPT_WARNING, "Too many RDUFOURAE ports Installed ");
      return FALSE;
    }
    FOURAE_CTRL& c = rdufourae_ctrl[port];
    FouraePortLock lock(port);
    bool made = false;
    const WORD socket = umd_socket_attach(&c.net, socket_name, device_address1, index, &made);
    if (made && rdufourae_debug_lines() && (debug_output_verbosity & 1)) dbg_printf("(new socket) ");
    WORD node = 0xFFFF;
    // A marker already present means a repeated set-up, which must move the old binding; appending
    // again would list the display twice.
    if (rdufourae_word_get(index, 0) == RDUFOURAE_MARKER) {
      node = rdufourae_rebind(index, port, socket);
    } else {
      umd_socket_use(&c.net, socket);
      node = rdufourae_device_list_append(c, index);
    }
    // Pairing has to follow the rebind: rdufourae_rebind releases the display's old pairs and
    // would undo a pair made before it.
    pair_find(c, index);
    rdufourae_word_set(index, 2, node);
    rdufourae_word_set(index, 3, socket);
    rdufourae_word_set(index, 1, port);
    // The marker goes in last, after the words it vouches for.
    rdufourae_word_set(index, 0, RDUFOURAE_MARKER);
    // Tested under the port lock, so two set-ups on one port cannot both start a task.
    if (c.task_no == TASK_NONE) rdufourae_task_start(port, device_model);
  }
  // Posted after the binding is written, since rdufourae_new_post finds the port through word 1,
  // and after the block above has given up both locks.
  rdufourae_new_post(index);
  return TRUE;
}

BOOL rdufourae_remove(LPORT, DEVIDX index, BOOL) {
  FouraeDriverLock driver;
  if (rdufourae_word_get(index, 0) != RDUFOURAE_MARKER) REPORT_ERROR(RPT_FATAL, "");
  const WORD port = rdufourae_word_get(index, 1);
  const WORD node = rdufourae_word_get(index, 2);
  const WORD socket = rdufourae_word_get(index, 3);
  if (port >= RDUFOURAE_PORTS || node == 0xFFFF || socket == 0xFFFF) REPORT_ERROR(RPT_FATAL, "");
  // A number outside the array must not be used to index rdufourae_ctrl.
  if (port >= RDUFOURAE_PORTS) return TRUE;
  FOURAE_CTRL& c = rdufourae_ctrl[port];
  {
    FouraePortLock lock(port);
    unqueueSDV(c.sdv_queue_user[FOURAE_USER_DEVICES], nullptr, node, &c.device_list.start, &c.device_list.end);
    // Its posts still waiting for the task go too: the index is given up on return.
    {
      // Direct-text lock first, then the changed-list lock: the same order as in
      // rdufourae_change_post, so the two cannot block each other.
      std::lock_guard<std::recursive_mutex> dt(c.cs_direct_text);
      umd_list_drop(c.sdv_queue_user[FOURAE_USER_CHANGED], &c.changed_rdu, index, c.cs_changed_rdu);
    }
    umd_list_drop(c.sdv_queue_user[FOURAE_USER_NEW], &c.new_rdu, index, c.cs_new_rdu);
    // The display is off the list by now, so this walk visits just the ones that remain.
    pairs_release(c, index);
    rdufourae_pair_set(index, kNoPair);
    umd_socket_release(&c.net, socket);
  }
  // rdufourae_change_post and rdufourae_new_post test this word and not the marker, so the no-port
  // value is what makes them ignore the display. The port and its task are left in place.
  rdufourae_word_set(index, 1, RDUFOURAE_PORTS);
  rdufourae_word_set(index, 2, 0xFFFF);
  rdufourae_word_set(index, 3, 0xFFFF);
  rdufourae_word_set(index, 0, 0);
  return TRUE;
}

void rdufourae_change_fnc(LPORT, UNIT_TYPE, MEMIDX) { umd_change_all(rdufourae_ctrl, RDUFOURAE_PORTS); }

// ---- Posting and evaluation ----

void rdufourae_change_post(SDVIDX index) {
  const WORD port = rdufourae_word_get(index, 1);
  if (port >= RDUFOURAE_PORTS) return;
  FOURAE_CTRL& c = rdufourae_ctrl[port];
  {
    std::lock_guard<std::recursive_mutex> dt(c.cs_direct_text);
    std::lock_guard<std::recursive_mutex> ch(c.cs_changed_rdu);
    queueSDV_after(c.sdv_queue_user[FOURAE_USER_CHANGED], index, c.changed_rdu.end, &c.changed_rdu.start,
                   &c.changed_rdu.end);
    // At the present period of 1000 the result is 1000 ms; a period of 3000 would give 1500. Each
    // post sets the time anew.
    const DWORD holdoff = kRdufouraeRefreshPeriodMs > 2001 ? kRdufouraeRefreshPeriodMs / 2 : 1000;
    c.fourae_holdoff_time = static_cast<LONG>(umd_ms(holdoff));
    if (rdufourae_debug_lines() && (debug_output_verbosity & 4))
      dbg_printf("\nRDUFOURAE posting changed UMD sdv=%d id=%d ", static_cast<int>(index), statdev_get_id(index));
  }
  // Posted once the entry is queued and the locks are released, so a woken task finds the display
  // and need not wait for this thread.
  exec_mailbox_post(MAILBOX_DATA{}, &c.rdy);
}

void rdufourae_new_post(SDVIDX index) {
  const WORD port = rdufourae_word_get(index, 1);
  if (port >= RDUFOURAE_PORTS) return;
  FOURAE_CTRL& c = rdufourae_ctrl[port];
  {
    // New displays have a list and lock of their own, and unlike a change they leave the hold-off
    // time alone.
    std::lock_guard<std::recursive_mutex> g(c.cs_new_rdu);
    queueSDV_after(c.sdv_queue_user[FOURAE_USER_NEW], index, c.new_rdu.end, &c.new_rdu.start, &c.new_rdu.end);
  }
  if (rdufourae_debug_lines() && (debug_output_verbosity & 4))
    dbg_printf("\nposting new RDUFOURAE %d id %d", static_cast<int>(index), statdev_get_id(index));
  exec_mailbox_post(MAILBOX_DATA{}, &c.rdy);
}

BOOL rdufourae_evaluation_request(UNIT_TYPE, SDTYPE, WORD, SDVIDX index) {
  // The core passes the display's physical port, which says nothing of its driver
  // port: the display's own binding does.
  const WORD port = rdufourae_word_get(index, 0) == RDUFOURAE_MARKER ? rdufourae_word_get(index, 1) : kRdufouraeNoPort;
  // An unbound display is answered with TRUE although nothing is requested for it.
  if (port >= RDUFOURAE_PORTS) return TRUE;
  return umd_evaluation_request(rdufourae_ctrl[port], index);
}

void rdufourae_single_evaluate(WORD, SDVIDX index) {
  // A zero result ends the matter: nothing is queued and the SDR side is not told. The port
  // argument is unused, as rdufourae_change_post reads the port from the binding.
  if (__tally_single(index, &rdufourae_unit, __FILE__, __LINE__) == 0) return;
  rdufourae_change_post(index);
  tally_sdr_update_request(index);
}

void rdufourae_evaluate(WORD port) {
  if (port >= RDUFOURAE_PORTS) return;
  FOURAE_CTRL& c = rdufourae_ctrl[port];
  // umd_evaluation_take stands first so that it runs even while queue logic is enabled; swapping
  // the two tests would skip it then.
  if (!umd_evaluation_take(c) || tally_queue_logic_enable) return;
  // Held over the whole walk; the queue locks of rdufourae_change_post are taken inside it, the
  // same nesting as in rdufourae_remove.
  FouraePortLock lock(port);
  rdufourae_devices_walk(c, [&](SDVIDX index) { rdufourae_single_evaluate(port, index); });
}

WORD rdufourae_get_pport(SDVIDX index) {
  // 256 stands for no port, both for a display without the marker and for a port number that is
  // too large.
  if (rdufourae_word_get(index, 0) != RDUFOURAE_MARKER) return 256;
  const WORD port = rdufourae_word_get(index, 1);
  return port < 256 ? port : 256;
}

WORD rdufourae_get_port_idx(SDVIDX index) { return rdufourae_get_pport(index); }

// The table rdufourae_single_evaluate hands to the tally code, so that it can ask a display for
// its name, ID or port. The clock and command-variable hooks do nothing here.
const UNIT_SDV rdufourae_unit = {
    .type = EXP_STATDEV,
    .get_name = statdev_get_name,
    .get_size = statdev_get_size,
    .get_id = statdev_get_id,
    .get_model = [](SDVIDX index) -> int { return statdev_get_model(index); },
    .get_pport = rdufourae_get_pport,
    .get_port_idx = rdufourae_get_port_idx,
    .get_variable_handle = statdev_get_variable_handle,
    .clock_assignment_setup = [](SDVIDX) {},
    .clock_assignment_check = [](SDVIDX) {},
    .cmdvar_event = [](SDVIDX, WORD) {},
};

// ---- Message output ----

COMERR rdufourae_message_output(WORD port, SDVIDX index, BOOL clear, BOOL) {
  if (port >= RDUFOURAE_PORTS) return COMERR_OK;
  // A display removed (or moved) after it was queued has nothing to send here.
  if (rdufourae_word_get(index, 0) != RDUFOURAE_MARKER || rdufourae_word_get(index, 1) != port) return COMERR_OK;
  char own[TSL4_RESULT_TEXT_SIZE] = "";
  char pair[TSL4_RESULT_TEXT_SIZE] = "";
  WORD id = 0;
  WORD own_section = 1;
  WORD pair_section = 1;
  if (!display_read(index, &id, &own_section, own, sizeof own)) return COMERR_OK;
  const DWORD pair_index = rdufourae_pair_get(index);
  // A pair whose record cannot be read counts as no pair, and the display then gets all 64
  // columns.
  const bool paired =
      pair_index != kNoPair && display_read(static_cast<SDVIDX>(pair_index), nullptr, &pair_section, pair, sizeof pair);
  // Both texts are emptied but the pairing is kept, so a blank has the same layout as the frame it
  // replaces.
  if (clear) own[0] = pair[0] = '\0';
  BYTE frame[RDUFOURAE_FRAME_SIZE];
  if (rdufourae_render(id, own, own_section, paired ? pair : nullptr, pair_section, frame))
    rdufourae_buffer_write(port, frame, RDUFOURAE_FRAME_SIZE);
  return rdufourae_send(port, index, 1000, FALSE);
}

int rdufourae_buffer_write(WORD port, const BYTE* bytes, int length) {
  return umd_buffer_write(&rdufourae_ctrl[port].net, bytes, length);
}

COMERR rdufourae_send(WORD port, SDVIDX index, DWORD timeout, BOOL check_offline) {
  FOURAE_CTRL& c = rdufourae_ctrl[port];
  // A null index, or one whose low 12 bits are all set, addresses no single display: the send goes
  // to the port as a whole and COMERR_OK is returned whatever umd_send2 does.
  if (index == SDVIDX_NULL || (index & 0x0FFF) == 0x0FFF) {
    umd_send2(&c.net, timeout, check_offline);
    return COMERR_OK;
  }
  // Stays at this value when the display has lost its marker, so a leftover socket number is not
  // used.
  WORD socket = UMD_NO_SOCKET;
  if (rdufourae_word_get(index, 0) == RDUFOURAE_MARKER) socket = rdufourae_word_get(index, 3);
  return umd_send1(&c.net, socket, index, timeout);
}

// ---- Inspection and port end ----

UMD_TASK_STATE rdufourae_task_state(WORD port) {
  // Read without the port lock, so the state may have moved on by the time the caller looks at it.
  return port < RDUFOURAE_PORTS ? rdufourae_ctrl[port]._task_state.load() : TASK_INACTIVE;
}
TASKHDL rdufourae_task_no(WORD port) {
  return port < RDUFOURAE_PORTS ? rdufourae_ctrl[port].task_no.load() : TASK_NONE;
}

WORD rdufourae_port_of(const char* port_name) {
  FouraeDriverLock driver;
  const auto it = rdufourae_port_names.find(port_name);
  // An unknown name gives RDUFOURAE_PORTS, which the port tests of the other calls turn away.
  return it == rdufourae_port_names.end() ? kRdufouraeNoPort : it->second;
}

WORD rdufourae_socket_count(WORD port) {
  if (port >= RDUFOURAE_PORTS) return 0;
  FouraePortLock lock(port);
  return umd_socket_count(&rdufourae_ctrl[port].net);
}

int rdufourae_socket_usage(WORD port, const char* socket_name) {
  if (port >= RDUFOURAE_PORTS) return -1;
  FouraePortLock lock(port);
  UMD_NETPORT& net = rdufourae_ctrl[port].net;
  // -1 covers a bad port and an unknown socket name, and so differs from a socket with usage 0.
  const UMD_SOCKET* s = umd_socket_get(&net, umd_socket_find(&net, socket_name));
  return s == nullptr ? -1 : s->usage;
}

void rdufourae_port_free(WORD port) {
  FOURAE_CTRL& c = rdufourae_ctrl[port];
  // A second call for the same port stops here, so its number cannot enter the free list twice.
  // The name map and free list changed below belong to the driver lock, which this function does
  // not take itself: the caller must hold it.
  if (!c.in_use) return;
  c.in_use = false;
  // The name goes with the port: a later set-up with it must make a new port, not
  // share the control block with whichever name takes this number next.
  rdufourae_port_names.erase(c.port_name);
  c.port_name[0] = '\0';
  umd_netport_init(&c.net, &rdufourae_texts, port);
  for (WORD& user : c.sdv_queue_user) {
    // Each queue user is given back once and its slot marked, so a later pass cannot free it
    // again.
    if (user != QUEUESDV_NO_USER) queueSDV_user_free(user);
    user = QUEUESDV_NO_USER;
  }
  if (c.change_model != 0) {
    // Uses the model stored at registration; zeroing it afterwards lets the next
    // rdufourae_task_start register the port again.
    comm_change_unregister(c.change_model, port);
    c.change_model = 0;
  }
  // The number goes on top of the stack, so the port freed last is the next one handed out.
  if (rdufourae_port_free_list.size() < RDUFOURAE_PORTS) rdufourae_port_free_list.push_back(port);
}

// The evaluation form is by physical port, yet rdufourae_evaluation_request ignores that argument
// and goes by the display's own binding.
const DRIVER_DESC rdufourae_driver = {
    .name = "RDUFOURAE",
    .eval_form = SD_EVAL_PPORT,
    .eval_result = TRUE,
    .evaluation_request = rdufourae_evaluation_request,
    .change_post = rdufourae_change_post,
    .takes_direct_text = TRUE,
};
