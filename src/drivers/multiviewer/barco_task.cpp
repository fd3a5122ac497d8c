// Barco wall task: one per wall. It asks the wall controller for its modules and
// connects them, sends changed sources and layouts, keeps the wall and every module
// alive with heartbeats, follows whether the wall answers, and carries out the wall's
// removals. Every fixed wait and period passes through the multiviewer time seam.
//
// Changes reach the task two ways. While the tally engine's queue logic is off, a
// general evaluation request evaluates every source and the wall's layouts here. While
// it is on (always in service), the tally task evaluates each device and its change
// post queues it on its wall; the task sends what is queued whenever it wakes, from the
// current result texts, once the wall is running, online and on the active unit.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "comm/comled.h"
#include "comm/tcpip/comtcpip.h"
#include "drivers/multiviewer/barco_internal.h"
#include "drivers/multiviewer/multiviewer_hooks.h"
#include "drivers/multiviewer/multiviewer_time.h"
#include "exec/exec.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/sysport.h"
#include "platform/timebase.h"
#include "queue/queuedd.h"
#include "statdev/statdev.h"
#include "statdev/statdev_dispatch.h"
#include "system/option_globals.h"
#include "system/watchdog.h"
#include "tally/tally_sdr.h"

// Runs one wall's conversation with its controller as a two-state loop. Start-up connects, sends
// getwall and repeats until a reply's module list connects a module; a running pass then takes
// messages, sends queued changes, sends due heartbeats and runs the online timer down, in that
// order. Good replies in the running state refill that timer, and a wall that falls silent is
// marked offline while its heartbeats go on, so a later reply brings it back without a new
// start-up. Other tasks reach the loop through messages and the change queue, whose lock is
// released before a packet goes out.
std::atomic<int> barco_event{0};

namespace {

constexpr WORD kBarcoTaskXoverNode = 56;
constexpr DWORD kBarcoTaskSendMs = 1000;
constexpr DWORD kBarcoTaskReplyMs = 5000;
constexpr LONG kBarcoTaskHeartbeatMs = 19999;  // sent once more than this has gathered
// Set against the heartbeat period of about 20 s: after a last good reply at 0 s a connection's
// next heartbeat falls due at 20 s, and if nothing answers, the timer runs out at 30 s, before the
// following heartbeat at 40 s.
constexpr LONG kBarcoTaskOnlineMs = 30000;
constexpr DWORD kBarcoTaskLedMs = 30000;
// Upper bound on the messages taken in one pass, so a steady stream of them cannot keep the
// heartbeats and the online timer from running.
constexpr int kBarcoTaskBatch = 100;
constexpr DWORD kBarcoTaskWaitMs = 250;
constexpr DWORD kBarcoTaskStartMs = 5000;
constexpr DWORD kBarcoTaskPassEndMs = 1000;
constexpr DWORD kBarcoTaskPartMs = 10;
constexpr WORD kBarcoTaskAttempts = 10;
constexpr DWORD kBarcoTaskRestartMs = 3000;
constexpr WORD kBarcoTaskBodySize = 40;
// The getwall packet takes 148 characters: 75 for the packet and transaction heads, 33 for the
// command head with its seven-letter name, 10 for the command's end and 30 for the two closing
// elements.
constexpr WORD kBarcoTaskSmallSize = 500;  // the getwall and goodbye packets
// barco_evaluate sends a source when its evaluation sets at least one of these bits; a code
// without them sends nothing.
constexpr WORD kBarcoTaskChanges =
    TALLY_CHG_APPEARED | TALLY_CHG_EMPTIED | TALLY_CHG_TEXT | TALLY_CHG_CMDVAR;

// Action codes of a message wait.
enum BarcoTaskAction : WORD {
  BARCO_ACT_NONE = 1,        // woken without a message
  BARCO_ACT_BATCH_END = 2,   // nothing waiting
  BARCO_ACT_EVALUATE = 3,
  BARCO_ACT_OTHER = 4,
  BARCO_ACT_SOURCE_REMOVE = 5,
  // Keep this the highest action code: start-up takes a larger value for the raw return code of a
  // failed wait, and the running pass uses it as the upper end of its range of known messages.
  BARCO_ACT_WALL_REMOVE = 6,
};

// Lives on the stack of barco_main_task and is handed down by reference, so it needs no lock.
struct BarcoTaskState {
  // Counts connection installs, successful or not; a getwall query without an answer on an open
  // connection does not raise it.
  WORD attempts = 0;
  // Milliseconds left before the wall counts as offline; zero means offline.
  LONG online_timer = kBarcoTaskOnlineMs;
  LONG online_stamp = 0;
  LONG wall_stamp = 0;
  // Time gathered since the last wall heartbeat or the last answered layout packet.
  LONG wall_elapsed = 0;
};

// The body's module and source numbers of a message.
struct BarcoTaskBody {
  WORD module_no = BARCO_NO_MODULE;
  WORD source_no = BARCO_NO_SOURCE;
};

bool barco_task_active() { return multiviewer_hooks.xover_local_active(kBarcoTaskXoverNode) != FALSE; }

bool barco_task_edited(SDVIDX index) {
  // Starts as 0xFFFF, the value for no cursor, so a device for which no cursor is written counts
  // as not being edited.
  WORD cursor = 0xFFFF;
  statdev_get_info(index, SDINFO_CURSOR, &cursor);
  return cursor != 0xFFFF;
}

// The receivers take their wait as a WORD, so a period has to stay below 65536 ms after scaling;
// callers here pass the 5000 ms reply wait.
WORD barco_task_ms(DWORD nominal) { return static_cast<WORD>(multiviewer_ms(nominal)); }

void barco_task_led(WORD handle) {
  // The range check lets callers pass the handle of a connection that has no registered indicator.
  if (handle < COMLED_HANDLES) _comled_update(handle, kBarcoTaskLedMs, __FILE__, __LINE__);
}

// A good reply: the online timer and its stamp start afresh.
void barco_task_reload(WORD wall_no, BarcoTaskState& t, int line) {
  t.online_timer = static_cast<LONG>(multiviewer_ms(kBarcoTaskOnlineMs));
  // The returned time is dropped: the call is made to move the stamp to now, so the next
  // subtraction from the timer covers just the time since this reply.
  exec_elapsed_time(&t.online_stamp);
  barco_wall[wall_no].online = true;
  if (barco_traced(0x02)) dbg_printf("\nBarco: online_timer updated line %d ", line);
}

void barco_task_module_restart(BARCOMODULE& m) {
  exec_elapsed_time(&m.gtick1);
  m.elapsed1 = 0;
}

void barco_task_wall_restart(BarcoTaskState& t) {
  exec_elapsed_time(&t.wall_stamp);
  t.wall_elapsed = 0;
}

bool barco_task_online(const BarcoTaskState& t) { return t.online_timer > 0; }

// Packet and transaction heads with serial 1.
WORD barco_task_head(char* tx, WORD room) {
  // The second element is written right behind the first, with the room reduced to match. With
  // serial 1 this gives 42 + 33 = 75 characters, so the commands that follow start at offset 75.
  const WORD p = barco_packet_format(tx, room, FALSE);
  return static_cast<WORD>(p + barco_transaction_format(tx + p, static_cast<WORD>(room - p), FALSE, 1));
}

WORD barco_task_tail(char* tx, WORD room) {
  // Closes in the reverse order of barco_task_head, the transaction first and then the packet,
  // which adds 14 + 16 = 30 characters.
  const WORD t = barco_transaction_format(tx, room, TRUE, 1);
  return static_cast<WORD>(t + barco_packet_format(tx + t, static_cast<WORD>(room - t), TRUE));
}

// Waits for one message; its action code.
WORD barco_task_pend(WORD wall_no, LONG task_time, BarcoTaskBody* body) {
  BARCOWALL& wall = barco_wall[wall_no];
  WORD type = 0;
  WORD words[kBarcoTaskBodySize / sizeof(WORD)] = {};
  RETURN_CODE r = RET_OK;
  {
    // Lock 1 is held for the whole wait, so code that takes it stands until the wait ends.
    // barco_changed_queue therefore wakes the task under lock 0; with lock 1 it would stand behind
    // the very wait it has to end.
    std::lock_guard<std::recursive_mutex> l1(wall.cs_main_task[1]);
    const TASKHDL self = wall.main_task_no;
    // Without a task number there is no mailbox to wait on; the answer of an empty batch lets the
    // caller go on with its pass.
    if (self == TASK_NONE) return BARCO_ACT_BATCH_END;
    r = exec_message_pend(self, &type, words, sizeof words, task_time, nullptr);
  }
  switch (r) {
    case EXEC_RET_TIMEOUT:
    case EXEC_RET_MAILBOX_EMPTY:
      return BARCO_ACT_BATCH_END;
    case EXEC_RET_MAILBOX_FLAGGED:
      // Kept apart from the end of a batch: after a wake the running pass sends what is queued and
      // then waits again.
      return BARCO_ACT_NONE;
    case EXEC_RET_MAILBOX_FULL:
      body->module_no = words[1];
      body->source_no = words[2];
      if (type == EXECMSG_GENERAL_EVALUATION_REQUEST) return BARCO_ACT_EVALUATE;
      if (type == EXECMSG_DEVICE_DELETE) return BARCO_ACT_SOURCE_REMOVE;
      if (type == EXECMSG_PORT_REMOVE) return BARCO_ACT_WALL_REMOVE;
      return BARCO_ACT_OTHER;
    default:
      barco_report(RPT_SOFTWARE, "", __LINE__);
      // The raw return code becomes the action. Start-up leaves its message loop on a code above
      // BARCO_ACT_WALL_REMOVE, and the running pass does nothing for a code it has no case for.
      return static_cast<WORD>(r);
  }
}

void barco_task_source_remove(WORD wall_no, const BarcoTaskBody& b) {
  if (b.module_no >= BARCO_MODULES || b.source_no >= BARCO_SOURCES) return;
  SDVIDX index = SDVIDX_NULL;
  {
    BARCOSOURCECTL& ctl = barco_wall[wall_no].module[b.module_no].src_ctl;
    std::lock_guard<std::recursive_mutex> g(ctl.cs_source_queue);
    // The message names a slot, not a device, so the device is looked up when the message is
    // carried out; an empty slot gives SDVIDX_NULL and nothing is removed. The queue lock ends
    // with this block, before the removal starts.
    index = ctl.source[b.source_no].device_index;
  }
  if (index != SDVIDX_NULL) barcosrce_remove_execute(index);
}

// Sends one packet on the module of the source device and waits for its reply.
void barco_task_source_packet(WORD wall_no, WORD module_no, SDVIDX index, const char* tx, WORD length,
                              BarcoTaskState& t) {
  if (barco_traced(0x20)) dbg_printf("(Sending) ");
  _barco_send_statdev_message(index, tx, length, kBarcoTaskSendMs, __LINE__);
  // A reply counts twice: it refills the wall's online timer and starts the module's heartbeat
  // period afresh, so a module that keeps answering source packets needs no heartbeat. Without a
  // reply both clocks run on.
  if (_barco_statdev_receiver(index, barco_task_ms(kBarcoTaskReplyMs), __LINE__)) {
    barco_task_reload(wall_no, t, __LINE__);
    barco_task_module_restart(barco_wall[wall_no].module[module_no]);
  }
}

// Sends the layout packet built in tx (or prints it with the layout switches off).
void barco_task_layout_packet(WORD wall_no, const char* tx, WORD length, BarcoTaskState& t) {
  BARCOWALL& wall = barco_wall[wall_no];
  // The formatter returns 0 when no module's layout differs from the remembered one; then nothing
  // is sent and no reply is waited for.
  if (length == 0) return;
  if (debug_flag[BARCO_FLAG_DISABLE_LAYOUT]) {
    if (barco_traced(0x02))
      dbg_printf("\n******************\nLayout message %*.*s\n**********************", length, length, tx);
    return;
  }
  _barco_send_message(wall.socket, tx, length, kBarcoTaskSendMs, __LINE__);
  if (_barco_receiver(wall_no, wall.socket, barco_task_ms(kBarcoTaskReplyMs), __LINE__)) {
    barco_task_reload(wall_no, t, __LINE__);
    barco_task_led(wall.comled_handle);
    barco_task_wall_restart(t);
  }
}

// The devices queued on a module, in queue order.
std::vector<SDVIDX> barco_task_module_sources(BARCOSOURCECTL& ctl) {
  std::vector<SDVIDX> out;
  // Copying the queue lets the caller send without this lock, as one reply can take up to 5 s. The
  // list can be out of date by the time it is used, so the caller checks each device again under
  // the lock.
  std::lock_guard<std::recursive_mutex> g(ctl.cs_source_queue);
  for (WORD node = ctl.source_queue.start; node != 0xFFFF;) {
    DDWORD entry = 0;
    node = queueDD_forward(&entry, node);
    out.push_back(barco_entry_device(entry));
  }
  return out;
}

// A general evaluation request: every changed source in a packet of its own, then the
// wall's layouts. Ignored while the queue logic is on (the change posts carry the
// changes), offline and on the standby unit.
void barco_task_evaluate_all(WORD wall_no, BarcoTaskState& t) {
  if (tally_queue_logic_enable) return;
  if (!barco_task_online(t) || !barco_task_active()) return;
  BARCOWALL& wall = barco_wall[wall_no];
  std::vector<char> tx(BARCO_TX_SIZE);
  if (barco_traced(0x20)) dbg_printf("\nBARCO Eval ");
  for (WORD m = 0; m < BARCO_MODULES; ++m) {
    BARCOSOURCECTL& ctl = wall.module[m].src_ctl;
    const std::vector<SDVIDX> sources = barco_task_module_sources(ctl);
    if (sources.empty()) continue;
    if (barco_traced(0x20)) dbg_printf("srcQ ");
    for (SDVIDX index : sources) {
      WORD used = 0;
      {
        // The module's records only while the source is read and its packet built.
        std::lock_guard<std::recursive_mutex> g(ctl.cs_source_queue);
        const WORD s = statdev_info_get(index, 2, nullptr);
        // The source may have left its slot since the queue was copied; a device that no longer
        // stands where its own record says is passed over.
        if (s >= BARCO_SOURCES || ctl.source[s].device_index != index) continue;
        if (barco_traced(0x20)) dbg_printf("SDV%02d qdx=%d (found) ", static_cast<int>(index & 0xFF), s);
        used = barco_task_head(tx.data(), BARCO_TX_SIZE);
        const WORD commands = barco_evaluate(index, tx.data() + used, static_cast<WORD>(BARCO_TX_SIZE - used), 0);
        // Nothing to send for this source. The heads already in the buffer need no clean-up, since
        // the next source writes over them from the start.
        if (commands == 0) continue;
        used = static_cast<WORD>(used + commands);
        used = static_cast<WORD>(used + barco_task_tail(tx.data() + used, static_cast<WORD>(BARCO_TX_SIZE - used)));
      }
      // Called after the lock's block has ended, because the send and the reply can take seconds
      // and the queue must stay usable meanwhile.
      barco_task_source_packet(wall_no, m, index, tx.data(), used, t);
    }
  }
  const SDVIDX wall_device = wall.device_index;
  if (wall_device == SDVIDX_NULL || barco_task_edited(wall_device)) return;
  // Must come before the formatting, which reads the wall device's stored result text; a zero
  // change code means that text brings nothing new.
  if (__tally_single(wall_device, nullptr, __FILE__, __LINE__) == 0) return;
  const WORD length = layout_message_format(wall_no, tx.data(), BARCO_TX_SIZE);
  barco_task_layout_packet(wall_no, tx.data(), length, t);
}

// One queued source from its current result text.
void barco_task_changed_source(WORD wall_no, SDVIDX index, BarcoTaskState& t) {
  const WORD w = statdev_info_get(index, 0, nullptr);
  const WORD m = statdev_info_get(index, 1, nullptr);
  const WORD s = statdev_info_get(index, 2, nullptr);
  // Time has passed since the device was queued, so its wall, module and source numbers are read
  // again and checked before they index a table. A device that now belongs to another wall is left
  // alone.
  if (w != wall_no || m >= BARCO_MODULES || s >= BARCO_SOURCES) return;
  // The change has left the queue by now and is not put back: a device under edit sends nothing
  // from here.
  if (barco_task_edited(index)) {
    if (barco_traced(0x20)) dbg_printf("\nBarcoEvaluate exit (editmode) ");
    return;
  }
  BARCOMODULE& mod = barco_wall[wall_no].module[m];
  std::vector<char> tx(BARCO_TX_SIZE);
  WORD used = 0;
  {
    std::lock_guard<std::recursive_mutex> g(mod.src_ctl.cs_source_queue);
    // The slot check and the formatting share one hold of the lock, so a removal that takes the
    // same lock cannot fall between them. Address 0 means the module is not connected.
    if (mod.src_ctl.source[s].device_index != index || mod.ipaddress == 0) return;
    used = barco_task_head(tx.data(), BARCO_TX_SIZE);
    const WORD commands =
        source_message_format(wall_no, m, index, tx.data() + used, static_cast<WORD>(BARCO_TX_SIZE - used), FALSE, 0);
    if (commands == 0) return;
    used = static_cast<WORD>(used + commands);
    used = static_cast<WORD>(used + barco_task_tail(tx.data() + used, static_cast<WORD>(BARCO_TX_SIZE - used)));
  }
  barco_task_source_packet(wall_no, m, index, tx.data(), used, t);
}

void barco_task_changed_wall(WORD wall_no, SDVIDX index, BarcoTaskState& t) {
  if (barco_task_edited(index)) return;
  std::vector<char> tx(BARCO_TX_SIZE);
  const WORD length = layout_message_format(wall_no, tx.data(), BARCO_TX_SIZE);
  barco_task_layout_packet(wall_no, tx.data(), length, t);
}

// Sends every queued change while the wall may be sent to; otherwise they wait.
void barco_task_changes(WORD wall_no, BarcoTaskState& t) {
  BARCOWALL& wall = barco_wall[wall_no];
  const WORD user = wall.sdv_queue_user;
  if (user == QUEUESDV_NO_USER) return;
  // Both conditions are asked again before an entry is taken, so if the unit goes to standby
  // halfway, the remaining changes stay queued in their order.
  while (barco_task_online(t) && barco_task_active()) {
    SDVIDX index = SDVIDX_NULL;
    queueSDV_lockw(user);
    const WORD head = wall.changed_queue.start;
    const bool taken =
        head != 0xFFFF && unqueueSDV(user, &index, head, &wall.changed_queue.start, &wall.changed_queue.end);
    // Released before the packet goes out; otherwise a task posting a change would stand behind a
    // reply wait of up to 5 s.
    queueSDV_unlockw(user);
    if (!taken) return;
    // The wall's own device shares this queue with the sources and stands for the layouts.
    if (index == wall.device_index)
      barco_task_changed_wall(wall_no, index, t);
    else
      barco_task_changed_source(wall_no, index, t);
  }
}

// The module heartbeat: the module's next source from its current text (active unit),
// else "getmodule".
void barco_task_module_heartbeat(WORD wall_no, WORD module_no, BarcoTaskState& t) {
  BARCOMODULE& mod = barco_wall[wall_no].module[module_no];
  std::vector<char> tx(BARCO_TX_SIZE);
  WORD length = 0;
  {
    BARCOSOURCECTL& ctl = mod.src_ctl;
    std::lock_guard<std::recursive_mutex> g(ctl.cs_source_queue);
    WORD source_no = BARCO_NO_SOURCE;
    if (ctl.source_queue.start != 0xFFFF && barco_task_active()) {
      DDWORD entry = 0;
      // Taking the first entry and putting it back at the end makes the heartbeats go round the
      // sources: with A, B and C queued, this one sends A and leaves B, C, A. On an otherwise
      // quiet module three sources are thus repeated about once a minute each.
      if (_unqueueDD(&entry, ctl.source_queue.start, &ctl.source_queue.start, &ctl.source_queue.end, __FILE__,
                     __LINE__)) {
        const WORD s = barco_entry_source(entry);
        const bool queued =
            _queueDD_after(entry, ctl.source_queue.end, &ctl.source_queue.start, &ctl.source_queue.end, __FILE__,
                           __LINE__) != FALSE;
        if (s < BARCO_SOURCES) {
          // The entry sits in a new node after the move, so the source's recorded location has to
          // follow it; 0xFFFF marks a source that could not be queued again. It is still sent this
          // time.
          ctl.source[s].source_loc = queued ? ctl.source_queue.end : 0xFFFF;
          source_no = s;
        }
      }
    }
    // Formatted under the lock because it reads the module's source table. With an empty queue or
    // on the standby unit the number is still BARCO_NO_SOURCE, which selects getmodule.
    length = module_heartbeat_message_format(wall_no, module_no, source_no, tx.data(), BARCO_TX_SIZE);
  }
  if (barco_traced(0x08)) dbg_printf("\nBARCO bgndModule Modno=%d ", module_no);
  _barco_send_module_message(wall_no, module_no, tx.data(), length, kBarcoTaskSendMs, __LINE__);
  if (_barco_module_receiver(wall_no, module_no, barco_task_ms(kBarcoTaskReplyMs), __LINE__))
    barco_task_reload(wall_no, t, __LINE__);
}

void barco_task_heartbeats(WORD wall_no, BarcoTaskState& t) {
  BARCOWALL& wall = barco_wall[wall_no];
  t.wall_elapsed += exec_elapsed_time(&t.wall_stamp);
  if (t.wall_elapsed > static_cast<LONG>(multiviewer_ms(kBarcoTaskHeartbeatMs))) {
    if (barco_traced(0x08)) dbg_printf("\nBARCO bgndWall ");
    char tx[kBarcoTaskSmallSize];
    const WORD length = wall_heartbeat_message_format(wall_no, tx, sizeof tx);
    _barco_send_message(wall.socket, tx, length, kBarcoTaskSendMs, __LINE__);
    if (_barco_receiver(wall_no, wall.socket, barco_task_ms(kBarcoTaskReplyMs), __LINE__)) {
      barco_task_led(wall.comled_handle);
      barco_task_reload(wall_no, t, __LINE__);
    }
    // Cleared with or without a reply, so an unanswered heartbeat is not repeated before another
    // full period. The stamp is left alone, so the time spent waiting for the reply counts towards
    // that period.
    t.wall_elapsed = 0;
  }
  for (WORD m = 0; m < BARCO_MODULES; ++m) {
    BARCOMODULE& mod = wall.module[m];
    // The clock of an unconnected module stands still. barco_task_module_lists restarts it once
    // the module is connected; without that the whole gap would count as elapsed time and a
    // heartbeat would fall due at once.
    if (mod.socket == BARCO_NO_HANDLE || mod.ipaddress == 0) continue;
    mod.elapsed1 += exec_elapsed_time(&mod.gtick1);
    if (mod.elapsed1 > static_cast<LONG>(multiviewer_ms(kBarcoTaskHeartbeatMs))) {
      barco_task_module_heartbeat(wall_no, m, t);
      mod.elapsed1 = 0;
    }
  }
}

void barco_task_online_timer(WORD wall_no, BarcoTaskState& t) {
  // An expired timer rests at zero and gathers no debt while the wall is offline;
  // barco_task_reload is the way back.
  if (t.online_timer <= 0) return;
  t.online_timer -= exec_elapsed_time(&t.online_stamp);
  if (t.online_timer <= 0) {
    t.online_timer = 0;
    // The task stays in its running state. Heartbeats do not depend on this timer, so the wall is
    // still asked, and one good reply marks it online again; queued changes wait until then.
    barco_wall[wall_no].online = false;
    if (barco_traced(0x02)) dbg_printf("\nBARCO offline (not restarting)");
  }
}

// One running pass; false when the wall was removed.
bool barco_task_running(WORD wall_no, BarcoTaskState& t) {
  for (int i = 0; i < kBarcoTaskBatch; ++i) {
    BarcoTaskBody body;
    // The first wait that finds nothing ends the batch, so an idle pass spends a nominal 250 ms
    // here before it looks at the heartbeats.
    const WORD action = barco_task_pend(wall_no, static_cast<LONG>(multiviewer_ms(kBarcoTaskWaitMs)), &body);
    if (action == BARCO_ACT_BATCH_END) break;
    switch (action) {
      case BARCO_ACT_EVALUATE: barco_task_evaluate_all(wall_no, t); break;
      case BARCO_ACT_SOURCE_REMOVE: barco_task_source_remove(wall_no, body); break;
      // Leaves at once, without sending queued changes or heartbeats; barco_main_task then takes
      // the wall down.
      case BARCO_ACT_WALL_REMOVE: return false;
      default: break;
    }
    // Runs after each message or wake, so a change posted during a long batch goes out without
    // waiting for its end.
    barco_task_changes(wall_no, t);
    // A known message in the hundredth place suggests that the mailbox fills faster than it is
    // emptied, so it is reported. Wakes and other messages in that place are not.
    if (i == kBarcoTaskBatch - 1 && action >= BARCO_ACT_EVALUATE && action <= BARCO_ACT_WALL_REMOVE)
      barco_report(RPT_SOFTWARE, "", __LINE__);
  }
  // Needed for a pass that took no message: changes held back while the wall was offline get no
  // new wake when it returns.
  barco_task_changes(wall_no, t);
  // Heartbeats go before the timer: a reply received here refills it first, so a wall that has
  // just answered is not declared offline for the time before.
  barco_task_heartbeats(wall_no, t);
  barco_task_online_timer(wall_no, t);
  return true;
}

// Messages waiting before a start-up pass, taken without waiting: removals are carried
// out, evaluation requests dropped (the change queue keeps the changes). False when
// the wall was removed.
bool barco_task_startup_messages(WORD wall_no) {
  for (;;) {
    BarcoTaskBody body;
    const WORD action = barco_task_pend(wall_no, EXEC_PEND_POLL, &body);
    if (action == BARCO_ACT_BATCH_END) return true;
    if (action == BARCO_ACT_SOURCE_REMOVE) barco_task_source_remove(wall_no, body);
    if (action == BARCO_ACT_WALL_REMOVE) return false;
    if (action != BARCO_ACT_NONE && action > BARCO_ACT_WALL_REMOVE) return true;  // a failed wait
  }
}

// The getwall reply's module lists; true when one connected a module.
bool barco_task_module_lists(WORD wall_no) {
  bool running = false;
  // One character longer than the longest reply taken, for the terminator written behind it.
  std::vector<char> reply(BARCO_RX_SIZE + 1);
  std::vector<char> contents(BARCO_RX_SIZE);
  for (WORD i = 0; i < barco_rxbuffer_put[wall_no] && i < BARCO_RX_REPLIES; ++i) {
    const BARCO_RXCTRL& c = barco_rxbuffer_ctrl[wall_no][i];
    const WORD length = std::min<WORD>(c.length, BARCO_RX_SIZE);
    std::memcpy(reply.data(), c.ptr, length);
    reply[length] = '\0';
    // A reply that gives no command result is passed over; the others still get their turn.
    if (!get_command_result(reply.data(), nullptr, nullptr, contents.data(), BARCO_RX_SIZE)) continue;
    if (setup_module(wall_no, contents.data())) {
      BARCOWALL& wall = barco_wall[wall_no];
      // One list can connect several modules, so the indicators and heartbeat clocks of all
      // connected modules on the wall are started here.
      for (BARCOMODULE& m : wall.module) {
        if (m.socket == BARCO_NO_HANDLE || m.ipaddress == 0) continue;
        barco_task_led(m.comled_handle);
        barco_task_module_restart(m);
      }
      running = true;
    } else {
      dbg_printf("\nBarco: Module setup failure ");
    }
  }
  return running;
}

// One start-up pass; false when the wall was removed.
bool barco_task_startup(WORD wall_no, BarcoTaskState& t) {
  BARCOWALL& wall = barco_wall[wall_no];
  if (!barco_task_startup_messages(wall_no)) return false;
  barco_event = 0;
  multiviewer_pause(kBarcoTaskWaitMs);
  dbg_printf("\nBARCO: startup ...");
  multiviewer_pause(kBarcoTaskStartMs);
  // Below ten installs an open connection is kept and getwall is simply asked again on it; from
  // the tenth install on, each pass closes the connection and installs a new one.
  bool connected = t.attempts < kBarcoTaskAttempts && wall.socket != BARCO_NO_HANDLE;
  if (!connected) {
    if (wall.socket != BARCO_NO_HANDLE) barco_seams.tcp_uninstall(wall.socket);
    wall.socket = BARCO_NO_HANDLE;
    char address[24];
    const DWORD a = wall.ipaddress;
    // The top byte of the stored address is printed first, so 0xC0 there begins the text with 192.
    // The longest result, four three-digit numbers and a five-digit port, takes 21 characters and
    // fits with its terminator.
    std::snprintf(address, sizeof address, "%d.%d.%d.%d:%d", static_cast<int>((a >> 24) & 0xFF),
                  static_cast<int>((a >> 16) & 0xFF), static_cast<int>((a >> 8) & 0xFF), static_cast<int>(a & 0xFF),
                  BARCO_IPPORT);
    WORD handle = BARCO_NO_HANDLE;
    // The handle was preset to BARCO_NO_HANDLE, so a call that reports success without giving a
    // connection counts as a failed attempt.
    if (barco_seams.tcp_install(address, &handle) == 0 && handle != BARCO_NO_HANDLE) {
      wall.socket = handle;
      connected = true;
    }
    ++t.attempts;
  }
  if (connected) {
    multiviewer_pause(kBarcoTaskStartMs);
    char tx[kBarcoTaskSmallSize];
    const WORD length = getwall_message_format(tx, sizeof tx);
    if (_barco_send_message(wall.socket, tx, length, kBarcoTaskSendMs, __LINE__) != 0) {
      if (barco_traced(0x02)) dbg_printf("\nTxTimeout on getwall query ");
    } else if (!_barco_receiver(wall_no, wall.socket, barco_task_ms(kBarcoTaskReplyMs), __LINE__)) {
      if (barco_traced(0x02)) dbg_printf("\nRxTimeout on getwall query ");
    } else if (barco_task_module_lists(wall_no)) {
      // Reached when the send, the reply and at least one module list all succeeded. The loop does
      // not go back to start-up from here, even when the wall goes offline.
      wall.task_state = BARCO_TSKS_RUNNING;
    }
  }
  // Spaces the retries: a pass pauses a nominal 250 + 5000 + 5000 + 1000 = 11250 ms with a
  // connection and 6250 ms without one, besides the network waits.
  multiviewer_pause(kBarcoTaskPassEndMs);
  return true;
}

// Test event 6 with a wall connection: goodbye everywhere and a reboot.
void barco_task_test_event(WORD wall_no) {
  if (barco_event != 6) return;
  if (barco_wall[wall_no].socket == BARCO_NO_HANDLE) {
    barco_event = 0;
    return;
  }
  barco_restart(wall_no);
  multiviewer_pause(kBarcoTaskRestartMs);
  _disable();
  watchdog_enabled = WDTREQ;
  _watchdog_enable(TRUE, __LINE__);
  // This path does not return, so the task takes no further messages while the restart is awaited.
  for (;;) multiviewer_pause(kBarcoTaskPassEndMs);
}

}  // namespace

// ---- Sending and receiving ----

COMERR _barco_send_message(WORD socket, const char* message, WORD message_length, DWORD timeout, int line) {
  if (socket == BARCO_NO_HANDLE) {
    barco_report(RPT_SOFTWARE, "tx with null socket", line);
    return 0;
  }
  barco_print_message("BARCO TX", socket, message, message_length, line);
  // Like the missing socket above, a system without TCP/IP returns 0, the same as a completed
  // send. A reply, not this code, is the sign that a packet arrived.
  if (!TCPIP_installed) return 0;
  WORD size = message_length;
  COMERR r = _TCPIPSendBuffer(socket, reinterpret_cast<const BYTE*>(message), &size, timeout, FALSE, __FILE__, line);
  while (r == 0 && size < message_length) {
    multiviewer_pause(kBarcoTaskPartMs);
    // A null buffer continues the message already begun instead of starting it again. size holds
    // the running total: after 1200 of 3000 bytes the loop goes round until it reaches 3000 or an
    // error comes back. The timeout applies to each call, not to the whole message.
    r = _TCPIPSendBuffer(socket, nullptr, &size, timeout, FALSE, __FILE__, line);
  }
  if (r != 0 && debug_flag[BARCO_FLAG_TRACE]) dbg_printf("\nBARCO: txerr 0x%x ", static_cast<unsigned>(r));
  return r;
}

COMERR _barco_send_module_message(WORD wall_no, WORD module_no, const char* message, WORD message_length,
                                  DWORD timeout, int line) {
  if (wall_no >= BARCO_WALLS || module_no >= BARCO_MODULES) return BARCO_NOT_SENT;
  const BARCOMODULE& m = barco_wall[wall_no].module[module_no];
  if (m.ipaddress == 0) {
    if (barco_traced(0x02)) dbg_printf("\nMessage to unconnected module attempted ");
    // A value of its own, so callers can tell a message that was refused here from one that was
    // handed to the socket.
    return BARCO_NOT_SENT;
  }
  return _barco_send_message(m.socket, message, message_length, timeout, line);
}

COMERR _barco_send_statdev_message(SDVIDX index, const char* message, WORD message_length, DWORD timeout, int line) {
  const WORD w = statdev_info_get(index, 0, nullptr);
  const WORD m = statdev_info_get(index, 1, nullptr);
  if (w >= BARCO_WALLS || m >= BARCO_MODULES) return BARCO_NOT_SENT;
  return _barco_send_module_message(w, m, message, message_length, timeout, line);
}

BOOL _barco_module_receiver(WORD wall_no, WORD module_no, WORD timeout, int line) {
  if (wall_no >= BARCO_WALLS || module_no >= BARCO_MODULES) return FALSE;
  BARCOMODULE& m = barco_wall[wall_no].module[module_no];
  if (m.socket == BARCO_NO_HANDLE) return FALSE;
  // Replies are buffered per wall, so the wall number goes along with the module's own socket.
  if (!_barco_receiver(wall_no, m.socket, timeout, line)) return FALSE;
  barco_task_led(m.comled_handle);
  return TRUE;
}

BOOL _barco_statdev_receiver(SDVIDX index, WORD timeout, int line) {
  const WORD w = statdev_info_get(index, 0, nullptr);
  const WORD m = statdev_info_get(index, 1, nullptr);
  if (w >= BARCO_WALLS || m >= BARCO_MODULES) return FALSE;
  return _barco_module_receiver(w, m, timeout, line);
}

WORD barco_evaluate(SDVIDX index, char* tx_buffer, WORD tx_buffer_length, WORD cmdserial) {
  const WORD w = statdev_info_get(index, 0, nullptr);
  const WORD m = statdev_info_get(index, 1, nullptr);
  const WORD s = statdev_info_get(index, 2, nullptr);
  if (w >= BARCO_WALLS || m >= BARCO_MODULES || s >= BARCO_SOURCES) {
    if (barco_traced(0x20)) dbg_printf("\nBarcoEvaluate bad index wall=%d,mod=%d,src=%d ", w, m, s);
    return 0;
  }
  if (barco_task_edited(index)) {
    if (barco_traced(0x20)) dbg_printf("\nBarcoEvaluate exit (editmode) ");
    return 0;
  }
  // Stands before the address test, so the device is evaluated even when its module is not
  // connected and nothing can be sent.
  const WORD chg = __tally_single(index, nullptr, __FILE__, __LINE__);
  if ((chg & kBarcoTaskChanges) == 0) {
    if (barco_traced(0x20)) dbg_printf("\nBarcoEvaluate no change chgcode=%d ", chg);
    return 0;
  }
  if (barco_wall[w].module[m].ipaddress == 0) return 0;
  return source_message_format(w, m, index, tx_buffer, tx_buffer_length, FALSE, cmdserial);
}

void barco_restart(WORD wall_no) {
  if (wall_no >= BARCO_WALLS) return;
  BARCOWALL& wall = barco_wall[wall_no];
  char tx[kBarcoTaskSmallSize];
  const WORD length = barco_goodbye_message_format(tx, sizeof tx);
  if (wall.socket != BARCO_NO_HANDLE) _barco_send_message(wall.socket, tx, length, kBarcoTaskSendMs, __LINE__);
  std::lock_guard<std::recursive_mutex> cs_wall(wall.cs_wall);
  for (BARCOMODULE& m : wall.module) {
    if (m.socket == BARCO_NO_HANDLE) continue;
    _barco_send_message(m.socket, tx, length, kBarcoTaskSendMs, __LINE__);
    // Without a handle the module drops out of the heartbeats. Its indicator handle is cleared as
    // well, so it is not updated after being unregistered. The wall's own handle stays set.
    m.socket = BARCO_NO_HANDLE;
    if (m.comled_handle < COMLED_HANDLES) comled_unregister(m.comled_handle);
    m.comled_handle = BARCO_NO_HANDLE;
  }
}

void barco_test_event(int n) { barco_event = n; }

// ---- Change queue ----

void barco_changed_queue(WORD wall_no, SDVIDX index) {
  if (wall_no >= BARCO_WALLS) return;
  BARCOWALL& wall = barco_wall[wall_no];
  const WORD user = wall.sdv_queue_user;
  if (user == QUEUESDV_NO_USER) return;
  queueSDV_lockw(user);
  // Queued before the wake below: a task woken first could find the queue empty and go back to
  // waiting.
  queueSDV_after(user, index, wall.changed_queue.end, &wall.changed_queue.start, &wall.changed_queue.end);
  queueSDV_unlockw(user);
  std::lock_guard<std::recursive_mutex> l0(wall.cs_main_task[0]);
  const TASKHDL task = wall.main_task_no;
  // Without a task the change simply stays queued.
  if (task != TASK_NONE) exec_message_wake(task);
}

void barco_changed_clear(WORD wall_no) {
  if (wall_no >= BARCO_WALLS) return;
  BARCOWALL& wall = barco_wall[wall_no];
  const WORD user = wall.sdv_queue_user;
  if (user == QUEUESDV_NO_USER) return;
  queueSDV_lockw(user);
  // A failed unqueue ends the loop too, so a queue that cannot be emptied does not hold the lock
  // for ever. The null index pointer discards the entries.
  while (wall.changed_queue.start != 0xFFFF &&
         unqueueSDV(user, nullptr, wall.changed_queue.start, &wall.changed_queue.start, &wall.changed_queue.end)) {
  }
  queueSDV_unlockw(user);
}

// ---- The task ----

DWORD barco_main_task(void* ptr) {
  // The pointer argument carries the wall number itself and is not an address to read from.
  const WORD wall_no = static_cast<WORD>(reinterpret_cast<uintptr_t>(ptr));
  if (wall_no >= BARCO_WALLS) {
    barco_report(RPT_FATAL, "", __LINE__);
    return 0;
  }
  BARCOWALL& wall = barco_wall[wall_no];
  const TASKHDL self = wall.main_task_no;
  dbg_printf("\nbarco_main_task starting wall=%d,%s ipa=%08lx", wall_no, wall.name,
             static_cast<unsigned long>(wall.ipaddress));
  BarcoTaskState t;
  // The online timer's first period is a fixed period like every reload's.
  t.online_timer = static_cast<LONG>(multiviewer_ms(kBarcoTaskOnlineMs));
  exec_elapsed_time(&t.online_stamp);
  barco_task_wall_restart(t);
  wall.task_state = BARCO_TSKS_STARTUP;
  wall.online = false;
  for (;;) {
    barco_task_test_event(wall_no);
    const bool go_on = wall.task_state == BARCO_TSKS_STARTUP ? barco_task_startup(wall_no, t)
                                                              : barco_task_running(wall_no, t);
    if (!go_on) break;
    // Worked out again after each pass, so a wall in start-up shows as offline although its timer
    // was filled at the beginning.
    wall.online = wall.task_state == BARCO_TSKS_RUNNING && barco_task_online(t);
    exec_task_return(self);
  }
  wall.online = false;
  wall.task_state = BARCO_TSKS_STARTUP;
  // Runs after the loop has ended, so no pass can use the wall while it is taken down. The two
  // calls after it use the task number read at the start and do not depend on what the removal
  // leaves in the wall's record.
  barcowall_remove_execute(wall_no);
  exec_message_setup(self, FALSE);
  exec_task_terminate(self);
}
