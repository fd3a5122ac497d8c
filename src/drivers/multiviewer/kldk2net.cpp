// Kaleido-K2 / Alto registry: gateways, service nodes and frames, the driver-table
// operations of the four rows, and the releases the node task runs.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "comm/comled.h"
#include "comm/comm_change.h"
#include "comm/comm_port.h"
#include "comm/tcpip/comtcpip.h"
#include "drivers/multiviewer/kldk2_internal.h"
#include "drivers/multiviewer/multiviewer_hooks.h"
#include "exec/exec.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/strutil.h"
#include "statdev/statdev.h"
#include "statdev/statdev_dispatch.h"
#include "tally/exp.h"
#include "tally/tally_sdr.h"

// Zeroed until the module initialises (the debug pages may read it before).
KLDSERVICENODE* const kldk2_servicenode = new KLDSERVICENODE[KLDK2_NODES]();
// Entries 0 to kldk2_gateway_count - 1 are in use. kldk2net_setup adds at the end, and only
// kldk2_init empties the table.
GATEWAY kldk2_gateway[KLDK2_GATEWAYS];
WORD kldk2_gateway_count = 0;
// An upper bound for walks over the nodes. It rises as nodes are defined and is not lowered when
// one is released.
WORD kld2_highest_servicenode = 0;
BYTE kldk2_event[8][128];

// The calls that reach the executive, the network and the tally code, gathered so that they can be
// exchanged. The module calls through the copy kldk2_seams, and this constant keeps the defaults
// for putting them back.
const KLDK2_SEAMS kldk2_seams_default = {
    .post = [](TASKHDL task_no, WORD type, const void* body, WORD length) -> MEMIDX {
      return exec_message_send(task_no, type, body, length);
    },
    .receive = [](WORD socket, BYTE* buffer, WORD* size, DWORD timeout) -> COMERR {
      return TCPIPReceiveBuffer(socket, buffer, size, timeout, FALSE);
    },
    .task_start = kldk2_task_start,
    .evaluate = [](SDVIDX index) -> WORD { return __tally_single(index, nullptr, __FILE__, __LINE__); },
    .send = [](WORD socket, const BYTE* buffer, WORD* size, DWORD timeout) -> COMERR {
      // Reports success with nothing taken, which the sender's loop treats as its end and not as
      // an error.
      if (!TCPIP_installed) {
        *size = 0;
        return 0;
      }
      return TCPIPSendBuffer(socket, buffer, size, timeout, FALSE);
    },
};
KLDK2_SEAMS kldk2_seams = kldk2_seams_default;

namespace {

constexpr int kKldk2netFlagSimulate = 47;
constexpr LONG kKldk2netLedMs = 30000;
constexpr DWORD kKldk2netTaskBaseStack = 4096;
constexpr LONG kKldk2netStartupMs = 60000;
constexpr DWORD kKldk2netPortBits = 0xE7FF0000;  // port handle (bits 16-26, 29-31)
constexpr DWORD kKldk2netNodeBits = 0x10000FFF;  // bit 28 and all device bits
// Marks a frame that is not on a queue, and likewise the start of an empty queue and a cursor that
// points nowhere.
constexpr WORD kKldk2netFreeLoc = 0xFFFF;

// Guards the node free list and the allocation of the frame arrays.
std::mutex kldk2net_cs_freelist;
// Used as a stack: entries 0 to kldk2net_freetop - 1 are the free node numbers, and the number
// given back last is handed out first.
WORD kldk2net_freelist[KLDK2_NODES];
WORD kldk2net_freetop = 0;
bool kldk2net_module_ready = false;
std::mutex kldk2net_cs_ready;

// A driver's list of logical ports for the debug iterators: each port once, in the
// order first listed.
struct Kldk2netPortList {
  WORD cpl_hdl = 0xFFFF;
  std::vector<LPORT> ports;
};
// Ports are added under index 0 by the node setup and under index 1 by the frame setup. The
// removals here take none out.
Kldk2netPortList kldk2net_lists[2];  // node devices, frame devices

void kldk2net_list_add(Kldk2netPortList& l, LPORT lport) {
  if (std::find(l.ports.begin(), l.ports.end(), lport) == l.ports.end()) l.ports.push_back(lport);
}

void kldk2net_page_enable() { multiviewer_hooks.dbg_page_type_enable("Kaleido devices"); }

bool kldk2net_device_name(SDVIDX index, char (&name)[KLDK2_NAME_SIZE]) {
  name[0] = '\0';
  return statdev_get_name(name, sizeof name, index) != 0;
}

void kldk2net_led_release(KLDSERVICENODE& node) {
  // Two values mean "no LED": 0xFFFF, set by this module, and COMLED_NO_HANDLE. Resetting to
  // 0xFFFF makes a second release harmless and lets the setup register again.
  if (node.comled_handle != 0xFFFF && node.comled_handle != COMLED_NO_HANDLE) comled_unregister(node.comled_handle);
  node.comled_handle = 0xFFFF;
}

void kldk2net_frames_reset(KLDSERVICENODE& node) {
  KLDK2FRMCTL& fc = node.frmctl;
  // Filled downwards so that the first pop, from the top, gives frame 0, the next frame 1 and so
  // on.
  for (WORD i = 0; i < KLDK2_FRAMES; ++i) fc.k2fridxfreelist[i] = static_cast<WORD>(KLDK2_FRAMES - 1 - i);
  fc.k2fridxtop = KLDK2_FRAMES;
}

// The frame number sits above the 32 bits of the device index: frame 3 with index 0x00230005 gives
// 0x300230005. Keeping both lets kldk2_frame_held see later whether the frame still belongs to
// that device.
DDWORD kldk2net_entry(SDVIDX index, WORD frame_no) { return static_cast<DDWORD>(frame_no) << 32 | index; }

// Takes the frame's entry off the start-up queue (node lock held).
void kldk2net_startup_unqueue(KLDK2FRMCTL& fc, KLDK2FRAME& f) {
  // An entry may have left the queue already, so this can be called again for the same frame.
  if (f.frame_startup_loc == kKldk2netFreeLoc) return;
  DDWORD entry = 0;
  _unqueueDD(&entry, f.frame_startup_loc, &fc.frame_startup_queue.start, &fc.frame_startup_queue.end, __FILE__,
             __LINE__);
  f.frame_startup_loc = kKldk2netFreeLoc;
}

void kldk2net_frame_push(KLDK2FRMCTL& fc, WORD frame_no) {
  // The bound keeps a number given back too often from being written past the end of the list.
  if (fc.k2fridxtop < KLDK2_FRAMES) fc.k2fridxfreelist[fc.k2fridxtop++] = frame_no;
}

DWORD kldk2net_stack() {
  // The stack grows with the deepest expression allowed. A complexity of 10 at 512 bytes each
  // would give 5120 + 4096 = 9216 bytes.
  return static_cast<DWORD>(expression_complexity) * expression_handler_stack + kKldk2netTaskBaseStack;
}

// Starts the node's task unless it has one.
bool kldk2net_task_start(WORD srvnode) {
  KLDSERVICENODE& node = kldk2_servicenode[srvnode];
  // Taken in the order 0, 1, as in kldk2net_remove_execute; another order could deadlock the two.
  // Holding them from the test to the start keeps two callers from both starting a task.
  std::lock_guard<std::recursive_mutex> l0(node.cs_task[0]);
  std::lock_guard<std::recursive_mutex> l1(node.cs_task[1]);
  if (node.task_no != KLDK2_NO_TASK) return true;
  return kldk2_seams.task_start(srvnode);
}

}  // namespace

bool kldk2_task_start(WORD srvnode) {
  KLDSERVICENODE& node = kldk2_servicenode[srvnode];
  const TASKHDL task = exec_task_assign();
  // Returns false with nothing changed when no task number is to be had.
  if (task == TASK_NONE) return false;
  exec_message_setup_ex(task, TRUE, TRUE);
  // Set before the task is created, since it may run at once and its node must already show the
  // number.
  node.task_no = task;
  // The node number travels as the value of the task's pointer argument, so no memory has to
  // outlive this call.
  if (exec_task_create_ex(task, kldk2_main_task, kldk2net_stack(), 1, 0, 0,
                          reinterpret_cast<void*>(static_cast<uintptr_t>(srvnode)), srvnode, TRUE, __FILE__,
                          __LINE__) == RET_OK)
    return true;
  // Creation failed: the number, the message setup and the assignment are undone, so that a later
  // setup can try again.
  node.task_no = KLDK2_NO_TASK;
  exec_message_setup(task, FALSE);
  exec_task_unassign(task);
  return false;
}

namespace {

void kldk2net_node_number_give(WORD srvnode) {
  // The lock covers the push and the delete together. kldAltoNet_setup pops a number and allocates
  // its frames under the same lock, so it can't meet an array that is about to go.
  std::lock_guard<std::mutex> g(kldk2net_cs_freelist);
  if (kldk2net_freetop < KLDK2_NODES) kldk2net_freelist[kldk2net_freetop++] = srvnode;
  KLDSERVICENODE& node = kldk2_servicenode[srvnode];
  delete[] node.frmctl.frame;
  node.frmctl.frame = nullptr;
}

// The node's frames off both queues (node lock held). A frame device still held is
// marked detached, so that its own removal later knows its node let it go; a frame
// whose removal is already on its way holds no device, and its index, given up at its
// removal, may be another device's by now: it is left alone.
void kldk2net_frames_detach(WORD srvnode) {
  KLDSERVICENODE& node = kldk2_servicenode[srvnode];
  KLDK2FRMCTL& fc = node.frmctl;
  // Takes the head each time, so the loop ends when the queue is empty. The caller holds the node
  // lock.
  while (fc.frame_queue.start != kKldk2netFreeLoc) {
    DDWORD entry = 0;
    // An entry that can't be removed would stay at the head, and the loop would never end.
    if (!_unqueueDD(&entry, fc.frame_queue.start, &fc.frame_queue.start, &fc.frame_queue.end, __FILE__, __LINE__))
      break;
    const SDVIDX index = static_cast<SDVIDX>(entry & 0xFFFFFFFF);
    const WORD frame_no = static_cast<WORD>(entry >> 32);
    if (!kldk2_frame_held(fc, entry)) {
      // The number comes out of the queue entry, so it is checked before it is used as an index.
      if (frame_no < KLDK2_FRAMES && fc.frame != nullptr) {
        KLDK2FRAME& f = fc.frame[frame_no];
        f.frame_loc = kKldk2netFreeLoc;
        kldk2net_startup_unqueue(fc, f);
        kldk2net_frame_push(fc, frame_no);
      }
      continue;
    }
    kldk2_port_check(node, index);
    // The device cannot go meanwhile: its removal takes the node lock first.
    statdev_info_set(index, 0, KLDK2_DETACHED);
    KLDK2FRAME& f = fc.frame[frame_no];
    // Cleared before the number is pushed. A removal message for this frame that arrives later
    // finds it not in use and does not give it back twice.
    f.frame_loc = kKldk2netFreeLoc;
    kldk2net_startup_unqueue(fc, f);
    kldk2net_frame_push(fc, frame_no);
  }
  // Entries of frames no longer listed (none are expected) go as well.
  while (fc.frame_startup_queue.start != kKldk2netFreeLoc) {
    DDWORD entry = 0;
    if (!_unqueueDD(&entry, fc.frame_startup_queue.start, &fc.frame_startup_queue.start,
                    &fc.frame_startup_queue.end, __FILE__, __LINE__))
      break;
  }
  // Both cursors are places in the queue just emptied and would point at entries that no longer
  // exist.
  fc.next_frame_loc = kKldk2netFreeLoc;
  fc.offline_loc = kKldk2netFreeLoc;
}

}  // namespace

// ---- Module services ----

bool kldk2_frame_held(const KLDK2FRMCTL& fc, DDWORD entry) {
  // Splits the entry again and compares it with the frame itself. After kldk2frm_remove has set
  // the frame's index to SDVIDX_NULL, the old entry no longer matches.
  const WORD frame_no = static_cast<WORD>(entry >> 32);
  return fc.frame != nullptr && frame_no < KLDK2_FRAMES &&
         fc.frame[frame_no].device_index == static_cast<SDVIDX>(entry & 0xFFFFFFFF);
}

void kldk2_port_check(const KLDSERVICENODE& node, SDVIDX index) {
  // Compares the port part only and reports a difference; it refuses nothing. A node that has no
  // port yet is not checked.
  if (node.sdvalloc_port != KLDK2_NO_PORT && (node.sdvalloc_port & kKldk2netPortBits) != (index & kKldk2netPortBits))
    kldk2_report(RPT_SOFTWARE, "", __LINE__);
}

void kldk2_report(WORD level, const char* comment, int line) {
  _report_error(level, comment, "kldk2", line, TRUE, FALSE);
}

bool kldk2_simulated() { return debug_flag[kKldk2netFlagSimulate] != FALSE; }

WORD kldk2_max_servicenode() { return KLDK2_NODES; }
WORD kldk2_max_k2frame() { return KLDK2_FRAMES; }
BOOL kldk2_alto_mode2() { return kldk2_use_alto2; }

void kldk2_servicenode_clear(WORD srvnode) {
  if (srvnode >= KLDK2_NODES) return;
  KLDSERVICENODE& node = kldk2_servicenode[srvnode];
  node.socket = 0xFFFF;
  node.id[0] = '\0';
  node.id_valid = FALSE;
  // An Alto node's address comes from its definition and has to survive a reset of the connection.
  // Code that really gives up such a node must therefore zero the address itself, as the releases
  // do.
  if (!node.alto) node.ipaddress = 0;
  std::memset(node.evaluation_map, 0, sizeof node.evaluation_map);
}

void kldk2_frame_clear(WORD srvnode, WORD frame_no) {
  if (srvnode >= KLDK2_NODES || frame_no >= KLDK2_FRAMES) return;
  KLDSERVICENODE& node = kldk2_servicenode[srvnode];
  if (node.frmctl.frame == nullptr) {
    kldk2_report(RPT_SOFTWARE, "", __LINE__);
    return;
  }
  // KLDK2_NODES stands for "no node". The queue places are overwritten, so a frame must be off
  // both queues first, or its entries could no longer be found.
  node.frmctl.frame[frame_no] = KLDK2FRAME{SDVIDX_NULL, kKldk2netFreeLoc, kKldk2netFreeLoc, KLDK2_NODES};
}

void kldk2_servicenode_init(WORD srvnode) {
  if (srvnode >= KLDK2_NODES) return;
  KLDSERVICENODE& node = kldk2_servicenode[srvnode];
  // The lock is recursive because the setup and the release call this while they already hold it.
  std::lock_guard<std::recursive_mutex> g(node.rws_servicenode);
  kldk2_servicenode_clear(srvnode);
  node.name[0] = '\0';
  kldk2net_led_release(node);
  if (node.frmctl.frame != nullptr)
    for (WORD f = 0; f < KLDK2_FRAMES; ++f) kldk2_frame_clear(srvnode, f);
  // Every frame number becomes free again, whatever the queues hold. A node that had frames must
  // go through kldk2net_frames_detach before this.
  kldk2net_frames_reset(node);
}

void kldk2_init() {
  // Three rows of the driver table call this, and only the first call does the work. The lock is
  // held to the end, so a second caller can't go on with tables that are half set up.
  std::lock_guard<std::mutex> ready(kldk2net_cs_ready);
  if (kldk2net_module_ready) return;
  kldk2net_module_ready = true;
  {
    std::lock_guard<std::mutex> g(kldk2net_cs_freelist);
    kld2_highest_servicenode = 0;
    // Stacked in reverse, so node 0 is handed out first.
    for (WORD i = 0; i < KLDK2_NODES; ++i) kldk2net_freelist[i] = static_cast<WORD>(KLDK2_NODES - 1 - i);
    kldk2net_freetop = KLDK2_NODES;
  }
  for (Kldk2netPortList& l : kldk2net_lists) {
    l.cpl_hdl = comm_port_list_register();
    l.ports.clear();
  }
  for (GATEWAY& g : kldk2_gateway) g = GATEWAY{0, SDVIDX_NULL, ""};
  kldk2_gateway_count = 0;
  for (WORD n = 0; n < KLDK2_NODES; ++n) {
    KLDSERVICENODE& node = kldk2_servicenode[n];
    // Must precede the clear, which keeps the address of a node marked as Alto.
    node.alto = FALSE;
    node.kx = FALSE;
    kldk2_servicenode_clear(n);
    node.name[0] = '\0';
    node.ipaddress = 0;
    // Frame arrays are allocated when a node number is first taken, not here.
    node.frmctl.frame = nullptr;
    node.frmctl.frame_queue = QUEUE_START{0xFFFF, 0xFFFF};
    node.frmctl.frame_startup_queue = QUEUE_START{0xFFFF, 0xFFFF};
    node.frmctl.frame_count = 0;
    node.frmctl.next_frame_loc = kKldk2netFreeLoc;
    node.frmctl.offline_loc = kKldk2netFreeLoc;
    node.startup_time = kKldk2netStartupMs;
    node.sdvalloc_port = KLDK2_NO_PORT;
    for (WORD& u : node.sdv_queue_user) u = 4;
    node.comled_handle = 0xFFFF;
    kldk2net_frames_reset(node);
    node.task_no = KLDK2_NO_TASK;
    node.task_state = 0;
    node.online_timer = 0;
    node.gtick2 = 0;
    node.msg_term = nullptr;
  }
  std::memset(kldk2_servicenode_table, 0, sizeof kldk2_servicenode_table);
  std::memset(kldAlto_servicenode_table, 0, sizeof kldAlto_servicenode_table);
}

WORD kldk2_node_of(const char* name) {
  // Free nodes have an empty name, so an empty name must not be looked up as if it belonged to a
  // node.
  if (name == nullptr || name[0] == '\0') return KLDK2_NODES;
  // The first match wins. A node whose removal has begun has lost its name already and is not
  // found, though its number is still taken.
  for (WORD n = 0; n < KLDK2_NODES; ++n)
    if (std::strncmp(kldk2_servicenode[n].name, name, KLDK2_NAME_SIZE - 1) == 0 && kldk2_servicenode[n].name[0] != '\0')
      return n;
  return KLDK2_NODES;
}

void kldk2_node_id_set(WORD srvnode) {
  if (srvnode >= KLDK2_NODES) return;
  KLDSERVICENODE& node = kldk2_servicenode[srvnode];
  const DWORD a = node.ipaddress;
  // The address is written high byte first, followed by a fixed suffix. The result is the id used
  // in the openID and closeID messages.
  snprintf(node.id, sizeof node.id, "%d.%d.%d.%d_0_4_0_0", static_cast<int>(a >> 24 & 0xFF),
           static_cast<int>(a >> 16 & 0xFF), static_cast<int>(a >> 8 & 0xFF), static_cast<int>(a & 0xFF));
}

SDTYPE kldk2_get_type(const char* name) {
  SDVIDX index = SDVIDX_NULL;
  // An unknown name gives _SD_RDU_MAXTYPE, which callers must tell apart from a real type.
  if (!sname_get_index(name, &index)) return _SD_RDU_MAXTYPE;
  return statdev_get_type(index);
}

void kldk2_task_message_send(WORD srvnode, WORD type, WORD index, BOOL socket_check) {
  if (srvnode >= KLDK2_NODES) {
    dbg_printf("\nKLDK2(%x): intertask message %d ignored (0) srvn=%d ", srvnode, type, srvnode);
    return;
  }
  KLDSERVICENODE& node = kldk2_servicenode[srvnode];
  const DWORD body = index;
  // The release clears task_no under this lock, so the number tested below is still the node's
  // when the message is posted.
  std::lock_guard<std::recursive_mutex> l0(node.cs_task[0]);
  // With the check on, only a running node with a connection takes the message.
  int refused = 0;
  // A missing task refuses the message in any case. The setups and removals pass socket_check as
  // FALSE because they must get through to a node that has no connection.
  if (node.task_no == KLDK2_NO_TASK)
    refused = 1;
  else if (socket_check && node.task_state != TSKS_RUNNING)
    refused = 2;
  else if (socket_check && node.socket == 0xFFFF)
    refused = 3;
  if (refused != 0) {
    // The number in brackets is the reason: 1 no task, 2 task not running, 3 no socket. The check
    // at the top uses 0 for a bad node number.
    dbg_printf("\nKLDK2(%x): intertask message %d ignored (%d) srvn=%d taskst=%d ", srvnode, type, refused, srvnode,
               node.task_state);
    return;
  }
  kldk2_seams.post(node.task_no, type, &body, sizeof body);
}

// ---- Driver-table operations ----

BOOL kldk2net_init() {
  kldk2_init();
  return TRUE;
}
BOOL kldk2frm_init() {
  kldk2_init();
  return TRUE;
}
BOOL kldAltoNet_init() {
  kldk2_init();
  return TRUE;
}

BOOL kldk2net_setup(LPORT, DWORD device_address1, DWORD, const char*, WORD, DEVIDX index, BOOL) {
  dbg_printf("\n******************************************************");
  dbg_printf("\n* NOTE! Kaleido K2: It is recommended that the K2 ");
  dbg_printf("\n* be placed in internal gateway mode and the ");
  dbg_printf("\n* \"Miranda Alto\" type of UMDs be selected in the ");
  dbg_printf("\n* Quorwin rather than \"Kaleido-K2\" ");
  dbg_printf("\n* Contact Kelmora for further info. ");
  dbg_printf("\n******************************************************");
  kldk2net_page_enable();
  // Without TCP/IP the device is accepted, but it gets no gateway entry and no info words.
  if (!TCPIP_installed) return TRUE;
  char name[KLDK2_NAME_SIZE];
  if (!kldk2net_device_name(index, name)) {
    kldk2_report(RPT_WARNING, "", __LINE__);
    return FALSE;
  }
  // Each address is entered once. A further device with the same address is accepted and gets no
  // info words.
  for (WORD g = 0; g < kldk2_gateway_count; ++g)
    if (kldk2_gateway[g].ipaddress == device_address1) return TRUE;
  if (kldk2_gateway_count >= KLDK2_GATEWAYS) {
    kldk2_report(RPT_WARNING, "Too many gateways defined", __LINE__);
    return FALSE;
  }
  const WORD g = kldk2_gateway_count;
  statdev_info_set(index, 0, KLDK2_MARKER);
  // An info word holds 16 bits, so the address is split: 0x12345678 is kept as 0x5678 in word 2
  // and 0x1234 in word 3.
  statdev_info_set(index, 2, static_cast<WORD>(device_address1 & 0xFFFF));
  statdev_info_set(index, 3, static_cast<WORD>(device_address1 >> 16));
  statdev_info_set(index, 4, g);
  kldk2_gateway[g].ipaddress = device_address1;
  kldk2_gateway[g].device_index = index;
  snprintf(kldk2_gateway[g].name, sizeof kldk2_gateway[g].name, "%s", name);
  // Counted last, when the entry is complete, so a walk up to the count does not meet one half
  // filled.
  ++kldk2_gateway_count;
  return TRUE;
}

BOOL kldAltoNet_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char*, WORD,
                      DEVIDX index, BOOL) {
  if (!TCPIP_installed) return TRUE;
  char name[KLDK2_NAME_SIZE];
  // KLDK2_NODES means "no node yet"; it is still there after the pop below when the free list was
  // empty.
  WORD n = KLDK2_NODES;
  if (!kldk2net_device_name(index, name)) {
    kldk2_report(RPT_SOFTWARE, "", __LINE__);
  } else if ((n = kldk2_node_of(name)) != KLDK2_NODES) {
    // A known name: the node stays as it is and the device gets no info words.
    kdlk2_msg_term_check(n);
  } else {
    {
      // The number and its frame array are taken in one step, as kldk2net_node_number_give returns
      // both under this lock.
      std::lock_guard<std::mutex> g(kldk2net_cs_freelist);
      if (kldk2net_freetop > 0) {
        n = kldk2net_freelist[--kldk2net_freetop];
        if (kldk2_servicenode[n].frmctl.frame == nullptr) kldk2_servicenode[n].frmctl.frame = new KLDK2FRAME[KLDK2_FRAMES];
      }
    }
    if (n == KLDK2_NODES) {
      kldk2_report(RPT_WARNING, "Too many Alto modules defined", __LINE__);
    } else {
      KLDSERVICENODE& node = kldk2_servicenode[n];
      {
        std::lock_guard<std::recursive_mutex> g(node.rws_servicenode);
        kldk2_port_check(node, index);
        // Keeps the port part of the device index and sets bit 28 and all device bits: 0x00230005
        // becomes 0x10230FFF. kldk2_port_check masks the added bits out again.
        node.sdvalloc_port = (index & kKldk2netPortBits) | kKldk2netNodeBits;
        node.alto = TRUE;
        // Has to come before the name, the address and the LED are set, because it clears or
        // releases what an earlier user of this number left.
        kldk2_servicenode_init(n);
        // The '$' at the start of the name is the only sign of a kx node. It stays in the stored
        // name, and kldk2_msg_layout skips it.
        node.kx = name[0] == '$' ? TRUE : FALSE;
        if (n > kld2_highest_servicenode) kld2_highest_servicenode = n;
        snprintf(node.name, sizeof node.name, "%s", name);
        node.ipaddress = device_address1;
        {
          // A new node starts with the default terminator until its variable names one.
          std::lock_guard<std::mutex> t(node.cs_msg_term);
          node.msg_term = nullptr;
        }
        if (node.comled_handle == 0xFFFF)
          node.comled_handle = _comled_register2(KLDK2NET_MODEL, 0, n, kKldk2netLedMs, device_address1,
                                                 device_address2, nullptr, index, FALSE, 0xFFFF, __FILE__, __LINE__);
      }
      // Done after the node lock is released. The task locks are taken on their own here, never
      // inside the node lock, and new code should keep to that.
      if (!kldk2net_task_start(n)) {
        // Without a task nothing could ever release the node: all of it goes back.
        kldk2_report(RPT_WARNING, "", __LINE__);
        kldk2_servicenode_init(n);
        node.sdvalloc_port = KLDK2_NO_PORT;
        node.alto = FALSE;
        node.ipaddress = 0;
        // The last step, since another setup may take the number as soon as it is on the list.
        kldk2net_node_number_give(n);
        return FALSE;
      }
      // The info words are written only once the task runs, so a device whose setup failed here
      // carries no marker from it.
      statdev_port_idx_register(index, n);
      statdev_info_set(index, 0, KLDK2_MARKER);
      statdev_info_set(index, 1, n);
      statdev_info_set(index, 2, static_cast<WORD>(device_address1 & 0xFFFF));
      statdev_info_set(index, 3, static_cast<WORD>(device_address1 >> 16));
      comm_change_register2(KLDALTONET_MODEL, n, kldAltoNet_change_fnc);
      kdlk2_msg_term_check(n);
    }
  }
  kldk2net_list_add(kldk2net_lists[0], logical_port);
  kldk2net_page_enable();
  return TRUE;
}

BOOL kldk2frm_setup(LPORT logical_port, DWORD, DWORD, const char*, WORD, DEVIDX index, BOOL) {
  kldk2net_page_enable();
  char name[KLDK2_NAME_SIZE];
  if (!kldk2net_device_name(index, name)) {
    kldk2_report(RPT_WARNING, "", __LINE__);
    return FALSE;
  }
  char node_part[KLDK2_NAME_SIZE] = "";
  char frame_part[KLDK2_NAME_SIZE] = "";
  // The device name must give both a node part and a frame part; the node is found by the first.
  if (extract_resource_names(node_part, sizeof node_part, frame_part, sizeof frame_part, name) == 0 ||
      node_part[0] == '\0' || frame_part[0] == '\0') {
    kldk2_report(RPT_WARNING, "", __LINE__);
    return FALSE;
  }
  SDVIDX node_device = SDVIDX_NULL;
  // An unknown device name is only noted. Whether the frame can be set up depends on the node
  // lookup that follows.
  if (!sname_get_index(node_part, &node_device)) kldk2_report(RPT_INFO, "Assuming K2 TYPE", __LINE__);
  const WORD n = kldk2_node_of(node_part);
  if (n == KLDK2_NODES) {
    kldk2_report(RPT_WARNING, "Service nod not found ", __LINE__);
    return FALSE;
  }
  KLDSERVICENODE& node = kldk2_servicenode[n];
  bool was_empty = false;
  {
    std::lock_guard<std::recursive_mutex> g(node.rws_servicenode);
    KLDK2FRMCTL& fc = node.frmctl;
    // Either the node has no frame array or all its frames are taken.
    if (fc.frame == nullptr || fc.k2fridxtop == 0) {
      kldk2_report(RPT_WARNING, "", __LINE__);
      return FALSE;
    }
    const WORD f = fc.k2fridxfreelist[--fc.k2fridxtop];
    // The number may have been used before, so the frame starts from cleared values before its
    // device and node are filled in.
    kldk2_frame_clear(n, f);
    statdev_info_set(index, 0, KLDK2_MARKER);
    // Words 1 and 5 are what kldk2frm_remove reads back to find the node and the frame.
    statdev_info_set(index, 1, n);
    statdev_info_set(index, 5, f);
    KLDK2FRAME& fr = fc.frame[f];
    fr.device_index = index;
    fr.srvnode = n;
    snprintf(node.name, sizeof node.name, "%s", node_part);
    statdev_port_idx_register(index, n);
    // Noted before the entry goes in, because afterwards the queue is never empty. The message
    // itself is sent once the lock is released.
    was_empty = fc.frame_queue.start == kKldk2netFreeLoc;
    kldk2_port_check(node, index);
    const DDWORD entry = kldk2net_entry(index, f);
    // Appended behind the present end. The place is kept in the frame so that the removal can
    // unqueue it directly, without a search.
    if (_queueDD_after(entry, fc.frame_queue.end, &fc.frame_queue.start, &fc.frame_queue.end, __FILE__, __LINE__))
      fr.frame_loc = fc.frame_queue.end;
    if (_queueDD_after(entry, fc.frame_startup_queue.end, &fc.frame_startup_queue.start, &fc.frame_startup_queue.end,
                       __FILE__, __LINE__))
      fr.frame_startup_loc = fc.frame_startup_queue.end;
    kldk2net_list_add(kldk2net_lists[1], logical_port);
  }
  // The node's first frame starts its connection afresh.
  if (was_empty) kldk2_task_message_send(n, EXECMSG_DEVICE_INIT, 0, FALSE);
  return TRUE;
}

BOOL kldAltoFrm_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                      WORD device_model, DEVIDX index, BOOL first_device) {
  dbg_printf("\nkldAltoFrm_setup devidx=%u ", static_cast<unsigned>(index));
  return kldk2frm_setup(logical_port, device_address1, device_address2, format, device_model, index, first_device);
}

// The device is given up when this returns, and its index may be another's at once: the
// frame lets it go here, and the node's task gives back the frame's places later.
BOOL kldk2frm_remove(LPORT, DEVIDX index, BOOL) {
  // Word 0 tells the states apart: KLDK2_MARKER for a frame still attached, KLDK2_DETACHED for one
  // its node let go.
  const WORD marker = statdev_info_get(index, 0, nullptr);
  // A frame whose node went first was let go by the node's release: nothing is left.
  if (marker == KLDK2_DETACHED) return TRUE;
  if (marker != KLDK2_MARKER) {
    kldk2_report(RPT_SOFTWARE, "invalid statdev user info", __LINE__);
    return TRUE;
  }
  const WORD n = statdev_info_get(index, 1, nullptr);
  const WORD frame_no = statdev_info_get(index, 5, nullptr);
  if (n >= KLDK2_NODES || frame_no >= KLDK2_FRAMES) {
    kldk2_report(RPT_SOFTWARE, "invalid statdev user info", __LINE__);
    return TRUE;
  }
  {
    KLDSERVICENODE& node = kldk2_servicenode[n];
    std::lock_guard<std::recursive_mutex> g(node.rws_servicenode);
    KLDK2FRMCTL& fc = node.frmctl;
    // The info words alone are not enough: the frame must still name this very device, or another
    // device's frame would be let go.
    if (fc.frame == nullptr || fc.frame[frame_no].device_index != static_cast<SDVIDX>(index)) {
      kldk2_report(RPT_SOFTWARE, "frame not held by its node", __LINE__);
      return TRUE;
    }
    // From here the queue entry no longer counts as held. The frame number stays off the free list
    // until the task has unqueued it, so no new device can get it in between.
    fc.frame[frame_no].device_index = SDVIDX_NULL;
  }
  // Sent without the socket check, so that a frame of a node that is offline is released too.
  kldk2_task_message_send(n, EXECMSG_DEVICE_DELETE, frame_no, FALSE);
  return TRUE;
}

BOOL kldAltoFrm_remove(LPORT logical_port, DEVIDX index, BOOL last_device) {
  return kldk2frm_remove(logical_port, index, last_device);
}

// Nothing is given back: the gateway stays in the table, and a later definition with the same
// address finds it there.
BOOL kldk2net_remove(LPORT, DEVIDX, BOOL) { return TRUE; }

// The node's name is free when this returns: the device is given up, and a node of the
// same name defined again at once is a new node, not the one whose release waits on its
// task (which would give the new device no node, and its name to the old node's walks).
BOOL kldAltoNet_remove(LPORT, DEVIDX index, BOOL) {
  if (statdev_info_get(index, 0, nullptr) != KLDK2_MARKER) {
    kldk2_report(RPT_SOFTWARE, "invalid statdev user info", __LINE__);
    return TRUE;
  }
  const WORD n = statdev_info_get(index, 1, nullptr);
  if (n < KLDK2_NODES) {
    KLDSERVICENODE& node = kldk2_servicenode[n];
    std::lock_guard<std::recursive_mutex> g(node.rws_servicenode);
    // Only the name goes now. The frames, the socket and the node number wait for the task, which
    // gets the message below.
    node.name[0] = '\0';
  }
  kldk2_task_message_send(n, EXECMSG_PORT_REMOVE, 0, FALSE);
  return TRUE;
}

// ---- Releases (run by the node task) ----

BOOL kldk2frm_remove_execute(WORD srvnode, WORD frame_no) {
  if (srvnode >= KLDK2_NODES || frame_no >= KLDK2_FRAMES) return TRUE;
  KLDSERVICENODE& node = kldk2_servicenode[srvnode];
  // The task works on the queues under the same lock as the setup and the removal, which may run
  // at the same time.
  std::lock_guard<std::recursive_mutex> g(node.rws_servicenode);
  KLDK2FRMCTL& fc = node.frmctl;
  if (fc.frame == nullptr) {
    kldk2_report(RPT_SOFTWARE, "", __LINE__);
    return TRUE;
  }
  KLDK2FRAME& f = fc.frame[frame_no];
  if (f.frame_loc == kKldk2netFreeLoc) return TRUE;  // not in use: nothing to give back
  DDWORD entry = 0;
  _unqueueDD(&entry, f.frame_loc, &fc.frame_queue.start, &fc.frame_queue.end, __FILE__, __LINE__);
  // A cursor resting on this entry is dropped, as its place in the queue is gone. The comparison
  // must come before the clear, which overwrites frame_loc.
  if (fc.next_frame_loc == f.frame_loc) fc.next_frame_loc = kKldk2netFreeLoc;
  if (fc.offline_loc == f.frame_loc) fc.offline_loc = kKldk2netFreeLoc;
  kldk2net_startup_unqueue(fc, f);
  kldk2_frame_clear(srvnode, frame_no);
  // Pushed last, when the frame is off both queues and cleared, since the next setup may pop it at
  // once.
  kldk2net_frame_push(fc, frame_no);
  std::memset(node.evaluation_map, 0, sizeof node.evaluation_map);
  return TRUE;
}

BOOL kldk2net_remove_execute(WORD srvnode) {
  if (srvnode >= KLDK2_NODES) return TRUE;
  KLDSERVICENODE& node = kldk2_servicenode[srvnode];
  {
    // The task's number goes back when the task ends.
    std::lock_guard<std::recursive_mutex> l0(node.cs_task[0]);
    std::lock_guard<std::recursive_mutex> l1(node.cs_task[1]);
    // Cleared first, so that messages are refused while the rest is taken down and a later setup
    // of this number starts a task of its own.
    node.task_no = KLDK2_NO_TASK;
  }
  {
    std::lock_guard<std::recursive_mutex> g(node.rws_servicenode);
    if (node.frmctl.frame == nullptr) kldk2_report(RPT_SOFTWARE, "", __LINE__);
    // Must precede kldk2_servicenode_init, which resets the frames and their free list. The
    // entries and the places they name would no longer fit together.
    kldk2net_frames_detach(srvnode);
    if (node.socket != 0xFFFF) {
      // In simulation the socket is only forgotten, with no call to the network.
      if (!kldk2_simulated()) TCPIPUninstall(node.socket);
      node.socket = 0xFFFF;
    }
    kldk2net_led_release(node);
    kldk2_servicenode_init(srvnode);
    node.alto = FALSE;
    // Needed besides the init above, which ran while the node was still marked as Alto and so kept
    // the address.
    node.ipaddress = 0;
    node.sdvalloc_port = KLDK2_NO_PORT;
  }
  // Comes last and outside the node lock. It frees the frame array, and once the number is listed
  // a new node may take it.
  kldk2net_node_number_give(srvnode);
  return TRUE;
}
