// Barco wall client records: walls, modules and sources, their set-up and removal,
// the syntax of source names, the posts to the wall tasks and the port lists of the
// debug iterators.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "comm/comled.h"
#include "comm/comm_change.h"
#include "comm/comm_model.h"
#include "comm/comm_port.h"
#include "comm/tcpip/comtcpip.h"
#include "drivers/multiviewer/barco_internal.h"
#include "drivers/multiviewer/mv_port_list.h"
#include "exec/exec.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "queue/queuedd.h"
#include "statdev/statdev.h"
#include "statdev/statdev_dispatch.h"
#include "tally/tally_sdr.h"

// Keeps the fixed tables of walls, modules and sources and hands out their numbers from stacks of
// free ones. Set-up takes a record, stores its numbers in the device's words and, for a wall,
// starts the task; later calls find the record again through those words. Removal requests are
// posted to the wall's task, and the execute functions do the actual release. barco_init must run
// first, as it fills the stacks. Locks nest in one order: the registry first, then either a wall's
// cs_wall and a module's queue lock, or the wall's two main-task locks.
BARCOWALL* const barco_wall = new BARCOWALL[BARCO_WALLS];
WORD barco_wall_default = BARCO_NO_WALL;
WORD barco_wall_count = 0;

// The outside calls for messages and TCP go through this table, so another set of functions can be
// put in their place.
const BARCO_SEAMS barco_seams_default = {
    .post = [](TASKHDL task_no, WORD type, const void* body, WORD length) -> MEMIDX {
      return exec_message_send(task_no, type, body, length);
    },
    .tcp_install = [](const char* address, WORD* handle) -> COMERR {
      return _TCPIPInstall(0, address, nullptr, 0, 0, handle, 0, __FILE__, __LINE__);
    },
    .tcp_uninstall = [](WORD handle) { _TCPIPUninstall(handle, __FILE__, __LINE__); },
    .tcp_receive = [](WORD handle, BYTE* buffer, WORD* size, DWORD timeout) -> COMERR {
      return _TCPIPReceiveBuffer(handle, buffer, size, timeout, FALSE, __FILE__, __LINE__);
    },
};
// The working copy that the code calls through; the constant above keeps the initial entries.
BARCO_SEAMS barco_seams = barco_seams_default;

namespace {

constexpr LONG kBarcoLedMs = 4000;
constexpr DWORD kBarcoLedWallMs = 30000;
constexpr DWORD kBarcoTaskBaseStack = 4000;
constexpr WORD kBarcoSourceNameSize = 40;  // a source device's name as set-up reads it
constexpr WORD kBarcoReportSize = 120;

// Guards the wall free stack, the default wall, the wall count and the port lists:
// changed by set-ups and removals only.
std::recursive_mutex barco2_registry;
WORD barco2_wallidxfreelist[BARCO_WALLS];
// The number of free walls on the stack; the next one handed out lies just below it.
WORD barco2_wallidxtop = 0;
MV_PORT_LIST barco2_lists[2];  // BARCONET, BARCOSRC
bool barco2_handles_ready = false;

// Every model other than BARCONET selects the source list.
MV_PORT_LIST& barco2_list_of(WORD model) { return barco2_lists[model == BARCONET_MODEL ? 0 : 1]; }

void barco2_list_add(WORD model, LPORT lport) { mv_port_list_add(barco2_list_of(model), lport); }

WORD barco2_wall_pop() {
  if (barco2_wallidxtop == 0) return BARCO_NO_WALL;
  return barco2_wallidxfreelist[--barco2_wallidxtop];
}

// The test guards the array's end but does not look for duplicates: a number pushed twice would
// later be handed to two walls.
void barco2_wall_push(WORD wall_no) {
  if (barco2_wallidxtop < BARCO_WALLS) barco2_wallidxfreelist[barco2_wallidxtop++] = wall_no;
}

// A wall record popped for the default wall: its module and source records are as the
// last removal or the start left them.
WORD barco2_default_take() {
  // Used when a source without a wall part is set up before any wall. The record has no address
  // yet, and by that barcowall_setup recognises it and takes it over with the sources already on
  // it.
  const WORD w = barco2_wall_pop();
  if (w != BARCO_NO_WALL) barco_wall_default = w;
  return w;
}

WORD barco2_module_pop(BARCOWALL& wall) {
  if (wall.modidxtop == 0) return BARCO_NO_MODULE;
  return wall.modidxfreelist[--wall.modidxtop];
}

void barco2_module_push(BARCOWALL& wall, WORD module_no) {
  if (wall.modidxtop < BARCO_MODULES) wall.modidxfreelist[wall.modidxtop++] = module_no;
}

void barco2_source_push(BARCOSOURCECTL& ctl, WORD source_no) {
  if (ctl.srcidxtop < BARCO_SOURCES) ctl.srcidxfreelist[ctl.srcidxtop++] = source_no;
}

// These words are the link from a device back to its record. The BARCO_NO_ values lie outside the
// table ranges, so the range checks of later calls turn a removed device away.
void barco2_words_set(SDVIDX index, WORD wall_no, WORD module_no, WORD source_no) {
  statdev_info_set(index, 0, wall_no);
  statdev_info_set(index, 1, module_no);
  statdev_info_set(index, 2, source_no);
}

DWORD barco2_stack() {
  // The stack grows with the expression complexity, because the wall task can evaluate tally
  // expressions itself.
  return kBarcoTaskBaseStack + static_cast<DWORD>(expression_complexity) * expression_handler_stack;
}

// Takes a task number with its no-duplicate message queue and starts the wall task
// (both cs_main_task held). FALSE when no number or thread could be had.
bool barco2_task_start(WORD wall_no) {
  BARCOWALL& w = barco_wall[wall_no];
  const TASKHDL task = exec_task_assign();
  if (task == TASK_NONE) return false;
  // The queue is set up before the task is created, so it exists when the task first runs.
  exec_message_setup_ex(task, TRUE, TRUE);
  // Stored before the start is known to succeed. The caller's locks hold back
  // barco_task_message_send meanwhile, so nobody posts to a number that is withdrawn below.
  w.main_task_no = task;
  // The wall number travels as the value of the pointer argument, not as an address, so nothing
  // has to outlive this call.
  if (exec_task_create_ex(task, barco_main_task, barco2_stack(), 1, 0, 0,
                          reinterpret_cast<void*>(static_cast<uintptr_t>(wall_no)), wall_no, TRUE, __FILE__,
                          __LINE__) == RET_OK)
    return true;
  // Undoes the steps above, so that a later set-up can try again with this wall.
  w.main_task_no = TASK_NONE;
  exec_message_setup_ex(task, FALSE, FALSE);
  exec_task_unassign(task);
  return false;
}

bool barco2_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

}  // namespace

// ---- Module services ----

void barco_report(WORD level, const char* comment, int line) {
  _report_error(level, comment, "barco2.cpp", line, TRUE, FALSE);
}

bool barco_traced(WORD verbosity_bit) {
  // Both the trace flag and the given verbosity bit must be on.
  return debug_flag[BARCO_FLAG_TRACE] != FALSE && (debug_output_verbosity & verbosity_bit) != 0;
}

// The empty name is what marks a module as free for the search in barcosrce_setup. The handles are
// merely forgotten, so a caller must close the socket and unregister the LED first. The module's
// source queue and source stack are not touched.
void barco_module_clear(WORD wall_no, WORD module_no) {
  BARCOMODULE& m = barco_wall[wall_no].module[module_no];
  m.name[0] = '\0';
  m.ipaddress = 0;
  m.socket = BARCO_NO_HANDLE;
  m.comled_handle = BARCO_NO_HANDLE;
}

void barco_source_clear(WORD wall_no, WORD module_no, WORD source_no) {
  BARCOSOURCE& s = barco_wall[wall_no].module[module_no].src_ctl.source[source_no];
  s.device_index = SDVIDX_NULL;
  // 0xFFFF means the source is not in its module's queue.
  s.source_loc = 0xFFFF;
}

// ---- Driver-table operations ----

BOOL barco_init() {
  get_tag_init();
  std::lock_guard<std::recursive_mutex> registry(barco2_registry);
  barco_wall_default = BARCO_NO_WALL;
  barco_wall_count = 0;
  barco2_wallidxtop = 0;
  // Pushed from the highest down, so that wall 0 is popped first; the module and source stacks
  // below are filled the same way.
  for (int w = BARCO_WALLS - 1; w >= 0; --w) barco2_wall_push(static_cast<WORD>(w));
  // The list handles are registered once, however often this function runs; the lists themselves
  // are emptied each time.
  if (!barco2_handles_ready) {
    barco2_handles_ready = true;
    barco2_lists[0].cpl_hdl = comm_port_list_register();
    barco2_lists[1].cpl_hdl = comm_port_list_register();
  }
  barco2_lists[0].model = BARCONET_MODEL;
  barco2_lists[1].model = BARCOSRC_MODEL;
  for (MV_PORT_LIST& l : barco2_lists) l.ports.clear();
  // Task numbers and sockets are overwritten without ending or closing anything, so this belongs
  // to a start at which no wall task is running.
  for (WORD w = 0; w < BARCO_WALLS; ++w) {
    BARCOWALL& wall = barco_wall[w];
    wall.modidxtop = 0;
    for (int m = BARCO_MODULES - 1; m >= 0; --m) barco2_module_push(wall, static_cast<WORD>(m));
    wall.main_task_no = TASK_NONE;
    wall.socket = BARCO_NO_HANDLE;
    wall.comled_handle = BARCO_NO_HANDLE;
    wall.name[0] = '\0';
    wall.ipaddress = 0;
    wall.device_index = SDVIDX_NULL;
    // Kept across a repeated start, so a wall does not take a second queue user.
    if (wall.sdv_queue_user == QUEUESDV_NO_USER) wall.sdv_queue_user = queueSDV_user_alloc();
    barco_changed_clear(w);
    for (WORD m = 0; m < BARCO_MODULES; ++m) {
      BARCOMODULE& mod = wall.module[m];
      barco_module_clear(w, m);
      for (WORD s = 0; s < BARCO_SOURCES; ++s) barco_source_clear(w, m, s);
      // 0xFFFF at both ends is the empty queue; the removal loop tests the start for it.
      mod.src_ctl.source_queue = QUEUE_START{0xFFFF, 0xFFFF};
      mod.layout_name[0] = '\0';
      mod.src_ctl.srcidxtop = 0;
      for (int s = BARCO_SOURCES - 1; s >= 0; --s) barco2_source_push(mod.src_ctl, static_cast<WORD>(s));
      mod.gtick1 = 0;
      mod.elapsed1 = 0;
    }
  }
  return TRUE;
}

BOOL barcowall_setup(LPORT logical_port, DWORD device_address1, DWORD, const char*, WORD, DEVIDX index, BOOL) {
  // With the driver disabled the set-up reports success and records nothing.
  if (debug_flag[BARCO_FLAG_DISABLE]) return TRUE;
  if (!TCPIP_installed) return FALSE;
  char name[BARCO_NAME_SIZE] = "";
  if (statdev_get_name(name, sizeof name, index) == 0) return FALSE;

  std::lock_guard<std::recursive_mutex> registry(barco2_registry);
  WORD w = BARCO_NO_WALL;
  // A default wall without an address was taken by a source that came first. Say "Left.Mon-3" has
  // taken record 0: the wall set up next must get record 0 too, not pop record 1, or the source
  // would sit on a wall that is never connected.
  if (barco_wall_default != BARCO_NO_WALL && barco_wall[barco_wall_default].ipaddress == 0)
    w = barco_wall_default;
  else
    w = barco2_wall_pop();
  if (w == BARCO_NO_WALL) return FALSE;
  // The first wall taken serves the sources whose names have no wall part.
  if (barco_wall_default == BARCO_NO_WALL) barco_wall_default = w;
  ++barco_wall_count;

  BARCOWALL& wall = barco_wall[w];
  wall.ipaddress = device_address1;
  MySnprintf(wall.name, sizeof wall.name, "%s", name);
  // A record taken over again keeps the LED handle it already has.
  if (wall.comled_handle == BARCO_NO_HANDLE) {
    wall.comled_handle = _comled_register4(BARCONET_MODEL, 0, kBarcoLedMs, 0, 0, index, __FILE__, __LINE__);
    if (wall.comled_handle == COMLED_NO_HANDLE) barco_report(RPT_FATAL, "", __LINE__);
  }
  if (wall.comled_handle < COMLED_HANDLES) _comled_update(wall.comled_handle, kBarcoLedWallMs, __FILE__, __LINE__);
  // One change entry per wall: a wall set up again on its record does not take another.
  comm_change_unregister(BARCONET_MODEL, w);
  comm_change_register(BARCONET_MODEL, w);

  BOOL result = FALSE;
  {
    // Both locks, always [0] before [1] as in barcowall_remove_execute. They keep the test for a
    // running task and the start together, so one wall cannot get two tasks.
    std::lock_guard<std::recursive_mutex> l0(wall.cs_main_task[0]);
    std::lock_guard<std::recursive_mutex> l1(wall.cs_main_task[1]);
    if (wall.main_task_no == TASK_NONE && barco2_task_start(w)) result = TRUE;
  }
  barco2_list_add(BARCONET_MODEL, logical_port);
  // barconet_change_post compares against this index, and word 0 leads the device back to its
  // wall.
  wall.device_index = index;
  statdev_info_set(index, 0, w);
  return result;
}

BOOL barcosrce_setup(LPORT logical_port, DWORD, DWORD, const char*, WORD, DEVIDX index, BOOL) {
  if (debug_flag[BARCO_FLAG_DISABLE]) return TRUE;
  char name[kBarcoSourceNameSize] = "";
  if (statdev_get_name(name, sizeof name, index) == 0) return FALSE;
  char wall_part[kBarcoSourceNameSize], module_part[kBarcoSourceNameSize], source_part[kBarcoSourceNameSize];
  if (!barco_name_split(name, wall_part, module_part, source_part, kBarcoSourceNameSize)) {
    barco_report(RPT_WARNING, "", __LINE__);
    return FALSE;
  }

  std::lock_guard<std::recursive_mutex> registry(barco2_registry);
  WORD w = BARCO_NO_WALL;
  // The comparison is exact, including upper and lower case. The part is known not to be empty
  // here, so it cannot match a record whose name is still blank.
  if (wall_part[0] != '\0') {
    for (WORD n = 0; n < BARCO_WALLS && w == BARCO_NO_WALL; ++n)
      if (std::strcmp(barco_wall[n].name, wall_part) == 0) w = n;
  } else {
    w = barco_wall_default != BARCO_NO_WALL ? barco_wall_default : barco2_default_take();
  }
  if (w == BARCO_NO_WALL) {
    char text[kBarcoReportSize];
    MySnprintf(text, sizeof text, "Wall spec'd in module %s not found", name);
    barco_report(RPT_WARNING, text, __LINE__);
    return FALSE;
  }

  BARCOWALL& wall = barco_wall[w];
  bool recorded = false;
  {
    // Held over both the search and the taking of a module, so two sources of one new module
    // cannot each take a record for it.
    std::lock_guard<std::recursive_mutex> cs_wall(wall.cs_wall);
    WORD m = BARCO_NO_MODULE;
    for (WORD n = 0; n < BARCO_MODULES && m == BARCO_NO_MODULE; ++n)
      if (wall.module[n].name[0] != '\0' && std::strcmp(wall.module[n].name, module_part) == 0) m = n;
    if (m == BARCO_NO_MODULE) {
      m = barco2_module_pop(wall);
      if (m == BARCO_NO_MODULE) {
        // Every module of the wall is taken: the source is not recorded.
        barco_report(RPT_WARNING, "Too many Barco modules ", __LINE__);
        return TRUE;
      }
      // Clears what an earlier user left before the new name marks the module as taken.
      barco_module_clear(w, m);
      MySnprintf(wall.module[m].name, BARCO_MODULE_NAME_SIZE, "%s", module_part);
    }
    BARCOSOURCECTL& ctl = wall.module[m].src_ctl;
    std::lock_guard<std::recursive_mutex> cs_queue(ctl.cs_source_queue);
    // With all 64 source numbers in use the source is passed over without a report, and the
    // function still returns TRUE.
    if (ctl.srcidxtop > 0) {
      const WORD s = ctl.srcidxfreelist[--ctl.srcidxtop];
      barco_source_clear(w, m, s);
      barco2_words_set(index, w, m, s);
      ctl.source[s].device_index = index;
      // The entry joins at the end of the queue, so the updated end is its position. It is
      // remembered so that barcosrce_remove_execute can unlink the source without searching.
      if (_queueDD_after(barco_entry_make(index, s), ctl.source_queue.end, &ctl.source_queue.start,
                         &ctl.source_queue.end, __FILE__, __LINE__))
        ctl.source[s].source_loc = ctl.source_queue.end;
      recorded = true;
    }
  }
  if (recorded) barco2_list_add(BARCOSRC_MODEL, logical_port);
  return TRUE;
}

BOOL barcowall_remove(LPORT, DEVIDX index, BOOL) {
  // A wall already removed holds 8 in this word and fails the range test. TRUE means the request
  // was handed over, not that the wall is gone: the release follows later on the task.
  const WORD w = statdev_info_get(index, 0, nullptr);
  if (w >= BARCO_WALLS) return FALSE;
  barco_task_message_send(EXECMSG_PORT_REMOVE, w, 0, 0);
  return TRUE;
}

BOOL barcosrce_remove(LPORT, DEVIDX index, BOOL) {
  const WORD w = statdev_info_get(index, 0, nullptr);
  const WORD m = statdev_info_get(index, 1, nullptr);
  const WORD s = statdev_info_get(index, 2, nullptr);
  // The words are read now and sent as numbers. A source without a wall posts nothing but still
  // counts as removed.
  if (w < BARCO_WALLS) barco_task_message_send(EXECMSG_DEVICE_DELETE, w, m, s);
  return TRUE;
}

void barcowall_change_fnc(LPORT, UNIT_TYPE, MEMIDX) {
  for (WORD w = 0; w < BARCO_WALLS; ++w)
    if (barco_wall[w].socket != BARCO_NO_HANDLE) barco_task_message_send(EXECMSG_GENERAL_EVALUATION_REQUEST, w, 0, 0);
}

void barcosrce_change_fnc(LPORT, UNIT_TYPE, MEMIDX) {}

// ---- Status-device core ----

// While the tally engine's queue logic is on, its tally task evaluates walls and
// sources one by one; a changed one is queued on its wall for the wall task. (With the
// queue logic off the wall task evaluates them itself on a general evaluation.)
void barconet_change_post(SDVIDX index) {
  if (!tally_queue_logic_enable) return;
  const WORD w = statdev_info_get(index, 0, nullptr);
  // The second test passes over a device whose word still names this wall although another device
  // now owns the record.
  if (w < BARCO_WALLS && barco_wall[w].device_index == index) barco_changed_queue(w, index);
}

void barcosrc_change_post(SDVIDX index) {
  if (!tally_queue_logic_enable) return;
  const WORD w = statdev_info_get(index, 0, nullptr);
  const WORD m = statdev_info_get(index, 1, nullptr);
  const WORD s = statdev_info_get(index, 2, nullptr);
  // All three words must be in range, so a source that was removed or never recorded is not
  // queued.
  if (w < BARCO_WALLS && m < BARCO_MODULES && s < BARCO_SOURCES) barco_changed_queue(w, index);
}
void barco_evaluation_request(UNIT_TYPE, SDVIDX) {}
BOOL barco_busy() { return FALSE; }

// Until a double colon appears it is unknown whether the text is a wall name, so characters go
// into all three buffers at once. In "WALL1::Left.Mon-3" the double colon closes the wall and
// restarts the other two; then "." and "-" each move the module's end and restart the source,
// which leaves "Left.Mon" and "3". The last separator therefore decides. On FALSE the buffers may
// hold unterminated pieces and must not be read.
BOOL barco_name_split(const char* name, char* wall, char* module, char* source, WORD part_size) {
  enum { GET_WALLNAME, GET_MODULE_NAME } state = GET_WALLNAME;
  constexpr int kNone = -1;
  int wpos = 0, mpos = 0, spos = 0;
  int module_end = kNone;
  int wall_end = kNone;  // noted at the first colon of a run
  bool in_colons = false;
  const int limit = part_size;
  auto reached = [&] {
    // Tested after each character, so the next write and the terminators stay inside the buffers.
    // The module buffer also collects the separator and the source until it is cut, so these three
    // together must stay below part_size: with 40, at most 39 characters.
    return wpos >= limit || mpos >= limit || spos >= limit || module_end >= limit || wall_end >= limit;
  };
  if (limit == 0) return FALSE;
  for (const char* p = name; *p != '\0'; ++p) {
    const char c = *p;
    if (state == GET_WALLNAME) {
      if (c == ':') {
        if (!in_colons) {
          in_colons = true;
          wall_end = wpos;
          module_end = mpos;
        } else {
          // The second colon in a row confirms the wall name; what was gathered as module and
          // source is discarded.
          wall[wall_end] = '\0';
          mpos = 0;
          spos = 0;
          module_end = kNone;
          state = GET_MODULE_NAME;
        }
      } else {
        in_colons = false;
        wall_end = kNone;
        wall[wpos] = c;
        module[mpos] = c;
        source[spos] = c;
        ++wpos;
        if (barco2_alnum(c)) {
          ++mpos;
          ++spos;
        } else {
          // The separator is stored too, as it belongs to the module if another one follows.
          module_end = mpos++;
          spos = 0;
        }
      }
    } else if (barco2_alnum(c)) {
      module[mpos++] = c;
      source[spos++] = c;
    } else {
      module[mpos] = c;
      module_end = mpos++;
      spos = 0;
    }
    if (reached()) return FALSE;
  }
  // No separator at all, as in "ABC", so module and source cannot be told apart.
  if (module_end == kNone) return FALSE;
  module[module_end] = '\0';
  source[spos] = '\0';
  // No double colon came, so the wall buffer holds a copy of the name and is emptied.
  if (state == GET_WALLNAME) wall[0] = '\0';
  // Turns away "-3", which has no module, and "Left-", which has no source.
  return module[0] != '\0' && source[0] != '\0' ? TRUE : FALSE;
}

BOOL barco_source_name(SDVIDX index, char* name, WORD name_length) {
  char device_name[BARCO_NAME_SIZE] = "";
  if (name_length == 0 || statdev_get_name(device_name, sizeof device_name, index) == 0) return FALSE;
  char wall_part[BARCO_NAME_SIZE], module_part[BARCO_NAME_SIZE], source_part[BARCO_NAME_SIZE];
  const BOOL ok = barco_name_split(device_name, wall_part, module_part, source_part, BARCO_NAME_SIZE);
  // A source part that is too long for name is cut rather than refused.
  if (ok) MySnprintf(name, name_length, "%.*s", static_cast<int>(name_length - 1), source_part);
  return ok;
}

// ---- Posts and removals ----

void barco_task_message_send(WORD msgtype, WORD wall_no, WORD module_no, WORD source_no) {
  if (wall_no >= BARCO_WALLS) return;
  BARCOWALL& w = barco_wall[wall_no];
  const WORD body[3] = {wall_no, module_no, source_no};
  // Keeps the task number from changing between the test and the post. For a wall without a task
  // the message is dropped without a report.
  std::lock_guard<std::recursive_mutex> l0(w.cs_main_task[0]);
  if (w.main_task_no != TASK_NONE) barco_seams.post(w.main_task_no, msgtype, body, sizeof body);
}

BOOL barcowall_remove_execute(WORD wall_no) {
  if (wall_no >= BARCO_WALLS) return FALSE;
  BARCOWALL& wall = barco_wall[wall_no];
  // Queued changes go first, as they refer to devices that lose their records below.
  barco_changed_clear(wall_no);
  for (WORD m = 0; m < BARCO_MODULES; ++m) {
    BARCOSOURCECTL& ctl = wall.module[m].src_ctl;
    // Takes entries from the front until the queue is empty. The queue lock is held per entry and
    // released before the device's words are written.
    for (;;) {
      DDWORD entry = 0;
      {
        std::lock_guard<std::recursive_mutex> g(ctl.cs_source_queue);
        if (ctl.source_queue.start == 0xFFFF) break;
        if (!_unqueueDD(&entry, ctl.source_queue.start, &ctl.source_queue.start, &ctl.source_queue.end, __FILE__,
                        __LINE__))
          break;
        const WORD s = barco_entry_source(entry);
        // An entry with a source number out of range is still unlinked, but no number goes back on
        // the stack for it.
        if (s < BARCO_SOURCES) {
          ctl.source[s].source_loc = 0xFFFF;
          barco2_source_push(ctl, s);
        }
      }
      // From here the device no longer leads to the wall, so a change or removal arriving later
      // for it is ignored.
      barco2_words_set(barco_entry_device(entry), BARCO_NO_WALL, BARCO_NO_MODULE, BARCO_NO_SOURCE);
    }
  }
  {
    // The task number itself goes back when the task ends.
    std::lock_guard<std::recursive_mutex> l0(wall.cs_main_task[0]);
    std::lock_guard<std::recursive_mutex> l1(wall.cs_main_task[1]);
    // From now on barco_task_message_send finds no task and drops its messages.
    wall.main_task_no = TASK_NONE;
  }
  // Taken only after the main-task locks are released: barcowall_setup holds the registry while it
  // asks for them, and the opposite order here could deadlock. It is then kept to the end, so no
  // set-up can pop this wall before its handles are released.
  std::lock_guard<std::recursive_mutex> registry(barco2_registry);
  {
    std::lock_guard<std::recursive_mutex> cs_wall(wall.cs_wall);
    for (WORD m = 0; m < BARCO_MODULES; ++m) {
      BARCOMODULE& mod = wall.module[m];
      if (mod.socket == BARCO_NO_HANDLE) continue;
      barco_seams.tcp_uninstall(mod.socket);
      mod.socket = BARCO_NO_HANDLE;
      if (mod.comled_handle == BARCO_NO_HANDLE)
        barco_report(RPT_FATAL, "", __LINE__);
      else if (mod.comled_handle < COMLED_HANDLES)
        comled_unregister(mod.comled_handle);
      mod.comled_handle = BARCO_NO_HANDLE;
      barco2_module_push(wall, m);
      barco_module_clear(wall_no, m);
    }
  }
  if (wall.socket != BARCO_NO_HANDLE) {
    barco_seams.tcp_uninstall(wall.socket);
    wall.socket = BARCO_NO_HANDLE;
  }
  // The test keeps the unsigned count from wrapping below zero; the mismatch is reported instead.
  if (barco_wall_count == 0)
    barco_report(RPT_FATAL, "", __LINE__);
  else
    --barco_wall_count;
  if (wall.comled_handle == BARCO_NO_HANDLE)
    barco_report(RPT_FATAL, "", __LINE__);
  else if (wall.comled_handle < COMLED_HANDLES)
    comled_unregister(wall.comled_handle);
  wall.comled_handle = BARCO_NO_HANDLE;
  comm_change_unregister(BARCONET_MODEL, wall_no);
  // The record can be taken again once the registry lock is released on return.
  barco2_wall_push(wall_no);
  return TRUE;
}

BOOL barcosrce_remove_execute(SDVIDX index) {
  const WORD w = statdev_info_get(index, 0, nullptr);
  const WORD m = statdev_info_get(index, 1, nullptr);
  const WORD s = statdev_info_get(index, 2, nullptr);
  // A second removal of the same device stops here, because the first one left 8, 16 and 64 in its
  // words. Otherwise its source number would go on the free stack twice.
  if (w >= BARCO_WALLS || m >= BARCO_MODULES || s >= BARCO_SOURCES) return FALSE;
  BARCOSOURCECTL& ctl = barco_wall[w].module[m].src_ctl;
  {
    std::lock_guard<std::recursive_mutex> g(ctl.cs_source_queue);
    BARCOSOURCE& src = ctl.source[s];
    // A source that never got into the queue has nothing to unlink, but its number is still
    // returned. The module keeps its name and number even when its last source goes.
    if (src.source_loc != 0xFFFF)
      _unqueueDD(nullptr, src.source_loc, &ctl.source_queue.start, &ctl.source_queue.end, __FILE__, __LINE__);
    src.source_loc = 0xFFFF;
    barco2_source_push(ctl, s);
  }
  barco2_words_set(index, BARCO_NO_WALL, BARCO_NO_MODULE, BARCO_NO_SOURCE);
  return TRUE;
}

// ---- Port iterator pairs ----

BOOL barcowall_port_lock(LPORT* lport, WORD* current, WORD* next) {
  return mv_port_list_lock(barco2_list_of(BARCONET_MODEL), lport, current, next);
}
BOOL barcowall_port_unlock(LPORT lport, WORD* current, WORD* next) {
  return mv_port_list_unlock(barco2_list_of(BARCONET_MODEL), lport, current, next);
}
BOOL barcosrce_port_lock(LPORT* lport, WORD* current, WORD* next) {
  return mv_port_list_lock(barco2_list_of(BARCOSRC_MODEL), lport, current, next);
}
BOOL barcosrce_port_unlock(LPORT lport, WORD* current, WORD* next) {
  return mv_port_list_unlock(barco2_list_of(BARCOSRC_MODEL), lport, current, next);
}

// Fields not named in these two descriptors are zero or null. The source driver alone supplies a
// name splitter, since wall names are not taken apart.
const DRIVER_DESC barconet_driver = {
    .name = "BARCONET",
    .eval_form = SD_EVAL_TALLY,
    .change_post = barconet_change_post,
};
const DRIVER_DESC barcosrc_driver = {
    .name = "BARCOSRC",
    .eval_form = SD_EVAL_TALLY,
    .change_post = barcosrc_change_post,
    .name_split = barco_name_split,
};
